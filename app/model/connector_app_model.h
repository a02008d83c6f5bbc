#pragma once
// The application model. It owns the connector engine from the start of the
// process to its exit, and drives it for the application.
//
// It publishes what the companion's panes show (the engine state, the
// capabilities and bridging switches, the ecosystem statuses, paired devices,
// the provisioning and flow rows, the assembly note) and offers the panes'
// operations (bridging switches, revocation, removal of this computer,
// diagnostics, the opencode password restart). `start` launches its four
// loops: engine events (initial state of new device sessions), resync
// replays, a poll every 5 s and one ecosystem refresh.
//
// Threads: the model lives on one executor, the application's main thread
// (`Parts::executor`). Every member is touched there only; the operations
// below must be called there, except those marked "any thread", which hop
// there first. The observer is called there after every assignment of a
// published property (also of an equal value). Callbacks that other threads
// call (engine handlers, trampolines) hold the model weakly: once it is gone
// they return false or nothing; provisioning gets outcome "failed", detail
// "connector model released".
//
// Ownership: the composition root makes one model (`make`) and keeps it. The
// loops and the account-link poll hold it strongly while they run; `stop`
// ends them, after which only its owners keep it.

#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "app/model/credential_writers.h"
#include "app/model/ecosystem_facts.h"
#include "app/model/flow_states.h"
#include "app/model/model_ports.h"
#include "app/model/trampolines.h"
#include "connector/discovery/provisioning_auth_orchestrator.h"
#include "connector/model/org_state_entry.h"
#include "support/clock.h"
#include "support/task_handle.h"

namespace varn::observability {
class LogSink;
struct LogRecord;
}  // namespace varn::observability


namespace varn::app {

class ResyncReplayBridge;

// User-visible texts by key, in the language in effect (`args` fill a
// printf-style text in order).
using Texts = std::function<std::string(std::string_view key, std::vector<std::string> args)>;

class ConnectorAppModel : public std::enable_shared_from_this<ConnectorAppModel> {
 public:
  struct Parts {
    support::Executor executor;  // the main thread
    // Where the replay wrappers forward bridge changes to the engine (off the
    // main thread, so a change never waits for it); default: `executor`.
    std::optional<support::Executor> bridgeExecutor;
    std::shared_ptr<support::Clock> clock;
    std::shared_ptr<observability::LogSink> logSink;  // memory ring, then the file sink
    std::shared_ptr<observability::LogSink> fileLogSink;
    std::function<std::vector<std::string>()> currentLogFiles;  // oldest first
    std::shared_ptr<AppEngine> engine;
    std::shared_ptr<ResyncFeed> resync;
    std::shared_ptr<connector::EcosystemDiscovering> discovery;
    std::shared_ptr<BridgeAssembling> assembly;
    std::shared_ptr<AppKeyStore> keyStore;
    std::shared_ptr<ControlSocketPort> controlSocket;
    std::shared_ptr<KivListener> listener;  // none: the listener is disabled
    std::shared_ptr<HappyLinking> happyLinking;
    std::shared_ptr<MacRemoval> removal;
    std::shared_ptr<ProcessActivities> activities;
    std::shared_ptr<HostPageSignalTrampoline> hostPageSignals;
    HappyCredentialWriting happyCredentials;
    OpenCodeCredentialWriting openCodeCredentials;
    // Where the model calls the credential stores and the key store: the
    // keychain's own thread when they are the keyring's, whose calls may wait
    // for a password (identity/keychain_thread.h); default: `executor`.
    std::optional<support::Executor> secretsExecutor;
    // Where the readings the model repeats by itself (each poll's) call
    // them: the keychain's readings lane, behind any action; default:
    // `secretsExecutor`.
    std::optional<support::Executor> secretsReadingExecutor;
    // Told on `executor` when the model starts waiting for the stores there
    // (true) and when no such wait is left (false): the window says so while
    // the companion starts. Optional.
    std::function<void(bool)> secretsWait;
    // How long the start and the polls wait for the stores' readings (and
    // the engine's start, which reads them) at most: past it they go on, and
    // what the stores answer later is taken then. None: as long as they take.
    std::optional<support::Duration> secretsWaitLimit;
    // The start's one deadline on the clock's monotonic time: while `start`
    // runs, each of its waits for the stores (the readings, the engine's
    // start, the listener's devices) ends by then at the latest, however
    // many came before it. None: each wait has `secretsWaitLimit` alone.
    std::optional<support::Instant> startDeadline;
    Texts texts;
    // The ecosystems whose product feature is admitted (happy, paseo, herdr,
    // opencode order), asked anew each time.
    std::function<std::vector<Ecosystem>()> admittedEcosystems;
    std::function<std::vector<connector::OrgStateEntry>()> orgState;
    std::function<void()> terminate;
    // Where a diagnostics package is written, off the main thread; default: `executor`.
    std::optional<support::Executor> fileExecutor;
    std::optional<std::string> appVersion;
    std::string osVersion;
    std::string effectiveRelay;
    // The keep-awake setting: its stored value and where it is stored.
    bool preventIdleSystemSleep = false;
    std::function<void(bool)> storePreventIdleSystemSleep;
    // The bridges assembled at launch, already registered with the engine
    // by `make` (through their replay wrappers).
    std::map<Ecosystem, AssembledBridge> bridges;
    // Starting value of the assembly note (push set-up notes and the like).
    std::optional<std::string> assemblyNote;
  };

