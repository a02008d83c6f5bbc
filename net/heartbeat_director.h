#pragma once
// Finds half-open device sessions on a relay leg.
//
// A leg carries many device sessions, each named by its connection id. The
// initiator sends a control ping ({"type":"ping"}, type 2, sequence 0) on
// every tracked session at each beat, counts the beats that pass with a ping
// unanswered by any inbound traffic, and gives a session up after `maxMisses`
// of them: with 3, a silent session sees ping; miss 1 and ping; miss 2 and
// ping; give-up, at the fourth beat after its last inbound frame. A given-up
// session gets no pings until inbound traffic or `addSession` re-arms it. The
// responder answers pings on tracked sessions with pongs. Any inbound frame,
// whatever its type or payload, proves a session alive.
//
//   auto director = std::make_shared<HeartbeatDirector>(executor, HeartbeatRole::initiator,
//       HeartbeatDirector::defaultBeatInterval, HeartbeatDirector::defaultMaxMisses, pathWatch, scheduler);
//   director->setOnSessionHalfOpen([weak](const Uuid& id) { ... close the session ... });
//   director->addSession(connID);
//   ... director->noteInbound(header, payload, nullptr) for each inbound frame ...
//   co_await director->startBeats(leg);          // in a task of its own
//
// Beats come from `TolmNetBeatSource`: a restored network path runs a round at
// once; while the path is down, timer beats run nothing. A ping that fails
// to send is taken back, so a leg unable to send counts no misses; each ping
// sent and each miss writes a debug "relay.net.heartbeat" record (kinds
// "session-beat", "session-miss"); a give-up writes none (the caller logs it).
//
// Thread-safety: all members are callable from any thread. One mutex guards
// the sessions, held for short decisions only and released before any send,
// callback or log write; each callback sits behind a mutex of its own, held
// just to read or swap it. Callbacks run on the beat loop's task (outside every
// lock) and must be safe to call from any thread. Pongs are sent by tasks of
// their own on `executor`.
//
// Ownership: the director must outlive `startBeats` and `run` while they run;
// both never throw and end when their task is cancelled.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "net/tolm_net_beat_source.h"
#include "net/tolm_net_leg.h"
#include "net/tolm_net_scheduler.h"
#include "support/uuid.h"

namespace varn::net {

// `initiator` sends pings and counts misses; `responder` answers pings.
VARN_ENUM(HeartbeatRole, initiator, responder)

class HeartbeatDirector {
 public:
  static constexpr double defaultBeatInterval = 30.0;
  static constexpr int defaultMaxMisses = 3;

  using BeatHandler = std::function<void(const support::Uuid&)>;
  using MissHandler = std::function<void(const support::Uuid&, int missed)>;
  using SessionHalfOpenHandler = std::function<void(const support::Uuid&)>;
  using HalfOpenHandler = std::function<void()>;

  // `beatInterval` in seconds, greater than zero. `executor` runs the pong
  // tasks and must run one handler at a time.
  HeartbeatDirector(support::Executor executor, HeartbeatRole role, double beatInterval, int maxMisses,
                    std::shared_ptr<TolmNetPathWatching> pathWatch, std::shared_ptr<TolmNetScheduler> scheduler);

  HeartbeatDirector(const HeartbeatDirector&) = delete;
  HeartbeatDirector& operator=(const HeartbeatDirector&) = delete;

  // Tracks `connID` afresh (no misses, no ping outstanding, re-armed).
  void addSession(const support::Uuid& connID);
  void removeSession(const support::Uuid& connID);

  // Accounts one inbound frame. Initiator: a tracked session becomes fresh.
  // Responder: a ping on a tracked session is answered with a pong on
  // `pongLeg`, when given (a failed pong is ignored).
  void noteInbound(const TolmNetFrameHeader& header, support::ByteView payload,
                   const std::shared_ptr<TolmNetLeg>& pongLeg);

  // The beat loop over `leg`; returns when its task is cancelled.
  support::Task<void> startBeats(std::shared_ptr<TolmNetLeg> leg);

  // Tracks `connID` and serves `leg` alone: reads its events (ending at the
  // stream's end or a `closed` event) and, as initiator, beats at the same
  // time; returns when the first of the two ends. The session stays tracked.
  support::Task<void> run(std::shared_ptr<TolmNetLeg> leg, support::Uuid connID);

  // Called after a ping went out on a session.
  void setOnBeat(BeatHandler handler);
  BeatHandler onBeat() const;
  // Called with the session and its miss count.
  void setOnMiss(MissHandler handler);
  MissHandler onMiss() const;
  // Called when a session is given up.
  void setOnSessionHalfOpen(SessionHalfOpenHandler handler);
  SessionHalfOpenHandler onSessionHalfOpen() const;
  // Called after onSessionHalfOpen at every give-up.
  void setOnHalfOpen(HalfOpenHandler handler);
  HalfOpenHandler onHalfOpen() const;

  HeartbeatRole role() const { return role_; }
  double beatInterval() const { return beatInterval_; }
  int maxMisses() const { return maxMisses_; }

  // True when `payload` is a JSON object whose "type" is the text "ping".
  static bool isPing(support::ByteView payload);

 private:
  struct SessionState {
    int missedPongs = 0;
    std::optional<support::Uuid> awaitingPong;
    bool halfOpenFired = false;
  };

  template <class F>
  struct Callback {
    mutable std::mutex mutex;
    F function;  // guarded by mutex
    void set(F f) {
      F old;
      {
        std::lock_guard lock(mutex);
        old = std::exchange(function, std::move(f));
      }
    }
    F get() const {
      std::lock_guard lock(mutex);
      return function;
    }
  };

  support::Task<void> beatRound(const std::shared_ptr<TolmNetLeg>& leg);
  support::Task<void> consumeInbound(std::shared_ptr<TolmNetLeg> leg);
  void refresh(const support::Uuid& connID);
  void answerPing(const TolmNetFrameHeader& header, support::ByteView payload,
                  const std::shared_ptr<TolmNetLeg>& pongLeg);

  const support::Executor executor_;
  const HeartbeatRole role_;
  const double beatInterval_;
  const int maxMisses_;
  const std::shared_ptr<TolmNetPathWatching> pathWatch_;
  const std::shared_ptr<TolmNetScheduler> scheduler_;

  mutable std::mutex stateMutex_;
  std::map<support::Uuid, SessionState> sessions_;  // guarded by stateMutex_

  Callback<HalfOpenHandler> halfOpenBox_;
  Callback<BeatHandler> beatBox_;
  Callback<MissHandler> missBox_;
  Callback<SessionHalfOpenHandler> sessionHalfOpenBox_;
};

}  // namespace varn::net
