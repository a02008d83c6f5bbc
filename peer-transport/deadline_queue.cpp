#include "peer-transport/deadline_queue.h"

#include <sys/timerfd.h>
#include <time.h>
#include <unistd.h>

#include <boost/asio/async_result.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "support/detail/pending_handler.h"
#include "support/task_handle.h"

namespace varn::peer_transport {

namespace {

timespec timespecOf(support::Instant instant) {
  const auto since = instant.time_since_epoch();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since);
  timespec ts{};
  ts.tv_sec = static_cast<time_t>(seconds.count());
  ts.tv_nsec = static_cast<long>((since - seconds).count());
  return ts;
}

using SleepHandler = support::detail::PendingHandler<void(boost::system::error_code)>;

// The period of the timer while deadlines are near, and how many ticks that
// find nothing it keeps before it stops.
constexpr support::Duration kTick = std::chrono::milliseconds(1);
constexpr int kIdleTicks = 8;

}  // namespace

// The one timer: a timerfd with one wait outstanding, or a task that sleeps on
// the clock. Either calls `expire` when it went off.
struct DeadlineQueue::Timer {
  Timer(const support::Executor& executor, const std::shared_ptr<support::Clock>& clock,
        std::weak_ptr<DeadlineQueue> owner)
      : executor(executor), clock(clock), owner(std::move(owner)) {
    if (dynamic_cast<const support::SystemClock*>(clock.get()) == nullptr) return;
    const int fd = ::timerfd_create(CLOCK_BOOTTIME, TFD_NONBLOCK | TFD_CLOEXEC);
    if (fd < 0) return;  // no descriptor: a sleeping task serves
    descriptor.emplace(executor, fd);
  }

  ~Timer() {
    if (descriptor) {
      boost::system::error_code ignored;
      descriptor->close(ignored);
    }
  }

  // Sets the timer for `deadline` and answers when it will go off at the
  // latest. A deadline within two ticks starts the tick instead (or finds it
  // going): no system call for each near deadline, at most a tick late.
  support::Instant arm(support::Instant deadline) {
    if (descriptor) {
      const support::Instant now = clock->monotonicNow();
      const bool near = deadline <= now + 2 * kTick;
      if (near && ticking) return now + kTick;
      itimerspec expiry{};
      int flags = 0;
      if (near) {
        expiry.it_value = timespecOf(support::Instant(kTick));
        expiry.it_interval = expiry.it_value;
      } else {
        expiry.it_value = timespecOf(deadline);
        flags = TFD_TIMER_ABSTIME;
      }
      if (::timerfd_settime(descriptor->native_handle(), flags, &expiry, nullptr) == 0) {
        ticking = near;
        idleTicks = 0;
        if (!waiting) wait();
        return near ? now + kTick : deadline;
      }
      // The timer cannot be set: fall back on a sleeping task from here on.
      boost::system::error_code ignored;
      descriptor->close(ignored);
      descriptor.reset();
      ticking = false;
    }
    sleeper = support::ScopedTask<void>(support::spawn(
        executor, [clock = clock, owner = owner, deadline]() -> support::Task<void> {
          co_await clock->sleepUntil(deadline);
          if (auto self = owner.lock()) self->expire();
        }));
    return deadline;
  }

  // Nothing is waiting: a tick that found nothing a few times stops.
  void idle() {
    if (!ticking || ++idleTicks < kIdleTicks) return;
    itimerspec off{};
    ::timerfd_settime(descriptor->native_handle(), 0, &off, nullptr);
    ticking = false;
  }

  void wait() {
    waiting = true;
    descriptor->async_wait(boost::asio::posix::descriptor_base::wait_read,
                           [owner = owner](const boost::system::error_code& error) {
                             auto self = owner.lock();
                             if (!self || !self->timer_) return;
                             Timer& timer = *self->timer_;
                             timer.waiting = false;
                             if (error || !timer.descriptor) return;
                             std::uint64_t expirations = 0;
                             // Nothing to read: woken early (a reused descriptor number); the
                             // deadlines are checked all the same.
                             [[maybe_unused]] const auto n =
                                 ::read(timer.descriptor->native_handle(), &expirations, sizeof expirations);
                             timer.wait();
                             self->expire();
                           });
  }