  // Builds the wired model: registers the launch bridges, binds their
  // creation and history sources, makes the authorization orchestrator,
  // installs the engine's handlers and the control socket's shell state, and
  // installs itself into the host-page trampoline. Starts nothing.
  static std::shared_ptr<ConnectorAppModel> make(Parts parts);
  ~ConnectorAppModel();
  ConnectorAppModel(const ConnectorAppModel&) = delete;
  ConnectorAppModel& operator=(const ConnectorAppModel&) = delete;

  // Called after every assignment of a published property.
  void setObserver(std::function<void()> observer);

  // --- published state -----------------------------------------------------------
  bool preventIdleSystemSleep() const { return preventIdleSystemSleep_; }
  // Stores a changed value and takes or ends the keep-awake activity; asked
  // again while it could not be had, tries again.
  void setPreventIdleSystemSleep(bool prevent);
  // The keep-awake activity is wanted but the system did not give it.
  bool keepAwakeUnavailable() const { return keepAwakeUnavailable_; }
  connector::EngineState engineState() const { return engineState_; }
  const std::map<Ecosystem, bool>& caps() const { return caps_; }
  const std::map<Ecosystem, bool>& bridgingEnabled() const { return bridgingEnabled_; }
  const std::set<Ecosystem>& assembledBridges() const { return assembledBridges_; }
  const std::set<Ecosystem>& pendingRestartBridges() const { return pendingRestartBridges_; }
  const std::vector<connector::EcosystemStatus>& statuses() const { return statuses_; }
  const std::vector<connector::DeviceRecord>& devices() const { return devices_; }
  const std::set<std::string>& revokingDeviceIDs() const { return revokingDeviceIDs_; }
  bool deviceRevocationFailed() const { return deviceRevocationFailed_; }
  void setDeviceRevocationFailed(bool failed);
  const std::optional<std::string>& assemblyNote() const { return assemblyNote_; }
  const std::map<Ecosystem, ProvisioningRowState>& provisioningStates() const { return provisioningStates_; }
  const std::map<Ecosystem, EcoFlowState>& flowStates() const { return flowStates_; }
  const std::optional<support::Uuid>& latestEstablishedConnID() const { return latestEstablishedConnID_; }
  bool cloudSetupDeviceAvailable() const { return cloudSetupDeviceAvailable_; }
  std::int64_t pairingRefreshGeneration() const { return pairingRefreshGeneration_; }
  bool repairConfirmPresented() const { return repairConfirmPresented_; }
  void setRepairConfirmPresented(bool presented);
  bool canRequestPhoneAuthorization();
  bool running() const { return running_; }
  // The four loops `start` launched (engine events, resync, poll, refresh).
  const std::vector<support::TaskHandle<void>>& loops() const { return loops_; }
  const std::string& effectiveRelay() const { return parts_.effectiveRelay; }
  const std::shared_ptr<KivListener>& listener() const { return parts_.listener; }
  std::vector<Ecosystem> admittedEcosystems() const { return parts_.admittedEcosystems(); }
  std::string opencodeCredentialRejectedReason();
  // As the stores said at their last reading (start, each poll, each change).
  bool openCodeCredentialSeeded() const { return openCodeSeeded_; }
  const std::shared_ptr<ControlSocketPort>& controlSocket() const { return parts_.controlSocket; }

