#include "net/tolm_net_beat_source.h"

#include "net/caught_error_log.h"
#include "net/tolm_net_log.h"
#include "support/task_group.h"

namespace varn::net {

using support::Task;

namespace {

Task<void> timerBeats(support::StreamContinuation<TolmNetBeat> out, support::Duration interval,
                      std::shared_ptr<TolmNetScheduler> scheduler) {
  for (;;) {
    const bool cancelledBefore = support::isCancelled(co_await support::cancellationState);
    if (cancelledBefore) co_return;
    try {
      co_await scheduler->sleep(interval);
    } catch (...) {
      // The loop goes on, or stops below when cancelled.
      logCaughtError("TolmNetBeatSource.timer", std::current_exception());
    }
    const bool cancelledAfter = support::isCancelled(co_await support::cancellationState);
    if (cancelledAfter) co_return;
    out.yield(TolmNetBeatTimer{});
  }
}

Task<void> pathBeats(support::StreamContinuation<TolmNetBeat> out, std::shared_ptr<TolmNetPathWatching> pathWatch) {
  if (!pathWatch) co_return;
  try {
    auto events = pathWatch->events();
    while (auto event = co_await events.next()) out.yield(TolmNetBeatPath{*event});
  } catch (...) {
    // The watcher's stream ended; the timer goes on alone.
    logCaughtError("TolmNetBeatSource.path", std::current_exception());
  }
}

}  // namespace

support::AsyncStream<TolmNetBeat> TolmNetBeatSource::beats(const support::Executor& executor, double interval,
                                                           std::shared_ptr<TolmNetPathWatching> pathWatch,
                                                           std::shared_ptr<TolmNetScheduler> scheduler) {
  auto [stream, producerEnd] = support::makeAsyncStream<TolmNetBeat>(support::StreamBuffering::unbounded());
  // clang 14 cannot capture a structured binding.
  auto continuation = std::move(producerEnd);
  const support::Duration period = durationFromSeconds(interval);
  auto producer = support::spawn(executor, [continuation, period, pathWatch, scheduler]() -> Task<void> {
    support::TaskGroup<void> group(co_await boost::asio::this_coro::executor);
    group.spawn([continuation, period, scheduler] { return timerBeats(continuation, period, scheduler); });
    group.spawn([continuation, pathWatch] { return pathBeats(continuation, pathWatch); });
    try {
      for (;;) {
        const bool more = co_await group.next();
        if (!more) break;
      }
    } catch (...) {
      // Cancelled: the group cancels both producers.
      logCaughtError("TolmNetBeatSource.beats", std::current_exception());
    }
    continuation.finish();
  });
  continuation.setOnTermination([producer](support::StreamTermination) { producer.cancel(); });
  return std::move(stream);
}

Task<void> TolmNetBeatSource::runDueBeats(double interval, std::shared_ptr<TolmNetPathWatching> pathWatch,
                                         std::shared_ptr<TolmNetScheduler> scheduler,
                                         std::function<Task<void>()> onDue, std::string_view where) {
  const support::Executor executor = co_await boost::asio::this_coro::executor;
  auto beats = TolmNetBeatSource::beats(executor, interval, std::move(pathWatch), std::move(scheduler));
  bool pathDown = false;
  try {
    for (;;) {
      const std::optional<TolmNetBeat> beat = co_await beats.next();
      if (!beat) break;
      const bool cancelled = support::isCancelled(co_await support::cancellationState);
      if (cancelled) break;
      const auto* path = std::get_if<TolmNetBeatPath>(&*beat);
      const bool due = path ? path->event == TolmNetPathEvent::restored : !pathDown;
      if (!due) {
        pathDown = true;
        continue;
      }
      co_await onDue();
      pathDown = false;
    }
  } catch (...) {
    // Cancelled while waiting for a beat: the loop ends.
    logCaughtError(where, std::current_exception());
  }
}

}  // namespace varn::net
