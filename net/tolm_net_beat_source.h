#pragma once
// A single beat stream fed by a fixed-period timer and by the network path
// watcher: a network change can cause traffic straight away rather than at
// the next period. The heartbeat director and the keepalive beater keep time
// by it.
//
//   auto beats = TolmNetBeatSource::beats(executor, 30.0, pathWatch, scheduler);
//   while (auto beat = co_await beats.next()) { ... }
//
// The stream (unbounded, so no beat is lost) starts producing when it is made:
// a producing task on `executor` runs the timer (a `TolmNetBeatTimer` every
// `interval` seconds on the scheduler, the first one interval after creation)
// and the path producer (a `TolmNetBeatPath` per path event, in arrival order,
// until the watcher's stream ends) together, and finishes the stream when both
// have finished. The timer runs until it is cancelled, so the stream never
// ends by itself; when the consumer terminates it (drops it, or is cancelled
// while waiting) the producing task is cancelled. Errors of the scheduler's
// sleep are ignored.
//
// Preconditions: `interval` > 0; `executor` runs one handler at a time; the
// scheduler (and a watcher) are shared with the producing task.

#include <functional>
#include <memory>
#include <string_view>
#include <variant>

#include "net/tolm_net_leg.h"
#include "net/tolm_net_scheduler.h"
#include "support/async_stream.h"
#include "support/task.h"

namespace varn::net {

// The path watcher reported a change.
struct TolmNetBeatPath {
  TolmNetPathEvent event;
  friend bool operator==(const TolmNetBeatPath&, const TolmNetBeatPath&) = default;
};
// One interval elapsed.
struct TolmNetBeatTimer {
  friend bool operator==(const TolmNetBeatTimer&, const TolmNetBeatTimer&) = default;
};
using TolmNetBeat = std::variant<TolmNetBeatPath, TolmNetBeatTimer>;

// A source of network path changes. Each call of `events()` gives a new,
// independent stream, which may end.
class TolmNetPathWatching {
 public:
  virtual ~TolmNetPathWatching() = default;
  virtual support::AsyncStream<TolmNetPathEvent> events() = 0;
};

struct TolmNetBeatSource {
  static support::AsyncStream<TolmNetBeat> beats(const support::Executor& executor, double interval,
                                                 std::shared_ptr<TolmNetPathWatching> pathWatch,
                                                 std::shared_ptr<TolmNetScheduler> scheduler);

  // The beat loop of the heartbeat director and the keepalive beater: runs
  // `onDue` at every beat that is due and nothing at the others. A restored
  // path is due; a lost path marks the path down; a timer beat is due unless
  // the path is down. After `onDue` the path is no longer down. Returns when
  // the running task is cancelled; never throws (an error of `onDue` ends the loop
  // and is logged with `where`, net/caught_error_log.h).
  static support::Task<void> runDueBeats(double interval, std::shared_ptr<TolmNetPathWatching> pathWatch,
                                         std::shared_ptr<TolmNetScheduler> scheduler,
                                         std::function<support::Task<void>()> onDue, std::string_view where);
};

}  // namespace varn::net
