#include "app/shell/composition_root.h"

#include <sys/stat.h>

#include <boost/asio/strand.hpp>

#include <algorithm>
#include <atomic>
#include <cstdlib>

#include "agent-configs/agent_config_resolver.h"
#include "app/model/engine_port.h"
#include "app/shell/bridge_assembly.h"
#include "app/shell/control_socket_port.h"
#include "app/shell/creation_sourcing.h"
#include "app/shell/happy_account_link.h"
#include "app/shell/kiv_build_hosts.h"
#include "app/shell/kiv_listener_assembly.h"
#include "app/shell/quit_sequence.h"
#include "app/shell/relay_enrollment.h"
#include "app/shell/shell_log.h"
#include "connector/control/control_socket_server.h"
#include "connector/control/read_budget_file.h"
#include "connector/discovery/default_discoverer.h"
#include "connector/discovery/ecosystem_admission.h"
#include "connector/engine/bridging_preferences.h"
#include "connector/engine/connector_engine.h"
#include "connector/engine/engine_core.h"
#include "connector/engine/engine_notices.h"
#include "connector/engine/relay_service_clients.h"
#include "connector/transport/relay_transport.h"
#include "connector/engine/resync_signal_broadcaster.h"
#include "connector/engine/transports/engine_transports.h"
#include "connector/keys/connector_stores.h"
#include "connector/keys/machine_identity_store.h"
#include "connector/keys/push_slot_stores.h"
#include "connector/peer/connector_lineage_store.h"
#include "connector/push/push.h"
#include "connector/push/worker_push_dispatcher.h"
#include "net/https_session.h"
#include "pairing/push_control_wire.h"
#include "relay/relay_sessions.h"
#include "connector/git_watch/host_git_metadata_watcher.h"
#include "connector/handlers/handler_parts.h"
#include "connector/page_cache/creation_fence.h"
#include "domain/product_feature.h"
#include "identity/file_credential_store.h"
#include "identity/keychain_credential_store.h"
#include "identity/keychain_thread.h"
#include "observability/file_log_sink.h"
#include "peer-listener/kiv_identity_removal.h"
#include "observability/log_record.h"
#include "observability/log_store.h"
#include "observability/semantic_action_audit_log.h"
#include "support/actor.h"
#include "support/path.h"
#include "support/text.h"
#include "support/uuid.h"

namespace varn::app {

namespace {


std::vector<Ecosystem> admitted() { return connector::admittedEcosystems(domain::FeatureRuntime::current()); }

CredentialStoreProvider credentialStore(const InstanceLayout& layout, std::string_view service) {
  if (layout.isolatedDirectory) {
    const std::filesystem::path directory = *layout.isolatedDirectory / service;
    return [directory] { return std::make_shared<identity::FileCredentialStore>(directory); };
  }
  const std::string name(service);
  return [name] { return std::make_shared<identity::KeychainCredentialStore>(name); };
}

// Discovery's probes run on the work threads, whoever asks (the model asks
// from the main thread).
class DiscoveryOnWorkThreads final : public connector::EcosystemDiscovering {
 public:
  DiscoveryOnWorkThreads(std::shared_ptr<connector::EcosystemDiscovering> inner, support::Executor executor)
      : inner_(std::move(inner)), executor_(std::move(executor)) {}
  support::Task<std::vector<connector::EcosystemStatus>> discover() const override {
    auto inner = inner_;
    auto body = [inner]() { return inner->discover(); };
    // The probes run as tasks of one group: on a strand, never on two threads at once.
    const support::Executor strand = boost::asio::make_strand(executor_);
    std::vector<connector::EcosystemStatus> statuses = co_await support::onExecutor(strand, std::move(body));
    co_return statuses;
  }

 private:
  std::shared_ptr<connector::EcosystemDiscovering> inner_;
  support::Executor executor_;
};

// The key store's operations the model calls.
class KeyStoreForModel final : public AppKeyStore {
 public:
  explicit KeyStoreForModel(std::shared_ptr<connector::DeviceKeyManaging> keys) : keys_(std::move(keys)) {}
  std::vector<connector::DeviceRecord> deviceRecords() override { return keys_->deviceRecords(); }
  void resetIdentity() override { keys_->resetIdentity(); }

