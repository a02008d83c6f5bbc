#include "connector/lane/core/lane_parking.h"

#include <boost/asio/this_coro.hpp>

#include "connector/engine/creation_bindings.h"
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
      if (!support::isCancellation(error)) throw;
    }
    co_return clock.monotonicNow() >= until;
  });
  std::optional<bool> first;
  std::exception_ptr failure;
  try {
    first = co_await group.next();
  } catch (...) {
    failure = std::current_exception();
  }
  group.cancelAll();
  // Both children end before this returns (they borrow the clock).
  for (;;) {
    try {
      const std::optional<bool> rest = co_await group.next();
      if (!rest) break;
    } catch (...) {
      if (!failure) failure = std::current_exception();
    }
  }
  if (failure) std::rethrow_exception(failure);
  co_return first.value_or(false);
}

support::Task<std::optional<CreationSample>> sampleWhenReady(std::shared_ptr<CreationWake> wake, std::string eco,
                                                             std::function<std::optional<CreationSample>()> sample,
                                                             std::function<bool()> laneReady, support::Clock& clock,
                                                             std::optional<support::Instant> until) {
  for (;;) {
    const bool cancelled = support::isCancelled(co_await support::cancellationState);
    if (cancelled) co_return std::nullopt;
    if (std::optional<CreationSample> taken = sample()) co_return taken;
    if (until && clock.monotonicNow() >= *until) co_return std::nullopt;
    try {
      if (until) {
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

support::Task<std::optional<CreationSample>> sampleWhenReady(const std::shared_ptr<EngineCore>& engine, Ecosystem eco,
                                                             bool options, std::optional<support::Instant> until) {
  if (!engine) co_return std::nullopt;
  std::shared_ptr<support::Clock> clock = engine->sharedClock();
  std::shared_ptr<CreationWake> wake = engine->creationWake().shared_from_this();
  std::weak_ptr<EngineCore> weak = engine;
  std::function<std::optional<CreationSample>()> sample = [weak, eco, options]() -> std::optional<CreationSample> {
    std::shared_ptr<EngineCore> core = weak.lock();
    if (!core) return std::nullopt;
    return core->creation().sampleIfLaneReady(eco, options);
  };
  std::function<bool()> ready = [weak, eco, options] {
    std::shared_ptr<EngineCore> core = weak.lock();
    if (!core) return true;  // nothing to wait for: the sample answers none
    return core->creation().laneReady(eco, options);
  };
  std::string name(support::rawValue(eco));
  co_return co_await sampleWhenReady(wake, name, sample, ready, *clock, until);
}

support::Duration timeLeft(const support::Clock& clock, support::Instant cutoff) {
  const support::Instant now = clock.monotonicNow();
  return cutoff > now ? cutoff - now : support::Duration::zero();
}

}  // namespace varn::connector