  // Appends a note to the assembly note, once per cause: a note already in
  // it (one of its ";"-joined parts) is not added again.
  void appendAssemblyNote(const std::string& note);

  // --- start-up and loops --------------------------------------------------------------
  support::Task<void> start();
  // Cancels the loops and the account-link poll and waits until they have
  // ended; a `start` still under way launches no loops after it. The
  // operations still answer.
  support::Task<void> stop();
  support::Task<void> refreshEcosystems();
  void syncSystemSleepActivity();
  void syncRelayServiceActivity(bool enabled);

  // --- engine events and the initial device state -------------------------------------
  support::Task<void> consumeEngineEvents();
  support::Task<void> pushInitialState(support::Uuid connID);
  support::Task<std::vector<support::Bytes>> initialStatePayloads(bool includeHistory);

  // --- resync --------------------------------------------------------------------------
  support::Task<void> consumeResyncSignals();
  support::Task<void> replayResync(connector::ResyncSignal signal);

  // --- devices, directory, projections ---------------------------------------------------
  void refreshSyncProjections();
  support::Task<void> refreshIrohDevices();
  // The listener's devices (its store is the keyring's) as the start and
  // the polls read them: joining the listing under way, waited for as
  // `withinSecretsWait` says; a list that comes later is taken then.
  support::Task<void> refreshListenerDevices();
  support::Task<std::vector<domain::CompanionHostEntry>> currentDirectory();
  support::Task<void> broadcastDirectoryChangesIfNeeded();
  support::Task<void> revoke(connector::DeviceRecord device);

  // --- removal and diagnostics ----------------------------------------------------------
  // True when this computer was removed (the application was asked to quit).
  // The engine stops only once the relay has let this computer go, so a
  // removal the relay refuses leaves it serving; any failed removal may be
  // tried again.
  support::Task<bool> removeThisMacFromVarnTolm();
  support::Task<void> flushLogs();
  // Writes the diagnostics package to `file` (mode 0600) on the file
  // executor and answers its path: the package is made in a private folder
  // beside it, then renamed into place, so a failed export leaves neither a
  // part of a package nor an earlier file's loss behind. Throws the step's
  // error.
  support::Task<std::filesystem::path> exportDiagnosticsPackage(std::filesystem::path file);

  // --- bridging ---------------------------------------------------------------------------
  support::Task<void> setBridging(Ecosystem eco, bool enabled);
  support::Task<void> applyEcoLifecycle();

  // --- Happy account link, transfer, wipe ---------------------------------------------------
  support::Task<void> pollHappyAccountLink(std::shared_ptr<HappyLinkSession> session);
  void clearHappyLinkSession(const std::shared_ptr<HappyLinkSession>& session);
  support::Task<void> reattachHappyBridge();
  support::Task<ProvisioningOutcome> executeHappyTransfer(support::Bytes payload);
  support::Task<ProvisioningOutcome> executeHappyWipe();

  // --- trampolines' targets ----------------------------------------------------------------
  void notePaseoDaemonVersionSkew(const std::string& observed, const std::string& pinned);
  VersionSkewSink paseoVersionSkewSink();
  AppEngine& engine() { return *parts_.engine; }
  const support::Executor& executor() const { return parts_.executor; }

  // --- provisioning -------------------------------------------------------------------------
  support::Task<void> evaluateProvisioningConditions();
  std::map<Ecosystem, connector::AuthCondition> authConditions();
  void syncFlowStates();
  support::Task<void> broadcastProvisioningNeedsIfNeeded();
  // The provisioning-needs document (sorted keys, so equal content gives equal bytes).
  std::string provisioningNeedsDocument();
  // Any thread.
  support::Task<ProvisioningOutcome> routeProvisioning(std::string eco, std::string grantType, support::Bytes payload);

  // --- phone authorization -------------------------------------------------------------------
  support::Task<std::optional<std::string>> authEmitHappyDeepLink(std::string requestID);
  support::Task<connector::AuthRecipients> authEmitSend(support::Bytes frame);
  support::Task<void> authEmitReport(connector::AuthOrchestratorEvent event);
  support::Task<void> handleAuthCredential(std::string requestID, std::string secret, support::Uuid connID);
  support::Task<bool> applyAuthDecision(std::string requestID, std::string decision, std::string sender);
  support::Task<bool> applyCloudAuthCredential(std::string requestID, std::string secret);
  support::Task<bool> routeAcceptedCredential(std::string requestID, Ecosystem eco, std::string secret);
  support::Task<void> restartOpencodeCredential();

