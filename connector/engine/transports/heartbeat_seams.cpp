// The seam between the heartbeat machinery and the engine: the send leg the
// heartbeat director and the keepalive beater write through (every ping one
// control job of the send order on the current connector leg, its outcome
// observed), and the give-up that closes a session whose pongs stopped.

#include "connector/engine/engine_core.h"
#include "connector/engine/engine_state.h"
#include "connector/engine/transports/engine_transports.h"
#include "connector/engine/transports/transports_internal.h"
#include "connector/transport/relay_signal.h"
#include "net/heartbeat_director.h"
#include "net/tolm_net_leg.h"
#include "net/tolm_net_log.h"
#include "support/async_stream.h"
#include "support/task_handle.h"

namespace varn::connector {

using observability::LogLevel;
using observability::public_;
using namespace transports_detail;

namespace {

// Tells the observer which pings to log: a successful send is logged for keepalive alone, a failed
// one for both kinds, with the kind's text as a log field.
VARN_ENUM(HeartbeatPingKind, keepalive, session)

// The heartbeat machinery's leg over the engine's ordered writer.
class TolmNetSendLegBridge final : public net::TolmNetLeg {
 public:
  using SendThroughEngine = std::function<support::Task<void>(pairing::RelayFrameHeader, support::Bytes)>;
  using ObservePing = std::function<void(const support::Uuid&, HeartbeatPingKind, bool, std::exception_ptr)>;

  TolmNetSendLegBridge(SendThroughEngine send, ObservePing observe)
      : sendThroughEngine_(std::move(send)), observePing_(std::move(observe)) {
    // The stream is finished before anyone can read it, so a reader of events() meets its end at
    // once instead of waiting for an event that cannot come.
    auto [stream, input] = support::makeAsyncStream<net::TolmNetLegEvent>(support::StreamBuffering::unbounded());
    input.finish();  // the bridge delivers no events
    events_.emplace(std::move(stream));
  }

  // Translates the frame, sends it through the engine and reports the outcome if it was a ping.
  // The caller gets the same failure the observer saw.
  support::Task<void> send(net::TolmNetFrameHeader header, support::Bytes payload) override {
    std::optional<HeartbeatPingKind> kind;
    // Classified before the send because the payload is moved away there. A type 2 frame with any
    // other payload leaves the kind empty and is sent without being observed.
    if (header.type == 2 && payload == RelaySignal::pingPayload()) {
      kind = header.connID == pairing::RelayFrameHeader::keepaliveConnID ? HeartbeatPingKind::keepalive
                                                                         : HeartbeatPingKind::session;
    }
    pairing::RelayFrameHeader relay;
    relay.version = header.version;
    // Only 1 and 3 are told apart; 2 and every other value become control, so a type of 7 would go
    // out as a control frame.
    relay.type = header.type == 1   ? pairing::RelayFrameType::data
                 : header.type == 3 ? pairing::RelayFrameType::error
                                    : pairing::RelayFrameType::control;
    relay.connID = header.connID;
    relay.seq = header.seq;
    // Held rather than thrown on the spot, so that one observer call serves both outcomes and runs
    // before the caller resumes. The catch takes everything, so a cancelled ping also counts as
    // failed.
    std::exception_ptr failure;
    try {
      co_await sendThroughEngine_(relay, std::move(payload));
    } catch (...) {
      failure = std::current_exception();
    }
    if (kind) observePing_(header.connID, *kind, failure == nullptr, failure);
    if (failure) std::rethrow_exception(failure);
  }

  support::AsyncStream<net::TolmNetLegEvent>& events() override { return *events_; }

