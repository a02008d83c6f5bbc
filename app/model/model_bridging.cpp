// The bridges while the application runs: the bridging switch, the
// lifecycle pass with attach and detach, the flow rows they touch, the Happy
// account link, transfer and wipe, and the Paseo version-skew note.
#include "app/model/connector_app_model.h"
#include "app/model/model_internal.h"
#include "app/model/resync_replay_bridge.h"
#include "connector/discovery/provisioning_auth_orchestrator.h"
#include "identity/recovery_phrase.h"
#include "observability/log_record.h"
#include "support/utf8.h"

namespace varn::app {

using namespace model_detail;

namespace {
// Builds, attaches and tears down the bridge of each ecosystem and keeps the engine, the flow rows
// and the Happy credential in step with it. A bridge goes through two stages: assembleConnection
// yields a tunnel that storeBuilt records and binds, then registerWrapper puts a replay wrapper
// around it and hands that to the engine. The tunnel map therefore means "built" and the wrapper
// map "attached". Teardown runs the other way: the engine lets go first, then the wrapper stops,
// then the tunnel. Linking, transfer and wipe change the stored Happy secret first and the bridge
// afterwards.
constexpr auto kDisabledRowFade = std::chrono::seconds(2);

}  // namespace

// Removes the wrapper from the map and stops it, or returns null when there is none. From then on
// the ecosystem counts as not attached, for the lifecycle pass and for syncFlowStates alike; its
// tunnel keeps running until stopTunnel.
std::shared_ptr<ResyncReplayBridge> ConnectorAppModel::takeWrapper(Ecosystem eco) {
  auto it = replayWrappers_.find(eco);
  if (it == replayWrappers_.end()) return nullptr;
  auto wrapper = it->second;
  replayWrappers_.erase(it);
  wrapper->stop();
  return wrapper;
}

// Expects that no wrapper is registered for the ecosystem, because the assignment would replace it
// without a stop(). attachEco is reached from the lifecycle pass only when none exists, and
// reattachHappyBridge takes the old one out first.
void ConnectorAppModel::registerWrapper(Ecosystem eco, const std::shared_ptr<BridgeHandle>& bridge) {
  auto wrapper = std::make_shared<ResyncReplayBridge>(parts_.bridgeExecutor.value_or(parts_.executor), bridge);
  replayWrappers_[eco] = wrapper;
  parts_.engine->registerBridge(eco, wrapper);
}

void ConnectorAppModel::bindSources(Ecosystem eco, const AssembledBridge& bridge) {
  parts_.engine->bindCreation(eco, bridge.creationSource, bridge.directoryGate, bridge.resolver);
  parts_.engine->setHistorySource(eco, bridge.historySource);
}

// Records a built bridge without attaching it; that needs registerWrapper as well. The herdr pane
// server comes from the assembly, not from the bridge, and is set here so that the teardown paths
// have one counterpart to undo.
void ConnectorAppModel::storeBuilt(Ecosystem eco, const AssembledBridge& bridge) {
  tunnels_[eco] = bridge.bridge;
  bindSources(eco, bridge);
  if (eco == Ecosystem::herdr) parts_.engine->setHerdrPaneServer(parts_.assembly->herdrPaneServer());
}

// A false result covers both a phrase the store refuses and a store that throws;
// executeHappyTransfer tells these two apart. A failure leaves happySeeded_ alone, so an earlier
// credential still counts.
support::Task<bool> ConnectorAppModel::saveHappySecret(support::Bytes secret) {
  std::string phrase = identity::RecoveryPhrase::format(secret);
  // The formatted phrase is stored without its dashes.
  std::erase(phrase, '-');
  bool saved = false;
  try {
    co_await withStores([&] { saved = parts_.happyCredentials.save(phrase); });
  } catch (...) {
    if (support::isCancellation(std::current_exception())) throw;
    saved = false;
  }
  if (saved) happySeeded_ = true;
  co_return saved;
}

support::Task<BridgeOutcome> ConnectorAppModel::assembleConnection(Ecosystem eco) {
  SyncLogger logger = bridgeSyncLogger(parts_.logSink, parts_.clock);
  HostPageSignals signals = parts_.hostPageSignals ? parts_.hostPageSignals->makeSignals() : HostPageSignals{};
  VersionSkewSink skew = paseoVersionSkewSink();
  auto assembly = parts_.assembly;
  co_return co_await assembly->assemble(eco, std::move(signals), std::move(logger), std::move(skew));
}

support::Task<void> ConnectorAppModel::stopTunnel(Ecosystem eco) {
  auto it = tunnels_.find(eco);
  if (it == tunnels_.end()) co_return;
  auto bridge = it->second;
  // The entry goes and the change is published before the suspension, so whoever runs meanwhile
  // sees no tunnel, and a second call returns at once. The local copy keeps the bridge alive until
  // its stop has finished.
  tunnels_.erase(it);
  assembledBridges_.erase(eco);
  publish();
  co_await bridge->stop();
}

// Switching on builds the bridge but does not attach it: it is marked as pending, and the next
// lifecycle pass finds the tunnel without a wrapper and lets attachEco register it and remove the
// mark. Switching off tears everything down here and shows a short-lived Disabled row.
support::Task<void> ConnectorAppModel::setBridging(Ecosystem eco, bool enabled) {
  if (!isAdmitted(eco)) co_return;
  if (!enabled) co_await orchestrator_->ecoDisabled(eco);
  caps_ = parts_.engine->setBridging(eco, enabled);
  // Written before the assembly suspends, so a lifecycle pass that runs meanwhile already sees the
  // new intent.
  bridgingEnabled_[eco] = enabled;
  publish();
  if (enabled) {
    if (auto fade = disabledRowFadeTasks_.find(eco); fade != disabledRowFadeTasks_.end()) {
      // Without this the old fade task would stay scheduled although its row is removed just
      // below.
      fade->second.cancel();
      disabledRowFadeTasks_.erase(fade);
    }
    if (auto flow = flowStates_.find(eco);
        flow != flowStates_.end() && std::holds_alternative<EcoFlowState::Disabled>(flow->second.value)) {
      removeFlow(eco);
    }
    if (tunnels_.contains(eco)) co_return;
    auto outcome = co_await assembleConnection(eco);
    if (auto* note = std::get_if<std::string>(&outcome.value)) {
      applyAssemblySkipToFlow(eco, *note);
      appendAssemblyNote(*note);
      co_return;
    }
    storeBuilt(eco, std::get<AssembledBridge>(outcome.value));
    assembledBridges_.insert(eco);
    pendingRestartBridges_.insert(eco);
    publish();
    co_await evaluateProvisioningConditions();
    co_return;
  }
  pendingRestartBridges_.erase(eco);
  publish();
  showDisabledRowThenFade(eco);
  // The engine drops the bridge and its creation sources before the wrapper and the tunnel stop,
  // so it does not go on using a bridge that is shutting down.
  parts_.engine->detachBridge(eco);
  parts_.engine->bindCreation(eco, nullptr, {}, nullptr);
  if (eco == Ecosystem::herdr) parts_.engine->setHerdrPaneServer(nullptr);
  takeWrapper(eco);
  co_await stopTunnel(eco);
  if (eco == Ecosystem::happy) {
    if (accountLinkTask_) accountLinkTask_->cancel();
    clearHappyLinkSession(nullptr);
  }
}

// Compares what should be attached with what is. The gate holds back an attach but never causes a
// detach: opencode that is installed and switched on but lacks a required credential is wanted
// with a closed gate, so it is neither attached nor, if a wrapper exists, taken down.
support::Task<void> ConnectorAppModel::applyEcoLifecycle() {
  const auto caps = parts_.engine->currentCaps();
  for (Ecosystem eco : parts_.admittedEcosystems()) {
    const bool attached = replayWrappers_.contains(eco);
    const bool available = isInstalled(eco) || (caps.contains(eco) && caps.at(eco));
    const bool intent = !bridgingEnabled_.contains(eco) || bridgingEnabled_.at(eco);
    const bool wanted = available && intent;
    bool gate = true;
    if (eco == Ecosystem::happy) gate = happySeeded_;
    if (eco == Ecosystem::opencode) gate = !isOpenCodeAuthRequired(statuses_) || openCodeSeeded_;
    if (wanted && gate && !attached) {
      co_await attachEco(eco);
    } else if (!wanted && attached) {
      co_await detachEco(eco);
    }
  }
}

support::Task<void> ConnectorAppModel::attachEco(Ecosystem eco) {
  if (!isAdmitted(eco)) co_return;
  // A tunnel may already be there, for instance from setBridging; it is then reused and only the
  // wrapper is missing.
  if (!tunnels_.contains(eco)) {
    auto outcome = co_await assembleConnection(eco);
    if (auto* note = std::get_if<std::string>(&outcome.value)) {
      applyAssemblySkipToFlow(eco, *note);
      // A lifecycle pass may meet the same obstacle again and again, so a note that is already
      // part of the assembly note is neither logged nor appended a second time.
      if (!assemblyNote_ || assemblyNote_->find(*note) == std::string::npos) {
        logRecord(kWarning, "relay.data", "bridge assembly skipped", "bridgeAttach", {{"eco", ecoText(eco)}, {"note", *note}});
        appendAssemblyNote(*note);
      }
      co_return;
    }
    storeBuilt(eco, std::get<AssembledBridge>(outcome.value));
  }
  registerWrapper(eco, tunnels_.at(eco));
  assembledBridges_.insert(eco);
  pendingRestartBridges_.erase(eco);
  publish();
  logRecord(kInfo, "relay.data", "bridge attached", "bridgeAttach", {{"eco", ecoText(eco)}});
}

// Leaves the bridging switch and the flow row alone, unlike switching off, so a later pass can
// attach the ecosystem again once it is available.
support::Task<void> ConnectorAppModel::detachEco(Ecosystem eco) {
  parts_.engine->detachBridge(eco);
  parts_.engine->bindCreation(eco, nullptr, {}, nullptr);
  if (eco == Ecosystem::herdr) parts_.engine->setHerdrPaneServer(nullptr);
  takeWrapper(eco);
  co_await stopTunnel(eco);
  logRecord(kInfo, "relay.data", "bridge detached", "bridgeDetach", {{"eco", ecoText(eco)}});
}

void ConnectorAppModel::applyAssemblySkipToFlow(Ecosystem eco, const std::string& note) {
  if (eco != Ecosystem::opencode || note != parts_.assembly->credentialRejectedNote()) return;
  const EcoFlowState failed{EcoFlowState::Failed{opencodeCredentialRejectedReason()}};
  // The comparison includes the reason, so an equal failure is not set again on each pass.
  if (auto it = flowStates_.find(eco); it != flowStates_.end() && it->second == failed) return;
  setFlow(eco, failed);
}

void ConnectorAppModel::showDisabledRowThenFade(Ecosystem eco) {
  setFlow(eco, EcoFlowState{EcoFlowState::Disabled{}});
  if (auto it = disabledRowFadeTasks_.find(eco); it != disabledRowFadeTasks_.end()) it->second.cancel();
  std::weak_ptr<ConnectorAppModel> weak = weak_from_this();
  auto clock = parts_.clock;
  // The task holds the model weakly while it sleeps. After two seconds it removes the row only if
  // it is still Disabled; a row that has moved on to another state is left as it is.
  disabledRowFadeTasks_[eco] = support::spawn(parts_.executor, [weak, clock, eco]() -> support::Task<void> {
    co_await clock->sleep(kDisabledRowFade);
    auto self = weak.lock();
    if (!self) co_return;
    if (auto it = self->flowStates_.find(eco);
        it != self->flowStates_.end() && std::holds_alternative<EcoFlowState::Disabled>(it->second.value)) {
      self->removeFlow(eco);
    }
    self->disabledRowFadeTasks_.erase(eco);
  });
}

// --- Happy account link, transfer and wipe -----------------------------------------------------

support::Task<void> ConnectorAppModel::pollHappyAccountLink(std::shared_ptr<HappyLinkSession> session) {
  auto outcome = co_await session->pollUntilResolved();
  if (!outcome) co_return;
  // An outcome can arrive although the task was cancelled, for example after a decline; without
  // this check the secret of an abandoned link would be stored.
  if (support::isCancelled(co_await support::cancellationState)) co_return;
  if (std::holds_alternative<HappyLinkSession::TimedOut>(*outcome)) {
    clearHappyLinkSession(session);
    setFlow(Ecosystem::happy, EcoFlowState{EcoFlowState::Failed{text("companion.flow.reason.timeout")}});
    co_return;
  }
  const auto& secret = std::get<HappyLinkSession::Linked>(*outcome).accountSecret;
  if (!co_await saveHappySecret(secret)) {
    setFlow(Ecosystem::happy, EcoFlowState{EcoFlowState::Failed{text("companion.flow.reason.credential_write_failed")}});
    co_return;
  }
  // Passes its own session, not null, so that a newer session that has become current survives.
  clearHappyLinkSession(session);
  co_await reattachHappyBridge();
  if (support::isCancelled(co_await support::cancellationState)) co_return;
  setFlow(Ecosystem::happy, EcoFlowState{EcoFlowState::InProgress{}});
  syncFlowStates();
  co_await evaluateProvisioningConditions();
}

// Null means the current session and resets the in-flight request in any case. With a given
// session, the in-flight ID goes only if its link is gone too: when requests A and B share session
// S, clearing S removes both entries and the ID, while a request tied to a newer session keeps its
// place. The poll task is not cancelled here.
void ConnectorAppModel::clearHappyLinkSession(const std::shared_ptr<HappyLinkSession>& session) {
  const auto target = session ? session : currentHappySession_;
  if (target) std::erase_if(happyLinkSessions_, [&](const auto& entry) { return entry.second == target; });
  if (!session || session == currentHappySession_) currentHappySession_.reset();
  if (inFlightAuthRequestID_) {
    if (!session || !happyLinkSessions_.contains(*inFlightAuthRequestID_)) inFlightAuthRequestID_.reset();
  }
}

// Replaces the whole bridge so that a newly stored secret takes effect. With bridging switched off
// nothing is built and the secret just stays stored. If the assembly gives a note instead of a
// bridge, the old one is already gone and happy remains detached until a later pass.
support::Task<void> ConnectorAppModel::reattachHappyBridge() {
  const Ecosystem eco = Ecosystem::happy;
  if (!isAdmitted(eco)) co_return;
  if (bridgingEnabled_.contains(eco) && !bridgingEnabled_.at(eco)) co_return;
  parts_.engine->detachBridge(eco);
  parts_.engine->bindCreation(eco, nullptr, {}, nullptr);
  parts_.engine->setHistorySource(eco, nullptr);
  takeWrapper(eco);
  co_await stopTunnel(eco);
  auto outcome = co_await assembleConnection(eco);
  if (std::holds_alternative<std::string>(outcome.value)) {
    const std::string note = parts_.assembly->happyMissingNote();
    logRecord(kWarning, "relay.data", "happy bridge reattach skipped", "bridgeReattach", {{"eco", "happy"}, {"note", note}});
    appendAssemblyNote(note);
    co_return;
  }
  auto& built = std::get<AssembledBridge>(outcome.value);
  tunnels_[eco] = built.bridge;
  registerWrapper(eco, built.bridge);
  bindSources(eco, built);
  assembledBridges_.insert(eco);
  pendingRestartBridges_.erase(eco);
  publish();
  logRecord(kInfo, "relay.data", "happy bridge reattached", "bridgeReattach", {{"eco", "happy"}});
  co_await refreshEcosystems();
}

support::Task<ProvisioningOutcome> ConnectorAppModel::executeHappyTransfer(support::Bytes payload) {
  const std::string text(payload.begin(), payload.end());
  // Invalid UTF-8 is answered with the same message as an empty payload.
  if (text.empty() || !support::isValidUtf8(text)) co_return ProvisioningOutcome{"failed", "empty payload"};
  bool saved = false;
  bool rejected = false;
  try {
    co_await withStores([&] { saved = parts_.happyCredentials.save(text); });
  } catch (...) {
    if (support::isCancellation(std::current_exception())) throw;
    rejected = true;
  }
  if (rejected) co_return ProvisioningOutcome{"failed", "keychain write rejected"};
  if (saved) happySeeded_ = true;
  // The store reports a malformed phrase by returning false and a failed write by throwing, which
  // is why the two lead to different answers. Neither touches the running bridge.
  if (!saved) co_return ProvisioningOutcome{"failed", "invalid phrase format"};
  co_await reattachHappyBridge();
  co_return ProvisioningOutcome{"ok", std::nullopt};
}

support::Task<ProvisioningOutcome> ConnectorAppModel::executeHappyWipe() {
  // A secret that stays stored is not wiped: the phone is told so, and the
  // bridge, which still holds the credential, stays as it is.
  bool rejected = false;
  try {
    co_await withStores([&] { parts_.happyCredentials.remove(); });
  } catch (...) {
    if (support::isCancellation(std::current_exception())) throw;
    rejected = true;
  }
  if (rejected) co_return ProvisioningOutcome{"failed", "keychain delete rejected"};
  // Cleared before the first suspension below, so the gate in applyEcoLifecycle is closed and a
  // pass running meanwhile does not attach happy again.
  happySeeded_ = false;
  const Ecosystem eco = Ecosystem::happy;
  if (tunnels_.contains(eco)) {
    takeWrapper(eco);
    co_await stopTunnel(eco);
  }
  parts_.engine->unregisterBridge(eco);
  removeProvisioning(eco);
  co_await refreshEcosystems();
  co_return ProvisioningOutcome{"ok", std::nullopt};
}

// --- Paseo version skew ------------------------------------------------------------------------------

void ConnectorAppModel::notePaseoDaemonVersionSkew(const std::string& observed, const std::string& pinned) {
  appendAssemblyNote(text("companion.assembly.paseo_version_skew", {observed, pinned}));
}

VersionSkewSink ConnectorAppModel::paseoVersionSkewSink() {
  std::weak_ptr<ConnectorAppModel> weak = weak_from_this();
  const support::Executor executor = parts_.executor;
  // The sink touches no model state itself: it spawns a task on the model's executor, and the note
  // is added there. If the model is gone by then, the report is dropped.
  return [weak, executor](std::string observed, std::string pinned) {
    support::spawn(executor, [weak, observed = std::move(observed), pinned = std::move(pinned)]() -> support::Task<void> {
      if (auto self = weak.lock()) self->notePaseoDaemonVersionSkew(observed, pinned);
      co_return;
    });
  };
}

}  // namespace varn::app
