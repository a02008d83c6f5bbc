// Session ends: the one report of a closed session, the close of a session
// by the engine, the "peer_closed" notices that tell devices (kept for the
// next connector leg when they cannot be written), and the bookkeeping of
// hello attempts (rollback of a half-established session, the once-only
// release of the hello serializer).

#include <algorithm>
#include <atomic>

#include "connector/engine/engine_core.h"
#include "connector/engine/engine_state.h"
#include "connector/engine/transports/engine_transports.h"
#include "connector/engine/transports/transports_internal.h"
#include "connector/push/push_desk.h"
#include "connector/scheduling/hello_serializer.h"
#include "connector/scheduling/transport_scheduler.h"
#include "connector/transport/relay_signal.h"
#include "net/heartbeat_director.h"
#include "net/tolm_net_log.h"
#include "support/task_handle.h"

namespace varn::connector {

using observability::LogLevel;
using observability::public_;
using namespace transports_detail;

namespace {

// Ends sessions in two ways, closeSession and rollbackHello, which share one pattern: remove the
// session under the state lock, then clean up outside it from the copied RemovedSession. When
// nothing was removed they stop, so of two racing calls for one session a single one cleans up.
// Only closeSession also reports the end and cancels replay work. Notices that could not be
// written collect in box.sessionResets, which enqueueSessionResets empties into the send queue of
// a leg; a failed write can put an id back.
std::string reasonText(const DisconnectReason& reason) {
  return std::holds_alternative<disconnect_reason::HeartbeatTimeout>(reason) ? "heartbeatTimeout" : "peerClosed";
}

// What a removed session leaves for the steps outside the lock.
struct RemovedSession {
  support::Uuid generation;
  std::uint64_t legGeneration = 0;
  // Empty when the session carries no hello attempt; there is then none to cancel by its own id.
  std::optional<support::Uuid> helloAttempt;
};

// Removes the connection's session (only that generation when one is given)
// inside the caller's state-lock section; the caller forgets the device's app
// state after it.
std::optional<RemovedSession> removeSession(EngineBox& box, const support::Uuid& connID,
                                            const std::optional<support::Uuid>& generation) {
  const Session* session = box.session(connID, generation);
  if (!session) return std::nullopt;
  // Copied before the erase, after which the session pointer must not be used.
  RemovedSession removed{session->generation, session->legGeneration, session->helloAttempt};
  box.sessions.erase(connID);
  return removed;
}

}  // namespace

void EngineTransports::emitSessionClosed(const support::Uuid& connID, const DisconnectReason& reason,
                                         RetirementTrigger trigger, std::uint64_t legGeneration) {
  // A heartbeat timeout marks the whole engine degraded before Disconnected is published; a peer
  // close leaves the engine state as it is.
  if (std::holds_alternative<disconnect_reason::HeartbeatTimeout>(reason)) {
    core_.withState([](EngineBox& box) { box.state = EngineState::degraded; });
  }
  core_.publish(engine_event::Disconnected{connID, reason});
  const std::string text = reasonText(reason);
  core_.log(LogLevel::info, "relay.data", "session closed (" + text + ")", "sessionClosed",
            {{"connID", public_(connID.text())},
             {"reason", public_(text)},
             {"trigger", public_(std::string(support::rawValue(trigger)))},
             {"legGeneration", public_(decimal(static_cast<std::int64_t>(legGeneration)))}},
            connID.text());
  net::TolmNetLog::emit(net::TolmNetLog::Event::reconnect, LogLevel::info, connID.text(),
                        {{"connID", public_(connID.text())}, {"reason", public_(text)}});
}

support::Task<bool> EngineTransports::closeSession(support::Uuid connID, RetirementTrigger trigger,
                                                   std::optional<support::Uuid> sessionGeneration) {
  std::optional<RemovedSession> removed =
      core_.withState([&](EngineBox& box) { return removeSession(box, connID, sessionGeneration); });
  // False tells the caller that no session matched, either because it was already gone or because
  // another generation holds the connection.
  if (!removed) co_return false;
  core_.push().forgetAppState(connID);
  // Without a generation the whole connection goes, including its hello and scheduled work of any
  // generation. With one, only that session's own attempt and generation are retired, so a newer
  // hello on the same connection is left alone.
  if (!sessionGeneration) {
    core_.scheduler().withLock([&](TransportScheduler::Locked& locked) { locked.cancelHello(connID); });
    retireSchedulerSession(connID, std::nullopt);
  } else {
    if (removed->helloAttempt) {
      const support::Uuid attempt = *removed->helloAttempt;
      core_.scheduler().withLock([&](TransportScheduler::Locked& locked) { locked.cancelHelloAttempt(attempt); });
    }
    retireSchedulerSession(connID, removed->generation);
  }
  core_.tellServicesSessionsEnded();
  // Works only because the session was removed above: while one exists under this id,
  // retireControlReplayWork returns nothing.
  if (auto task = retireControlReplayWork(connID)) task->cancel();
  core_.heartbeatDirector()->removeSession(connID);
  emitSessionClosed(connID, disconnect_reason::PeerClosed{}, trigger, removed->legGeneration);
  co_return true;
}

void EngineTransports::requeueSessionReset(const support::Uuid& connID, bool onlyWithoutSession) {
  core_.withState([&](EngineBox& box) {
    if (onlyWithoutSession && box.sessions.count(connID) != 0) return;
    // Keeps one entry per device, so repeated failures before the next leg lead to a single
    // notice.
    if (std::find(box.sessionResets.begin(), box.sessionResets.end(), connID) != box.sessionResets.end()) return;
    box.sessionResets.push_back(connID);
  });
}

support::Task<void> EngineTransports::enqueueSessionResets(std::uint64_t legGeneration) {
  std::vector<support::Uuid> resets =
      core_.withState([](EngineBox& box) { return std::exchange(box.sessionResets, {}); });
  std::weak_ptr<EngineCore> weak = core_.weak_from_this();
  for (const support::Uuid& connID : resets) {
    // A reset that could not be charged or written waits for the next leg,
    // unless the device came back meanwhile.
    WriteDone done = [weak, connID](std::exception_ptr error) {
      // Runs when the write is finished, perhaps long after this method returned, hence the weak
      // engine pointer and the copied id.
      if (!error) return;
      if (auto core = weak.lock()) transportsOf(*core).requeueSessionReset(connID, true);
    };
    std::optional<OutboundSendOrder::Job> job =
        makeControlWriteJob(pairing::RelayFrameHeader::control(connID), RelaySignal::peerClosedPayload(connID),
                            legGeneration, done);
    if (!job) continue;
    std::vector<OutboundSendOrder::Job> one;
    // Moved in, since building the vector from a braced list would copy the job.
    one.push_back(std::move(*job));
    core_.outboundOrder().enqueue(std::move(one));
  }
  co_return;
}

support::Task<void> EngineTransports::notifyDeviceSessionReset(IngressBinding binding, support::Uuid connID) {
  const std::uint64_t generation = resolveLegGeneration(binding, connID);
  const pairing::RelayFrameHeader header = pairing::RelayFrameHeader::control(connID);
  support::Bytes payload = RelaySignal::peerClosedPayload(connID);
  std::exception_ptr failure;
  try {
    co_await sendOrdered(header, std::move(payload), OutboundSendOrder::Priority::control, generation, connID,
                         nullptr);
  } catch (...) {
    failure = std::current_exception();
  }
  if (!failure) co_return;
  // Queued again even if the device has a session, unlike the retry in enqueueSessionResets. It
  // comes before the rethrow so that a cancelled send keeps its notice too.
  requeueSessionReset(connID, false);
  // Only cancellation reaches the caller; other failures end here, with the notice kept for later.
  if (support::isCancellation(failure)) std::rethrow_exception(failure);
}

void EngineTransports::rollbackHello(const support::Uuid& connID,
                                     const std::optional<support::Uuid>& sessionGeneration) {
  // With no generation there is nothing to undo, and removing by connection alone could hit a
  // session that another hello set up.
  if (!sessionGeneration) return;
  std::optional<RemovedSession> removed =
      core_.withState([&](EngineBox& box) { return removeSession(box, connID, sessionGeneration); });
  if (!removed) return;
  core_.push().forgetAppState(connID);
  if (removed->helloAttempt) {
    const support::Uuid attempt = *removed->helloAttempt;
    core_.scheduler().withLock([&](TransportScheduler::Locked& locked) { locked.cancelHelloAttempt(attempt); });
  }
  // Uses the removed session's generation, so scheduled work of a later session on this connection
  // stays.
  retireSchedulerSession(connID, removed->generation);
  core_.heartbeatDirector()->removeSession(connID);
}

std::function<void()> EngineTransports::helloSerializerRelease() {
  // Shared through a pointer because copies of the returned function must see the same flag.
  auto claimed = std::make_shared<std::atomic<bool>>(false);
  std::weak_ptr<EngineCore> weak = core_.weak_from_this();
  return [claimed, weak] {
    // exchange returns the old value: the first call reads false and releases, a later one reads
    // true and returns, even from another thread.
    if (claimed->exchange(true)) return;
    if (auto core = weak.lock()) core->helloSerializer().release();
  };
}

}  // namespace varn::connector
