/*
 * Keeps a small state per connection id and drives it from two sides: beats move a session towards
 * give-up, and inbound traffic on the initiator resets it. beatRound works in two phases, first
 * deciding under stateMutex_, then sending and calling handlers with the mutex released, so a
 * session may change or vanish in between. run pairs the reader with the beat loop in one task
 * group and stops both when either ends. As responder, inbound handling uses the sessions just to
 * know whose pings to answer.
 */
#include "net/heartbeat_director.h"
#include "support/json_library.h"

#include <variant>
#include <vector>

#include "net/caught_error_log.h"
#include "net/tolm_net_log.h"
#include "support/task_group.h"

namespace varn::net {

using support::Task;
using support::Uuid;

namespace {

// The token is the value stored in awaitingPong when the ping was decided. It is not sent;
// beatRound compares it after a failed send to see whether the session still waits for this same
// ping.
struct DecisionPing {
  Uuid connID;
  Uuid token;
};
struct DecisionMiss {
  Uuid connID;
  int missed = 0;
};
struct DecisionGiveUp {
  Uuid connID;
};
using Decision = std::variant<DecisionPing, DecisionMiss, DecisionGiveUp>;

TolmNetFrameHeader controlHeader(const Uuid& connID) {
  return TolmNetFrameHeader{tolmNetFrameVersion, tolmNetControlFrame, connID, 0};
}

}  // namespace

HeartbeatDirector::HeartbeatDirector(support::Executor executor, HeartbeatRole role, double beatInterval,
                                     int maxMisses, std::shared_ptr<TolmNetPathWatching> pathWatch,
                                     std::shared_ptr<TolmNetScheduler> scheduler)
    : executor_(std::move(executor)),
      role_(role),
      beatInterval_(beatInterval),
      maxMisses_(maxMisses),
      pathWatch_(std::move(pathWatch)),
      scheduler_(std::move(scheduler)) {}

void HeartbeatDirector::addSession(const Uuid& connID) {
  std::lock_guard lock(stateMutex_);
  sessions_[connID] = SessionState{};
}

void HeartbeatDirector::removeSession(const Uuid& connID) {
  std::lock_guard lock(stateMutex_);
  sessions_.erase(connID);
}

bool HeartbeatDirector::isPing(support::ByteView payload) {
  // With exceptions off, a malformed document comes back as a discarded value, which is not an
  // object, so bad bytes end in false on the next line.
  const auto object = nlohmann::json::parse(payload.begin(), payload.end(), nullptr, /*allow_exceptions=*/false);
  if (!object.is_object()) return false;
  const auto type = object.find("type");
  // The is_string test has to come before get_ref, which throws on another type; a "type" of 7 is
  // simply no ping.
  return type != object.end() && type->is_string() && type->get_ref<const std::string&>() == "ping";
}

void HeartbeatDirector::refresh(const Uuid& connID) {
  std::lock_guard lock(stateMutex_);
  auto it = sessions_.find(connID);
  // Replaces the whole state, which clears the misses, the outstanding ping and the give-up mark
  // together. An unknown id is not added, so late traffic cannot bring back a removed session.
  if (it != sessions_.end()) it->second = SessionState{};
}

void HeartbeatDirector::answerPing(const TolmNetFrameHeader& header, support::ByteView payload,
                                   const std::shared_ptr<TolmNetLeg>& pongLeg) {
  if (!pongLeg || !isPing(payload)) return;
  {
    std::lock_guard lock(stateMutex_);
    if (!sessions_.contains(header.connID)) return;
  }
  // A task of its own lets this plain function return without waiting for the send. The leg and
  // the id are captured by value because the caller's references may be gone when the task runs.
  support::spawn(executor_, [pongLeg, connID = header.connID]() -> Task<void> {
    try {
      co_await pongLeg->send(controlHeader(connID), TolmNetControlPayload::pong());
    } catch (...) {
      // A lost pong is answered by the next ping.
      logCaughtError("HeartbeatDirector.pong", std::current_exception());
    }
  });
}

void HeartbeatDirector::noteInbound(const TolmNetFrameHeader& header, support::ByteView payload,
                                    const std::shared_ptr<TolmNetLeg>& pongLeg) {
  if (role_ == HeartbeatRole::initiator) {
    refresh(header.connID);
  } else {
    answerPing(header, payload, pongLeg);
  }
}

Task<void> HeartbeatDirector::beatRound(const std::shared_ptr<TolmNetLeg>& leg) {
  std::vector<Decision> decisions;
  {
    std::lock_guard lock(stateMutex_);
    for (auto& [connID, state] : sessions_) {
      if (state.halfOpenFired) continue;
      bool giveUp = false;
      if (!state.awaitingPong) {
        // With maxMisses 0 this holds on the first beat, and the session is given up without a
        // ping. Misses survive a ping that was taken back: at 1 of 3, the next beat pings again
        // and counts nothing.
        if (state.missedPongs >= maxMisses_) {
          giveUp = true;
        } else {
          state.awaitingPong = Uuid::random();
          decisions.push_back(DecisionPing{connID, *state.awaitingPong});
        }
      } else {
        state.missedPongs += 1;
        // With maxMisses 2, beat 1 pings, beat 2 reports miss 1 and pings again, and beat 3 counts
        // to 2 and gives up. The last miss gets no DecisionMiss, so the miss handler sees 1 but
        // not 2.
        if (state.missedPongs < maxMisses_) {
          decisions.push_back(DecisionMiss{connID, state.missedPongs});
          state.awaitingPong = Uuid::random();
          decisions.push_back(DecisionPing{connID, *state.awaitingPong});
        } else {
          giveUp = true;
        }
      }
      if (giveUp) {
        // Makes later rounds skip the session, so one silence is reported once, until refresh or
        // addSession replaces the state.
        state.halfOpenFired = true;
        state.missedPongs = 0;
        state.awaitingPong.reset();
        decisions.push_back(DecisionGiveUp{connID});
      }
    }
  }

  for (const auto& decision : decisions) {
    if (const auto* miss = std::get_if<DecisionMiss>(&decision)) {
      TolmNetLog::emitHeartbeat(TolmNetLog::HeartbeatKind::sessionMiss, miss->connID, observability::LogLevel::debug);
      // The handler is read anew for each decision, so one swapped while a send was pending is
      // used from the next decision on.
      if (auto handler = onMiss()) handler(miss->connID, miss->missed);
    } else if (const auto* ping = std::get_if<DecisionPing>(&decision)) {
      bool sent = true;
      try {
        co_await leg->send(controlHeader(ping->connID), TolmNetControlPayload::ping());
      } catch (const std::exception& e) {
        // A cancellation has to leave the round, dropping the remaining decisions; treated as a
        // failed send, it would let the round carry on.
        if (support::isCancellation(e)) throw;
        logCaughtError("HeartbeatDirector.ping", std::current_exception());
        sent = false;
      }
      if (sent) {
        TolmNetLog::emitHeartbeat(TolmNetLog::HeartbeatKind::sessionBeat, ping->connID,
                                  observability::LogLevel::debug);
        if (auto handler = onBeat()) handler(ping->connID);
      } else {
        // A ping that never left cannot be missed.
        std::lock_guard lock(stateMutex_);
        auto it = sessions_.find(ping->connID);
        // During the send the session may have been removed, refreshed or added again. The token
        // comparison clears the mark just when it still belongs to this ping.
        if (it != sessions_.end() && it->second.awaitingPong == ping->token) it->second.awaitingPong.reset();
      }
    } else {
      const auto& connID = std::get<DecisionGiveUp>(decision).connID;
      if (auto handler = onSessionHalfOpen()) handler(connID);
      if (auto handler = onHalfOpen()) handler();
    }
  }
}

Task<void> HeartbeatDirector::startBeats(std::shared_ptr<TolmNetLeg> leg) {
  // Named: g++ 12 destroys a temporary built inside an awaited call twice.
  std::function<Task<void>()> onDue = [this, leg]() -> Task<void> { co_await beatRound(leg); };
  co_await TolmNetBeatSource::runDueBeats(beatInterval_, pathWatch_, scheduler_, std::move(onDue),
                                          "HeartbeatDirector.startBeats");
}

Task<void> HeartbeatDirector::consumeInbound(std::shared_ptr<TolmNetLeg> leg) {
  try {
    for (;;) {
      const std::optional<TolmNetLegEvent> event = co_await leg->events().next();
      if (!event) break;
      const auto* frame = std::get_if<TolmNetLegEventFrame>(&*event);
      if (!frame) break;  // closed
      // Checked after the read, so a frame that came in along with a cancellation is not
      // accounted.
      const bool cancelled = support::isCancelled(co_await support::cancellationState);
      if (cancelled) break;
      if (role_ == HeartbeatRole::initiator) {
        refresh(frame->header.connID);
      } else {
        answerPing(frame->header, frame->payload, leg);
      }
    }
  } catch (...) {
    // Cancelled while reading: the consumer ends.
    logCaughtError("HeartbeatDirector.consumeInbound", std::current_exception());
  }
}

Task<void> HeartbeatDirector::run(std::shared_ptr<TolmNetLeg> leg, Uuid connID) {
  // Has to come before any reading, because refresh and answerPing both ignore ids that are not
  // tracked.
  addSession(connID);
  if (role_ == HeartbeatRole::responder) {
    co_await consumeInbound(leg);
    co_return;
  }
  support::TaskGroup<void> group(co_await boost::asio::this_coro::executor);
  group.spawn([this, leg] { return consumeInbound(leg); });
  group.spawn([this, leg] { return startBeats(leg); });
  try {
    co_await group.next();  // the first of the two ended
  } catch (...) {
    // This task was cancelled; both children are being cancelled.
    logCaughtError("HeartbeatDirector.run", std::current_exception());
  }
  group.cancelAll();
  // Wait for the other child even when cancelled, since both use this
  // director. A cancelled task's awaits throw before they wait, so a second
  // cancellation during the drain would make every `next()` throw at once and
  // the loop spin: the drain awaits with that throwing turned off.
  co_await boost::asio::this_coro::throw_if_cancelled(false);
  for (;;) {
    bool more = false;
    try {
      // A false result means that no child is left, and only that ends the loop; a child that
      // ended by throwing counts as one more to look past.
      more = co_await group.next();
    } catch (...) {
      more = true;  // a child ended by its cancellation; look for the next
      logCaughtError("HeartbeatDirector.run", std::current_exception());
    }
    if (!more) break;
  }
  co_await boost::asio::this_coro::throw_if_cancelled(true);
}

// The getters return copies, so beatRound calls a handler without holding its mutex, and a handler
// may replace itself while it runs.
void HeartbeatDirector::setOnBeat(BeatHandler handler) { beatBox_.set(std::move(handler)); }
HeartbeatDirector::BeatHandler HeartbeatDirector::onBeat() const { return beatBox_.get(); }
void HeartbeatDirector::setOnMiss(MissHandler handler) { missBox_.set(std::move(handler)); }
HeartbeatDirector::MissHandler HeartbeatDirector::onMiss() const { return missBox_.get(); }
void HeartbeatDirector::setOnSessionHalfOpen(SessionHalfOpenHandler handler) {
  sessionHalfOpenBox_.set(std::move(handler));
}
HeartbeatDirector::SessionHalfOpenHandler HeartbeatDirector::onSessionHalfOpen() const {
  return sessionHalfOpenBox_.get();
}
void HeartbeatDirector::setOnHalfOpen(HalfOpenHandler handler) { halfOpenBox_.set(std::move(handler)); }
HeartbeatDirector::HalfOpenHandler HeartbeatDirector::onHalfOpen() const { return halfOpenBox_.get(); }

}  // namespace varn::net
