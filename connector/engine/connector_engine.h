#pragma once
// The connector engine: the one long-lived service object of the connector.
//
// `ConnectorEngine` is a facade over the engine's core and its components
// (connector/engine/engine_core.h): it offers what the application model, the
// local control socket and the local peer interface call, and forwards each
// operation to the component of its concern. What it hands out holds the
// engine weakly.
//
// The application builds exactly one engine per process; `start()` launches
// its tasks (once), `stop()` ends them for good (a stopped engine is never
// started again). Destroying an engine that was not stopped cancels its tasks.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "connector/engine/contracts/creation_options.h"
#include "connector/engine/engine_config.h"
#include "connector/engine/engine_queries.h"
#include "connector/model/device_record.h"
#include "connector/model/ecosystem.h"
#include "connector/model/engine_values.h"
#include "connector/model/session.h"
#include "connector/push/push_desk.h"
#include "domain/companion_host_entry.h"
#include "domain/connection_state.h"
#include "git/host_git_watch_event.h"
#include "pairing/read_budget_wire.h"
#include "support/async_stream.h"
#include "support/bytes.h"
#include "support/date.h"
#include "support/task.h"
#include "support/uuid.h"

namespace varn::domain {
class TimelineSource;
}

namespace varn::peer_engine {
class PeerEngine;
}

namespace varn::connector {

class EngineCore;
class HostBridging;
class HerdrPaneServing;
class PushCapabilityStoring;
class OrgStateStoring;
class PushDispatching;
struct DeviceRevocation;
struct ProvisioningOutcome;

class EngineLogging;
class IrohPushControl;

class ConnectorEngine {
 public:
  ConnectorEngine(EngineConfig config, EngineCollaborators collaborators, EngineParts parts);
  ~ConnectorEngine();
  ConnectorEngine(const ConnectorEngine&) = delete;
  ConnectorEngine& operator=(const ConnectorEngine&) = delete;

  // The core, for the components of other subsystems and for tests.
  const std::shared_ptr<EngineCore>& core() const { return core_; }
  bool usesCloudRelay() const;
  static double backoffDelay(std::int64_t attempt, const std::vector<double>& table, double jitter);

  // --- lifecycle ---
  void start();
  support::Task<void> stop();
  bool isStarted();

  // --- bridges ---
  void registerBridge(Ecosystem eco, std::shared_ptr<HostBridging> bridge);
  void unregisterBridge(Ecosystem eco);
  void detachBridge(Ecosystem eco);
  std::shared_ptr<HostBridging> bridge(Ecosystem eco);

  // --- state, capabilities, identity ---
  EngineState state();
  ConnectorStats stats();
  std::map<Ecosystem, bool> currentCaps();
  support::Task<std::map<Ecosystem, bool>> refreshCaps();
  std::map<Ecosystem, bool> setBridging(Ecosystem eco, bool enabled);
  std::map<Ecosystem, bool> bridgingPreferences();
  void rejectNewHellos();
  // Undoes `rejectNewHellos`: the removal of this computer did not go through.
  void acceptNewHellos();
  void clearIdentityMismatch();
  support::Bytes connectorPublicKey();
  std::vector<DeviceRecord> devicePublicKeys();
  // Revokes a paired device (EnginePairing::revoke); `complete` false when
  // the cloud relay's record of it still has to be written.
  support::Task<DeviceRevocation> revoke(std::string deviceID);

  // --- creation ---
  std::uint64_t bindCreation(Ecosystem eco, std::shared_ptr<CreationSourcing> source, DirectoryGate directoryGate,
                             std::shared_ptr<CreationOptionsResolving> resolver);
  void setCreationSource(Ecosystem eco, std::shared_ptr<CreationSourcing> source);
  std::uint64_t replaceCreationOptionsResolver(Ecosystem eco, std::shared_ptr<CreationOptionsResolving> resolver);
  void invalidateCreationOptionsRead(Ecosystem eco, std::optional<std::string> provider,
                                     std::optional<std::string> directory);

