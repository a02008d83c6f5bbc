#include "peer-transport/deadline_queue.h"

#include <sys/timerfd.h>
#include <time.h>
#include <unistd.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <tuple>

#include "peer-transport/read_watch.h"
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
    // Registered with the event loop once: each wait after a tick costs no
    // system call.
    int error = 0;
    descriptor = ReadWatch<support::Executor>::open(executor, fd, [owner = this->owner] { wentOff(owner); }, error);
  }

  ~Timer() {
    if (descriptor) descriptor->close();
  }

  // Sets the timer for `deadline` and answers when it will go off at the
  // latest. A deadline within two ticks starts the tick instead (or finds it
  // going): no system call for each near deadline, at most a tick late. A
  // tick that found something due lately keeps going for later deadlines
  // too.
  support::Instant arm(support::Instant deadline) {
    if (descriptor) {
      const support::Instant now = clock->monotonicNow();
      const bool near = deadline <= now + 2 * kTick;
      if (ticking && (near || idleTicks < kIdleTicks)) return now + kTick;
      itimerspec expiry{};
      int flags = 0;
      if (near) {
        expiry.it_value = timespecOf(support::Instant(kTick));
        expiry.it_interval = expiry.it_value;
      } else {
        expiry.it_value = timespecOf(deadline);
        flags = TFD_TIMER_ABSTIME;
      }
      if (::timerfd_settime(descriptor->fd(), flags, &expiry, nullptr) == 0) {
        ticking = near;
        idleTicks = 0;
        descriptor->wait();
        return near ? now + kTick : deadline;
      }
      // The timer cannot be set: fall back on a sleeping task from here on.
      descriptor->close();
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

  // A tick went off: counts those that found nothing due.
  void ticked(bool foundDue) {
    if (ticking) idleTicks = foundDue ? 0 : idleTicks + 1;
  }

  // Nothing is waiting: a tick that found nothing a few times stops.
  void idle() {
    if (!ticking || idleTicks < kIdleTicks) return;
    itimerspec off{};
    ::timerfd_settime(descriptor->fd(), 0, &off, nullptr);
    ticking = false;
  }

  // The timerfd is readable: it went off (or woke early: a reused
  // descriptor number; the deadlines are checked all the same).
  static void wentOff(const std::weak_ptr<DeadlineQueue>& owner) {
    auto self = owner.lock();
    if (!self || !self->timer_) return;
    Timer& timer = *self->timer_;
    if (!timer.descriptor) return;
    std::uint64_t expirations = 0;
    [[maybe_unused]] const auto n = ::read(timer.descriptor->fd(), &expirations, sizeof expirations);
    timer.descriptor->wait();
    self->expire();
  }

  support::Executor executor;
  std::shared_ptr<support::Clock> clock;
  std::weak_ptr<DeadlineQueue> owner;
  std::shared_ptr<ReadWatch<support::Executor>> descriptor;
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

// An entry of add(): its function, in a node of its own.
struct DeadlineQueue::FunctionNode final : Node {
  FunctionNode(DeadlineQueue& queue, Entry entry, std::function<void()> function)
      : queue(queue), entry(entry), function(std::move(function)) {}

  void reached() override {
    auto fire = std::move(function);
    queue.byEntry_.erase(entry);  // destroys this node
    if (fire) fire();
  }

  DeadlineQueue& queue;
  const Entry entry;
  std::function<void()> function;
};

DeadlineQueue::Entry DeadlineQueue::add(support::Instant deadline, std::function<void()> fire) {
  if (closed_) return 0;
  const Entry entry = next_++;
  auto node = std::make_unique<FunctionNode>(*this, entry, std::move(fire));
  insert(*node, deadline);
  byEntry_.emplace(entry, std::move(node));
  return entry;
}

void DeadlineQueue::remove(Entry entry) {
  const auto found = byEntry_.find(entry);
  if (found == byEntry_.end()) return;
  erase(*found->second);
  byEntry_.erase(found);
  // The timer stays armed: when it goes off it finds nothing due and is set
  // for the next deadline, which costs less than moving it now.
}

bool DeadlineQueue::earlier(const Node* a, const Node* b) {
  return a->deadline_ < b->deadline_ || (a->deadline_ == b->deadline_ && a->order_ < b->order_);
}

void DeadlineQueue::place(Node* node, std::size_t index) {
  heap_[index] = node;
  node->index_ = index;
}

void DeadlineQueue::siftUp(std::size_t index) {
  Node* const node = heap_[index];
  while (index > 0) {
    const std::size_t parent = (index - 1) / 2;
    if (!earlier(node, heap_[parent])) break;
    place(heap_[parent], index);
    index = parent;
  }
  place(node, index);
}

void DeadlineQueue::siftDown(std::size_t index) {
  Node* const node = heap_[index];
  const std::size_t size = heap_.size();
  for (;;) {
    std::size_t child = 2 * index + 1;
    if (child >= size) break;
    if (child + 1 < size && earlier(heap_[child + 1], heap_[child])) ++child;
    if (!earlier(heap_[child], node)) break;
    place(heap_[child], index);
    index = child;
  }
  place(node, index);
}

void DeadlineQueue::insert(Node& node, support::Instant deadline) {
  if (closed_) return;
  erase(node);
  node.deadline_ = deadline;
  node.order_ = ++order_;
  heap_.push_back(&node);
  siftUp(heap_.size() - 1);
  arm(deadline);
}

void DeadlineQueue::erase(Node& node) {
  if (!node.waiting()) return;
  const std::size_t index = node.index_;
  node.index_ = Node::kNotWaiting;
  Node* const last = heap_.back();
  heap_.pop_back();
  if (index == heap_.size()) return;
  place(last, index);
  siftUp(index);
  siftDown(last->index_);
}

void DeadlineQueue::arm(support::Instant deadline) {
  if (armed_ && *armed_ <= deadline) return;
  armed_ = timer_->arm(deadline);
}

void DeadlineQueue::expire() {
  if (closed_) return;
  armed_.reset();
  const support::Instant now = clock_->monotonicNow();
  bool foundDue = false;
  while (!heap_.empty() && heap_.front()->deadline_ <= now) {
    Node* const due = heap_.front();
    erase(*due);
    foundDue = true;
    due->reached();  // may insert and erase entries, and destroy `due`
    if (closed_) return;
  }
  timer_->ticked(foundDue);
  if (heap_.empty()) {
    timer_->idle();
  } else {
    arm(heap_.front()->deadline_);
  }
}

void DeadlineQueue::close() {
  if (closed_) return;
  closed_ = true;
  for (Node* node : heap_) node->index_ = Node::kNotWaiting;
  heap_.clear();
  byEntry_.clear();
  timer_.reset();
}

namespace {

// Waits on `queue` until `deadline` with the given completion token: the
// handler completes with no error when the deadline came, and with
// operation_aborted when the wait was cancelled.
template <class Token>
auto waitOn(DeadlineQueue& queue, support::Instant deadline, const Token& token) {
  return boost::asio::async_initiate<const Token&, void(boost::system::error_code)>(
      [&queue, deadline](auto handler) {
        auto waiter = std::make_shared<SleepHandler>(std::move(handler), queue.executor());
        const DeadlineQueue::Entry entry = queue.add(deadline, [waiter] {
          if (*waiter) waiter->complete({});
        });
        waiter->onCancel([weak = queue.weak_from_this(), waiter, entry] {
          if (auto self = weak.lock()) self->remove(entry);
          if (*waiter) waiter->complete(boost::asio::error::operation_aborted);
        });
        // A closed queue never fires: the wait ends only when cancelled.
      },
      token);
}

}  // namespace

support::Task<void> DeadlineQueue::sleepUntil(support::Instant deadline) {
  const bool cancelled = support::isCancelled(co_await support::cancellationState);
  if (cancelled) support::throwCancellation();
  if (deadline <= clock_->monotonicNow()) co_return;
  auto self = shared_from_this();
  co_await waitOn(*this, deadline, boost::asio::use_awaitable);
}

support::Task<void> DeadlineQueue::sleep(support::Duration duration) {
  co_await sleepUntil(support::addSaturating(clock_->monotonicNow(), duration));
}

support::Task<bool> DeadlineQueue::reachedUntil(support::Instant deadline) {
  const bool cancelled = support::isCancelled(co_await support::cancellationState);
  if (cancelled) co_return false;
  if (deadline <= clock_->monotonicNow()) co_return true;
  auto self = shared_from_this();
  const std::tuple<boost::system::error_code> outcome =
      co_await waitOn(*this, deadline, boost::asio::as_tuple(boost::asio::use_awaitable));
  co_return !std::get<0>(outcome);
}

support::Task<bool> DeadlineQueue::reached(support::Duration duration) {
  co_return co_await reachedUntil(support::addSaturating(clock_->monotonicNow(), duration));
}

QueueTimer::~QueueTimer() {
  if (destroyed_ != nullptr) *destroyed_ = true;
  cancel();
}

void QueueTimer::arm(support::Instant deadline, std::function<void()> fire) {
  fire_ = std::move(fire);
  arm(deadline);
}

void QueueTimer::reached() {
  // The function runs from a local: it may destroy this timer, or set it
  // again (with the same function, or another).
  bool destroyed = false;
  destroyed_ = &destroyed;
  auto fire = std::move(fire_);
  if (fire) fire();
  if (destroyed) return;
  destroyed_ = nullptr;
  if (!fire_) fire_ = std::move(fire);
}

}  // namespace varn::peer_transport
