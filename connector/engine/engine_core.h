#pragma once
// The engine's core: its state, its locks, its streams, its clock and log,
// its task launcher, the services it owns, and the components that hold its
// behaviour, one per concern.
//
// Every component reaches the session core only through `withState(body)`: a
// short synchronous section under the state lock that never spans a
// suspension and never calls out (to a bridge, a leg, an actor, a callback
// from outside); results leave the section as copies. The leg bookkeeping has
// its own lock (`withLegs`). Every other concern keeps its state with its
// owner, behind a ranked mutex of rank `engineConcern`: the push desk, the
// control mirror, the creation bindings and the services other folders add
// (`EngineParts::services`); the path's state has a plain mutex of its own,
// held only to read or replace it.
// Lock order: the creation bindings' transition lock, then their wake's lock,
// then the state lock, then at most one owner's lock; a section that spans a
// session and an owner takes them in that order or works on a copy of the
// session.
//
// The core is owned by the `ConnectorEngine` facade through a shared pointer.
// Functions the engine hands to its services hold it weakly
// (`weak_from_this`); tasks it launches hold it while they run, and stop()
// (or the facade's destruction) cancels them.
//
// Included by the engine's own parts, the makers of the services, the
// handlers of what the application installs and the composition
// (connector/handlers/, app/): it declares, and names the records it holds
// without defining them (engine_state.h has them). The components above the
// engine work through faces of their own (frame ingress: ingress_engine.h;
// the agent/model lane: lane_engine.h) and reach a session in sections
// (`EngineSessionSections`, engine_service.h).

#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "connector/engine/contracts/relay_transport.h"
#include "connector/engine/engine_config.h"
#include "connector/engine/engine_service.h"
#include "connector/engine/locked.h"
#include "connector/model/ecosystem.h"
#include "connector/model/engine_values.h"
#include "observability/log_record.h"
#include "support/async_stream.h"
#include "support/bytes.h"
#include "support/clock.h"
#include "support/ranked_mutex.h"
#include "support/task.h"
#include "support/task_handle.h"
#include "support/uuid.h"

namespace varn::domain {
class TimelineSource;
}

namespace varn::net {
class HeartbeatDirector;
class KeepaliveBeater;
}  // namespace varn::net

