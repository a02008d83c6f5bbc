/*
 * Implements a real clock, a manually driven clock, and the race between a task and a deadline. In
 * both clocks the waiting is done in reachedUntil, which answers false on cancellation; sleepUntil
 * wraps it and throws instead. The real clock waits on a kernel timer, while the manual one parks
 * each sleeper's handler in a map ordered by deadline, from which an advance, a cancellation or
 * the clock's destructor takes it.
 */
#include "support/clock.h"

#include <sys/timerfd.h>
#include <time.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/basic_waitable_timer.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

#include <atomic>
#include <cerrno>
#include <map>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "support/detail/pending_handler.h"

namespace varn::support {

namespace {

Duration durationOf(const timespec& ts) {
  return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
}

timespec timespecOf(Duration d) {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(d);
  timespec ts{};
  ts.tv_sec = static_cast<time_t>(seconds.count());
  ts.tv_nsec = static_cast<long>((d - seconds).count());
  return ts;
}

using SleepHandler = detail::PendingHandler<void(boost::system::error_code)>;

// as_tuple delivers the error code as a value, so a cancelled wait comes back as a result to
// inspect rather than an exception to unwind.
const auto untilDone = boost::asio::as_tuple(boost::asio::use_awaitable);

// What a finished wait means: reached, cancelled, or a failure of the wait itself.
bool reachedUnlessAborted(const std::tuple<boost::system::error_code>& waited) {
  const boost::system::error_code& ec = std::get<0>(waited);
  if (!ec) return true;
  if (ec == boost::asio::error::operation_aborted) return false;
  throw boost::system::system_error(ec);
}

}  // namespace

// Default for a clock that implements only sleepUntil: it turns the cancellation error into false
// and passes other errors on. A clock whose sleepUntil is itself built on reachedUntil must
// override this one, or the two would call each other without end.
Task<bool> Clock::reachedUntil(Instant deadline) {
  std::exception_ptr error;
  try {
    co_await sleepUntil(deadline);
  } catch (...) {
    error = std::current_exception();
  }
  if (!error) co_return true;
  if (isCancellation(error)) co_return false;
  std::rethrow_exception(error);
}

ContinuousClock::time_point ContinuousClock::now() noexcept {
  timespec ts{};
  ::clock_gettime(CLOCK_BOOTTIME, &ts);
  return time_point(durationOf(ts));
}

Instant addSaturating(Instant from, Duration by) noexcept {
  const auto since = from.time_since_epoch();
  // The limit is moved to the other side so that the test cannot itself overflow: were the maximum
  // 100, 90 plus 20 would compare 90 > 80 and give the maximum.
  if (by > Duration::zero() && since > Duration::max() - by) return Instant::max();
  if (by < Duration::zero() && since < Duration::min() - by) return Instant::min();
  return from + by;
}

// --- SystemClock -----------------------------------------------------------------

Date SystemClock::now() const {
  timespec ts{};
  ::clock_gettime(CLOCK_REALTIME, &ts);
  return Date::fromUnixSeconds(static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9);
}

Instant SystemClock::monotonicNow() const { return ContinuousClock::now(); }

Task<void> SystemClock::sleepUntil(Instant deadline) {
  const bool reached = co_await reachedUntil(deadline);
  if (!reached) throwCancellation();
}

Task<bool> SystemClock::reachedUntil(Instant deadline) {
  // Checked before the deadline, so a task already cancelled gets false even when the deadline has
  // passed.
  const bool cancelled = isCancelled(co_await cancellationState);
  if (cancelled) co_return false;
  if (deadline <= ContinuousClock::now()) co_return true;
  const Executor executor = co_await boost::asio::this_coro::executor;

  const int fd = ::timerfd_create(CLOCK_BOOTTIME, TFD_NONBLOCK | TFD_CLOEXEC);
  if (fd < 0) {
    // Out of descriptors: an Asio timer still wakes the sleeper, only late by
    // any time the machine spends suspended.
    boost::asio::basic_waitable_timer<ContinuousClock> timer(executor, deadline);
    const std::tuple<boost::system::error_code> waited = co_await timer.async_wait(untilDone);
    co_return reachedUnlessAborted(waited);
  }
  boost::asio::posix::stream_descriptor timer(executor, fd);  // owns fd from here
  itimerspec expiry{};
  // The early return above leaves only deadlines in the future, so this is not zero, a value that
  // would disarm the timer instead of firing it.
  expiry.it_value = timespecOf(deadline.time_since_epoch());
  if (::timerfd_settime(fd, TFD_TIMER_ABSTIME, &expiry, nullptr) != 0) {
    throw boost::system::system_error(errno, boost::system::system_category(), "timerfd_settime");
  }
  // Readable once CLOCK_BOOTTIME reaches the deadline; cancellation of the
  // task cancels this wait. The reactor may report a timerfd readable early
  // (an event of a closed descriptor whose number was reused for this one),
  // so the deadline is checked again after every wake.
  do {
    const bool stop = isCancelled(co_await cancellationState);
    if (stop) co_return false;
    const std::tuple<boost::system::error_code> waited =
        co_await timer.async_wait(boost::asio::posix::descriptor_base::wait_read, untilDone);
    if (!reachedUnlessAborted(waited)) co_return false;
  } while (ContinuousClock::now() < deadline);
  co_return true;
}

std::shared_ptr<Clock> systemClock() {
  static const std::shared_ptr<Clock> clock = std::make_shared<SystemClock>();
  return clock;
}

// --- ManualClock -----------------------------------------------------------------

struct ManualClock::State {
  using Key = std::pair<Instant, std::uint64_t>;  // deadline, then arrival

