#pragma once
// A group of child tasks whose results come back in completion order.
//
// `TaskGroup<T>` starts children on one executor and hands their outcomes to
// its owner through `next()`, the first to finish first. A child's exception
// (its cancellation error too) comes out of the `next()` that takes it.
//
// Ownership and lifetime: the group is owned by one task, which alone calls
// `next()` (one waiter at a time). The group's destructor cancels the children
// still running but cannot wait for them, so a child must own what it uses
// (capture by value or by shared pointer); to wait for stragglers, call
// `cancelAll()` and drain `next()` before the group goes away. When the task
// awaiting `next()` is cancelled, every child is cancelled and `next()` throws
// the cancellation error: a cancelled task's children are cancelled with it.
// Children added after `cancelAll()` start cancelled.
//
// Thread-safety: `spawn`, `cancelAll` and `isEmpty` may be called from any
// thread; `next()` only by the owning task.
//
// Example: the first of two loops to end stops the other.
//   TaskGroup<> group(co_await boost::asio::this_coro::executor);
//   group.spawn([leg] { return leg->pumpInbound(); });
//   group.spawn([leg] { return leg->beat(); });
//   co_await group.next();        // the first one ended
//   group.cancelAll();
//   try { co_await group.next(); } catch (const std::exception& e) { if (!isCancellation(e)) throw; }

#include <deque>
#include <list>
#include <stdexcept>

#include "support/task_handle.h"

namespace varn::support {

namespace detail {

template <class T>
class GroupState {
 public:
  using Stored = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

  struct Child {
    boost::asio::cancellation_signal signal;  // emitted on the group's executor only
    bool done = false;                        // guarded by the group's mutex
    typename std::list<std::shared_ptr<Child>>::iterator position;
  };

  struct Outcome {
    std::optional<Stored> value;
    std::exception_ptr error;
  };

  // What the owner finds when it looks for the next result.
  struct Poll {
    std::optional<Outcome> outcome;  // a finished child
    bool empty = false;              // nothing running and nothing left
  };

  explicit GroupState(Executor executor) : executor_(std::move(executor)) {}

  const Executor& executor() const noexcept { return executor_; }

  // Registers a child; answers whether it must start cancelled.
  std::shared_ptr<Child> addChild(bool& startCancelled) {
    auto child = std::make_shared<Child>();
    std::lock_guard lock(mutex_);
    running_.push_front(child);
    child->position = running_.begin();
    startCancelled = cancelled_;
    return child;
  }

  static void cancelChild(const std::shared_ptr<GroupState>& state, std::shared_ptr<Child> child) {
    boost::asio::post(state->executor_, [state, child = std::move(child)] {
      {
        std::lock_guard lock(state->mutex_);
        if (child->done) return;
      }
      child->signal.emit(boost::asio::cancellation_type::terminal);
    });
  }

  static void cancelAll(const std::shared_ptr<GroupState>& state) {
    std::vector<std::shared_ptr<Child>> children;
    {
      std::lock_guard lock(state->mutex_);
      state->cancelled_ = true;
      children.assign(state->running_.begin(), state->running_.end());
    }
    for (auto& child : children) cancelChild(state, std::move(child));
  }

  void childDone(const std::shared_ptr<Child>& child, Outcome outcome) {
    PendingHandler<void(std::exception_ptr)> waiter;
    {
      std::lock_guard lock(mutex_);
      child->done = true;
      running_.erase(child->position);
      completed_.push_back(std::move(outcome));
      waiter = std::move(waiter_);
    }
    if (waiter) waiter.complete(nullptr);
  }

  Poll poll() {
    std::lock_guard lock(mutex_);
    Poll result;
    if (!completed_.empty()) {
      result.outcome = std::move(completed_.front());
      completed_.pop_front();
    } else {
      result.empty = running_.empty();
    }
    return result;
  }

  bool isEmpty() const {
    std::lock_guard lock(mutex_);
    return running_.empty() && completed_.empty();
  }

