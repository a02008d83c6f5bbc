/*
 * One coroutine polls for claims and hands budgeted ones to a task group through a queue ordered
 * by key. The lease scheduled last is passed to the next poll and also filters a repeated
 * delivery. Every exit from the loop leads to the same wait for the group.
 */
#include "relay/relay_read_pipeline.h"

#include <boost/asio/this_coro.hpp>

#include "relay/relay_mailbox_work.h"
#include "relay/relay_task_group.h"

namespace varn::relay {

using support::Task;

Task<void> RelayReadPipeline::run(std::shared_ptr<support::Clock> clock, PollFunction poll, SerialKey serialKey,
                                  Handle handle) {
  RelayDiscardingTaskGroup group(co_await boost::asio::this_coro::executor);
  const auto work = RelayMailboxWork<std::string>::make();
  std::optional<support::Uuid> lastScheduled;
  try {
    for (;;) {
      const bool cancelled = support::isCancelled(co_await support::cancellationState);
      if (cancelled) {
        group.cancelAll();
        break;
      }
      Poll polled = co_await poll(lastScheduled);
      if (std::holds_alternative<Stop>(polled)) {
        group.cancelAll();
        break;
      }
      if (std::holds_alternative<Idle>(polled)) continue;
      RelayReadChannel::Claim claim = std::move(std::get<Delivery>(polled).claim);
      if (!claim.remaining) {
        const std::optional<support::Instant> noDeadline;
        co_await handle(std::move(claim), noDeadline);
        continue;
      }
      // Only the latest lease is remembered: A, A schedules once, but A, B, A schedules A twice.
      if (claim.lease == lastScheduled) continue;
      const support::Instant deadline = support::addSaturating(clock->monotonicNow(), *claim.remaining);
      const std::optional<std::string> key = serialKey(claim);
      // Copied now because the claim is moved into the job below.
      const support::Uuid lease = claim.lease;
      auto job = [clock, handle, claim = std::move(claim), deadline]() -> Task<void> {
        // Waiting behind an equal key uses up the budget: a claim with 10 s that waits 4 s is
        // served with a 6 s time-out.
        const support::Instant now = clock->monotonicNow();
        if (now >= deadline) co_return;  // its budget ran out while it waited
        auto served = [handle, claim, deadline]() -> Task<void> {
          const std::optional<support::Instant> until = deadline;
          co_await handle(claim, until);
        };
        co_await support::withTimeout(*clock, deadline - now, std::move(served));
      };
      if (!work->enqueue(key, group, std::move(job))) break;
      lastScheduled = lease;
    }
  } catch (...) {
    // Cancelled while polling or handling in the loop: the handlers go too.
    group.cancelAll();
  }
  // With throwing left on, a cancelled task would leave the wait at once, while handlers still
  // run.
  co_await boost::asio::this_coro::throw_if_cancelled(false);
  co_await group.waitForAll();
  co_await boost::asio::this_coro::throw_if_cancelled(true);
}

}  // namespace varn::relay