  // --- shell -----------------------------------------------------------------------------------
  ControlSocketPort::ShellState shellState() const;
  // Runs `opener` on the main thread for the control socket's "openWindow".
  void installWindowOpener(std::function<std::string(std::string)> opener);
  support::Task<void> resetConnectorIdentity();
  connector::ProvisioningAuthOrchestrator& authOrchestrator() { return *orchestrator_; }

  // The sender id the orchestrator records for answers over the cloud host
  // setup (the engine checks there that they come from the device asked).
  static constexpr std::string_view hostSetupSender = "host-setup";

 private:
  explicit ConnectorAppModel(Parts parts);
  friend class AuthEmitTrampoline;

  std::string text(std::string_view key, std::vector<std::string> args = {}) const;
  void publish();
  void writeLog(observability::LogRecord record) const;
  void logRecord(int level, std::string category, std::string message, std::optional<std::string> event,
                 std::map<std::string, std::string> fields, std::optional<std::string> corr = std::nullopt) const;
  // A warning for an error a catch site does not pass on (nothing for a
  // cancellation): where it was caught and the error's code.
  void logCaught(std::string_view where, const std::exception_ptr& error) const;
  bool isAdmitted(Ecosystem eco) const;
  bool isInstalled(Ecosystem eco) const;
  void setFlow(Ecosystem eco, EcoFlowState state);
  void removeFlow(Ecosystem eco);
  void setProvisioning(Ecosystem eco, ProvisioningRowState row);
  void removeProvisioning(Ecosystem eco);
  std::shared_ptr<ResyncReplayBridge> takeWrapper(Ecosystem eco);
  void registerWrapper(Ecosystem eco, const std::shared_ptr<BridgeHandle>& bridge);
  void bindSources(Ecosystem eco, const AssembledBridge& bridge);
  // Keeps a freshly built bridge as the ecosystem's tunnel and binds its sources (and herdr's panes).
  void storeBuilt(Ecosystem eco, const AssembledBridge& bridge);
  // Stores the recovery phrase of a 32-byte account secret; false when it is no secret or the store refuses.
  support::Task<bool> saveHappySecret(support::Bytes secret);
  // Runs `body` where the stores are called (`secretsExecutor`): its
  // exception passes to the caller.
  support::Task<void> withStores(std::function<void()> body);
  // Runs `body` on `where`, counted as a wait for the stores.
  support::Task<void> withStoresOn(support::Executor where, std::function<void()> body);
  enum class StoresRead { poll, afterAction };
  // Reads what the stores hold into the fields below, off the main thread,
  // waited for as `withinSecretsWait` says (a reading that takes longer is
  // taken when it ends, unless a newer one ended first). A poll's reading
  // joins the one under way, in the readings' lane; an action's starts
  // anew where actions run.
  support::Task<void> readStores(StoresRead read = StoresRead::poll);
  // Waits for `task` as long as the stores may hold the caller: the start
  // until its deadline, a poll `secretsWaitLimit`. Past that the task goes
  // on by itself.
  support::Task<void> withinSecretsWait(support::TaskHandle<void> task);
  // How long `withinSecretsWait` may wait now; none: as long as it takes.
  std::optional<support::Duration> secretsWaitBound() const;
  support::Task<BridgeOutcome> assembleConnection(Ecosystem eco);
  support::Task<void> attachEco(Ecosystem eco);
  support::Task<void> detachEco(Ecosystem eco);
  support::Task<void> stopTunnel(Ecosystem eco);
  void applyAssemblySkipToFlow(Ecosystem eco, const std::string& note);
  void showDisabledRowThenFade(Ecosystem eco);
  support::Task<void> runPollLoop();
  std::optional<std::string> opencodeStatusDetail() const;
  std::vector<std::string> sessionDevices(std::optional<support::Uuid> only) const;
  std::optional<std::string> deviceOf(const support::Uuid& connID) const;
  void launch(std::function<support::Task<void>()> body);

