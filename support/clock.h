#pragma once
// Time from an injectable clock: wall time, monotonic time, and sleeping.
//
// Subsystems take a `Clock&` (or `std::shared_ptr<Clock>`) in their
// constructor and never read time elsewhere, so tests of backoffs, deadlines
// and expiry run on a `ManualClock` without sleeping.
//
//   - `now()` is wall-clock time as a `Date`; it may jump (NTP, the user).
//   - `monotonicNow()` is an `Instant` of `ContinuousClock`: it never goes
//     back and keeps counting while the machine is suspended (CLOCK_BOOTTIME),
//     so a deadline set before a suspend is due right after it. Deadlines and
//     intervals use it.
//   - `sleepUntil(deadline)` / `sleep(duration)` suspend the calling task until
//     the monotonic time reaches the deadline. A past deadline returns at once.
//     A cancelled sleep throws the cancellation error at once (support/task.h),
//     also when the task was cancelled before it began to sleep.
//
// `SystemClock` is the real clock. Its sleeps wait on a timer of CLOCK_BOOTTIME
// (a timerfd with an absolute deadline) rather than on an Asio timer, whose
// waits are armed on CLOCK_MONOTONIC and would stretch by the time the machine
// spent suspended: a 30-second heartbeat due during a suspend fires on resume.
// When no timerfd can be made it falls back to an Asio timer.
//
// `ManualClock` is the test clock: time moves only through `advance` and
// `setNow`. A sleeper wakes when `advance` moves the monotonic time to or past
// its deadline; sleepers are released in deadline order (ties in the order
// they began to sleep) and resume when the test next polls their executor:
//
//   boost::asio::io_context ioc;
//   ManualClock clock;
//   bool woke = false;
//   spawn(ioc.get_executor(), [&]() -> Task<> { co_await clock.sleep(5s); woke = true; });
//   ioc.poll();                 // the task now sleeps: clock.pendingSleepers() == 1
//   clock.advance(5s);
//   ioc.restart(); ioc.poll();  // woke == true
//
// Thread-safety: every member of every clock is thread-safe. A clock must
// outlive the sleeps in progress on it; destroying a `ManualClock` fails its
// sleepers with the cancellation error.

#include <chrono>
#include <memory>
#include <optional>

#include "support/date.h"
#include "support/task.h"

namespace varn::support {

// std::chrono clock over CLOCK_BOOTTIME: monotonic, counts suspended time.
struct ContinuousClock {
  using duration = std::chrono::nanoseconds;
  using rep = duration::rep;
  using period = duration::period;
  using time_point = std::chrono::time_point<ContinuousClock>;
  static constexpr bool is_steady = true;
  static time_point now() noexcept;
};

using Instant = ContinuousClock::time_point;
using Duration = std::chrono::nanoseconds;

// `from + by`, held at the largest or smallest instant instead of overflowing.
Instant addSaturating(Instant from, Duration by) noexcept;

class Clock {
 public:
  virtual ~Clock() = default;

  virtual Date now() const = 0;
  virtual Instant monotonicNow() const = 0;
  virtual Task<void> sleepUntil(Instant deadline) = 0;

  // Sleeps until `monotonicNow() + duration`, measured when called.
  Task<void> sleep(Duration duration) { return sleepUntil(addSaturating(monotonicNow(), duration)); }

  // The same waits without the exception: true once the deadline came, false
  // when the task was cancelled (before or while it waited; the task stays
  // cancelled, so its next co_await throws). For a deadline that nearly
  // always loses its race (a write's time limit beside a write that finishes
  // first), where unwinding the cancellation through every coroutine costs
  // more than the work it guards.
  virtual Task<bool> reachedUntil(Instant deadline);
  Task<bool> reached(Duration duration) { return reachedUntil(addSaturating(monotonicNow(), duration)); }
};

class SystemClock final : public Clock {
 public:
  Date now() const override;           // CLOCK_REALTIME
  Instant monotonicNow() const override;  // CLOCK_BOOTTIME
  Task<void> sleepUntil(Instant deadline) override;
  Task<bool> reachedUntil(Instant deadline) override;
};

// The real clock. It has no state; every caller may share it.
std::shared_ptr<Clock> systemClock();

class ManualClock final : public Clock {
 public:
  // Starts at `start` (wall) and `monotonicStart`.
  explicit ManualClock(Date start = Date{0}, Instant monotonicStart = Instant{});
  ~ManualClock() override;
  ManualClock(const ManualClock&) = delete;
  ManualClock& operator=(const ManualClock&) = delete;

  Date now() const override;
  Instant monotonicNow() const override;
  Task<void> sleepUntil(Instant deadline) override;
  Task<bool> reachedUntil(Instant deadline) override;

  // Moves both times forward by `by` (which must not be negative: throws
  // std::invalid_argument) and releases every sleeper whose deadline is now
  // reached, in deadline order.
  void advance(Duration by);
  // Sets the wall time only; sleepers are unaffected.
  void setNow(Date date);
  // The number of sleepers waiting.
  std::size_t pendingSleepers() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

// --- Deadlines ------------------------------------------------------------------

namespace detail {
// Runs `body` alongside a sleep until `deadline`; the first to end cancels the
// other, and both are awaited to their end. True when `body` completed
// (even if the deadline passed meanwhile); false when the deadline passed
// first; `body`'s exception, or the caller's cancellation, is rethrown.
Task<bool> raceDeadline(Clock& clock, Instant deadline, Task<void> body);

template <class T>
Task<void> storeResult(Task<T> task, std::optional<T>& out) {
  out.emplace(co_await std::move(task));
}
}  // namespace detail

// Runs `task` with a time limit on `clock`. No value when `timeout` passes
// first; the task is then cancelled and awaited to its end before this returns,
// so it may borrow from the caller. The task's exception comes out as is.
// `withTimeout` on a `Task<void>` gives true when the task completed.
template <class T>
  requires(!std::is_void_v<T>)
Task<std::optional<T>> withTimeout(Clock& clock, Duration timeout, Task<T> task) {
  std::optional<T> result;
  const Instant deadline = addSaturating(clock.monotonicNow(), timeout);
  const bool completed = co_await detail::raceDeadline(clock, deadline, detail::storeResult(std::move(task), result));
  if (!completed) co_return std::nullopt;
  co_return result;
}

inline Task<bool> withTimeout(Clock& clock, Duration timeout, Task<void> task) {
  return detail::raceDeadline(clock, addSaturating(clock.monotonicNow(), timeout), std::move(task));
}

template <TaskFactory F>
auto withTimeout(Clock& clock, Duration timeout, F factory) {
  return withTimeout(clock, timeout, detail::callFactory(std::move(factory)));
}

}  // namespace varn::support