  support::Executor executor;
  std::shared_ptr<support::Clock> clock;
  std::weak_ptr<DeadlineQueue> owner;
  std::optional<boost::asio::posix::stream_descriptor> descriptor;
  bool waiting = false;
  bool ticking = false;  // the timerfd goes off every tick
  int idleTicks = 0;
  support::ScopedTask<void> sleeper;
};

std::shared_ptr<DeadlineQueue> DeadlineQueue::make(support::Executor executor, std::shared_ptr<support::Clock> clock) {
  std::shared_ptr<DeadlineQueue> queue(new DeadlineQueue(std::move(executor), std::move(clock)));
  queue->timer_ = std::make_unique<Timer>(queue->executor_, queue->clock_, queue);
  return queue;
}

DeadlineQueue::DeadlineQueue(support::Executor executor, std::shared_ptr<support::Clock> clock)
    : executor_(std::move(executor)), clock_(clock ? std::move(clock) : support::systemClock()) {}

DeadlineQueue::~DeadlineQueue() = default;

DeadlineQueue::Entry DeadlineQueue::add(support::Instant deadline, std::function<void()> fire) {
  if (closed_) return 0;
  const Entry entry = next_++;
  queue_.emplace(std::pair{deadline, entry}, std::move(fire));
  byEntry_.emplace(entry, deadline);
  arm(deadline);
  return entry;
}

void DeadlineQueue::remove(Entry entry) {
  const auto found = byEntry_.find(entry);
  if (found == byEntry_.end()) return;
  queue_.erase(std::pair{found->second, entry});
  byEntry_.erase(found);
  // The timer stays armed: when it goes off it finds nothing due and is set
  // for the next deadline, which costs less than moving it now.
}

void DeadlineQueue::arm(support::Instant deadline) {
  if (armed_ && *armed_ <= deadline) return;
  armed_ = timer_->arm(deadline);
}

void DeadlineQueue::expire() {
  if (closed_) return;
  armed_.reset();
  const support::Instant now = clock_->monotonicNow();
  while (!queue_.empty() && queue_.begin()->first.first <= now) {
    auto due = queue_.begin();
    auto fire = std::move(due->second);
    byEntry_.erase(due->first.second);
    queue_.erase(due);
    if (fire) fire();  // may add and remove entries
    if (closed_) return;
  }
  if (queue_.empty()) {
    timer_->idle();
  } else {
    arm(queue_.begin()->first.first);
  }
}

void DeadlineQueue::close() {
  if (closed_) return;
  closed_ = true;
  queue_.clear();
  byEntry_.clear();
  timer_.reset();
}

support::Task<void> DeadlineQueue::sleepUntil(support::Instant deadline) {
  const bool cancelled = support::isCancelled(co_await support::cancellationState);
  if (cancelled) support::throwCancellation();
  if (deadline <= clock_->monotonicNow()) co_return;
  auto self = shared_from_this();
  co_await boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&, void(boost::system::error_code)>(
      [&](auto handler) {
        auto waiter = std::make_shared<SleepHandler>(std::move(handler), executor_);
        const Entry entry = add(deadline, [waiter] {
          if (*waiter) waiter->complete({});
        });
        waiter->onCancel([weak = weak_from_this(), waiter, entry] {
          if (auto queue = weak.lock()) queue->remove(entry);
          if (*waiter) waiter->complete(boost::asio::error::operation_aborted);
        });
        // A closed queue never fires: the sleep ends only when cancelled.
      },
      boost::asio::use_awaitable);
}

support::Task<void> DeadlineQueue::sleep(support::Duration duration) {
  co_await sleepUntil(support::addSaturating(clock_->monotonicNow(), duration));
}

void QueueTimer::arm(support::Instant deadline, std::function<void()> fire) {
  cancel();
  entry_ = queue_->add(deadline, [this, fire = std::move(fire)] {
    entry_ = 0;
    fire();
  });
}

void QueueTimer::cancel() {
  if (entry_ == 0) return;
  queue_->remove(std::exchange(entry_, 0));
}

}  // namespace varn::peer_transport