  // The times are read without the lock: the code under test reads them on
  // every step, as it reads the system clock, which takes no lock. They change
  // under the lock, so a sleeper's check against them sees each advance whole.
  std::atomic<double> wallSeconds{0};
  std::atomic<Instant::rep> monotonicTicks{0};
  Date wall() const { return Date{wallSeconds.load(std::memory_order_acquire)}; }
  Instant monotonic() const { return Instant{Instant::duration{monotonicTicks.load(std::memory_order_acquire)}}; }

  mutable std::mutex mutex;  // guards the sleepers, and every change of the times
  // Makes each key unique, so sleepers with equal deadlines keep separate entries and a
  // cancellation removes just its own.
  std::uint64_t nextSleeper = 0;
  std::map<Key, SleepHandler> sleepers;

  // An advance, the destructor and a cancellation may compete for one sleeper. Whichever finds it
  // in the map under the lock takes it out and completes it; a cancellation that comes later finds
  // no entry and returns.
  void cancelSleeper(const Key& key) {
    SleepHandler sleeper;
    {
      std::lock_guard lock(mutex);
      auto it = sleepers.find(key);
      if (it == sleepers.end()) return;
      sleeper = std::move(it->second);
      sleepers.erase(it);
    }
    // Completed outside the lock: code run from here that calls back into the clock, such as
    // pendingSleepers, would otherwise block on a mutex its own thread holds.
    sleeper.complete(boost::asio::error::operation_aborted);
  }
};

ManualClock::ManualClock(Date start, Instant monotonicStart) : state_(std::make_shared<State>()) {
  state_->wallSeconds.store(start.secondsSince2001, std::memory_order_release);
  state_->monotonicTicks.store(monotonicStart.time_since_epoch().count(), std::memory_order_release);
}

ManualClock::~ManualClock() {
  std::map<State::Key, SleepHandler> sleepers;
  {
    std::lock_guard lock(state_->mutex);
    sleepers.swap(state_->sleepers);
  }
  for (auto& [key, sleeper] : sleepers) sleeper.complete(boost::asio::error::operation_aborted);
}

Date ManualClock::now() const { return state_->wall(); }

Instant ManualClock::monotonicNow() const { return state_->monotonic(); }

void ManualClock::setNow(Date date) {
  std::lock_guard lock(state_->mutex);
  state_->wallSeconds.store(date.secondsSince2001, std::memory_order_release);
}

std::size_t ManualClock::pendingSleepers() const {
  std::lock_guard lock(state_->mutex);
  return state_->sleepers.size();
}

void ManualClock::advance(Duration by) {
  if (by < Duration::zero()) throw std::invalid_argument("ManualClock::advance: negative duration");
  std::vector<SleepHandler> due;
  {
    std::lock_guard lock(state_->mutex);
    const Instant monotonic = addSaturating(state_->monotonic(), by);
    state_->monotonicTicks.store(monotonic.time_since_epoch().count(), std::memory_order_release);
    // Loaded and stored under one lock, so a concurrent setNow is not overwritten by a stale sum.
    state_->wallSeconds.store(state_->wall().addingSeconds(std::chrono::duration<double>(by).count()).secondsSince2001,
                              std::memory_order_release);
    auto& sleepers = state_->sleepers;
    // The map is ordered by deadline, so the scan stops at the first one not yet due. With
    // sleepers at 3 s, 5 s and 8 s, moving from 0 to 5 s takes the first two.
    while (!sleepers.empty() && sleepers.begin()->first.first <= monotonic) {
      due.push_back(std::move(sleepers.begin()->second));
      sleepers.erase(sleepers.begin());
    }
  }
  for (auto& sleeper : due) sleeper.complete({});
}

Task<void> ManualClock::sleepUntil(Instant deadline) {
  const bool reached = co_await reachedUntil(deadline);
  if (!reached) throwCancellation();
}

Task<bool> ManualClock::reachedUntil(Instant deadline) {
  const bool cancelled = isCancelled(co_await cancellationState);
  if (cancelled) co_return false;
  auto state = state_;
  if (deadline <= monotonicNow()) co_return true;
  const Executor executor = co_await boost::asio::this_coro::executor;
  const std::tuple<boost::system::error_code> waited =
      co_await boost::asio::async_initiate<decltype(untilDone)&, void(boost::system::error_code)>(
          [&](auto handler) {
            std::unique_lock lock(state->mutex);
            // Checked again under the lock because advance may have run since the check above.
            // Without this, a sleeper due at 5 s could be parked just after the clock reached 5 s
            // and wait for an advance that may not come.
            if (deadline <= state->monotonic()) {
              lock.unlock();
              SleepHandler(std::move(handler), executor).complete({});
              return;
            }
            const State::Key key{deadline, state->nextSleeper++};
            SleepHandler sleeper(std::move(handler), executor);
            // The lock stays held from here past the insert, so a cancellation on another thread
            // waits in cancelSleeper until the entry can be found. The weak pointer keeps the
            // callback from prolonging the state's life.
            sleeper.onCancel([weak = std::weak_ptr<State>(state), key] {
              if (auto s = weak.lock()) s->cancelSleeper(key);
            });
            state->sleepers.emplace(key, std::move(sleeper));
          },
          untilDone);
  co_return reachedUnlessAborted(waited);
}

// --- Deadlines -----------------------------------------------------------------

namespace detail {

Task<bool> raceDeadline(Clock& clock, Instant deadline, Task<void> body) {
  const Executor executor = co_await boost::asio::this_coro::executor;
  // wait_for_one: the first to end cancels the other; both are awaited. The
  // group forwards this task's cancellation to both.
  auto outcome = co_await boost::asio::experimental::make_parallel_group(
                     boost::asio::co_spawn(executor, std::move(body), boost::asio::deferred),
                     boost::asio::co_spawn(executor, clock.sleepUntil(deadline), boost::asio::deferred))
                     .async_wait(boost::asio::experimental::wait_for_one(), boost::asio::use_awaitable);
  // The tuple holds the completion order, then one exception pointer per coroutine in the order
  // they were passed, so order[0] is 0 when body ended first.
  const auto& order = std::get<0>(outcome);
  const std::exception_ptr& bodyError = std::get<1>(outcome);
  const std::exception_ptr& sleepError = std::get<2>(outcome);
  if (order[0] == 0) {
    if (bodyError) std::rethrow_exception(bodyError);
    co_return true;
  }
  if (!bodyError) co_return true;  // it completed after all; keep its result
  // A sleep that ended first without an error means the deadline came. With one, the wait was cut
  // short, for instance by the caller's cancellation, and false would wrongly report a timeout.
  if (!sleepError) co_return false;
  std::rethrow_exception(sleepError);
}

}  // namespace detail

}  // namespace varn::support
