// The model's construction, its published state and the small members
// (notes, shell state, the window opener, the identity reset).

#include "app/model/connector_app_model.h"

#include <algorithm>

#include "app/model/resync_replay_bridge.h"
#include "connector/discovery/provisioning_auth_orchestrator.h"
#include "connector/requests/auth_emit_bridge.h"
#include "observability/caught_error.h"
#include "observability/log_record.h"
#include "observability/log_store.h"
#include "support/actor.h"
#include "support/visit.h"

namespace varn::app {

// shellState() hands these strings to the control socket, so they are read outside the model. The
// visitor has no catch-all lambda: a new alternative in the variant does not compile until it gets
// a label here.
std::string EcoFlowState::label() const {
  return std::visit(support::Overloaded{
                        [](const WaitingPhone& w) -> std::string {
                          return w.online ? "waitingPhoneOnline" : "waitingPhoneOffline";
                        },
                        [](const Failed&) -> std::string { return "failed"; },
                        [](const InProgress&) -> std::string { return "inProgress"; },
                        [](const Done&) -> std::string { return "done"; },
                        [](const Declined&) -> std::string { return "declined"; },
                        [](const Disabled&) -> std::string { return "disabled"; },
                    },
                    value);
}

// Works like the flow label above. "failed" occurs in both sets, and a reader tells them apart by
// the map in ShellState that holds the string.
std::string ProvisioningRowState::label() const {
  return std::visit(support::Overloaded{
                        [](const Failed&) -> std::string { return "failed"; },
                        [](const PendingAuth&) -> std::string { return "pendingAuth"; },
                        [](const Running&) -> std::string { return "running"; },
                        [](const Active&) -> std::string { return "active"; },
                    },
                    value);
}

// The description goes to the base class, so what() returns it. The other fields stay separate so
// that a caller can decide on them without parsing text: the removal of this computer compares
// kind and code to tell a "device_gone" answer from a real failure.
RelayEnrollmentError::RelayEnrollmentError(RelayEnrollmentErrorKind kind, std::string description, std::int64_t status,
                                           std::optional<std::string> code, std::optional<std::string> reason)
    : std::runtime_error(std::move(description)),
      kind(kind),
      status(status),
      code(std::move(code)),
      reason(std::move(reason)) {}

ConnectorAppModel::ConnectorAppModel(Parts parts) : parts_(std::move(parts)) {
  // Read from parts_, since the parameter was moved from in the initializer list. These two are
  // copies because they change later, while parts_ keeps the values the model was started with.
  preventIdleSystemSleep_ = parts_.preventIdleSystemSleep;
  assemblyNote_ = parts_.assemblyNote;
}

ConnectorAppModel::~ConnectorAppModel() = default;

// The wiring happens here and not in the constructor, because the handlers need a weak_ptr to the
// model, and one exists only once a shared_ptr owns it.
std::shared_ptr<ConnectorAppModel> ConnectorAppModel::make(Parts parts) {
  std::shared_ptr<ConnectorAppModel> model(new ConnectorAppModel(std::move(parts)));
  ConnectorAppModel& m = *model;
  const support::Executor executor = m.parts_.executor;

  // The launch bridges: tunnels, wrappers registered with the engine, sources bound.
  for (const auto& [eco, bridge] : m.parts_.bridges) {
    m.tunnels_[eco] = bridge.bridge;
    m.assembledBridges_.insert(eco);
    m.registerWrapper(eco, bridge.bridge);
    m.bindSources(eco, bridge);
  }
  // Cleared only after the loop that walks it. From here on tunnels_ is the place to look up a
  // bridge.
  m.parts_.bridges.clear();
  m.bridgingEnabled_ = m.parts_.engine->bridgingPreferences();

  // Phone authorization, calling the model back through the trampoline.
  m.authTrampoline_ = std::make_shared<AuthEmitTrampoline>();
  // The three callbacks below capture this trampoline and not the model, which they ask for at
  // each call. With no model to be had they answer with an empty value instead of an error.
  auto trampoline = m.authTrampoline_;
  auto emit = std::make_shared<connector::AuthEmitBridge>(
      [trampoline](std::string requestID) -> support::Task<std::optional<std::string>> {
        auto self = trampoline->model();
        if (!self) co_return std::nullopt;
        auto body = [self, requestID]() { return self->authEmitHappyDeepLink(requestID); };
        // The callback may be called from another executor, while the body works on the model's
        // state, so it hops to the model's own executor and brings back only the result.
        std::optional<std::string> link = co_await support::onExecutor(self->executor(), std::move(body));
        co_return link;
      },
      [trampoline](support::Bytes frame) -> support::Task<connector::AuthRecipients> {
        auto self = trampoline->model();
        if (!self) co_return connector::AuthRecipients{};
        auto body = [self, frame]() { return self->authEmitSend(frame); };
        connector::AuthRecipients recipients = co_await support::onExecutor(self->executor(), std::move(body));
        co_return recipients;
      },
      [trampoline](connector::AuthOrchestratorEvent event) -> support::Task<void> {
        auto self = trampoline->model();
        if (!self) co_return;
        auto body = [self, event]() { return self->authEmitReport(event); };
        co_await support::onExecutor(self->executor(), std::move(body));
      });
  // The time source captures the clock by itself, so the orchestrator can ask for the time without
  // going through the model.
  auto clock = m.parts_.clock;
  m.orchestrator_ = std::make_shared<connector::ProvisioningAuthOrchestrator>(
      executor, emit, [clock] { return clock->now(); }, 300, 30);

  // The engine's handlers and the control socket's shell state hold the model weakly.
  std::weak_ptr<ConnectorAppModel> weak = model;
  // A strong capture in these handlers would keep the model alive for as long as the engine keeps
  // them. Each one locks the weak pointer at the call, and the local self then holds the model
  // until the coroutine ends.
  m.parts_.engine->setProvisioningHandler(
      [weak](std::string eco, std::string grant, support::Bytes payload) -> support::Task<ProvisioningOutcome> {
        auto self = weak.lock();
        // A request that arrives after the model's release still gets an outcome with a reason, so
        // the one who asked is not left without an answer.
        if (!self) co_return ProvisioningOutcome{"failed", "connector model released"};
        // Unlike the handlers below, this one makes no hop of its own: routeProvisioning() is
        // awaited directly, on whichever executor the engine called from.
        co_return co_await self->routeProvisioning(std::move(eco), std::move(grant), std::move(payload));
      });
  m.parts_.engine->setAuthCredentialHandler(
      [weak](std::string requestID, std::string secret, support::Uuid connID) -> support::Task<void> {
        auto self = weak.lock();
        if (!self) co_return;
        auto body = [self, requestID, secret, connID]() { return self->handleAuthCredential(requestID, secret, connID); };
        co_await support::onExecutor(self->executor(), std::move(body));
      });
  m.parts_.engine->setHostSetupAuthHandlers(
      [weak](std::string requestID, std::string decision) -> support::Task<bool> {
        auto self = weak.lock();
        if (!self) co_return false;
        // The engine passes no connection ID with this decision, so the constant hostSetupSender
        // takes the sender's place. A released model answers false, the same as a decision that
        // was not applied.
        auto body = [self, requestID, decision]() {
          return self->applyAuthDecision(requestID, decision, std::string(hostSetupSender));
        };
        const bool applied = co_await support::onExecutor(self->executor(), std::move(body));
        co_return applied;
      },
      [weak](std::string requestID, std::string secret) -> support::Task<bool> {
        auto self = weak.lock();
        if (!self) co_return false;
        auto body = [self, requestID, secret]() { return self->applyCloudAuthCredential(requestID, secret); };
        const bool applied = co_await support::onExecutor(self->executor(), std::move(body));
        co_return applied;
      });
  if (m.parts_.controlSocket) {
    m.parts_.controlSocket->setShellStateProvider(
        [weak]() -> support::Task<std::optional<ControlSocketPort::ShellState>> {
          auto self = weak.lock();
          if (!self) co_return std::nullopt;
          // shellState() walks maps that the setters change, so it must run on the model's
          // executor. The coroutine around it is there because onExecutor() is given bodies that
          // return a Task.
          auto body = [self]() -> support::Task<std::optional<ControlSocketPort::ShellState>> {
            co_return self->shellState();
          };
          std::optional<ControlSocketPort::ShellState> state = co_await support::onExecutor(self->executor(), std::move(body));
          co_return state;
        });
  }

  // Installed at the end, so that an authorization callback that gets a model through the
  // trampoline finds its tunnels, orchestrator and engine handlers in place.
  m.authTrampoline_->install(model);
  if (m.parts_.hostPageSignals) m.parts_.hostPageSignals->install(model);
  return model;
}

void ConnectorAppModel::setObserver(std::function<void()> observer) { observer_ = std::move(observer); }

// Calls the observer synchronously, so state must be changed before publish() and not after it.
// Calls are not merged: two setters in a row notify twice.
void ConnectorAppModel::publish() {
  if (observer_) observer_();
}

// Without a text source the key itself is the text and the arguments are dropped, so a caller gets
// something to show in either case.
std::string ConnectorAppModel::text(std::string_view key, std::vector<std::string> args) const {
  return parts_.texts ? parts_.texts(key, std::move(args)) : std::string(key);
}

void ConnectorAppModel::writeLog(observability::LogRecord record) const {
  if (parts_.logSink) parts_.logSink->write(record);
}

// The level is cast without a range check, so callers must pass a value of LogLevel, such as
// kWarning. Each field value is wrapped with public_, so nothing secret may be passed in fields.
void ConnectorAppModel::logRecord(int level, std::string category, std::string message, std::optional<std::string> event,
                                  std::map<std::string, std::string> fields, std::optional<std::string> corr) const {
  observability::LogRecord record;
  record.ts = parts_.clock->now();
  record.level = static_cast<observability::LogLevel>(level);
  record.category = std::move(category);
  record.message = std::move(message);
  record.event = std::move(event);
  record.corr = std::move(corr);
  for (auto& [key, value] : fields) record.fields.emplace(key, observability::public_(std::move(value)));
  writeLog(std::move(record));
}

// Writes nothing when caughtErrorFields() returns no fields for the error. The error is not thrown
// again, so a caller that must stop has to do so itself.
void ConnectorAppModel::logCaught(std::string_view where, const std::exception_ptr& error) const {
  std::optional<observability::LogFields> fields = observability::caughtErrorFields(where, error);
  if (!fields) return;
  observability::LogRecord record;
  record.ts = parts_.clock->now();
  record.level = observability::LogLevel::warning;
  record.category = "app.model";
  record.message = "caught error";
  record.event = "caughtError";
  record.fields = std::move(*fields);
  writeLog(std::move(record));
}

void ConnectorAppModel::launch(std::function<support::Task<void>()> body) {
  // The captured self keeps the model alive until the body has ended, so a body may use the
  // model's members. shared_from_this() throws when no shared_ptr owns the model yet, which rules
  // out a call from the constructor.
  support::spawn(parts_.executor, [self = shared_from_this(), body = std::move(body)]() -> support::Task<void> {
    co_await body();
  });
}

bool ConnectorAppModel::isAdmitted(Ecosystem eco) const {
  // No provider admits all ecosystems, but a provider that returns an empty list admits none.
  const auto admitted = parts_.admittedEcosystems ? parts_.admittedEcosystems()
                                                  : std::vector<Ecosystem>(std::begin(connector::allEcosystems),
                                                                           std::end(connector::allEcosystems));
  return std::find(admitted.begin(), admitted.end(), eco) != admitted.end();
}

bool ConnectorAppModel::isInstalled(Ecosystem eco) const {
  for (const auto& status : statuses_) {
    // The first entry for the ecosystem decides, and later ones are not looked at. An ecosystem
    // without an entry counts as not installed.
    if (status.eco == eco) return std::holds_alternative<connector::DiscoveryState::Installed>(status.state.value);
  }
  return false;
}

void ConnectorAppModel::setPreventIdleSystemSleep(bool prevent) {
  if (prevent == preventIdleSystemSleep_) return;
  preventIdleSystemSleep_ = prevent;
  // Found out first: a keep-awake the system refuses goes off again, stored
  // off by the activity's own sync.
  syncSystemSleepActivity();
  // Stores the choice only if it survived the sync. Switching on with prevent = true and being
  // refused leaves the field false, so the comparison fails and the "off" already stored is not
  // overwritten with "on".
  if (preventIdleSystemSleep_ == prevent && parts_.storePreventIdleSystemSleep) {
    parts_.storePreventIdleSystemSleep(prevent);
  }
  // Published after a refusal too, so that the observer sees the setting fall back.
  publish();
}

void ConnectorAppModel::setDeviceRevocationFailed(bool failed) {
  deviceRevocationFailed_ = failed;
  publish();
}

void ConnectorAppModel::setRepairConfirmPresented(bool presented) {
  repairConfirmPresented_ = presented;
  publish();
}

void ConnectorAppModel::setFlow(Ecosystem eco, EcoFlowState state) {
  flowStates_[eco] = std::move(state);
  publish();
}

// Erasing an ecosystem without a flow is harmless and still publishes. Afterwards shellState() has
// no entry for it, which differs from an entry with a label.
void ConnectorAppModel::removeFlow(Ecosystem eco) {
  flowStates_.erase(eco);
  publish();
}

// Replaces the row whatever state it was in, with no check of the transition.
// refreshSyncProjections() changes the map directly instead, so that a pass over several rows
// publishes once.
void ConnectorAppModel::setProvisioning(Ecosystem eco, ProvisioningRowState row) {
  provisioningStates_[eco] = std::move(row);
  publish();
}

void ConnectorAppModel::removeProvisioning(Ecosystem eco) {
  provisioningStates_.erase(eco);
  publish();
}

// The two transports prove a reachable phone differently: over the cloud relay a flag says so,
// otherwise there must be an established connection whose ID is known.
bool ConnectorAppModel::canRequestPhoneAuthorization() {
  if (parts_.engine->usesCloudRelay()) return cloudSetupDeviceAvailable_;
  return latestEstablishedConnID_.has_value();
}

std::string ConnectorAppModel::opencodeCredentialRejectedReason() {
  // Looked up once and kept, so later calls return the identical string even if the text source
  // would by then answer differently.
  if (!opencodeRejectedReason_) opencodeRejectedReason_ = text("companion.flow.reason.credential_rejected");
  return *opencodeRejectedReason_;
}

void ConnectorAppModel::appendAssemblyNote(const std::string& note) {
  // An empty note would otherwise leave a bare ";" in the joined text.
  if (note.empty()) return;
  // One note per cause: a repeated report (the same skew, the same failed
  // write) would otherwise grow the note without end.
  if (assemblyNote_) {
    std::string_view rest = *assemblyNote_;
    while (true) {
      // Compares whole segments. With "a;b" stored and note "b", cut is 1 and "a" differs, two
      // characters are dropped, then cut is npos and substr yields "b", a match. A stored "ab"
      // does not hide a new "a". This relies on notes without a ";" of their own.
      const auto cut = rest.find(';');
      if (rest.substr(0, cut) == note) return;
      // Tested after the comparison, so that the last segment, which no ";" follows, is compared
      // as well.
      if (cut == std::string_view::npos) break;
      rest.remove_prefix(cut + 1);
    }
  }
  assemblyNote_ = assemblyNote_ ? *assemblyNote_ + ";" + note : note;
  publish();
}

// Returns a copy that stays as it is when the model moves on. The ecosystems become their raw
// strings as keys, and flows and rows are reduced to their labels.
ControlSocketPort::ShellState ConnectorAppModel::shellState() const {
  ControlSocketPort::ShellState state;
  state.relay = parts_.effectiveRelay;
  state.enrolled = relayEnrolled_;
  state.assemblyNote = assemblyNote_;
  for (const auto& [eco, flow] : flowStates_) state.flowStates[std::string(support::rawValue(eco))] = flow.label();
  for (const auto& [eco, row] : provisioningStates_) {
    state.provisioningStates[std::string(support::rawValue(eco))] = row.label();
  }
  return state;
}

void ConnectorAppModel::installWindowOpener(std::function<std::string(std::string)> opener) {
  if (!parts_.controlSocket) return;
  // The handler captures copies of the executor and the opener and not the model, so it adds no
  // reference to the model. The opener runs on the model's executor while the socket's coroutine
  // waits for the answer.
  const support::Executor executor = parts_.executor;
  parts_.controlSocket->setWindowOpener([executor, opener](std::string name) -> support::Task<std::string> {
    auto body = [opener, name]() -> support::Task<std::string> { co_return opener(name); };
    std::string answer = co_await support::onExecutor(executor, std::move(body));
    co_return answer;
  });
}

support::Task<void> ConnectorAppModel::withStores(std::function<void()> body) {
  co_await withStoresOn(parts_.secretsExecutor.value_or(parts_.executor), std::move(body));
}

support::Task<void> ConnectorAppModel::withStoresOn(support::Executor where, std::function<void()> body) {
  // Capturing body by reference works because body lives in this coroutine's frame, which stays
  // until the await below has ended. For the same reason callers may pass lambdas that refer to
  // their own locals, provided they await this call.
  auto run = [&body]() -> support::Task<void> {
    body();
    co_return;
  };
  // Counts the waits under way, also one that ends with an error.
  struct Waiting {
    ConnectorAppModel& model;
    explicit Waiting(ConnectorAppModel& m) : model(m) {
      // Signals only the change from no wait to one, and the destructor only the change back. With
      // two overlapping waits the count goes 1, 2, 1, 0: true is sent at the first step, false at
      // the last and nothing in between.
      if (model.secretsWaits_++ == 0 && model.parts_.secretsWait) model.parts_.secretsWait(true);
    }
    ~Waiting() {
      if (--model.secretsWaits_ == 0 && model.parts_.secretsWait) model.parts_.secretsWait(false);
    }
    // A copy would count down a second time for a single count up, and the false signal would come
    // too early.
    Waiting(const Waiting&) = delete;
    Waiting& operator=(const Waiting&) = delete;
  };
  const Waiting waiting(*this);
  co_await support::onExecutor(std::move(where), run);
}

// Returns the shorter of the general limit and the time left to start. With a limit of 10 s and 3
// s left the bound is 3 s. Without either the result is empty, which means waiting without a
// bound, whereas zero means not waiting at all.
std::optional<support::Duration> ConnectorAppModel::secretsWaitBound() const {
  std::optional<support::Duration> bound = parts_.secretsWaitLimit;
  if (starting_ && parts_.startDeadline) {
    // What is left of the start's deadline, whatever the waits before took.
    const support::Duration left = std::max(support::Duration::zero(), *parts_.startDeadline - parts_.clock->monotonicNow());
    bound = bound ? std::min(*bound, left) : left;
  }
  return bound;
}

support::Task<void> ConnectorAppModel::withinSecretsWait(support::TaskHandle<void> task) {
  const std::optional<support::Duration> bound = secretsWaitBound();
  if (!bound) {
    // Without a bound the caller waits to the end and gets the task's failure thrown. With one, a
    // failure is logged below and the caller carries on with the state it already has.
    co_await task.value();
    co_return;
  }
  // Past the bound the task goes on by itself; its failure is its own.
  try {
    // Whether the time ran out is not reported, so after this call the caller must not assume that
    // the task has finished. With a bound of zero only a finished task is awaited, which costs no
    // wait and brings its error to the log.
    if (*bound > support::Duration::zero()) {
      (void)co_await support::withTimeout(*parts_.clock, *bound, task.value());
    } else if (task.isDone()) {
      co_await task.value();
    }
  } catch (const std::exception& error) {
    // A cancellation while the task still runs is that of the waiter and has to reach it. If the
    // task is done, the cancellation was the task's own result and is logged like other failures.
    if (support::isCancellation(error) && !task.isDone()) throw;
    logCaught("ConnectorAppModel.stores", std::current_exception());
  }
}

support::Task<void> ConnectorAppModel::readStores(StoresRead read) {
  // An action's reading starts anew, after its own change, where actions
  // run; a poll's joins the reading under way, in the readings' lane.
  if (read == StoresRead::afterAction || !storesReading_ || storesReading_->isDone()) {
    // After an action the reading uses the executor that withStores() uses by default. A poll
    // prefers the separate reading executor, and both fall back to the model's executor if no
    // other is set.
    const support::Executor where = read == StoresRead::afterAction
                                        ? parts_.secretsExecutor.value_or(parts_.executor)
                                        : parts_.secretsReadingExecutor.value_or(parts_.secretsExecutor.value_or(parts_.executor));
    // Numbers the readings in the order they start. If poll 1 is slow and action reading 2 ends
    // first, storesApplied_ is 2 and poll 1 is dropped, since 1 < 2. If poll 1 ends first it is
    // applied, and reading 2 then replaces it.
    const std::uint64_t serial = ++storesReadings_;
    std::weak_ptr<ConnectorAppModel> weak = weak_from_this();
    // Spawned as a task of its own, so a caller that reaches its bound leaves it running, and a
    // later poll can join it instead of starting another.
    storesReading_ = support::spawn(parts_.executor, [weak, where, serial]() -> support::Task<void> {
      const std::shared_ptr<ConnectorAppModel> self = weak.lock();
      if (!self) co_return;
      // The store calls write to these locals from another executor. The model's fields are set
      // together at the end, with no await in between, so other work on the model's executor does
      // not see half of a reading.
      bool happy = false;
      bool openCode = false;
      std::vector<connector::DeviceRecord> stored;
      std::vector<connector::DeviceRecord> engine;
      // One store a hop: work that someone waits for (an action, the
      // listener) goes between two of them, not behind all four.
      co_await self->withStoresOn(where, [&] { happy = self->parts_.happyCredentials.isSeeded(); });
      co_await self->withStoresOn(where, [&] { openCode = self->parts_.openCodeCredentials.isSeeded(); });
      co_await self->withStoresOn(where, [&] { stored = self->parts_.keyStore->deviceRecords(); });
      // The engine's view of the devices is shown only without the listener.
      const bool engineDevices = !(self->parts_.listener && self->parts_.listener->enabled());
      // With an enabled listener this list stays empty and is stored as such.
      // refreshSyncProjections() does not use it in that case.
      if (engineDevices) co_await self->withStoresOn(where, [&] { engine = self->parts_.engine->devicePublicKeys(); });
      // A reading that started before a newer one ended is older than it.
      if (serial < self->storesApplied_) co_return;
      self->storesApplied_ = serial;
      self->happySeeded_ = happy;
      self->openCodeSeeded_ = openCode;
      self->storedDevices_ = std::move(stored);
      self->engineDevices_ = std::move(engine);
    });
  }
  // The handle is passed by value, so this wait stays with its task even if a newer reading
  // replaces storesReading_ meanwhile.
  co_await withinSecretsWait(*storesReading_);
}

support::Task<void> ConnectorAppModel::resetConnectorIdentity() {
  // If the reset throws, nothing below runs, and the mismatch mark and the notes stay as they
  // were.
  co_await withStores([this] { parts_.keyStore->resetIdentity(); });
  co_await readStores(StoresRead::afterAction);
  parts_.engine->clearIdentityMismatch();
  syncRelayServiceActivity(true);
  appendAssemblyNote(text("companion.assembly.identity_reset"));
  ++pairingRefreshGeneration_;
  publish();
  // Comes last because it copies the engine's state and the devices just read into the published
  // fields. If the reading went past its bound, the devices are still those of the previous one.
  refreshSyncProjections();
}

std::string ecosystemProbeLine(const connector::EcosystemStatus& status) {
  std::string out(support::rawValue(status.eco));
  out += ' ';
  // healthy is an optional flag: the first test asks whether there is a value, the second what it
  // is. No value gives "unknown" and not "unhealthy". A full line is the ecosystem, this word,
  // then the detail or "not-installed", with spaces between.
  out += !status.healthy ? "unknown" : (*status.healthy ? "healthy" : "unhealthy");
  out += ' ';
  if (const auto* installed = std::get_if<connector::DiscoveryState::Installed>(&status.state.value)) {
    out += installed->detail;
  } else {
    out += "not-installed";
  }
  return out;
}

std::map<std::string, std::string> resyncLogFields(const connector::ResyncSignal::Trigger& trigger,
                                                   const std::optional<support::Uuid>& connID,
                                                   const std::optional<std::string>& eco) {
  std::map<std::string, std::string> fields;
  if (eco) fields["eco"] = *eco;
  // A gap from 5 to 9 becomes "seqGap(5..9)". The other lambdas build a std::string explicitly
  // because std::visit needs the same return type from all of them, and a bare literal would
  // differ from the first.
  fields["trigger"] = std::visit(support::Overloaded{
                                     [](const connector::resync_trigger::SeqGap& gap) {
                                       return "seqGap(" + std::to_string(gap.first) + ".." + std::to_string(gap.last) + ")";
                                     },
                                     [](const connector::resync_trigger::Periodic&) { return std::string("periodic"); },
                                     [](const connector::resync_trigger::ResyncRequest&) {
                                       return std::string("resyncRequest");
                                     },
                                 },
                                 trigger);
  if (connID) fields["connID"] = connID->text();
  return fields;
}

bool isOpenCodeAuthRequired(const std::vector<connector::EcosystemStatus>& statuses) {
  for (const auto& status : statuses) {
    if (status.eco != Ecosystem::opencode) continue;
    const auto* installed = std::get_if<connector::DiscoveryState::Installed>(&status.state.value);
    // Returns at the first entry for this ecosystem, whatever it says. Only the start of the
    // detail is compared, so text may follow the prefix.
    return installed && installed->detail.starts_with("auth-required");
  }
  return false;
}

SyncLogger bridgeSyncLogger(std::shared_ptr<observability::LogSink> sink, std::shared_ptr<support::Clock> clock) {
  // The logger holds the sink and the clock itself and does not refer to the model. Without a sink
  // it is still callable and does nothing, so its users need no check.
  return [sink = std::move(sink), clock = std::move(clock)](const std::string& event,
                                                             const std::map<std::string, std::string>& fields) {
    if (!sink) return;
    observability::LogRecord record;
    record.ts = clock->now();
    record.level = observability::LogLevel::info;
    record.category = "bridge.sync";
    record.message = event;
    record.event = event;
    for (const auto& [key, value] : fields) record.fields.emplace(key, observability::public_(value));
    sink->write(record);
  };
}

}  // namespace varn::app