  // --- host page signals ---
  void notePaseoProjectCatalogChanged(const void* source, std::function<bool()> isCurrent);
  void notePaseoProviderSnapshot(const void* source, std::int64_t bridgeEpoch,
                                 std::vector<ProviderStatusEntry> entries, std::function<bool()> isCurrent);
  support::Task<void> noteHostGitMetadata(std::string path);
  void noteHostGitWatchEvent(git::HostGitWatchEvent event);
  void setHostGitWatch(std::function<void(std::set<std::string>)> sink);
  void setGitFactsDirectoryProvider(Ecosystem eco, DirectoryGate provider);
  support::Task<void> noteHostProjectIDs(Ecosystem eco, std::set<std::string> ids);
  support::Task<void> noteHostDirectorySet(Ecosystem eco, std::set<std::string> ids);
  support::Task<void> noteHostMachinesChanged(Ecosystem eco);
  void noteHostConnection(Ecosystem eco, domain::ConnectionState state);

  // --- collaborators ---
  void setHistorySource(Ecosystem eco, std::shared_ptr<domain::TimelineSource> source);
  void setCreationOptionsResolver(Ecosystem eco, std::shared_ptr<CreationOptionsResolving> resolver);
  void setHerdrPaneServer(std::shared_ptr<HerdrPaneServing> server);
  void setPushStore(std::shared_ptr<PushCapabilityStoring> store);
  void setOrgStateStore(std::shared_ptr<OrgStateStoring> store);
  void setPushDispatching(std::shared_ptr<PushDispatching> dispatching);
  void setPushHostKey(std::optional<std::string> key);
  void setProvisioningHandler(
      std::function<support::Task<ProvisioningOutcome>(std::string, std::string, support::Bytes)> handler);
  void setAuthCredentialHandler(std::function<support::Task<void>(std::string, std::string, support::Uuid)> handler);
  void setHostSetupAuthHandlers(std::function<support::Task<bool>(std::string, std::string)> decision,
                                std::function<support::Task<bool>(std::string, std::string)> credential);
  void setAgentConfigCatalogProvider(std::function<std::vector<support::Bytes>()> provider);

  // --- host setup ---
  support::Task<void> setHostSetupNeeds(support::Bytes needs);
  support::Task<void> setHostSetupDirectory(std::vector<domain::CompanionHostEntry> hosts);
  support::Task<bool> hasCloudSetupDevice();
  support::Task<void> publishHostSetupAuth(support::Bytes frame);
  support::Task<void> retireHostSetupAuth(std::string requestID, std::string reason);

  // --- push and session views ---
  void beginPushSuppression(double seconds = EngineConfig::defaultPushSuppressionWindow);
  bool isPushSuppressionActive();
  std::string currentDeviceAppState();
  support::Task<std::optional<PushDesk::SlotSummary>> pushSlotSummary();
  bool isPushDispatchingWired();
  std::vector<SessionSummary> sessionSummaries();
  support::Task<std::map<Ecosystem, bool>> syncCursorPresence();

  // --- for the local control socket ---
  // The engine's clock and log sink, and the executor its tasks run on.
  EngineLogging& logging();
  const support::Executor& executor() const;
  // Makes `snapshot` the live read budget (a new revision, sent to the
  // capable sessions); nothing when the engine was built without the lane's
  // read budget.
  void replaceReadBudget(pairing::ReadBudgetSnapshot snapshot);
  // With the cloud relay: records an invitation for a device slot (the
  // pairing book's offer); false when refused or when the engine has no
  // pairing book.
  support::Task<bool> offerCloudPairing(std::string device, support::Bytes nonce, support::Date expires,
                                        support::Date tokenExpires);

  // --- the peer interface (what the Kiv peer listener calls) ---
  // None when the engine was built without the peer operations.
  peer_engine::PeerEngine* peer();
  // Push control of the peer path; none when the engine was built without it.
  IrohPushControl* irohPush();

  // --- the two output streams (one consumer each; handed out once) ---
  support::AsyncStream<EngineEvent> events();
  support::AsyncStream<ResyncSignal> resyncSignals();

 private:
  std::shared_ptr<EngineCore> core_;
};

// The engine's peer interface for the peer listener, sharing the engine's
// ownership (it keeps the engine alive). Fails with std::invalid_argument for
// no engine, or one built without its peer operations or the push control of
// the peer path (the production makers always add both).
std::shared_ptr<peer_engine::PeerEngine> sharedPeerEngine(std::shared_ptr<ConnectorEngine> engine);

}  // namespace varn::connector