  Parts parts_;
  std::shared_ptr<connector::ProvisioningAuthOrchestrator> orchestrator_;
  std::shared_ptr<AuthEmitTrampoline> authTrampoline_;
  std::function<void()> observer_;

  // Published.
  bool preventIdleSystemSleep_ = false;
  connector::EngineState engineState_ = connector::EngineState::idle;
  std::map<Ecosystem, bool> caps_;
  std::map<Ecosystem, bool> bridgingEnabled_;
  std::set<Ecosystem> assembledBridges_;
  std::set<Ecosystem> pendingRestartBridges_;
  std::vector<connector::EcosystemStatus> statuses_;
  // What the stores held at their last reading (`readStores`).
  bool happySeeded_ = false;
  bool openCodeSeeded_ = false;
  std::vector<connector::DeviceRecord> storedDevices_;  // the key store's
  std::vector<connector::DeviceRecord> engineDevices_;  // the engine's view of the same
  // The probe outcome last logged per ecosystem: each is logged when it changes.
  std::map<Ecosystem, std::string> loggedProbes_;
  std::vector<connector::DeviceRecord> devices_;
  std::set<std::string> revokingDeviceIDs_;
  bool deviceRevocationFailed_ = false;
  std::optional<std::string> assemblyNote_;
  std::map<Ecosystem, ProvisioningRowState> provisioningStates_;
  std::map<Ecosystem, EcoFlowState> flowStates_;
  std::optional<support::Uuid> latestEstablishedConnID_;
  bool cloudSetupDeviceAvailable_ = false;
  std::int64_t pairingRefreshGeneration_ = 0;
  bool repairConfirmPresented_ = false;

  // Working state.
  bool running_ = false;
  bool starting_ = false;  // `start` under way: its waits share one deadline
  int secretsWaits_ = 0;  // calls of withStores under way
  std::optional<support::TaskHandle<void>> storesReading_;  // the reading under way, if any
  std::uint64_t storesReadings_ = 0;  // readings started
  std::uint64_t storesApplied_ = 0;   // the latest reading taken
  std::optional<support::TaskHandle<void>> devicesListing_;  // the listener's listing under way
  bool stopped_ = false;
  bool systemSleepHeld_ = false;
  bool keepAwakeUnavailable_ = false;
  bool relayServiceHeld_ = false;
  std::map<Ecosystem, std::shared_ptr<BridgeHandle>> tunnels_;
  std::map<Ecosystem, std::shared_ptr<ResyncReplayBridge>> replayWrappers_;
  std::vector<support::TaskHandle<void>> loops_;
  std::optional<std::vector<domain::CompanionHostEntry>> lastDirectory_;
  std::optional<std::string> lastProvisioningNeedsJSON_;
  std::int64_t deviceRefreshGeneration_ = 0;
  bool relayEnrolled_ = false;
  std::map<std::string, std::string> pendingCredentialSecrets_;
  std::map<std::string, std::shared_ptr<HappyLinkSession>> happyLinkSessions_;
  std::shared_ptr<HappyLinkSession> currentHappySession_;
  std::set<std::string> pendingHappyInterceptions_;
  std::map<std::string, Ecosystem> flowRequestEcos_;
  std::map<Ecosystem, std::string> latestFlowRequestIDs_;
  std::map<Ecosystem, support::TaskHandle<void>> disabledRowFadeTasks_;
  std::optional<std::string> inFlightAuthRequestID_;
  std::optional<support::TaskHandle<void>> accountLinkTask_;
  std::map<support::Uuid, std::string> sessionDevices_;  // established sessions' device ids
  bool removalInFlight_ = false;
  std::optional<std::string> opencodeRejectedReason_;
};

// One ecosystem's probe outcome as the log says it: "<eco>
// <healthy|unhealthy|unknown> <detail|not-installed>".
std::string ecosystemProbeLine(const connector::EcosystemStatus& status);
// The public fields of a resync record.
std::map<std::string, std::string> resyncLogFields(const connector::ResyncSignal::Trigger& trigger,
                                                   const std::optional<support::Uuid>& connID,
                                                   const std::optional<std::string>& eco);
// The bridge logging closure over a sink: each call one info record of
// category "bridge.sync" with the event as message and event.
SyncLogger bridgeSyncLogger(std::shared_ptr<observability::LogSink> sink, std::shared_ptr<support::Clock> clock);

}  // namespace varn::app