 private:
  std::shared_ptr<connector::DeviceKeyManaging> keys_;
};

// The push host key pair, read (or made and saved) where the secrets are
// read: the keyring may hold its caller until its user answers a prompt.
support::Task<std::optional<connector::SignKeyPair>> pushSigningKeyPair(std::shared_ptr<connector::DeviceKeyManaging> keys,
                                                                         support::Executor secrets) {
  auto body = [keys]() -> support::Task<std::optional<connector::SignKeyPair>> {
    co_return connector::ensurePushSigningKeyPair(*keys);
  };
  std::optional<connector::SignKeyPair> pair = co_await support::onExecutor(std::move(secrets), std::move(body));
  co_return pair;
}

// Signed push: the push host key (made once, `pair`), the slot store, and the
// dispatcher to the worker. Answers the assembly note when push is off.
std::optional<std::string> setUpPush(connector::ConnectorEngine& engine, const std::optional<connector::SignKeyPair>& pair,
                                     std::shared_ptr<connector::PushCapabilityStoring> slots, const std::string& relay,
                                     bool withListener, const support::Executor& work,
                                     const std::shared_ptr<support::Clock>& clock,
                                     const std::shared_ptr<observability::FileLogSink>& fileSink, const Texts& texts) {
  const auto text = [&](std::string_view key) { return texts ? texts(key, {}) : std::string(key); };
  engine.setPushStore(slots);
  if (!pair) return text("companion.assembly.push_no_keychain");
  engine.setPushHostKey(pair->publicKeyB64);
  std::optional<std::string> worker;
  if (withListener) {
    worker = kivPushWorkerURL();
  } else {
    worker = RelayEnrollment::httpBaseURL(relay);
  }
  if (!worker) return text("companion.assembly.push_no_relay");
  connector::WorkerPushDispatcher::Config config;
  config.workerBaseURL = *worker;
  config.signingKeyJWK = pair->privateKeyJWK;
  config.publicKeyB64 = pair->publicKeyB64;
  auto session = net::HTTPSession::make(boost::asio::make_strand(work), {.clock = clock});
  auto dispatcher = std::make_shared<connector::WorkerPushDispatcher>(
      config, [&engine] { return engine.currentDeviceAppState(); },
      std::make_shared<connector::HTTPSessionPushTransport>(session),
      [slots, work](connector::PushStaleReason) {
        support::spawn(work, [slots]() -> support::Task<void> { co_await slots->markStale(); });
      },
      [fileSink, clock](const std::string& line) {
        writeShellRecord(fileSink.get(), ShellLogLevel::info, "push.dispatch", line, "pushDispatch");
      },
      clock);
  engine.setPushDispatching(dispatcher);
  return std::nullopt;
}

// Removal of this computer: deregistration at the relay, then the local
// connector identity (the manifest first; the listener's identity stays).
class RemovalOfThisComputer final : public MacRemoval {
 public:
  RemovalOfThisComputer(std::string relay, RelayEnrollment::Parts parts,
                        std::shared_ptr<connector::DeviceKeyManaging> keys,
                        std::shared_ptr<connector::UserDefaults> lineageDefaults)
      : relay_(std::move(relay)), parts_(std::move(parts)), keys_(std::move(keys)),
        lineageDefaults_(std::move(lineageDefaults)) {}
  support::Task<void> deregister() override { co_await RelayEnrollment::deregister(relay_, parts_); }
  void deleteLocalIdentity() override {
    peer_listener::KivIdentityRemoval::deleteLocalIdentity(
        *keys_, connector::MachineIdentityStore::defaultStore().filePath(), *lineageDefaults_);
  }

 private:
  std::string relay_;
  RelayEnrollment::Parts parts_;
  std::shared_ptr<connector::DeviceKeyManaging> keys_;
  std::shared_ptr<connector::UserDefaults> lineageDefaults_;
};

}  // namespace

// From the start's first wait for the keyring until the model has started,
// the control socket says that the keyring holds the start. The start has
// one deadline, `keyringStartDeadline` after its beginning: every wait of
// the start for the keyring ends by then, however many came before, and
// the start goes on without it, while the keyring's calls go on: what a
// slow keyring answers later is taken.
class KeyringStartWait : public std::enable_shared_from_this<KeyringStartWait> {
 public:
  KeyringStartWait(Texts texts, std::function<void(bool)> window)
      : texts_(std::move(texts)), window_(std::move(window)) {}

