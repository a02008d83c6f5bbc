/*
 * Obtains a sample of an ecosystem's creation binding by looking, parking until something may have
 * changed, and looking again. The engine overload supplies that loop with callbacks that lock the
 * weak engine pointer afresh at each call, so a long wait does not keep the engine alive. With a
 * deadline, each park becomes a race between the wake and a timer, and both tasks are drained
 * before the loop goes on.
 */
#include "connector/lane/core/lane_parking.h"

#include <boost/asio/this_coro.hpp>

#include "connector/engine/creation_bindings.h"
#include "connector/engine/creation_wake.h"
#include "support/task_group.h"

namespace varn::connector {

support::Task<bool> parkUntilLane(std::shared_ptr<CreationWake> wake, std::string eco,
                                  std::function<bool()> laneReady, support::Clock& clock, support::Instant until) {
  support::TaskGroup<bool> group(co_await boost::asio::this_coro::executor);
  group.spawn([wake, eco, laneReady]() -> support::Task<bool> {
    co_await wake->park(eco, laneReady);
    co_return true;
  });
  group.spawn([&clock, until]() -> support::Task<bool> {
    try {
      co_await clock.sleepUntil(until);
    } catch (const std::exception& error) {
      // Being cancelled is how the timer normally loses the race, so it is not an error here. The
      // clock then gives the answer: with `until` at 1000, a sleep cut short at 900 yields false,
      // one ending at 1000 yields true.
      if (!support::isCancellation(error)) throw;
    }
    co_return clock.monotonicNow() >= until;
  });
  std::optional<bool> first;
  std::exception_ptr failure;
  try {
    first = co_await group.next();
  } catch (...) {
    // Kept rather than thrown at once, because the other child must still be cancelled and
    // drained.
    failure = std::current_exception();
  }
  group.cancelAll();
  // Both children end before this returns (they borrow the clock). In a
  // cancelled task every await throws before it waits, and this loop would
  // take that throw again and again for good: the drain waits without it,
  // and the task's cancellation still holds for the awaits after it.
  const bool throws = co_await boost::asio::this_coro::throw_if_cancelled();
  co_await boost::asio::this_coro::throw_if_cancelled(false);
  for (;;) {
    try {
      const std::optional<bool> rest = co_await group.next();
      if (!rest) break;
    } catch (...) {
      // The earliest failure is the one rethrown; later ones are dropped.
      if (!failure) failure = std::current_exception();
    }
  }
  co_await boost::asio::this_coro::throw_if_cancelled(throws);
  if (failure) std::rethrow_exception(failure);
  co_return first.value_or(false);
}

support::Task<std::optional<CreationSample>> sampleWhenReady(std::shared_ptr<CreationWake> wake, std::string eco,
                                                             std::function<LaneLook()> look,
                                                             std::function<bool()> laneReady, support::Clock& clock,
                                                             std::optional<support::Instant> until) {
  for (;;) {
    const bool cancelled = support::isCancelled(co_await support::cancellationState);
    if (cancelled) co_return std::nullopt;
    if (until && clock.monotonicNow() >= *until) co_return std::nullopt;
    LaneLook seen = look();
    if (seen.ended) co_return std::nullopt;
    if (seen.sample) co_return std::move(seen.sample);
    try {
      if (until) {
        // The result is ignored on purpose: the next round tests the deadline and looks again, so
        // a wake without a ready lane costs only one more round.
        co_await parkUntilLane(wake, eco, laneReady, clock, *until);
      } else {
        co_await wake->park(eco, laneReady);
      }
    } catch (const std::exception& error) {
      if (support::isCancellation(error)) co_return std::nullopt;
      throw;
    }
  }
}

support::Task<std::optional<CreationSample>> sampleWhenReady(std::weak_ptr<LaneEngine> engine, Ecosystem eco,
                                                             bool options, std::optional<support::Instant> until) {
  std::shared_ptr<support::Clock> clock;
  std::shared_ptr<CreationWake> wake;
  // The strong pointer ends with this block, while the clock and wake stay shared for the whole
  // wait.
  if (std::shared_ptr<LaneEngine> core = engine.lock()) {
    clock = core->sharedClock();
    wake = core->creation().wake();
  }
  if (!clock || !wake) co_return std::nullopt;
  std::function<LaneLook()> look = [engine, eco, options]() -> LaneLook {
    std::shared_ptr<LaneEngine> core = engine.lock();
    if (!core) return LaneLook{std::nullopt, true};
    return LaneLook{core->creation().sampleIfLaneReady(eco, options), false};
  };
  std::function<bool()> ready = [engine, eco, options] {
    std::shared_ptr<LaneEngine> core = engine.lock();
    if (!core) return true;  // nothing to wait for: the look ends
    return core->creation().laneReady(eco, options);
  };
  std::string name(support::rawValue(eco));
  // The loop takes the clock by reference; awaiting it here keeps `clock` in this frame until it
  // ends.
  co_return co_await sampleWhenReady(wake, name, look, ready, *clock, until);
}

LaneSampling laneSampling(std::weak_ptr<LaneEngine> engine) {
  return [engine = std::move(engine)](Ecosystem eco, bool options, std::optional<support::Instant> until) {
    // Copies the weak pointer per call, so one sampling function can serve many reads.
    return sampleWhenReady(engine, eco, options, until);
  };
}

support::Duration timeLeft(const support::Clock& clock, support::Instant cutoff) {
  const support::Instant now = clock.monotonicNow();
  // Compared before subtracting, so the result is not negative: cutoff 500 at 480 leaves 20, at
  // 530 zero.
  return cutoff > now ? cutoff - now : support::Duration::zero();
}

}  // namespace varn::connector
