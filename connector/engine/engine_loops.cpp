// The long-running loops that start launches: the connector leg with its
// reconnect backoff and heartbeat seams, the agent/model lane, the second read
// relay, the network path and the periodic resync.

#include <boost/asio/this_coro.hpp>

#include <algorithm>
#include <cmath>

#include "connector/engine/components/connector_transports.h"
#include "connector/engine/components/lane_reads.h"
#include "connector/engine/engine_core.h"
#include "connector/engine/engine_path.h"
#include "connector/push/push_desk.h"
#include "support/error_description.h"
#include "connector/engine/engine_lifecycle.h"
#include "connector/engine/engine_state.h"
#include "connector/transport/relay_path.h"
#include "connector/transport/read_relay_v2.h"
#include "net/heartbeat_director.h"
#include "net/tolm_net_log.h"
#include "support/error.h"

namespace varn::connector {

using observability::LogLevel;
using observability::public_;

namespace {

// What a read relay data connection's run operation holds: the engine weakly.
struct ReadRelayV2ConnectionsRunArgs {
  std::weak_ptr<EngineCore> engine;
  ReadRelayV2Ticket ticket;
  std::shared_ptr<RelayTransporting> transport;
  std::shared_ptr<ReadRelayV2Connections> connections;
  std::optional<std::string> noticeID;
};

// A data connection's run operation: while the engine lives, its data leg.
support::Task<void> serveReadRelayData(ReadRelayV2ConnectionsRunArgs args) {
  auto engine = args.engine.lock();
  if (!engine) co_return;
  co_await engine->laneReads().connectReadRelayV2Data(args.ticket, args.transport, args.connections, args.noticeID);
}

constexpr support::Duration pathPollInterval = std::chrono::milliseconds(20);
constexpr support::Duration laneRetryDelay = std::chrono::seconds(1);

support::Duration secondsDuration(double seconds) {
  if (!(seconds > 0)) return support::Duration::zero();
  return std::chrono::duration_cast<support::Duration>(std::chrono::duration<double>(seconds));
}

std::string errorDescription(const std::exception_ptr& error) { return support::describeError(error); }

// Sleeps; false when the sleep was cut short by cancellation.
support::Task<bool> sleepUnlessCancelled(support::Clock& clock, support::Duration duration) {
  try {
    co_await clock.sleep(duration);
  } catch (const std::exception& e) {
    if (support::isCancellation(e)) co_return false;
    throw;
  }
  co_return true;
}

}  // namespace

double EngineLifecycle::backoffDelay(std::int64_t attempt, const std::vector<double>& table, double jitter) {
  if (table.empty()) return 0;
  const std::int64_t last = static_cast<std::int64_t>(table.size()) - 1;
  const std::int64_t index = std::clamp<std::int64_t>(attempt - 1, 0, last);
  const double factor = jitter <= 0 ? 0.8 : 0.8 + 0.4 * std::min(jitter, 1.0);
  return table[static_cast<std::size_t>(index)] * factor;
}

support::Task<void> EngineLifecycle::waitUntilPathSatisfied() {
  if (!core_.pathWatch()) co_return;
  for (;;) {
    const bool cancelled = support::isCancelled(co_await support::cancellationState);
    if (cancelled || core_.path().state() != RelayPathState::unsatisfied) co_return;
    co_await core_.clock().sleep(pathPollInterval);
  }
}

support::Task<bool> EngineLifecycle::pathReadyUnlessStopped() {
  // Called from a cancelled task this await itself throws: the caller's
  // cancellation reaches here only as the cancellation error or as false.
  try {
    const bool before = support::isCancelled(co_await support::cancellationState);
    if (before) co_return false;
    co_await waitUntilPathSatisfied();
  } catch (const std::exception& e) {
    if (support::isCancellation(e)) co_return false;
    throw;
  }
  const bool after = support::isCancelled(co_await support::cancellationState);
  co_return !after;
}

// --- the connector leg ------------------------------------------------------------------

support::Task<void> EngineLifecycle::runConnectorLegLoop(std::shared_ptr<RelayTransporting> transport) {
  auto self = core_.shared_from_this();
  const std::vector<double> table = core_.config().reconnectBackoff.value_or(std::vector<double>{});
  const std::optional<double> interval = core_.config().reconnectInterval;
  std::int64_t attempt = 0;
  for (;;) {
    // 1.-3. Wait for the path.
    const bool pathReady = co_await pathReadyUnlessStopped();
    if (!pathReady) co_return;

    // 4. Open a leg.
    std::shared_ptr<RelayLeg> leg;
    std::exception_ptr connectError;
    try {
      leg = co_await transport->connectorLeg();
      if (!leg) support::raise(RelayTransportError::legUnavailable, "the transport gave no connector leg");
    } catch (...) {
      connectError = std::current_exception();
    }
    if (connectError) {
      if (support::isCancellation(connectError)) co_return;
      core_.log(LogLevel::error, "relay.connection", "connector leg connect failed: " + errorDescription(connectError),
                "relayConnectFailed");
      net::TolmNetLog::emit(net::TolmNetLog::Event::connect, LogLevel::error, std::nullopt, {});
      core_.withState([](EngineBox& box) { box.state = EngineState::idle; });
      const std::int64_t next = attempt + 1;
      double delay = 0;
      if (!table.empty()) {
        delay = backoffDelay(next, table, core_.random());
      } else if (!interval) {
        co_return;
      } else {
        delay = *interval;
      }
      const bool slept = co_await sleepUnlessCancelled(core_.clock(), secondsDuration(delay));
      if (!slept) co_return;
      const bool stoppedAfterSleep = support::isCancelled(co_await support::cancellationState);
      if (stoppedAfterSleep) co_return;
      attempt = next;
      continue;
    }

    // 5. A leg opened while the path went away is dropped.
    if (core_.pathWatch() && core_.path().state() == RelayPathState::unsatisfied) {
      co_await leg->close();
      continue;
    }

    // 6.-7. Register it.
    const std::uint64_t generation = core_.withLegs([&](LegBox& legs) {
      legs.leg = leg;
      return ++legs.generation;
    });
    core_.withState([](EngineBox& box) { box.state = EngineState::connected; });
    core_.log(LogLevel::info, "relay.connection", "connector leg registered", "relayConnect");
    core_.transports().attachLegObservation(leg);

    // 8.-9. Session resets, then the pump until the leg ends.
    bool cancelled = false;
    try {
      co_await core_.transports().enqueueSessionResets(generation);
      co_await core_.transports().pumpLeg(leg, generation);
    } catch (const std::exception& e) {
      if (!support::isCancellation(e)) throw;
      cancelled = true;
    }
    if (!cancelled) cancelled = support::isCancelled(co_await support::cancellationState);
    // The leg is closed and the loss recorded also when stop cut the pump
    // short: clear the cancellation for these last steps.
    if (cancelled) co_await boost::asio::this_coro::reset_cancellation_state();

    // 10.-11. Close it and clear it unless a newer leg is registered.
    co_await leg->close();
    core_.withLegs([&](LegBox& legs) {
      if (legs.generation == generation) legs.leg.reset();
    });

    // 12. Retire every device session that rode on it.
    if (!cancelled) {
      struct Retired {
        support::Uuid connID;
        support::Uuid generation;
        std::uint64_t legGeneration;
      };
      std::vector<Retired> retired = core_.withState([](EngineBox& box) {
        std::vector<Retired> out;
        for (const auto& [conn, session] : box.sessions) {
          out.push_back(Retired{conn, session.generation, session.legGeneration});
          if (std::find(box.sessionResets.begin(), box.sessionResets.end(), conn) == box.sessionResets.end()) {
            box.sessionResets.push_back(conn);
          }
        }
        box.sessions.clear();
        return out;
      });
      core_.push().forgetAppStates();
      core_.tellServicesSessionsEnded();
      for (const Retired& session : retired) {
        if (auto task = core_.transports().retireControlReplayWork(session.connID)) task->cancel();
        core_.heartbeatDirector()->removeSession(session.connID);
        core_.transports().emitSessionClosed(session.connID, disconnect_reason::PeerClosed{},
                                             RetirementTrigger::connectorLegLost, session.legGeneration);
      }
    }

    // 13. Lost.
    core_.withState([](EngineBox& box) { box.state = EngineState::idle; });
    core_.log(LogLevel::info, "relay.connection", "connector leg lost", "relayDisconnect");
    net::TolmNetLog::emit(net::TolmNetLog::Event::reconnect, LogLevel::info, std::nullopt, {});

    // 14.-17. The delay before the next leg.
    double delay = 0;
    if (!table.empty()) {
      delay = backoffDelay(1, table, core_.random());
    } else if (!interval || cancelled) {
      co_return;
    } else {
      delay = *interval;
    }
    const auto milliseconds = static_cast<std::int64_t>(delay * 1000);
    core_.log(LogLevel::info, "relay.connection",
              "reconnecting in " + std::to_string(static_cast<std::int64_t>(delay)) + "s", "relayReconnectScheduled");
    net::TolmNetLog::emit(net::TolmNetLog::Event::reconnect, LogLevel::info, std::nullopt,
                          {{"delayMs", public_(std::to_string(milliseconds))}});
    if (cancelled) co_return;
    const bool slept = co_await sleepUnlessCancelled(core_.clock(), secondsDuration(delay));
    if (!slept) co_return;
    const bool stoppedAfterSleep = support::isCancelled(co_await support::cancellationState);
    if (stoppedAfterSleep) co_return;
    attempt = 1;
  }
}

void EngineLifecycle::wireHeartbeatSeams() {
  std::weak_ptr<EngineCore> weak = core_.weak_from_this();
  auto& director = *core_.heartbeatDirector();
  director.setOnMiss([weak](const support::Uuid& connID, int missed) {
    auto self = weak.lock();
    if (!self) return;
    self->log(LogLevel::warning, "relay.connection", "heartbeat pong missing", "heartbeatMiss",
              {{"connID", public_(connID.text())}, {"missed", public_(std::to_string(missed))}}, connID.text());
  });
  director.setOnBeat([weak](const support::Uuid& connID) {
    auto self = weak.lock();
    if (!self) return;
    self->log(LogLevel::info, "relay.connection", "heartbeat ping sent", "heartbeatPingSent",
              {{"connID", public_(connID.text())}, {"kind", public_("session")}}, connID.text());
  });
  director.setOnSessionHalfOpen([weak](const support::Uuid& connID) {
    if (auto self = weak.lock()) self->transports().handleHeartbeatGiveUp(connID);
  });
}

// --- the agent/model lane and the second read relay ----------------------------------------

support::Task<void> EngineLifecycle::runAgentModelLegLoop(std::shared_ptr<RelayTransporting> transport) {
  auto self = core_.shared_from_this();
  const auto resolveFirstAttempt = [this] {
    core_.withAgentModelLeg([](AgentModelLegState& lane) { lane.firstAttemptResolved = true; });
  };
  for (;;) {
    const bool pathReady = co_await pathReadyUnlessStopped();
    if (!pathReady) co_return;
    std::shared_ptr<RelayLeg> leg;
    std::exception_ptr failure;
    try {
      leg = co_await transport->agentModelConnectorLeg();
    } catch (...) {
      failure = std::current_exception();
    }
    const bool cancelledAfterConnect = support::isCancelled(co_await support::cancellationState);
    const bool cancelledWithLeg = leg && cancelledAfterConnect;
    if (failure) {
      if (support::isCancellation(failure)) co_return;
      resolveFirstAttempt();
      core_.log(LogLevel::info, "relay.connection", "agent/model relay lane could not connect",
                "agentModelLaneUnavailable");
    } else if (!leg) {
      // The transport has no lane, for good.
      resolveFirstAttempt();
      co_return;
    } else if (cancelledWithLeg) {
      co_await boost::asio::this_coro::reset_cancellation_state();
      co_await leg->close();
      co_return;
    } else {
      try {
        co_await core_.transports().serveAgentModelLeg(leg, std::nullopt);
      } catch (const std::exception& e) {
        if (support::isCancellation(e)) co_return;
        throw;
      }
    }
    const bool slept = co_await sleepUnlessCancelled(core_.clock(), laneRetryDelay);
    if (!slept) co_return;
  }
}

support::Task<void> EngineLifecycle::runReadRelayV2Loop(std::shared_ptr<RelayTransporting> transport) {
  auto self = core_.shared_from_this();
  auto connections = std::make_shared<ReadRelayV2Connections>(support::Executor(core_.executor()));
  std::weak_ptr<EngineCore> weak = core_.weak_from_this();
  bool cancelled = false;
  while (!cancelled) {
    bool pathReady = false;
    try {
      pathReady = co_await pathReadyUnlessStopped();
    } catch (const std::exception& e) {
      if (!support::isCancellation(e)) throw;
    }
    if (!pathReady) break;

    std::shared_ptr<RelayLeg> control;
    std::exception_ptr failure;
    try {
      control = co_await transport->readRelayV2Leg(std::nullopt);
      if (!control) support::raise(RelayTransportError::legUnavailable, "no read relay control leg");
    } catch (...) {
      failure = std::current_exception();
    }
    if (failure) {
      if (support::isCancellation(failure)) break;
      core_.log(LogLevel::info, "relay.connection", "read relay control could not connect",
                "readRelayV2ControlUnavailable");
      const bool slept = co_await sleepUnlessCancelled(core_.clock(), laneRetryDelay);
      if (!slept) break;
      continue;
    }

    try {
      support::AsyncStream<RelayLegFrame>& frames = control->frames();
      for (;;) {
        std::optional<RelayLegFrame> frame = co_await frames.next();
        if (!frame) break;
        const bool stop7 = support::isCancelled(co_await support::cancellationState);
        if (stop7) break;
        std::optional<ReadRelayV2Announcement> ticket = decodeReadRelayV2Ticket(frame->header, frame->payload);
        if (!ticket) continue;
        core_.laneReads().logReadV2Ticket(ticket->ticket, "readRelayV2TicketReceived",
                                          ticket->connected ? "connected" : "disconnected", ticket->noticeID);
        ReadRelayV2ConnectionsRunArgs args{weak, ticket->ticket, transport, connections, ticket->noticeID};
        ReadRelayV2Connections::Run run = [args](ReadRelayV2Ticket) { return serveReadRelayData(args); };
        co_await connections->update(ticket->ticket, ticket->connected, std::move(run));
      }
    } catch (const std::exception& e) {
      if (!support::isCancellation(e)) throw;
    }
    cancelled = support::isCancelled(co_await support::cancellationState);
    if (cancelled) co_await boost::asio::this_coro::reset_cancellation_state();
    co_await control->close();
    if (cancelled) break;
    const bool slept = co_await sleepUnlessCancelled(core_.clock(), laneRetryDelay);
    if (!slept) break;
  }
  // Last step: every data connection ends with the loop.
  co_await boost::asio::this_coro::reset_cancellation_state();
  co_await connections->stop();
}

// --- the network path and the resync ---------------------------------------------------------

support::Task<void> EngineLifecycle::runPathLoop() {
  auto self = core_.shared_from_this();
  if (!core_.pathWatch()) co_return;
  support::AsyncStream<RelayPathState> updates = core_.pathWatch()->updates();
  for (;;) {
    std::optional<RelayPathState> state = co_await updates.next();
    const bool stop8 = support::isCancelled(co_await support::cancellationState);
    if (stop8) co_return;  // the fan-out stays open
    if (!state) {
      core_.path().fanout().finish();
      co_return;
    }
    core_.path().setState(*state);
    if (*state == RelayPathState::unsatisfied) {
      std::shared_ptr<RelayLeg> leg = core_.withLegs([](LegBox& legs) { return legs.leg; });
      if (leg) co_await leg->close();
      core_.path().fanout().yield(net::TolmNetPathEvent::unsatisfied);
    } else {
      core_.path().fanout().yield(net::TolmNetPathEvent::restored);
    }
  }
}

support::Task<void> EngineLifecycle::runResyncLoop() {
  auto self = core_.shared_from_this();
  const std::optional<double> interval = core_.config().resyncInterval;
  if (!interval) co_return;
  for (;;) {
    const bool stop9 = support::isCancelled(co_await support::cancellationState);
    if (stop9) co_return;
    try {
      co_await core_.clock().sleep(secondsDuration(*interval));
    } catch (...) {
      // An interrupted sleep counts as one that ran out.
    }
    const bool stop10 = support::isCancelled(co_await support::cancellationState);
    if (stop10) co_return;
    core_.publishResync(ResyncSignal::periodic());
    core_.withState([](EngineBox& box) { ++box.stats.resyncSignalsEmitted; });
    co_await core_.transports().broadcastControlReprojection("periodic");
  }
}

}  // namespace varn::connector
