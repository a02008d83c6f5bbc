// Start-up, the poll loop, the ecosystem refresh, the process activities,
// the engine event loop with the initial state of new sessions, and the
// resync replays.
#include "app/model/connector_app_model.h"
#include "app/model/model_internal.h"
#include "app/model/resync_replay_bridge.h"
#include "connector/discovery/provisioning_auth_orchestrator.h"
#include "connector/model/data_plane_changes.h"
#include "connector/model/data_plane_replies.h"
#include "connector/model/thread_catalog_facts_wire.h"
#include "domain/tolm_snapshot.h"
#include "observability/log_record.h"
#include "support/json_library.h"
#include "support/scope_exit.h"
#include "support/task.h"
#include "support/visit.h"

namespace varn::app {

using namespace model_detail;

namespace {
// The wait before each poll round, counted from the end of the round before: a round that takes 3
// s is followed by the next one 8 s after its own start, so rounds do not overlap.
constexpr auto kPollPeriod = std::chrono::seconds(5);
}  // namespace

support::Task<void> ConnectorAppModel::start() {
  auto self = shared_from_this();
  auto body = [self]() -> support::Task<void> {
    ConnectorAppModel& m = *self;
    // Set before syncSystemSleepActivity, which takes the keep-awake activity only while this flag
    // is true.
    m.running_ = true;
    // Every wait of the start for the stores ends by the start's one deadline.
    m.starting_ = true;
    // Clears the flag on each way out of the body, a thrown cancellation included.
    const support::ScopeExit started([&m] { m.starting_ = false; });
    m.syncSystemSleepActivity();
    co_await m.readStores();
    // Comes after the stores are read, because the activity is taken only when storedDevices_ has
    // entries.
    m.syncRelayServiceActivity(true);
    if (m.parts_.controlSocket) m.parts_.controlSocket->loadFixedReadBudgetTrial();
    // With the cloud relay the engine gets the host directory here, ahead of its start; without
    // it, initialStatePayloads puts the directory into what a session is sent.
    if (m.parts_.engine->usesCloudRelay()) {
      auto directory = co_await m.currentDirectory();
      co_await m.parts_.engine->setHostSetupDirectory(std::move(directory));
    }
    m.parts_.resync->start();
    if (m.parts_.listener && m.parts_.listener->enabled()) {
      m.parts_.listener->startPairing();
      m.parts_.listener->attachEngine();
    }
    // The engine's start reads the keyring (the revoked devices' markers),
    // which may wait for its user: where the stores are read, waited for as
    // long as the stores may hold the start (it starts when they answer).
    std::weak_ptr<ConnectorAppModel> weak = self;
    // The task holds the model weakly, so waiting to run does not keep it alive. Once locked, the
    // shared pointer keeps it until the engine's start has returned.
    const support::TaskHandle<void> engineStart = support::spawn(m.parts_.executor, [weak]() -> support::Task<void> {
      const std::shared_ptr<ConnectorAppModel> model = weak.lock();
      if (!model) co_return;
      co_await model->withStores([&model] { model->parts_.engine->start(); });
    });
    co_await m.withinSecretsWait(engineStart);
    if (m.parts_.controlSocket) {
      // A control socket that cannot listen costs only a note, and the start goes on. A
      // cancellation is no such failure and must pass through.
      std::optional<std::string> failure;
      try {
        co_await m.parts_.controlSocket->start();
      } catch (const std::exception& e) {
        if (support::isCancellation(e)) throw;
        failure = e.what();
      }
      if (failure) m.appendAssemblyNote(m.text("companion.assembly.control_socket_failed", {*failure}));
    }
    m.refreshSyncProjections();
    co_await m.refreshListenerDevices();
    // The awaits above let stop() run in between. It would then have found no loops to cancel, so
    // none may be spawned after it; the empty check keeps a second start from doubling them.
    if (m.loops_.empty() && !m.stopped_) {
      m.loops_.push_back(support::spawn(m.parts_.executor, [self]() { return self->consumeEngineEvents(); }));
      m.loops_.push_back(support::spawn(m.parts_.executor, [self]() { return self->consumeResyncSignals(); }));
      m.loops_.push_back(support::spawn(m.parts_.executor, [self]() { return self->runPollLoop(); }));
      // A single refresh, not a loop: runPollLoop sleeps before its first round, so without this
      // the ecosystems would stay unprobed for the first 5 s.
      m.loops_.push_back(support::spawn(m.parts_.executor, [self]() { return self->refreshEcosystems(); }));
    }
  };
  co_await support::onExecutor(parts_.executor, std::move(body));
}

support::Task<void> ConnectorAppModel::stop() {
  auto self = shared_from_this();
  auto body = [self]() -> support::Task<void> {
    ConnectorAppModel& m = *self;
    // Set before the first await, so that a start still under way sees it and spawns no loops.
    m.stopped_ = true;
    // A copy, since the awaits below let other work run on the executor while the list is walked.
    std::vector<support::TaskHandle<void>> tasks = m.loops_;
    if (m.accountLinkTask_) tasks.push_back(*m.accountLinkTask_);
    // A listing the poll left waiting holds the model while it waits.
    if (m.devicesListing_) tasks.push_back(*m.devicesListing_);
    // All are cancelled before the first is awaited, so they wind down side by side instead of one
    // after another.
    for (const auto& task : tasks) task.cancel();
    for (const auto& task : tasks) {
      // Carried out of the handler because a coroutine may not await inside a catch block, and the
      // cancellation check below has to.
      std::exception_ptr ended;
      try {
        co_await task.value();
      } catch (...) {
        ended = std::current_exception();
      }
      // A cancelled stop waits no longer. A task's own end, by the
      // cancellation or by an error it met before, is what was asked for.
      const bool cancelled = support::isCancelled(co_await support::cancellationState);
      if (cancelled) support::throwCancellation();
      if (ended) m.logCaught("ConnectorAppModel.stop", ended);
    }
  };
  co_await support::onExecutor(parts_.executor, std::move(body));
}

// Brings the keep-awake activity in line with the running flag and the setting. It can be called
// at any time: systemSleepHeld_ pairs each successful begin with one end, and repeated calls
// change nothing.
void ConnectorAppModel::syncSystemSleepActivity() {
  if (running_ && preventIdleSystemSleep_) {
    if (systemSleepHeld_) return;
    parts_.activities->begin(ProcessActivity::keepAwake);
    keepAwakeUnavailable_ = !parts_.activities->holds(ProcessActivity::keepAwake);
    if (!keepAwakeUnavailable_) {
      systemSleepHeld_ = true;
      return;
    }
    // The system keeps nothing awake (no logind): the setting is off, and
    // stored so, so that the refusal does not come back at every start. The
    // reason stays said while the run lasts.
    preventIdleSystemSleep_ = false;
    if (parts_.storePreventIdleSystemSleep) parts_.storePreventIdleSystemSleep(false);
    publish();
    return;
  }
  // Reached when the model is not running or the setting is off. A begin that was refused never
  // set the flag, so it gets no end.
  if (systemSleepHeld_) {
    systemSleepHeld_ = false;
    parts_.activities->end(ProcessActivity::keepAwake);
  }
}

// Passing true asks for a recheck rather than forcing the activity on: if the last stored device
// is gone, a call with true ends it. Passing false ends it whatever is stored.
void ConnectorAppModel::syncRelayServiceActivity(bool enabled) {
  if (enabled && !storedDevices_.empty()) {
    if (!relayServiceHeld_) {
      relayServiceHeld_ = true;
      parts_.activities->begin(ProcessActivity::relayService);
    }
  } else if (relayServiceHeld_) {
    relayServiceHeld_ = false;
    parts_.activities->end(ProcessActivity::relayService);
  }
}

support::Task<void> ConnectorAppModel::runPollLoop() {
  while (true) {
    co_await support::checkCancellation();
    try {
      co_await parts_.clock->sleep(kPollPeriod);
    } catch (const boost::system::system_error& error) {
      // Only a cancellation may leave the loop from here; swallowing it would keep stop() waiting
      // for a task that goes on polling.
      if (support::isCancellation(error)) throw;
      // A clock that failed to wait only makes this round come early.
    }
    co_await support::checkCancellation();
    // The stores are read first and the broadcasts come last, so that what is sent to devices
    // reflects what this round has just refreshed.
    co_await readStores();
    refreshSyncProjections();
    co_await refreshListenerDevices();
    auto preferences = parts_.engine->bridgingPreferences();
    // Preferences are compared first, so an unchanged round does not publish for them.
    if (preferences != bridgingEnabled_) {
      bridgingEnabled_ = std::move(preferences);
      publish();
    }
    co_await refreshEcosystems();
    co_await applyEcoLifecycle();
    co_await orchestrator_->sweep();
    if (parts_.engine->usesCloudRelay() || latestEstablishedConnID_) co_await evaluateProvisioningConditions();
    co_await broadcastDirectoryChangesIfNeeded();
    co_await broadcastProvisioningNeedsIfNeeded();
  }
}

// Publishes twice: the probe results show at once, without waiting for the engine's capability
// refresh, which is awaited afterwards. Both the start and the poll loop run this.
support::Task<void> ConnectorAppModel::refreshEcosystems() {
  auto statuses = co_await parts_.discovery->discover();
  statuses_ = std::move(statuses);
  publish();
  // Every 5 s the same outcome would be the same record: only a change is news.
  for (const connector::EcosystemStatus& status : statuses_) {
    std::string line = ecosystemProbeLine(status);
    // Creates an empty entry for an ecosystem seen for the first time, so its first line is
    // logged. Lines A, A, B over three rounds give two records.
    std::string& logged = loggedProbes_[status.eco];
    if (line == logged) continue;
    logged = line;
    logRecord(kInfo, "ecosystem.probe", std::move(line), "ecosystemProbe", {});
  }
  auto caps = co_await parts_.engine->refreshCaps();
  caps_ = std::move(caps);
  publish();
  syncFlowStates();
}

// --- engine events --------------------------------------------------------------------------

support::Task<void> ConnectorAppModel::consumeEngineEvents() {
  // The engine hands this stream out once, so this loop has to be its only reader. The loop ends
  // when the stream does.
  auto events = parts_.engine->events();
  while (true) {
    auto next = co_await events.next();
    if (!next) break;
    const connector::EngineEvent event = std::move(*next);
    using namespace connector::engine_event;
    // After these events the paired devices may differ from what the model holds, so the stores
    // are read again and the relay activity rechecked before the event itself is handled.
    const bool touchesDevices = std::holds_alternative<SessionEstablished>(event) ||
                                std::holds_alternative<Disconnected>(event) ||
                                std::holds_alternative<DeviceRevoked>(event) ||
                                std::holds_alternative<CloudSetupAvailable>(event);
    if (touchesDevices) {
      co_await readStores();
      syncRelayServiceActivity(true);
    }
    if (std::holds_alternative<CloudSetupAvailable>(event)) co_await evaluateProvisioningConditions();
    if (const auto* established = std::get_if<SessionEstablished>(&event)) {
      // Recorded before the push below, which suspends: meanwhile deviceOf and sessionDevices can
      // already answer for this connection.
      sessionDevices_[established->connID] = established->deviceID;
      latestEstablishedConnID_ = established->connID;
      publish();
      co_await pushInitialState(established->connID);
      // Runs after the push, so the new session has been handed its initial state first. With the
      // cloud relay the poll loop evaluates the conditions in each round instead.
      if (!parts_.engine->usesCloudRelay()) co_await evaluateProvisioningConditions();
    } else if (const auto* disconnected = std::get_if<Disconnected>(&event)) {
      sessionDevices_.erase(disconnected->connID);
      // Only the newest connection counts here. If A and then B connect, losing A leaves B in
      // place; losing B clears the value and does not fall back to A.
      if (latestEstablishedConnID_ == disconnected->connID) {
        latestEstablishedConnID_.reset();
        publish();
      }
    } else if (const auto* revoked = std::get_if<DeviceRevoked>(&event)) {
      logRecord(kInfo, "pairing.device",
                "pairing window retired after device revocation (re-open pairing panel to issue a fresh code)",
                "pairCodeInvalidated", {{"cause", "deviceRevoked"}, {"deviceID", revoked->deviceID}});
    } else if (const auto* updated = std::get_if<ProvisioningUpdated>(&event)) {
      // An ecosystem name that is not known is skipped, and a state other than these two leaves
      // the row as it was.
      if (auto eco = connector::ecosystemFromRaw(updated->eco)) {
        if (updated->state == "running") {
          setProvisioning(*eco, ProvisioningRowState{ProvisioningRowState::Running{}});
        } else if (updated->state == "failed") {
          setProvisioning(*eco, ProvisioningRowState{ProvisioningRowState::Failed{text("companion.flow.reason.incomplete")}});
        }
      }
    } else if (const auto* decision = std::get_if<AuthDecision>(&event)) {
      // The connection may have ended before its decision is handled; the decision is then still
      // passed on, with an empty sender.
      const std::string sender = deviceOf(decision->connID).value_or("");
      co_await applyAuthDecision(decision->requestID, decision->decision, sender);
    }
    refreshSyncProjections();
  }
}

// Answers only for connections now established: the entry is added on SessionEstablished and
// erased on Disconnected.
std::optional<std::string> ConnectorAppModel::deviceOf(const support::Uuid& connID) const {
  auto it = sessionDevices_.find(connID);
  if (it == sessionDevices_.end()) return std::nullopt;
  return it->second;
}

// Gives one entry per connection, not per device: a device with two open connections is listed
// twice. With a connection given, the result has one entry, or none if it is unknown.
std::vector<std::string> ConnectorAppModel::sessionDevices(std::optional<support::Uuid> only) const {
  std::vector<std::string> out;
  for (const auto& [connID, device] : sessionDevices_) {
    if (!only || *only == connID) out.push_back(device);
  }
  return out;
}

support::Task<void> ConnectorAppModel::pushInitialState(support::Uuid connID) {
  // Begun before the payloads are built, so the 5 seconds also cover the time spent awaiting the
  // bridges' snapshots.
  parts_.engine->beginPushSuppression(5);
  auto payloads = co_await initialStatePayloads(true);
  std::optional<support::Bytes> needs;
  try {
    const std::string document = provisioningNeedsDocument();
    needs = support::Bytes(document.begin(), document.end());
    // Reached only when the document was built and copied; after a throw the earlier value stays,
    // and the session gets the other payloads without the needs.
    lastProvisioningNeedsJSON_ = document;
  } catch (...) {
    logCaught("ConnectorAppModel.pushInitialState.needs", std::current_exception());
  }
  if (needs) {
    // The engine is given a copy first, because the next line moves the bytes into the payloads.
    co_await parts_.engine->setHostSetupNeeds(*needs);
    payloads.push_back(std::move(*needs));
  }
  co_await parts_.engine->sendSealedToSession(connID, std::move(payloads));
}

// Builds the payloads in sending order: host directory, each ecosystem's snapshot, the
// completeness marker, organisation state. Each encoding has its own handler, so one that fails is
// logged and left out while the rest still go.
support::Task<std::vector<support::Bytes>> ConnectorAppModel::initialStatePayloads(bool includeHistory) {
  std::vector<support::Bytes> payloads;
  if (!parts_.engine->usesCloudRelay()) {
    auto directory = co_await currentDirectory();
    try {
      payloads.push_back(connector::DataPlaneCodec::encodeDirectory(connector::directory_message::HostsSnapshot{std::move(directory)}));
    } catch (...) {
      logCaught("ConnectorAppModel.initialStatePayloads.directory", std::current_exception());
    }
  }
  domain::TextSet agentIDs;
  bool incomplete = false;
  // Walks the fixed list and looks each tunnel up afresh, since tunnels_ may change during the
  // awaits and an iterator held across them could be left dangling.
  for (Ecosystem eco : connector::allEcosystems) {
    auto it = tunnels_.find(eco);
    if (it == tunnels_.end()) continue;
    // A shared copy keeps the bridge alive across the awaits, even if it is taken out of the map
    // meanwhile.
    auto bridge = it->second;
    const domain::TolmSnapshot snapshot = co_await bridge->snapshot();
    // Collected before the encoding, so agents whose snapshot fails to encode still count in the
    // marker's set.
    for (const auto& agent : snapshot.agents) agentIDs.insert(agent.id);
    try {
      for (auto& payload : connector::DataPlaneCodec::snapshotBurst(snapshot, eco, includeHistory)) payloads.push_back(std::move(payload));
    } catch (...) {
      logCaught("ConnectorAppModel.initialStatePayloads.snapshot", std::current_exception());
    }
    const bool complete = co_await bridge->directoryReadCompleted();
    if (!complete) incomplete = true;
  }
  // The marker names the agents of all ecosystems together, so one unfinished bridge withholds it.
  // With agents a, b on one bridge and c on another, it carries a, b, c when both are complete and
  // is not sent when either is not. With no tunnels it goes out with an empty set.
  if (!incomplete) {
    try {
      payloads.push_back(connector::DataPlaneCodec::encodeHostDirectoryComplete(agentIDs));
    } catch (...) {
      logCaught("ConnectorAppModel.initialStatePayloads.directoryComplete", std::current_exception());
    }
  }
  try {
    // Without a provider an empty snapshot is sent, rather than none.
    payloads.push_back(connector::DataPlaneCodec::encodeOrgStateSnapshot(parts_.orgState ? parts_.orgState()
                                                                         : std::vector<connector::OrgStateEntry>{}));
  } catch (...) {
    logCaught("ConnectorAppModel.initialStatePayloads.orgState", std::current_exception());
  }
  co_return payloads;
}

// --- resync ----------------------------------------------------------------------------------

support::Task<void> ConnectorAppModel::consumeResyncSignals() {
  auto subscription = parts_.resync->subscribe();
  while (true) {
    auto wake = co_await subscription.next();
    if (!wake) break;
    // A wake carries no signal itself; the pending ones are taken from the feed. One wake can
    // therefore serve several recoveries, and they go before the periodic replay.
    for (const auto& signal : parts_.resync->takePendingRecoveries()) {
      co_await replayResync(signal);
      // Reported only after the replay has completed; one that throws is not marked finished.
      parts_.resync->finishRecovery(signal);
    }
    if (parts_.resync->takePendingPeriodic()) {
      const connector::ResyncSignal periodic = connector::ResyncSignal::periodic();
      co_await replayResync(periodic);
    }
  }
}

// Resyncs each bridge in turn, then builds fresh payloads, so what is sent reflects the bridges
// after their resync.
support::Task<void> ConnectorAppModel::replayResync(connector::ResyncSignal signal) {
  std::optional<std::string> corr;
  if (signal.connID) corr = signal.connID->text();
  logRecord(kInfo, "relay.data", "resync signal consumed", "resyncConsumed",
            resyncLogFields(signal.trigger, signal.connID, std::nullopt), corr);
  std::vector<std::shared_ptr<BridgeHandle>> bridges;
  // The handles are copied out because each resync below suspends, and tunnels_ could change under
  // a loop over the map itself.
  for (const auto& [eco, bridge] : tunnels_) bridges.push_back(bridge);
  for (const auto& bridge : bridges) co_await bridge->resync(signal.trigger);
  // A periodic replay leaves the history out; other triggers include it.
  const bool includeHistory = !std::holds_alternative<connector::resync_trigger::Periodic>(signal.trigger);
  auto payloads = co_await initialStatePayloads(includeHistory);
  auto fields = resyncLogFields(signal.trigger, signal.connID, std::nullopt);
  std::size_t bytes = 0;
  // Summed before the payloads are moved away: three of 100, 40 and 60 bytes log a frameCount of 3
  // and plaintextBytes of 200.
  for (const auto& payload : payloads) bytes += payload.size();
  fields["includeHistory"] = includeHistory ? "true" : "false";
  fields["frameCount"] = std::to_string(payloads.size());
  fields["plaintextBytes"] = std::to_string(bytes);
  logRecord(kInfo, "relay.data", "resync snapshot prepared", "resyncSnapshotPrepared", fields, corr);
  // A signal without a connection, such as the periodic one, goes to all sessions; one with a
  // connection is answered to that session alone.
  if (!signal.connID) {
    co_await parts_.engine->broadcastSealed(std::move(payloads));
  } else {
    co_await parts_.engine->sendSealedToSession(*signal.connID, std::move(payloads));
  }
}

}  // namespace varn::app
