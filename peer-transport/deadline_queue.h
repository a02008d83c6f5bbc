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
// deadline fires up to a tick late. Once ticking, the timer keeps the tick
// while near deadlines keep coming (a busy connection sets one at nearly
// every datagram) and is set for the earliest deadline only after some ticks
// found nothing due. A queue needs no descriptor after it was made, so it
// keeps working when descriptors run out.
//
// The entries are kept in a heap of nodes that their owners hold: a
// QueueTimer is its own node, so setting, moving and clearing a deadline
// allocates nothing. A request's deadline and a server's step limits, set
// and cleared once per exchange and nearly never reached, cost a heap
// insertion and removal each, and the timer is touched only when one comes
// earlier than the instant it is set for.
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
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

#include "support/clock.h"
#include "support/task.h"

namespace varn::peer_transport {

class DeadlineQueue : public std::enable_shared_from_this<DeadlineQueue> {
 public:
  using Entry = std::uint64_t;  // never 0

  // An entry its owner keeps alive while it waits; the owner takes it out
  // (erase) before it goes.
  class Node {
   public:
    Node() = default;
    Node(const Node&) = delete;
    Node& operator=(const Node&) = delete;
    bool waiting() const { return index_ != kNotWaiting; }

   protected:
    ~Node() = default;

   private:
    friend class DeadlineQueue;
    static constexpr std::size_t kNotWaiting = ~std::size_t{0};
    // Called once the deadline came, out of the queue already; may destroy
    // the node.
    virtual void reached() = 0;

    support::Instant deadline_{};
    std::uint64_t order_ = 0;  // among entries due at the same instant
    std::size_t index_ = kNotWaiting;
  };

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
  // Puts `node` in the queue for `deadline`, or moves it there. A closed
  // queue takes nothing.
  void insert(Node& node, support::Instant deadline);
  // Takes `node` out; nothing happens when it is not waiting.
  void erase(Node& node);
  // Waits until `deadline`; a cancelled wait removes its entry and throws the
  // cancellation error.
  support::Task<void> sleepUntil(support::Instant deadline);
  support::Task<void> sleep(support::Duration duration);
  // The same waits without the exception: true once the deadline came, false
  // when the wait was cancelled first. For a wait that routinely loses a race
  // (a deadline beside work that nearly always finishes first), where
  // unwinding the cancellation through every coroutine would cost more than
  // the work.
  support::Task<bool> reachedUntil(support::Instant deadline);
  support::Task<bool> reached(support::Duration duration);
  // Drops every entry and the timer; later entries never fire.
  void close();
  // Entries waiting; for tests.
  std::size_t size() const { return heap_.size(); }

  struct Timer;

 private:
  struct FunctionNode;

  DeadlineQueue(support::Executor executor, std::shared_ptr<support::Clock> clock);
  void arm(support::Instant deadline);
  void expire();
  static bool earlier(const Node* a, const Node* b);
  void place(Node* node, std::size_t index);
  void siftUp(std::size_t index);
  void siftDown(std::size_t index);

  const support::Executor executor_;
  const std::shared_ptr<support::Clock> clock_;
  std::unique_ptr<Timer> timer_;
  std::optional<support::Instant> armed_;
  std::uint64_t order_ = 0;
  std::vector<Node*> heap_;  // earliest first
  Entry next_ = 1;
  std::unordered_map<Entry, std::unique_ptr<FunctionNode>> byEntry_;  // the entries of add()
  bool closed_ = false;
};

// A one-shot deadline on a queue that can be moved: arm() sets it (replacing
// the one set), cancel() clears it. Executor only; destroying it cancels it.
// The function may be given once, at construction: setting the deadline then
// allocates nothing. It may destroy the timer.
class QueueTimer final : private DeadlineQueue::Node {
 public:
  explicit QueueTimer(std::shared_ptr<DeadlineQueue> queue, std::function<void()> fire = {})
      : queue_(std::move(queue)), fire_(std::move(fire)) {}
  ~QueueTimer();
  QueueTimer(const QueueTimer&) = delete;
  QueueTimer& operator=(const QueueTimer&) = delete;

  // With the function given before.
  void arm(support::Instant deadline) { queue_->insert(*this, deadline); }
  void arm(support::Instant deadline, std::function<void()> fire);
  void cancel() { queue_->erase(*this); }
  bool armed() const { return waiting(); }
  const std::shared_ptr<DeadlineQueue>& queue() const { return queue_; }

 private:
  void reached() override;

  std::shared_ptr<DeadlineQueue> queue_;
  std::function<void()> fire_;
  bool* destroyed_ = nullptr;  // set while the function runs
};

}  // namespace varn::peer_transport