  // Parks the owner until a child finishes (at once when one has, or when none
  // is running).
  template <class Handler>
  static void wait(const std::shared_ptr<GroupState>& state, Handler&& handler, const Executor& fallback) {
    std::unique_lock lock(state->mutex_);
    if (!state->completed_.empty() || state->running_.empty()) {
      lock.unlock();
      PendingHandler<void(std::exception_ptr)>(std::forward<Handler>(handler), fallback).complete(nullptr);
      return;
    }
    if (state->waiter_) {
      lock.unlock();
      PendingHandler<void(std::exception_ptr)>(std::forward<Handler>(handler), fallback)
          .complete(std::make_exception_ptr(std::logic_error("TaskGroup::next awaited by two tasks")));
      return;
    }
    state->waiter_ = PendingHandler<void(std::exception_ptr)>(std::forward<Handler>(handler), fallback);
    state->waiter_.onCancel([weak = std::weak_ptr<GroupState>(state)] {
      if (auto s = weak.lock()) ownerCancelled(s);
    });
  }

  // The owner was cancelled while waiting: cancel every child, fail the wait.
  static void ownerCancelled(const std::shared_ptr<GroupState>& state) {
    PendingHandler<void(std::exception_ptr)> waiter;
    {
      std::lock_guard lock(state->mutex_);
      waiter = std::move(state->waiter_);
    }
    if (!waiter) return;
    cancelAll(state);
    waiter.complete(cancellationError());
  }

 private:
  const Executor executor_;
  mutable std::mutex mutex_;  // guards everything below
  bool cancelled_ = false;
  std::list<std::shared_ptr<Child>> running_;
  std::deque<Outcome> completed_;
  PendingHandler<void(std::exception_ptr)> waiter_;
};

template <class T>
Task<void> runChild(std::shared_ptr<GroupState<T>> state, std::shared_ptr<typename GroupState<T>::Child> child,
                    Task<T> task) {
  typename GroupState<T>::Outcome outcome;
  try {
    co_await boost::asio::post(boost::asio::use_awaitable);
    if constexpr (std::is_void_v<T>) {
      co_await std::move(task);
      outcome.value.emplace();
    } else {
      outcome.value.emplace(co_await std::move(task));
    }
  } catch (...) {
    outcome.error = std::current_exception();
  }
  state->childDone(child, std::move(outcome));
}

}  // namespace detail

template <class T = void>
class TaskGroup {
 public:
  // What next() gives: the child's value, or no value when no child is left;
  // for a group of void tasks, true for a finished child and false at the end.
  using Next = std::conditional_t<std::is_void_v<T>, bool, std::optional<T>>;

  explicit TaskGroup(const Executor& executor) : state_(std::make_shared<detail::GroupState<T>>(executor)) {}
  TaskGroup(const TaskGroup&) = delete;
  TaskGroup& operator=(const TaskGroup&) = delete;
  ~TaskGroup() { detail::GroupState<T>::cancelAll(state_); }

  // Starts a child on the group's executor (asynchronously, as spawn() does).
  void spawn(Task<T> task) {
    bool startCancelled = false;
    auto child = state_->addChild(startCancelled);
    boost::asio::co_spawn(state_->executor(), detail::runChild<T>(state_, child, std::move(task)),
                          boost::asio::bind_cancellation_slot(child->signal.slot(), boost::asio::detached));
    if (startCancelled) detail::GroupState<T>::cancelChild(state_, std::move(child));
  }

  template <TaskFactory F>
    requires std::same_as<TaskFactoryValue<F>, T>
  void spawn(F factory) {
    spawn(detail::callFactory(std::move(factory)));
  }

  // The next child to finish, in completion order; rethrows that child's
  // exception. No value (false) when no child is running or left over.
  Task<Next> next() {
    auto state = state_;
    for (;;) {
      auto polled = state->poll();
      if (polled.outcome) {
        if (polled.outcome->error) std::rethrow_exception(polled.outcome->error);
        if constexpr (std::is_void_v<T>) {
          co_return true;
        } else {
          co_return std::move(*polled.outcome->value);
        }
      }
      if (polled.empty) {
        if constexpr (std::is_void_v<T>) {
          co_return false;
        } else {
          co_return std::nullopt;
        }
      }
      const Executor executor = co_await boost::asio::this_coro::executor;
      co_await boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&, void(std::exception_ptr)>(
          [&](auto handler) { detail::GroupState<T>::wait(state, std::move(handler), executor); },
          boost::asio::use_awaitable);
    }
  }

  // Cancels every running child and every child added later. Returns at once.
  void cancelAll() { detail::GroupState<T>::cancelAll(state_); }

  // True when no child is running and no result is waiting to be taken.
  bool isEmpty() const { return state_->isEmpty(); }

 private:
  std::shared_ptr<detail::GroupState<T>> state_;
};

}  // namespace varn::support