  // On the main executor: the start begins (true) or ends (false) a wait.
  void note(bool waiting) {
    if (waiting) held_ = true;
    if (window_) window_(waiting);
  }
  // Any thread: whether the start waited for the keyring.
  bool held() const { return held_; }
  // Any thread.
  std::optional<std::string> sentence() const {
    if (finished_ || !held_) return std::nullopt;
    return texts_ ? texts_("companion.control.keyring_holds_start", {std::to_string(keyringStartDeadline.count())})
                  : std::string("companion.control.keyring_holds_start");
  }
  // Says when the deadline (`at`, on the clock's monotonic time) passes;
  // once.
  void arm(const support::Executor& executor, std::shared_ptr<support::Clock> clock,
           std::shared_ptr<observability::LogSink> log, support::Instant at) {
    if (deadline_) return;
    std::weak_ptr<KeyringStartWait> weak = weak_from_this();
    deadline_.emplace(support::spawn(executor, [weak, clock, log, at]() -> support::Task<void> {
      co_await clock->sleepUntil(at);
      const auto self = weak.lock();
      if (!self || self->finished_) co_return;
      writeShellRecord(log.get(), ShellLogLevel::warning, "app.lifecycle",
                       "the keyring did not answer in time; the start goes on without it", "keyringDeadlinePassed");
    }));
  }
  void finish() {
    finished_ = true;
    if (deadline_) deadline_->cancel();
  }

