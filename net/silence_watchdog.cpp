/*
 * Runs a patrol coroutine for each arming, which wakes at intervals, compares the clock with a
 * shared deadline and takes the handler once that has passed. Arming, touching, cancelling and
 * patrolling meet in the state under the mutex, while task cancellation, logging and the handler
 * call happen outside it. Traffic merely moves the deadline, so no timer restarts per frame.
 */
#include "net/silence_watchdog.h"

#include "net/caught_error_log.h"
#include "net/tolm_net_log.h"

namespace varn::net {

std::shared_ptr<SilenceWatchdog> SilenceWatchdog::create(support::Executor executor, double timeout,
                                                         std::shared_ptr<TolmNetScheduler> scheduler) {
  // Shared ownership must exist before `arm` calls `weak_from_this`; with an empty weak pointer
  // the patrol would end at its first check.
  return std::make_shared<SilenceWatchdog>(Token{}, std::move(executor), timeout, std::move(scheduler));
}

SilenceWatchdog::SilenceWatchdog(Token, support::Executor executor, double timeout,
                                 std::shared_ptr<TolmNetScheduler> scheduler)
    : executor_(std::move(executor)), timeout_(timeout), scheduler_(std::move(scheduler)) {}

void SilenceWatchdog::arm(const support::Uuid& connID, ExpiryHandler onExpired) {
  std::optional<support::TaskHandle<void>> previous;
  ExpiryHandler dropped;
  {
    std::lock_guard lock(mutex_);
    state_.deadline = support::addSaturating(scheduler_->now(), durationFromSeconds(timeout_));
    state_.armedConnID = connID;
    dropped = std::exchange(state_.onExpired, std::move(onExpired));
    state_.fired = false;
    previous = std::exchange(state_.patrolTask, std::nullopt);
  }
  if (previous) previous->cancel();

  auto task = support::spawn(executor_, patrol(weak_from_this(), timeout_, scheduler_));
  bool cancelledMeanwhile = false;
  {
    std::lock_guard lock(mutex_);
    // A `cancel` between the two locked sections found no task to stop but cleared the deadline,
    // so the new patrol is cancelled here.
    if (!state_.deadline) {
      cancelledMeanwhile = true;
    } else {
      state_.patrolTask = task;
    }
  }
  if (cancelledMeanwhile) task.cancel();
  // `dropped` (the replaced handler) is destroyed here, outside the lock.
}

void SilenceWatchdog::touch(const support::Uuid& connID) {
  std::lock_guard lock(mutex_);
  if (state_.armedConnID == connID && state_.deadline) {
    state_.deadline = support::addSaturating(scheduler_->now(), durationFromSeconds(timeout_));
  }
}

void SilenceWatchdog::cancel() {
  std::optional<support::TaskHandle<void>> task;
  ExpiryHandler dropped;
  {
    std::lock_guard lock(mutex_);
    state_.deadline.reset();
    state_.armedConnID.reset();
    // Moved out so that the handler's captures are destroyed after the unlock; the mutex is not
    // recursive.
    dropped = std::exchange(state_.onExpired, nullptr);
    task = std::exchange(state_.patrolTask, std::nullopt);
  }
  if (task) task->cancel();
}

support::Task<void> SilenceWatchdog::patrol(std::weak_ptr<SilenceWatchdog> weak, double timeout,
                                            std::shared_ptr<TolmNetScheduler> scheduler) {
  // With a timeout of 45 the checks come about every 15 seconds: after a touch at second 1 the
  // deadline is 46, so the check at 45 passes and the one at 60 fires.
  const support::Duration checkEvery = durationFromSeconds(timeout / 3);
  for (;;) {
    const bool cancelledBefore = support::isCancelled(co_await support::cancellationState);
    if (cancelledBefore) co_return;
    try {
      co_await scheduler->sleep(checkEvery);
    } catch (...) {
      // A failed or cancelled sleep still leads to a check.
      logCaughtError("SilenceWatchdog.patrol", std::current_exception());
    }

    ExpiryHandler handler;
    std::optional<support::Uuid> firedFor;
    {
      // Declared before the guard, so the mutex is unlocked before what may be the last reference
      // goes.
      const auto self = weak.lock();
      if (!self) co_return;
      std::lock_guard lock(self->mutex_);
      auto& state = self->state_;
      if (state.fired || !state.deadline || !state.onExpired) co_return;  // exit
      if (scheduler->now() >= *state.deadline) {
        // Claims the expiry under the lock and copies the handler; a `cancel` after this point no
        // longer stops the call.
        state.fired = true;
        handler = state.onExpired;
        firedFor = state.armedConnID;
      }
    }
    if (handler) {
      std::optional<std::string> corr;
      if (firedFor) corr = TolmNetLog::connKey(*firedFor);
      TolmNetLog::emitTimeout(TolmNetLog::TimeoutKind::silence, observability::LogLevel::warning, std::move(corr), {});
      handler();
      co_return;
    }
    const bool cancelledAfter = support::isCancelled(co_await support::cancellationState);
    if (cancelledAfter) co_return;
  }
}

}  // namespace varn::net