namespace varn::connector {

struct EngineBox;
struct LegBox;
struct AgentModelLegState;
class EnginePath;
class OutboundSendOrder;
class TransportScheduler;
class HelloSerializer;
class MessageDeliveryJournal;
class EngineLifecycle;
class BridgeRegistry;
class EngineNotices;
class EngineQueries;
class CreationBindings;
class EngineSetters;
class PushDesk;
class ControlMirror;
class HerdrPaneServing;
class OrgStateStoring;
class LaneEngine;
struct IngressBinding;

// What a provisioning handler answers.
struct ProvisioningOutcome {
  std::string outcome;
  std::optional<std::string> detail;
  friend bool operator==(const ProvisioningOutcome&, const ProvisioningOutcome&) = default;
};

// The handlers the application installs (`EngineSetters` holds them, each
// behind a lock of its own).
using HostSetupAnswerHandler = std::function<support::Task<bool>(std::string requestID, std::string value)>;
using ProvisioningHandler =
    std::function<support::Task<ProvisioningOutcome>(std::string eco, std::string grantType, support::Bytes payload)>;
using AuthCredentialHandler =
    std::function<support::Task<void>(std::string requestID, std::string secret, support::Uuid connID)>;
// Throws when the catalog cannot be resolved or encoded.
using AgentConfigCatalogProvider = std::function<std::vector<support::Bytes>()>;

class EngineCore : public std::enable_shared_from_this<EngineCore>,
                   public EngineLogging,
                   public EngineSessions,
                   public EngineSessionSections,
                   public EngineReplying,
                   public EngineTasks,
                   public EngineNotifying,
                   public EngineEvents,
                   public EcosystemSwitches {
 public:
  // A stream past this many unread values gets one warning.
  static constexpr std::size_t streamHighWater = 4096;

  // Builds the core, its services and its components; starts nothing.
  static std::shared_ptr<EngineCore> make(EngineConfig config, EngineCollaborators collaborators, EngineParts parts);

  struct Token {};
  EngineCore(Token, EngineConfig config, EngineCollaborators collaborators);
  ~EngineCore();
  EngineCore(const EngineCore&) = delete;
  EngineCore& operator=(const EngineCore&) = delete;

  // --- the session core and the leg record ---
  template <class F>
  decltype(auto) withState(F&& body) {
    return box_.with(std::forward<F>(body));
  }
  template <class F>
  decltype(auto) withLegs(F&& body) {
    return legBox_.with(std::forward<F>(body));
  }

  // --- configuration and collaborators ---
  const EngineConfig& config() const { return config_; }
  const std::shared_ptr<EcosystemDiscovering>& discovery() const { return collaborators_.discovery; }
  const std::shared_ptr<RelayTransporting>& transport() const { return collaborators_.transport; }
  const std::shared_ptr<BridgingPreferencesStoring>& bridging() const { return collaborators_.bridging; }
  const std::shared_ptr<DeviceKeyStoring>& keyStore() const { return collaborators_.keyStore; }
  const std::shared_ptr<RelayPathWatching>& pathWatch() const { return collaborators_.pathWatch; }
  const std::shared_ptr<observability::LogSink>& logSink() const { return collaborators_.log; }
  const std::shared_ptr<RelayClientMaking>& relayClients() const { return collaborators_.relayClients; }
  // The cloud relay transport, when the engine's transport is one.
  std::shared_ptr<CloudRelayTransporting> cloudTransport() const;
  bool usesCloudRelay() const { return cloudTransport() != nullptr; }
  // The provider-status route runs when the configuration gives it a
  // positive attempt limit.
  bool providerStatusRouteEnabled() const {
    return config_.providerStatusAttemptLimit && *config_.providerStatusAttemptLimit > support::Duration::zero();
  }
  std::optional<support::Duration> providerStatusLimit() const {
    return providerStatusRouteEnabled() ? config_.providerStatusAttemptLimit : std::nullopt;
  }
  const support::Uuid& httpConsumer() const { return httpConsumer_; }

  // --- time, randomness, log (`EngineLogging`) ---
  support::Clock& clock() const override { return *collaborators_.clock; }
  const std::shared_ptr<support::Clock>& sharedClock() const { return collaborators_.clock; }
  support::Date now() const override;
  double random() const;
  // One record on the engine's log sink, stamped with the engine's clock.
  void log(observability::LogLevel level, std::string_view category, std::string message,
           std::optional<std::string> event, observability::LogFields fields = {},
           std::optional<std::string> corr = std::nullopt,
           std::optional<std::int64_t> durationMs = std::nullopt) const override;
  // A warning of "relay.data" with the fields "where" and "err".
  void logCaught(std::string_view where, const std::exception_ptr& error) const override;

  // --- sessions as services see them (`EngineSessions`) ---
  bool refusesHellos() override;
  bool sessionLive(const support::Uuid& connID, const support::Uuid& generation) override;
  std::vector<NoticeTarget> sessionsWhere(const std::function<bool(const Session&)>& wants) override;
  std::optional<std::string> sessionDevice(const support::Uuid& connID) override;
  std::optional<bool> sessionReadBudget(const support::Uuid& connID, const support::Uuid& generation) override;
  // --- the user's switches (`EcosystemSwitches`) ---
  bool switchedOn(Ecosystem eco) override;
  // --- sections on one session (`EngineSessionSections`) ---
  std::uint64_t legGeneration() override;

  // --- what a reply needs (`EngineReplying`) ---
  const EngineLogging& logging() const override { return *this; }
  observability::LogSink& sink() const override { return *collaborators_.log; }
  // The session generation a directed reply to `connID` is sealed for: the
  // binding's ticket's for its own connection, else the session's. None when
  // the binding's admitted work is no longer valid (unless it allows expired
  // sends), or when the connection has no session ("downlinkSessionGone" is
  // recorded).
  std::optional<support::Uuid> replyGeneration(const IngressBinding& binding, const support::Uuid& connID) override;
  void countBadFrame() override;
  void countCommandHandled() override;
  // --- notices (`EngineNotifying`) ---
  support::Task<void> sendNotice(std::vector<NoticeTarget> targets, support::Bytes plaintext,
                                 std::function<bool()> isCurrent) override;

  // --- tasks ---
  const support::Executor& executor() const { return collaborators_.executor; }
  // Launches a long-running task that stop() cancels and awaits.
  void spawn(std::string name, std::function<support::Task<void>()> body);
  // Launches a task stop() does not track (notices, bridge loops, one-shots).
  support::TaskHandle<void> launch(std::function<support::Task<void>()> body);
  // `launch`, the task holding the engine while it runs (`EngineTasks`).
  support::TaskHandle<void> launchHeld(std::function<support::Task<void>()> body) override;

  // --- the two output streams (events: `EngineEvents`) ---
  void publish(EngineEvent event) override;
  void publishResync(ResyncSignal signal);
  // The streams, handed out once each (a later call gets an ended stream).
  support::AsyncStream<EngineEvent> takeEvents();
  support::AsyncStream<ResyncSignal> takeResyncSignals();
  void finishStreams();

  // --- the services other folders add (`EngineParts::services`) ---
  // Their users are handed them by the composition that added them; the
  // engine knows only the faces the composition names
  // (`EngineParts::serviceFaces`): those the facade passes calls to, the
  // timeline streams it retires and the host-setup state its components
  // update.
  const EngineServiceFaces& serviceFaces() const { return serviceFaces_; }
  // The engine's calls into every service, in the order they were added.
  void startServices();
  void tellServicesSessionsEnded();
  void stopServices();

  // --- concerns with their own lock ---
  PushDesk& push() { return *push_; }
  ControlMirror& controlMirror() { return *controlMirror_; }

  // --- services the engine owns ---
  OutboundSendOrder& outboundOrder() override { return *outboundOrder_; }
  TransportScheduler& scheduler() { return *scheduler_; }
  HelloSerializer& helloSerializer() { return *helloSerializer_; }
  // The network path and the beats that follow it.
  EnginePath& path() { return *path_; }
  const std::shared_ptr<net::HeartbeatDirector>& heartbeatDirector() const;
  const std::shared_ptr<net::KeepaliveBeater>& keepaliveBeater() const;
  // The host-setup service; never null once the engine is built.
  ConnectorHostSetup* hostSetup() const { return serviceFaces_.hostSetup; }
  template <class F>
  decltype(auto) withAgentModelLeg(F&& body) {
    return agentModelLeg_.with(std::forward<F>(body));
  }
  const std::shared_ptr<CreationExecutionFence>& creationExecutionFence() const { return creationExecutionFence_; }
  const std::shared_ptr<MessageDeliveryJournal>& messageDeliveryJournal() const { return messageDeliveryJournal_; }
  const std::shared_ptr<HostPageCache>& hostCache() const { return hostCache_; }

  // --- the faces the engine keeps for the code above it ---
  // The agent/model lane's (connector/engine/lane_engine.h).
  LaneEngine& lane() { return *lane_; }

  // --- components ---
  ConnectorTransports& transports() override { return *transports_; }
  FrameIngress& ingress() { return *ingress_; }
  RequestHandlers& requestHandlers() { return *requestHandlers_; }
  LaneReads& laneReads() { return *laneReads_; }
  EnginePairing& pairing() { return *pairing_; }
  EngineLifecycle& lifecycle() { return *lifecycle_; }
  BridgeRegistry& bridges() { return *bridges_; }
  EngineNotices& notices() { return *notices_; }
  EngineQueries& queries() { return *queries_; }
  CreationBindings& creation() { return *creation_; }
  EngineSetters& setters() { return *setters_; }

  // Cancels every task the engine launched, without waiting (the facade's
  // destructor, for an engine dropped without stop()).
  void cancelAll();

 protected:
  void runSection(const support::Uuid* connID, const std::optional<support::Uuid>& generation, SectionCall call,
                  void* body) override;

 private:
  struct Streams;

  void assemble(EngineParts parts);

  const EngineConfig config_;
  const EngineCollaborators collaborators_;
  const support::Uuid httpConsumer_;

  LockedRecord<EngineBox, support::RankedMutex> box_;
  LockedRecord<LegBox> legBox_;
  LockedRecord<AgentModelLegState> agentModelLeg_;
  std::unique_ptr<Streams> streams_;
  std::vector<std::shared_ptr<EngineService>> services_;
  EngineServiceFaces serviceFaces_;
  std::unique_ptr<PushDesk> push_;
  std::unique_ptr<ControlMirror> controlMirror_;

  std::shared_ptr<OutboundSendOrder> outboundOrder_;
  std::shared_ptr<TransportScheduler> scheduler_;
  std::shared_ptr<HelloSerializer> helloSerializer_;
  std::unique_ptr<EnginePath> path_;
  std::shared_ptr<CreationExecutionFence> creationExecutionFence_;
  std::shared_ptr<MessageDeliveryJournal> messageDeliveryJournal_;
  std::shared_ptr<HostPageCache> hostCache_;
  std::unique_ptr<LaneEngine> lane_;  // before the components, which use it

  std::unique_ptr<ConnectorTransports> transports_;
  std::unique_ptr<FrameIngress> ingress_;
  std::unique_ptr<RequestHandlers> requestHandlers_;
  std::unique_ptr<LaneReads> laneReads_;
  std::unique_ptr<EnginePairing> pairing_;
  std::unique_ptr<EngineLifecycle> lifecycle_;
  std::unique_ptr<BridgeRegistry> bridges_;
  std::unique_ptr<EngineNotices> notices_;
  std::unique_ptr<EngineQueries> queries_;
  std::unique_ptr<CreationBindings> creation_;
  std::unique_ptr<EngineSetters> setters_;
};

}  // namespace varn::connector
