#pragma once
// What the engine is built with: its tuning values (`EngineConfig`), its
// collaborators (`EngineCollaborators`) and the makers of the services that
// other subsystems build for it (`EngineParts`). The application model builds
// exactly one engine per process with the values of `EngineConfig::application`.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "connector/model/ecosystem.h"
#include "support/clock.h"
#include "support/task.h"

namespace varn::observability {
class LogSink;
}

namespace varn::peer_engine {
class PeerEngine;
}

namespace varn::connector {

class EngineCore;
class IrohPushControl;
class ReadBudgetReplacing;
class CloudPairingOffering;
class DeviceRevocations;
class EcosystemDiscovering;
class RelayTransporting;
class RelayPathWatching;
class HostBridging;
class BridgingPreferencesStoring;
class DeviceKeyStoring;
class ConnectorTransports;
class FrameIngress;
class RequestHandlers;
class LaneReads;
class EnginePairing;
class HostPageCache;
struct HostPageCacheConfig;
class ConnectorTimelineStreams;
class ConnectorHostSetup;
class HTTPActionTaskStopping;
struct HTTPActionPools;
class CreationExecutionFence;
class RelayClientMaking;
class HTTPSRelayOperations;
class RelayTerminalSocket;
class ConnectorTerminalSessions;
class EngineService;

struct EngineConfig {
  // Published defaults, in seconds.
  static constexpr double defaultHeartbeatInterval = 30;
  static constexpr double defaultResyncInterval = 30;
  static constexpr double defaultReconnectInterval = 5;
  static const std::vector<double> defaultReconnectBackoff;  // 1, 2, 5, 10, 30
  static constexpr double defaultPushSuppressionWindow = 5;
  static constexpr double defaultCapsDebounceWindow = 10;

  // The beat interval of the heartbeat director and of the keepalive
  // beater. Absent: no heartbeat or keepalive task runs (the director
  // alone would fall back to 30 s, the beater to no keepalives).
  std::optional<double> heartbeatInterval;
  // Period of the resync loop; absent: no resync loop.
  std::optional<double> resyncInterval;
  // Fixed reconnect delay of the leg loop when the backoff table is empty.
  std::optional<double> reconnectInterval;
  double capsDebounceWindow = defaultCapsDebounceWindow;
  std::optional<std::vector<double>> reconnectBackoff;
  // Above zero: the provider-status route is on with this limit.
  std::optional<support::Duration> providerStatusAttemptLimit;
  // The page cache's model-refresh limit; absent: the provider-status limit.
  std::optional<support::Duration> modelRefreshAttemptLimit;
  std::optional<std::int64_t> modelPrefetchTrialCapacity;
  bool acceptsGitFactsForce = false;
  // Page cache capacities; a negative value counts as 0.
  std::optional<std::int64_t> gitQueueTrialCapacity;
  std::optional<std::int64_t> gitQueryIdleTrialCapacity;
  std::optional<std::int64_t> gitQueryTotalTrialCapacity;
  std::optional<std::int64_t> modelQueryIdleTrialCapacity;
  std::optional<std::int64_t> modelQueryTotalTrialCapacity;
  // "CreationOperations" and "MessageOperations" beside the control socket.
  std::optional<std::filesystem::path> creationWriteDirectory;
  std::optional<std::filesystem::path> messageWriteDirectory;
  // How long stop() waits for the tasks it cancelled before it gives up on
  // the ones that ignore cancellation (they are logged and left behind).
  support::Duration stopGrace = std::chrono::seconds(5);

  // The values the application model passes.
  static EngineConfig application(std::optional<support::Duration> modelRefreshAttemptLimit,
                                  std::optional<std::filesystem::path> controlSocketDirectory);
};

struct EngineCollaborators {
  std::shared_ptr<EcosystemDiscovering> discovery;
  std::shared_ptr<RelayTransporting> transport;  // none: no relay at all
  std::map<Ecosystem, std::shared_ptr<HostBridging>> bridges;
  std::shared_ptr<observability::LogSink> log;
  std::shared_ptr<BridgingPreferencesStoring> bridging;
  std::shared_ptr<DeviceKeyStoring> keyStore;
  std::shared_ptr<RelayPathWatching> pathWatch;  // none: the path counts as always usable
  std::shared_ptr<support::Clock> clock = support::systemClock();
  // Where the engine's tasks run (each on a strand of its own).
  support::Executor executor;
  // Uniform in [0, 1]: the jitter of reconnect delays. Default: the system's
  // random source.
  std::function<double()> random;
  // The relay client's presence and terminal channel, used with the cloud
  // relay; none: neither loop runs.
  std::shared_ptr<RelayClientMaking> relayClients;
};

// The faces of the services other folders add that the facade passes calls
// to; each is null for an engine without such a service.
struct EngineServiceFaces {
  peer_engine::PeerEngine* peer = nullptr;
  IrohPushControl* irohPush = nullptr;
  ReadBudgetReplacing* readBudget = nullptr;
  CloudPairingOffering* cloudPairing = nullptr;
  // Asked by the engine's push tap too.
  DeviceRevocations* revocations = nullptr;
  // The device timeline streams, retired by the engine's stop and when its
  // directory registry changes.
  ConnectorTimelineStreams* timelineStreams = nullptr;
  // The host-setup state; the engine is not built without it.
  ConnectorHostSetup* hostSetup = nullptr;
};

// Makers of the services other subsystems build for the engine. Every maker
// must be set; each is called once, while the engine is built.
struct EngineParts {
  template <class T>
  using Make = std::function<std::unique_ptr<T>(EngineCore&)>;

  Make<ConnectorTransports> transports;
  Make<FrameIngress> ingress;
  Make<RequestHandlers> requestHandlers;
  Make<LaneReads> laneReads;
  Make<EnginePairing> pairing;
  // Called before the component makers above, so that a component can take
  // the cache (through the engine, or as the concrete cache its maker made).
  std::function<std::shared_ptr<HostPageCache>(EngineCore&, const HostPageCacheConfig&)> hostPageCache;
  std::function<std::shared_ptr<HTTPActionTaskStopping>(int capacity)> httpActionTasks;
  std::function<std::shared_ptr<CreationExecutionFence>(const std::filesystem::path& directory)> creationExecutionFence;
  // The HTTPS relay operations (the mailboxes of the cloud relay), handed
  // the two action pools made with `httpActionTasks`. Optional: without it
  // the mailbox task does not run.
  std::function<std::unique_ptr<HTTPSRelayOperations>(EngineCore&, const HTTPActionPools&)> httpsOperations;
  // The terminal sessions of one open terminal socket, over the engine's
  // terminal grant check and request handler. Optional: without it the
  // terminal loop does not run.
  std::function<std::shared_ptr<ConnectorTerminalSessions>(EngineCore&, std::shared_ptr<RelayTerminalSocket>)>
      terminalSessions;
  // The services other folders add to the engine, made in this order after
  // the engine's own records and before the host page cache and the
  // components (connector/engine/engine_service.h). A maker hands the
  // service the engine faces it uses. The host-setup state must be among
  // them (`EngineServiceFaces::hostSetup`).
  std::vector<std::function<std::shared_ptr<EngineService>(EngineCore&)>> services;
  // Which of them the facade reaches, asked once they are made. Optional:
  // without it the facade reaches none.
  std::function<EngineServiceFaces()> serviceFaces;
};

}  // namespace varn::connector
