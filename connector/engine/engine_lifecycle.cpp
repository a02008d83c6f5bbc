#include "connector/engine/engine_lifecycle.h"

#include <boost/asio/this_coro.hpp>

#include "connector/engine/bridge_registry.h"
#include "connector/engine/components/connector_transports.h"
#include "connector/engine/components/engine_pairing.h"
#include "connector/engine/components/frame_ingress.h"
#include "connector/engine/components/https_relay_operations.h"
#include "connector/engine/contracts/device_streams.h"
#include "connector/engine/contracts/http_action_tasks.h"
#include "connector/engine/contracts/host_page_cache.h"
#include "connector/engine/contracts/key_store.h"
#include "connector/engine/engine_core.h"
#include "connector/engine/engine_notices.h"
#include "connector/engine/engine_state.h"
#include "connector/scheduling/transport_scheduler.h"
#include "net/heartbeat_director.h"
#include "net/keepalive_beater.h"
#include "support/task_handle.h"

namespace varn::connector {

EngineLifecycle::EngineLifecycle(EngineCore& core, HTTPActionPools actionPools,
                                 std::unique_ptr<HTTPSRelayOperations> httpsOperations,
                                 TerminalSessionsMaker terminalSessions)
    : core_(core),
      actionPools_(std::move(actionPools)),
      httpsOperations_(std::move(httpsOperations)),
      terminalSessions_(std::move(terminalSessions)) {}

EngineLifecycle::~EngineLifecycle() = default;

using observability::LogLevel;
using observability::public_;

void EngineLifecycle::start() {
  // 1. Once per engine.
  const bool first = core_.withLegs([](LegBox& legs) { return !std::exchange(legs.started, true); });
  if (!first) return;

  // 2. The scheduler's hooks, each holding the engine weakly.
  std::weak_ptr<EngineCore> weak = core_.weak_from_this();
  core_.scheduler().installHandlers(
      [weak](ScheduledIngress&& item) {
        if (auto self = weak.lock()) self->ingress().scheduleAdmitted(std::move(item));
      },
      [weak](ScheduledIngress&& item) {
        if (auto self = weak.lock()) self->ingress().expireAdmitted(std::move(item), false);
      },
      [weak](support::Uuid connID, support::Uuid attempt) {
        if (auto self = weak.lock()) self->lifecycle().endHelloLogical(connID, attempt);
      });

  // 3. The services (the pairing book loads the persistent revocations).
  core_.startServices();

  // 4. The tasks of the transport.
  auto self = core_.shared_from_this();
  const auto& transport = core_.transport();
  if (auto cloud = core_.cloudTransport()) {
    startCloudTasks(cloud);
  } else if (transport) {
    core_.spawn("agentModelLegLoop", [self, transport] { return self->lifecycle().runAgentModelLegLoop(transport); });
    if (transport->supportsReadRelayV2()) {
      core_.spawn("readRelayV2Loop", [self, transport] { return self->lifecycle().runReadRelayV2Loop(transport); });
    }
    core_.spawn("connectorLegLoop", [self, transport] { return self->lifecycle().runConnectorLegLoop(transport); });
    if (core_.config().heartbeatInterval) {
      wireHeartbeatSeams();
      std::shared_ptr<net::TolmNetLeg> sendLeg = core_.transports().makeTolmNetSendLeg();
      core_.spawn("heartbeatBeats", [self, sendLeg] { return self->heartbeatDirector()->startBeats(sendLeg); });
      core_.spawn("keepaliveBeats", [self, sendLeg] { return self->keepaliveBeater()->run(sendLeg); });
    }
    if (core_.pathWatch()) core_.spawn("pathLoop", [self] { return self->lifecycle().runPathLoop(); });
  }

  // 5. The resync loop, with a transport of either kind.
  if (transport && core_.config().resyncInterval) {
    core_.spawn("resyncLoop", [self] { return self->lifecycle().runResyncLoop(); });
  }

  // 6. One bridge loop per registered bridge.
  core_.bridges().startLoops();

  // 7. One announcement of the agent configuration catalog.
  core_.spawn("agentConfigCatalogAnnouncement",
              [self] { return self->notices().announceAgentConfigCatalog(std::nullopt); });
}

namespace {

// Ends when the task ends, however it ended.
support::Task<void> awaitTaskEnd(support::TaskHandle<void> handle) {
  try {
    co_await handle.value();
  } catch (...) {
    // How the task ended is its own business; only that it ended counts.
  }
  // Given up by the caller (the grace passed): not an end of the task.
  const bool givenUp = support::isCancelled(co_await support::cancellationState);
  if (givenUp) support::throwCancellation();
}

struct TakenTasks {
  std::vector<EngineTask> tasks;
  std::vector<EngineTask> loops;
  std::shared_ptr<RelayLeg> leg;
};

}  // namespace

support::Task<void> EngineLifecycle::stop() {
  auto self = core_.shared_from_this();  // the engine outlives its own stop

  // 1. Take the tasks and the bridge loops; copy the leg.
  TakenTasks taken = core_.withLegs([](LegBox& legs) {
    TakenTasks out;
    out.tasks = std::exchange(legs.tasks, {});
    for (auto& [eco, loop] : legs.bridgeLoops) {
      out.loops.push_back(EngineTask{"bridgeLoop:" + std::string(support::rawValue(eco)), loop});
    }
    legs.bridgeLoops.clear();
    out.leg = legs.leg;
    return out;
  });

  // 2. Cancel them.
  for (const auto& task : taken.tasks) task.handle.cancel();
  for (const auto& loop : taken.loops) loop.handle.cancel();

  // 3.-4. The HTTPS action tasks, then the device streams.
  co_await actionPools_.actions->stop();
  co_await actionPools_.uploads->stop();
  if (ConnectorTimelineStreams* streams = core_.serviceFaces().timelineStreams) co_await streams->retireAll();

  // 5. The per-session work in the state record, and the services' own.
  std::vector<support::TaskHandle<void>> work = core_.withState([](EngineBox& box) {
    std::vector<support::TaskHandle<void>> out;
    for (auto& [conn, item] : box.controlReplayWork) {
      if (item.task) out.push_back(*item.task);
    }
    box.controlReplayWork.clear();
    return out;
  });
  for (const auto& task : work) task.cancel();
  core_.stopServices();

  // 6.-7. The relay legs.
  if (taken.leg) co_await taken.leg->close();
  std::shared_ptr<RelayLeg> laneLeg = core_.withAgentModelLeg([](AgentModelLegState& lane) { return lane.leg; });
  if (laneLeg) co_await laneLeg->close();
  core_.hostCache()->close();

  // 8. Wait for every taken task, within the grace; a task that ignores
  // cancellation is logged and left behind.
  const support::Instant deadline = support::addSaturating(core_.clock().monotonicNow(), core_.config().stopGrace);
  std::vector<EngineTask> all = std::move(taken.tasks);
  for (auto& loop : taken.loops) all.push_back(std::move(loop));
  for (const auto& task : all) {
    const support::Instant now = core_.clock().monotonicNow();
    const support::Duration remaining = deadline > now ? deadline - now : support::Duration::zero();
    const support::TaskHandle<void> handle = task.handle;
    std::function<support::Task<void>()> awaitEnd = [handle]() { return awaitTaskEnd(handle); };
    const bool ended = co_await support::withTimeout(core_.clock(), remaining, std::move(awaitEnd));
    if (!ended) {
      core_.log(LogLevel::warning, "relay.connection", "engine task did not end after cancellation; left behind",
                "engineStopStraggler", {{"task", public_(task.name)}});
    }
  }

  // 9. The two output streams.
  core_.finishStreams();

  // 10. Idle.
  core_.withState([](EngineBox& box) { box.state = EngineState::idle; });
}

void EngineLifecycle::endHelloLogical(const support::Uuid& connID, const support::Uuid& attempt) {
  std::optional<support::Uuid> generation = core_.withState([&](EngineBox& box) -> std::optional<support::Uuid> {
    box.endedHellos.insert(attempt);
    const Session* session = box.session(connID);
    if (!session) return std::nullopt;
    if (session->helloAttempt && *session->helloAttempt == attempt && !session->handshakeReady) {
      return session->generation;
    }
    return std::nullopt;
  });
  if (generation) core_.transports().rollbackHello(connID, generation);
}


}  // namespace varn::connector
