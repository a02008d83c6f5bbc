#pragma once
// Many deadlines behind one timer, for everything that runs on one executor
// (an endpoint's strand, the relay server's thread); inside the library (it
// includes Asio).
//
// A kernel timer per sleep costs a descriptor and four system calls (create,
// arm, wait, close); a connection re-arms its QUIC timer at nearly every
// packet. The queue keeps its deadlines in order and one timer armed for the
// earliest: it is moved only when a new deadline comes earlier, and a timer
// that fires for a deadline since removed finds nothing due and is armed for
// the next. Deadlines within two milliseconds are served by a tick of one
// millisecond instead, which needs no system call per deadline: a near
// deadline fires up to a tick late. A queue needs no descriptor after it was
// made, so it keeps working when descriptors run out.
//
// On the system clock the timer is a timerfd of CLOCK_BOOTTIME, so deadlines
// count the time the machine spends suspended, as the clock's own sleeps do.
// On any other clock (a ManualClock in tests), and when no timerfd can be
// made, one task sleeps on the clock until the earliest deadline.
//
// Threading: every member but clock() runs on the executor the queue was
// made with; so do the functions it calls.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <unordered_map>

#include "support/clock.h"
#include "support/task.h"

namespace varn::peer_transport {

class DeadlineQueue : public std::enable_shared_from_this<DeadlineQueue> {
 public:
  using Entry = std::uint64_t;  // never 0

  // `executor` must run one handler at a time.
  static std::shared_ptr<DeadlineQueue> make(support::Executor executor, std::shared_ptr<support::Clock> clock);
  ~DeadlineQueue();
  DeadlineQueue(const DeadlineQueue&) = delete;
  DeadlineQueue& operator=(const DeadlineQueue&) = delete;

  const std::shared_ptr<support::Clock>& clock() const { return clock_; }
  const support::Executor& executor() const { return executor_; }
  support::Instant now() const { return clock_->monotonicNow(); }

  // Calls `fire` once the clock has reached `deadline` (in a later handler,
  // never inside add), unless the entry is removed first. Entries due at the
  // same instant fire in the order they were added.
  Entry add(support::Instant deadline, std::function<void()> fire);
  // Forgets the entry; nothing happens when it fired or was removed already.
  void remove(Entry entry);
  // Waits until `deadline`; a cancelled wait removes its entry and throws the
  // cancellation error.
  support::Task<void> sleepUntil(support::Instant deadline);
  support::Task<void> sleep(support::Duration duration);
  // Drops every entry and the timer; later entries never fire.
  void close();
  // Entries waiting; for tests.
  std::size_t size() const { return byEntry_.size(); }

  struct Timer;

 private:
  DeadlineQueue(support::Executor executor, std::shared_ptr<support::Clock> clock);
  void arm(support::Instant deadline);
  void expire();

  const support::Executor executor_;
  const std::shared_ptr<support::Clock> clock_;
  std::unique_ptr<Timer> timer_;
  std::optional<support::Instant> armed_;
  Entry next_ = 1;
  std::map<std::pair<support::Instant, Entry>, std::function<void()>> queue_;
  std::unordered_map<Entry, support::Instant> byEntry_;
  bool closed_ = false;
};

// A one-shot deadline on a queue that can be moved: arm() sets it (replacing
// the one set), cancel() clears it. Executor only; destroying it cancels it.
class QueueTimer {
 public:
  explicit QueueTimer(std::shared_ptr<DeadlineQueue> queue) : queue_(std::move(queue)) {}
  ~QueueTimer() { cancel(); }
  QueueTimer(const QueueTimer&) = delete;
  QueueTimer& operator=(const QueueTimer&) = delete;

  void arm(support::Instant deadline, std::function<void()> fire);
  void cancel();
  bool armed() const { return entry_ != 0; }
  const std::shared_ptr<DeadlineQueue>& queue() const { return queue_; }

 private:
  std::shared_ptr<DeadlineQueue> queue_;
  DeadlineQueue::Entry entry_ = 0;
};

}  // namespace varn::peer_transport