 private:
  SendThroughEngine sendThroughEngine_;
  ObservePing observePing_;
  std::optional<support::AsyncStream<net::TolmNetLegEvent>> events_;
};

}  // namespace

// Both closures hold the core weakly and lock it anew on each call, so a leg kept by the heartbeat
// side does not keep the engine alive.
std::shared_ptr<net::TolmNetLeg> EngineTransports::makeTolmNetSendLeg() {
  std::weak_ptr<EngineCore> weak = core_.weak_from_this();
  auto send = [weak](pairing::RelayFrameHeader header, support::Bytes payload) -> support::Task<void> {
    auto core = weak.lock();
    if (!core) support::raise(RelayTransportError::legUnavailable, "the engine is gone");
    EngineTransports& self = transportsOf(*core);
    const support::Uuid connID = header.connID;
    // With no ticket in the binding this yields the leg generation current at this ping, so a ping
    // after a leg change goes to the new leg.
    const std::uint64_t generation = self.resolveLegGeneration(IngressBinding{}, connID);
    // The local strong reference to the core lives in this coroutine's frame, which keeps the
    // transports component valid until the ordered send ends.
    co_await self.sendOrdered(header, std::move(payload), OutboundSendOrder::Priority::control, generation, connID,
                              nullptr);
  };
  auto observe = [weak](const support::Uuid& connID, HeartbeatPingKind kind, bool succeeded,
                        std::exception_ptr error) {
    auto core = weak.lock();
    if (!core) return;
    if (succeeded) {
      if (kind != HeartbeatPingKind::keepalive) return;  // the director's onBeat logs session pings
      core->log(LogLevel::info, "relay.connection", "heartbeat ping sent", "heartbeatPingSent",
                {{"connID", public_(connID.text())}, {"kind", public_("keepalive")}}, connID.text());
      return;
    }
    if (!error) return;
    core->log(LogLevel::warning, "relay.connection", "heartbeat ping send failed", "heartbeatPingSendFailed",
              {{"connID", public_(connID.text())},
               {"kind", public_(std::string(support::rawValue(kind)))},
               {"err", public_(transportErr(error))}},
              connID.text());
  };
  return std::make_shared<TolmNetSendLegBridge>(std::move(send), std::move(observe));
}

void EngineTransports::handleHeartbeatGiveUp(const support::Uuid& connID) {
  // Finding and erasing the session in one state section makes a repeated give-up harmless: the
  // second call finds nothing and returns before any teardown or notice. The session is moved out
  // because its leg generation is needed below.
  std::optional<Session> removed = core_.withState([&](EngineBox& box) -> std::optional<Session> {
    auto it = box.sessions.find(connID);
    if (it == box.sessions.end()) return std::nullopt;
    Session session = std::move(it->second);
    box.sessions.erase(it);
    return session;
  });
  if (!removed) return;
  retireSchedulerSession(connID, std::nullopt);
  core_.tellServicesSessionsEnded();
  // The replay work is only cancelled, not awaited, as this function is no coroutine.
  if (auto task = retireControlReplayWork(connID)) task->cancel();
  core_.heartbeatDirector()->removeSession(connID);
  core_.log(LogLevel::warning, "relay.connection", "heartbeat 3 beats lost; half-open detected", "heartbeatTimeout",
            {{"connID", public_(connID.text())}}, connID.text());
  net::TolmNetLog::emitTimeout(net::TolmNetLog::TimeoutKind::heartbeat, LogLevel::warning, connID.text(),
                               {{"connID", public_(connID.text())}});
  // Reports the leg generation the session itself carried, which may differ from the current one
  // if the leg has changed since.
  emitSessionClosed(connID, disconnect_reason::HeartbeatTimeout{3}, RetirementTrigger::missedPongs,
                    removed->legGeneration);
  std::weak_ptr<EngineCore> weak = core_.weak_from_this();
  // The notice has to be awaited, so it runs as its own task. It copies the connection ID, since
  // the caller's reference may be gone by then, and ends without a notice if the core is gone.
  core_.spawn("sessionResetNotice", [weak, connID]() -> support::Task<void> {
    auto core = weak.lock();
    if (!core) co_return;
    co_await core->transports().notifyDeviceSessionReset(IngressBinding{}, connID);
  });
}

}  // namespace varn::connector