 private:
  Texts texts_;
  std::function<void(bool)> window_;
  std::atomic<bool> held_{false};
  std::atomic<bool> finished_{false};
  std::optional<support::TaskHandle<void>> deadline_;  // main executor only
};

void Composition::startFinished() {
  if (keyringStart) keyringStart->finish();
}

pairing::ReadBudgetCapacities overridingForTrial(pairing::ReadBudgetCapacities base, const LaunchArguments& arguments) {
  return connector::KivStartupCapacities::of(base).overridingForTrial(
      KivLaunchArguments::value("--kiv-git-queue-capacity", arguments),
      KivLaunchArguments::value("--kiv-model-prefetch-capacity", arguments),
      KivLaunchArguments::value("--kiv-git-query-capacities", arguments),
      KivLaunchArguments::value("--kiv-model-query-capacities", arguments));
}

pairing::ReadBudgetCapacities startupCapacities(const std::filesystem::path& socketPath, const LaunchArguments& arguments) {
  return overridingForTrial(connector::FixedReadBudgetFile::startupCapacities(socketPath), arguments);
}

std::vector<std::filesystem::path> secureSecretsDirectory(const std::filesystem::path& directory,
                                                          observability::LogSink* log) {
  namespace fs = std::filesystem;
  std::vector<fs::path> narrowed;
  std::error_code error;
  if (!fs::exists(fs::symlink_status(directory, error))) {
    fs::create_directories(directory);
    fs::permissions(directory, fs::perms::owner_all, fs::perm_options::replace);
    return narrowed;
  }
  if (!fs::is_directory(fs::symlink_status(directory))) {
    throw fs::filesystem_error("secrets folder is not a directory", directory, std::make_error_code(std::errc::not_a_directory));
  }
  const auto groupOrOther = fs::perms::group_all | fs::perms::others_all;
  if ((fs::status(directory).permissions() & groupOrOther) != fs::perms::none) {
    fs::permissions(directory, fs::perms::owner_all, fs::perm_options::replace);
    narrowed.push_back(directory);
  }
  for (const auto& entry : fs::recursive_directory_iterator(directory, fs::directory_options::none)) {
    const auto status = entry.symlink_status();
    if (fs::is_directory(status)) {
      if ((status.permissions() & groupOrOther) != fs::perms::none) {
        fs::permissions(entry.path(), fs::perms::owner_all, fs::perm_options::replace);
        narrowed.push_back(entry.path());
      }
    } else if (fs::is_regular_file(status)) {
      const auto extra = fs::perms::owner_exec | groupOrOther;
      if ((status.permissions() & extra) != fs::perms::none) {
        fs::permissions(entry.path(), fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace);
        narrowed.push_back(entry.path());
      }
    }
  }
  for (const auto& path : narrowed) {
    writeShellRecord(log, ShellLogLevel::warning, "app.lifecycle", "secrets file or folder was open to others; narrowed to the user",
                     "secretsPermissionsNarrowed", {{"path", path.filename().string()}});
  }
  return narrowed;
}

std::optional<connector::MachineManifest> ensureMachineManifest(const connector::MachineIdentityStore& store,
                                                                 support::Date now, observability::LogSink* log) {
  std::optional<connector::MachineManifest> manifest;
  try {
    store.withLock([&] { manifest = store.createLocked(support::toLowercase(support::Uuid::random().text()), now); });
  } catch (const std::exception& e) {
    writeShellRecord(log, ShellLogLevel::warning, "relay.enroll", "machine manifest unavailable", "machineManifestUnavailable",
                     {{"detail", e.what()}});
  }
  return manifest;
}

namespace {

// The instance's folders: an isolated instance's own, or the default
// instance's data folder.
void makeInstanceFolders(const InstanceLayout& layout) {
  if (layout.instanceDirectory) {
    std::error_code error;
    if (std::filesystem::create_directories(*layout.instanceDirectory, error)) {
      std::filesystem::permissions(*layout.instanceDirectory, std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::replace, error);
    }
  } else {
    // The default instance's data folder holds its control socket, SSH known
    // hosts and outgoing attachments: the user's alone. A folder that cannot
    // be made fails the control socket, which says so.
    (void)makePrivateFolder(layout.socketPath.parent_path());
  }
}

// Logging: the rotating file sink behind a memory ring, the process's
// store. The logs are the user's alone (the folder 0700, as a folder made
// by an earlier version may not be); the entry point says when they
// cannot be written. Secrets kept as files stay the user's alone too.
void startLogging(Composition& c, const LaunchArguments& arguments) {
  (void)makePrivateFolder(c.layout.logDirectory);
  c.fileLogSink = std::make_shared<observability::FileLogSink>(c.layout.logDirectory.string(),
                                                               observability::FileLogSink::applicationMaxFileBytes,
                                                               observability::FileLogSink::applicationKeepFiles);
  auto memory = std::make_shared<observability::MemoryLogSink>(observability::LogStore::applicationMemoryCapacity);
  c.logSink = std::make_shared<observability::CompositeSink>(
      std::vector<std::shared_ptr<observability::LogSink>>{memory, c.fileLogSink});
  observability::LogStore::setDefault(std::make_shared<observability::LogStore>(
      std::vector<std::shared_ptr<observability::LogSink>>{c.logSink},
      observability::LogStore::minimumLevelForArguments(arguments)));

  if (c.layout.isolatedDirectory) secureSecretsDirectory(*c.layout.isolatedDirectory, c.logSink.get());
}

// The Kiv listener starts before the bridges; its requests wait for the engine.
// With an injected relay transport it is made disabled and never handed to the model.
std::shared_ptr<CompanionKivListener> startKivListener(Composition& c, const LaunchEnvironment& env) {
  auto kiv = CompanionKivListener::make(c.layout, env.arguments, boost::asio::make_strand(env.workExecutor), env.clock,
                                        c.fileLogSink, env.transport == nullptr);
  c.kivListener = kiv;
  if (kiv->enabled()) {
    c.listener = kiv;
    kiv->startPairing();
  }
  return kiv;
}

// Settings, and the store of the bridging switches.
std::shared_ptr<connector::BridgingPreferencesStoring> openSettings(Composition& c) {
  std::shared_ptr<connector::InstancePreferences> instancePreferences;
  if (c.layout.preferencesFile) instancePreferences = connector::InstancePreferences::open(*c.layout.preferencesFile);
  auto defaults = instancePreferences ? nullptr : connector::UserDefaults::standard();
  c.settings = std::make_shared<AppSettings>(instancePreferences, defaults);
  if (instancePreferences) return instancePreferences;
  return std::make_shared<connector::UserDefaultsBridgingStore>(defaults);
}

// What the bridges' step made that the later steps read.
struct AssembledBridges {
  OpenCodeCredentialWriting openCode;
  HappyCredentialWriting happyCredentials;
  std::shared_ptr<BridgeAssembly> assembly;
  std::shared_ptr<DiscoveryOnWorkThreads> discovery;
  std::shared_ptr<HostPageSignalTrampoline> hostPage;
  BridgeAssembly::Bridges bridges;
};

// The bridges chosen at launch, with the discovery they were chosen by.
support::Task<AssembledBridges> assembleBridges(Composition& c, const LaunchEnvironment& env,
                                                connector::BridgingPreferencesStoring& bridging) {
  OpenCodeCredentialWriting openCode(credentialStore(c.layout, OpenCodeCredentialWriting::service));
  HappyCredentialWriting happyCredentials(credentialStore(c.layout, HappyCredentialWriting::service));
  auto assembly = std::make_shared<BridgeAssembly>(
      BridgeAssembly::Parts{env.workExecutor, env.clock, env.arguments, env.texts, openCode, {}});
  auto discovery = std::make_shared<DiscoveryOnWorkThreads>(
      std::make_shared<connector::DefaultDiscoverer>(connector::DefaultDiscoverer::Probes{}, assembly->herdrSocketPath(),
                                                     env.clock),
      env.workExecutor);

  const std::set<Ecosystem> enabled = co_await BridgeAssembly::enabledCaps(*discovery, bridging, admitted());
  c.versionSkew = std::make_shared<PaseoVersionSkewTrampoline>();
  auto hostPage = HostPageSignalTrampoline::make();
  auto skew = c.versionSkew;
  VersionSkewSink skewSink = [skew](std::string observed, std::string pinned) { skew->note(std::move(observed), std::move(pinned)); };
  BridgeAssembly::Bridges bridges = co_await assembly->makeBridges(enabled, admitted(), hostPage->makeSignals(),
                                                                   bridgeSyncLogger(c.fileLogSink, env.clock), skewSink);
  c.bridgeNotes = bridges.notes;
  co_return AssembledBridges{std::move(openCode), std::move(happyCredentials), std::move(assembly),
                             std::move(discovery), std::move(hostPage), std::move(bridges)};
}

// What the engine's step made that the later steps read.
struct EngineStores {
  std::string relay;
  std::shared_ptr<connector::UserDefaults> lineageDefaults;
  std::shared_ptr<connector::ConnectorLineageStore> lineage;
  connector::ConnectorStores stores;
};

// The engine with its production parts. The lineage store keeps the
// fingerprints of the connector keys the keychain store makes (the file
// store of an instance directory records none), in the user defaults (an
// instance directory's own).
EngineStores makeEngine(Composition& c, const LaunchEnvironment& env, const AssembledBridges& made,
                        const std::shared_ptr<connector::BridgingPreferencesStoring>& bridging) {
  const LaunchArguments& arguments = env.arguments;
  std::string relay = c.settings->resolveRelay(std::nullopt, arguments);
  std::shared_ptr<connector::UserDefaults> lineageDefaults =
      c.layout.instanceDirectory
          ? connector::UserDefaults::open(*c.layout.instanceDirectory / connector::UserDefaults::fileName)
          : connector::UserDefaults::standard();
  auto lineage = std::make_shared<connector::ConnectorLineageStore>(lineageDefaults, env.clock);
  connector::KeychainDeviceKeyStore::Options keychain;
  keychain.log = c.logSink;
  keychain.lineage = lineage;
  std::optional<std::string> instanceText;
  if (c.layout.instanceDirectory) instanceText = c.layout.instanceDirectory->string();
  connector::ConnectorStores stores = connector::makeConnectorStores(instanceText, keychain);
  connector::EngineConfig config =
      connector::EngineConfig::application(PaseoCreationSourcing::modelRefreshAttemptLimit(), c.layout.socketPath.parent_path());
  const pairing::ReadBudgetCapacities capacities = startupCapacities(c.layout.socketPath, arguments);
  config.acceptsGitFactsForce = true;
  config.gitQueueTrialCapacity = capacities.gitQueue;
  config.modelPrefetchTrialCapacity = capacities.modelPrefetch;
  config.gitQueryIdleTrialCapacity = capacities.gitIdle;
  config.gitQueryTotalTrialCapacity = capacities.gitTotal;
  config.modelQueryIdleTrialCapacity = capacities.modelIdle;
  config.modelQueryTotalTrialCapacity = capacities.modelTotal;
  connector::EngineCollaborators collaborators;
  collaborators.discovery = made.discovery;
  collaborators.transport = env.transport;
  // On the cloud relay the engine's mailboxes, cloud pairing, presence and
  // terminal reach the relay service through its client (system trust).
  if (std::dynamic_pointer_cast<connector::CloudRelayTransporting>(env.transport)) {
    collaborators.relayClients = std::make_shared<connector::RelayServiceClients>(
        std::make_shared<relay::RelaySessions>(relay::RelayHTTPEnvironment{env.workExecutor, env.clock, {}}));
  }
  collaborators.log = c.logSink;
  collaborators.bridging = bridging;
  collaborators.keyStore = stores.deviceKeys;
  collaborators.clock = env.clock;
  collaborators.executor = env.workExecutor;
  connector::EngineParts parts;
  connector::fillHandlerParts(parts);
  parts.transports = [](connector::EngineCore& core) { return connector::EngineTransports::make(core); };
  parts.httpActionTasks = connector::httpActionTasksMaker(boost::asio::make_strand(env.workExecutor));
  parts.creationExecutionFence = [](const std::filesystem::path& directory) {
    return std::make_shared<connector::CreationFence>(directory);
  };
  c.engine = std::make_shared<connector::ConnectorEngine>(std::move(config), std::move(collaborators), std::move(parts));
  return EngineStores{std::move(relay), std::move(lineageDefaults), std::move(lineage), std::move(stores)};
}

// What the engine hears from the rest of the companion: the listener's
// handlers reach its local peer interface; the git metadata watcher (holding
// the engine weakly), the agent configurations and the organisation state.
void connectEngine(Composition& c, const LaunchEnvironment& env, CompanionKivListener& kiv,
                   const connector::ConnectorStores& stores) {
  kiv.setPeerEngine(connector::sharedPeerEngine(c.engine));

  c.gitWatcher = std::make_shared<connector::HostGitMetadataWatcher>(boost::asio::make_strand(env.workExecutor), env.clock);
  std::weak_ptr<connector::ConnectorEngine> weakEngine = c.engine;
  const support::Executor work = env.workExecutor;
  c.gitWatcher->setOnProject([weakEngine, work](std::string path) {
    support::spawn(work, [weakEngine, path]() -> support::Task<void> {
      if (auto engine = weakEngine.lock()) co_await engine->noteHostGitMetadata(path);
    });
  });
  c.gitWatcher->setOnCoverageChanged([weakEngine](git::HostGitWatchEvent event) {
    if (auto engine = weakEngine.lock()) engine->noteHostGitWatchEvent(event);
  });
  auto watcher = c.gitWatcher;
  c.engine->setHostGitWatch([watcher](std::set<std::string> paths) { watcher->replace(std::move(paths)); });
  auto clock = env.clock;
  c.engine->setAgentConfigCatalogProvider(connector::AgentConfigCatalogAnnounce::provider(
      [](support::Date now) {
        return agent_configs::AgentConfigResolver::resolve(agent_configs::AgentConfigRegistry::entries(),
                                                           agent_configs::FileSystemSeam::live(), now);
      },
      [clock] { return clock->now(); }));

  stores.orgState->load();
  c.engine->setOrgStateStore(stores.orgState);
}

// Tells the start's keyring wait that a read begins (true) or ends (false)
// waiting for the keyring.
std::function<void(bool)> keyringWaitNotes(const std::shared_ptr<KeyringStartWait>& start) {
  std::weak_ptr<KeyringStartWait> keyringStart = start;
  return [keyringStart](bool waiting) {
    if (const auto wait = keyringStart.lock()) wait->note(waiting);
  };
}

// The control socket and the resync book. The socket answers before the
// start waits for the keyring.
support::Task<void> openControlSocket(Composition& c, const LaunchEnvironment& env, const AssembledBridges& made,
                                      const EngineStores& engine,
                                      const std::shared_ptr<connector::BridgingPreferencesStoring>& bridging,
                                      const std::shared_ptr<CompanionKivListener>& kiv) {
  // The audit log of the semantic actions local tools ask for, in the log directory; the control socket writes it.
  c.auditLog = std::make_shared<observability::SemanticActionAuditLog>(c.layout.logDirectory.string());
  connector::ControlSocketServer::Wiring wiring;
  wiring.discovery = made.discovery;
  wiring.socketPath = c.layout.socketPath;
  connector::PairingConfig pairing;
  pairing.relay = engine.relay;
  pairing.lineageFingerprints = [lineage = engine.lineage] { return lineage->fingerprints(); };
  wiring.pairing = std::move(pairing);
  wiring.keyStore = engine.stores.deviceKeys;
  wiring.bridging = bridging;
  wiring.buildVersion = env.appVersion;
  auto auditLog = c.auditLog;
  wiring.auditLog = [auditLog](observability::SemanticActionAuditLine line) { auditLog->append(std::move(line)); };
  wiring.sentences = controlSentences(env.texts);
  wiring.windows = windowIdentifiers();
  wiring.startFailed = env.controlSocketFailed;
  // The window says what the start waits for while the keyring answers (or
  // its user does), and so does the control socket.
  const bool inKeyring = !c.layout.isolatedDirectory;
  c.keyringStart = std::make_shared<KeyringStartWait>(env.texts, env.keyringWait);
  std::weak_ptr<KeyringStartWait> keyringStart = c.keyringStart;
  std::weak_ptr<connector::ConnectorEngine> startingEngine = c.engine;
  const Texts texts = env.texts;
  wiring.startWait = [keyringStart, startingEngine, texts]() -> std::optional<std::string> {
    const auto wait = keyringStart.lock();
    if (!wait) return std::nullopt;
    if (std::optional<std::string> sentence = wait->sentence()) return sentence;
    // Past the start: an engine whose start still waits for the keyring.
    const auto engine = startingEngine.lock();
    if (!wait->held() || !engine || engine->isStarted()) return std::nullopt;
    return texts ? texts("companion.control.keyring_holds_engine", {}) : std::string("companion.control.keyring_holds_engine");
  };
  // The stores' reads that "status" and "doctor" report run where the
  // keyring may keep them: they answer from the last reading meanwhile.
  if (inKeyring) {
    wiring.storesExecutor = identity::keychainReadingExecutor();
    wiring.keyringPrompting = [] { return identity::keyringActivity().prompting; };
  }
  if (c.listener) fillListenerHooks(wiring, kiv, env.clock);
  c.controlServer = std::make_shared<connector::ControlSocketServer>(*c.engine, std::move(wiring));
  c.controlSocket = controlSocketPort(c.controlServer);
  // The window is on screen while the start waits for the keyring: a second
  // launch brings it forward then too.
  if (env.openWindow) {
    c.controlSocket->setWindowOpener([main = env.mainExecutor, open = env.openWindow](std::string name)
                                         -> support::Task<std::string> {
      auto body = [open, name]() -> support::Task<std::string> { co_return open(name); };
      co_return co_await support::onExecutor(main, std::move(body));
    });
  }
  // One that cannot start has said so (its log, `startFailed`); the model's
  // start meets the same failure and notes it.
  try {
    co_await c.controlSocket->start();
  } catch (const std::exception&) {
    // Said where the socket failed; the model's start notes it again.
  }
  c.broadcaster = connector::ResyncSignalBroadcaster::make(c.engine->core(), 16);
  c.suppression = std::make_shared<connector::ResyncSuppressionBinder>(c.broadcaster, 5);
}

// Where the keyring's reads run. The keyring may hold a caller until its
// user answers a prompt: the model and the assembly read it on the
// keychain's own thread; files on a work thread. Nothing here waits for it
// on the main thread.
support::Executor secretsExecutorOf(const Composition& c, const LaunchEnvironment& env) {
  return c.layout.isolatedDirectory ? support::Executor(boost::asio::make_strand(env.workExecutor))
                                    : identity::keychainExecutor();
}

// The model's parts, all but the assembly's note (the push step's).
ConnectorAppModel::Parts modelPartsOf(Composition& c, const LaunchEnvironment& env, AssembledBridges& made,
                                      const EngineStores& engine, const support::Executor& secrets,
                                      support::Instant keyringDeadline) {
  const auto& keyStore = engine.stores.deviceKeys;
  ConnectorAppModel::Parts modelParts;
  modelParts.executor = env.mainExecutor;
  modelParts.bridgeExecutor = boost::asio::make_strand(env.workExecutor);
  modelParts.clock = env.clock;
  modelParts.logSink = c.logSink;
  modelParts.fileLogSink = c.fileLogSink;
  auto fileSink = c.fileLogSink;
  modelParts.currentLogFiles = [fileSink] { return fileSink->currentFiles(); };
  modelParts.engine = makeEnginePort(c.engine);
  modelParts.resync = makeResyncFeed(c.broadcaster);
  modelParts.discovery = made.discovery;
  modelParts.assembly = made.assembly;
  modelParts.keyStore = std::make_shared<KeyStoreForModel>(keyStore);
  modelParts.controlSocket = c.controlSocket;
  modelParts.listener = c.listener;
  modelParts.happyLinking = std::make_shared<HappyAccountLink>(env.workExecutor, env.clock, BridgeAssembly::happyServer());
  RelayEnrollment::Parts enrollment{env.workExecutor, env.clock, {}, [keyStore] { return keyStore->signingKeyPair(); },
                                    []() -> std::optional<std::string> {
                                      auto manifest = connector::MachineIdentityStore::defaultStore().load();
                                      if (!manifest) return std::nullopt;
                                      return manifest->machineID;
                                    }};
  modelParts.removal = std::make_shared<RemovalOfThisComputer>(engine.relay, enrollment, keyStore, engine.lineageDefaults);
  modelParts.activities = env.activities;
  modelParts.hostPageSignals = made.hostPage;
  modelParts.happyCredentials = made.happyCredentials;
  modelParts.openCodeCredentials = made.openCode;
  const bool inKeyring = !c.layout.isolatedDirectory;
  modelParts.secretsExecutor = secrets;
  if (inKeyring) modelParts.secretsReadingExecutor = identity::keychainReadingExecutor();
  if (inKeyring) {
    modelParts.secretsWait = keyringWaitNotes(c.keyringStart);
    modelParts.secretsWaitLimit = keyringStartDeadline;
    modelParts.startDeadline = keyringDeadline;
  }
  modelParts.texts = env.texts;
  modelParts.admittedEcosystems = admitted;
  auto orgState = engine.stores.orgState;
  modelParts.orgState = [orgState] { return orgState->snapshot(); };
  modelParts.terminate = env.terminate;
  modelParts.fileExecutor = env.workExecutor;
  modelParts.appVersion = env.appVersion;
  modelParts.osVersion = env.osVersion;
  modelParts.effectiveRelay = engine.relay;
  auto settings = c.settings;
  modelParts.preventIdleSystemSleep = settings->preventIdleSystemSleep();
  modelParts.storePreventIdleSystemSleep = [settings](bool prevent) { settings->storePreventIdleSystemSleep(prevent); };
  modelParts.bridges = std::move(made.bridges.bridges);
  return modelParts;
}

// The push key: waited for until the start's deadline; past it push starts
// once the keyring answers. Answers the assembly's note.
support::Task<std::optional<std::string>> startPush(Composition& c, const LaunchEnvironment& env,
                                                    const EngineStores& engine, support::Executor secrets,
                                                    support::Instant keyringDeadline) {
  const bool inKeyring = !c.layout.isolatedDirectory;
  const std::function<void(bool)> noteWait = keyringWaitNotes(c.keyringStart);
  if (inKeyring) {
    writeShellRecord(c.logSink.get(), ShellLogLevel::info, "app.lifecycle", "waiting for the keyring",
                     "assemblyWaitsForKeyring");
    noteWait(true);
    c.keyringStart->arm(env.mainExecutor, env.clock, c.logSink, keyringDeadline);
  }
  const support::TaskHandle<std::optional<connector::SignKeyPair>> pushKey = support::spawn(
      env.mainExecutor, [keyStore = engine.stores.deviceKeys, secrets]() { return pushSigningKeyPair(keyStore, secrets); });
  std::optional<std::optional<connector::SignKeyPair>> pair;
  if (inKeyring) {
    const support::Duration left = std::max(support::Duration::zero(), keyringDeadline - env.clock->monotonicNow());
    pair = co_await support::withTimeout(*env.clock, left, pushKey.value());
  } else {
    pair = co_await pushKey.value();
  }
  if (inKeyring) noteWait(false);
  if (pair) {
    co_return setUpPush(*c.engine, *pair, engine.stores.pushSlots, engine.relay, c.listener != nullptr, env.workExecutor,
                        env.clock, c.fileLogSink, env.texts);
  }
  std::weak_ptr<connector::ConnectorEngine> weakEngine = c.engine;
  support::spawn(env.mainExecutor, [pushKey, weakEngine, slots = engine.stores.pushSlots, relay = engine.relay,
                                    withListener = c.listener != nullptr, work = env.workExecutor, clock = env.clock,
                                    fileSink = c.fileLogSink, texts = env.texts,
                                    log = c.logSink]() -> support::Task<void> {
    const std::optional<connector::SignKeyPair> late = co_await pushKey.value();
    const auto held = weakEngine.lock();
    if (!held) co_return;
    const std::optional<std::string> note = setUpPush(*held, late, slots, relay, withListener, work, clock, fileSink, texts);
    writeShellRecord(log.get(), note ? ShellLogLevel::warning : ShellLogLevel::info, "app.lifecycle",
                     note ? "the keyring answered late: push stays off" : "the keyring answered late: push is on",
                     "pushSetUpLate");
  });
  co_return env.texts ? env.texts("companion.assembly.push_waits_keyring", {}) : "companion.assembly.push_waits_keyring";
}

}  // namespace

support::Task<std::shared_ptr<Composition>> assembleCompanion(LaunchEnvironment env) {
  // The start's one deadline for the keyring, counted from here.
  const support::Instant keyringDeadline = support::addSaturating(env.clock->monotonicNow(), keyringStartDeadline);
  auto composition = std::make_shared<Composition>();
  Composition& c = *composition;
  if (env.assembling) env.assembling(composition);
  c.layout = InstanceLayout::fromArguments(env.arguments);
  makeInstanceFolders(c.layout);
  startLogging(c, env.arguments);

  // This computer's machine manifest, made on the work threads (its lock may
  // be held by another program of the product).
  co_await support::onExecutor(env.workExecutor, [log = c.logSink, clock = env.clock]() -> support::Task<void> {
    ensureMachineManifest(connector::MachineIdentityStore::defaultStore(), clock->now(), log.get());
    co_return;
  });

  const std::shared_ptr<CompanionKivListener> kiv = startKivListener(c, env);
  const std::shared_ptr<connector::BridgingPreferencesStoring> bridging = openSettings(c);
  AssembledBridges made = co_await assembleBridges(c, env, *bridging);
  const EngineStores engine = makeEngine(c, env, made, bridging);
  connectEngine(c, env, *kiv, engine.stores);
  co_await openControlSocket(c, env, made, engine, bridging, kiv);

  const support::Executor secrets = secretsExecutorOf(c, env);
  ConnectorAppModel::Parts modelParts = modelPartsOf(c, env, made, engine, secrets, keyringDeadline);
  modelParts.assemblyNote = co_await startPush(c, env, engine, secrets, keyringDeadline);
  c.model = ConnectorAppModel::make(std::move(modelParts));
  c.versionSkew->install(c.model);
  if (c.model->assembledBridges().contains(Ecosystem::herdr)) {
    c.model->engine().setHerdrPaneServer(made.assembly->herdrPaneServer());
  }
  for (const auto& note : c.bridgeNotes) c.model->appendAssemblyNote(note);
  co_return composition;
}

}  // namespace varn::app
