#pragma once
// Unstructured tasks: starting a task and holding on to it.
//
// `spawn(executor, task)` starts a task and returns a `TaskHandle`; dropping
// the handle leaves the task running (it is detached, not cancelled). `ScopedTask` cancels its task when destroyed, for owners that keep
// loops. `spawnWeak` starts a task that refers to its owner only through a
// `std::weak_ptr`. Cancellation semantics are in support/task.h.
//
// A spawned task never starts inside the call to `spawn`: its first step is
// posted to its executor, so a caller's synchronous section (an actor method)
// is never interleaved with the new task. And a spawned task always starts: a
// `cancel()` issued right after `spawn` reaches it at its first suspension,
// so its own cleanup (signalling those who wait for it) runs.
//
// Executors: a task's executor must run its handlers one at a time (a strand,
// or an io_context run by one thread). Cancellation is delivered by posting to
// that executor, which is what makes `cancel()` safe from any thread.
//
// Example:
//   TaskHandle<int> h = spawn(ioc.get_executor(), []() -> Task<int> { co_return 42; });
//   int v = co_await h.value();   // 42; after h.cancel() it may throw the cancellation error

#include <boost/asio/async_result.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

#include "support/detail/pending_handler.h"
#include "support/task.h"

namespace varn::support {

// --- TaskHandle -------------------------------------------------------------

namespace detail {

template <class T>
class TaskState {
 public:
  using Stored = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

  explicit TaskState(Executor executor) : executor_(std::move(executor)) {}

  // Asks the task to stop; thread-safe. The signal is emitted on the task's
  // executor, never while the task's own code runs.
  static void cancel(const std::shared_ptr<TaskState>& state) {
    boost::asio::post(state->executor_, [state] {
      if (!state->isDone()) state->signal_.emit(boost::asio::cancellation_type::terminal);
    });
  }

  bool isDone() const {
    std::lock_guard lock(mutex_);
    return done_;
  }

  boost::asio::cancellation_slot slot() { return signal_.slot(); }

  void succeed(Stored value) { settle(std::move(value), nullptr); }
  void fail(std::exception_ptr error) { settle(std::nullopt, std::move(error)); }

  // Parks `handler` until the task ends; completes at once when it has.
  template <class Handler>
  void addWaiter(Handler&& handler, const Executor& fallback, const std::shared_ptr<TaskState>& self) {
    std::unique_lock lock(mutex_);
    if (done_) {
      lock.unlock();
      PendingHandler<void(std::exception_ptr)>(std::forward<Handler>(handler), fallback).complete(nullptr);
      return;
    }
    const std::uint64_t id = nextWaiter_++;
    PendingHandler<void(std::exception_ptr)> waiter(std::forward<Handler>(handler), fallback);
    waiter.onCancel([weak = std::weak_ptr<TaskState>(self), id] {
      if (auto state = weak.lock()) state->cancelWaiter(id);
    });
    waiters_.emplace(id, std::move(waiter));
  }

  // The outcome; only after the task is done. Rethrows the task's exception.
  Stored result() const {
    std::lock_guard lock(mutex_);
    if (error_) std::rethrow_exception(error_);
    return *value_;
  }

 private:
  void settle(std::optional<Stored> value, std::exception_ptr error) {
    std::map<std::uint64_t, PendingHandler<void(std::exception_ptr)>> waiters;
    {
      std::lock_guard lock(mutex_);
      done_ = true;
      value_ = std::move(value);
      error_ = std::move(error);
      waiters.swap(waiters_);
    }
    for (auto& [id, waiter] : waiters) waiter.complete(nullptr);
  }

  void cancelWaiter(std::uint64_t id) {
    PendingHandler<void(std::exception_ptr)> waiter;
    {
      std::lock_guard lock(mutex_);
      auto it = waiters_.find(id);
      if (it == waiters_.end()) return;
      waiter = std::move(it->second);
      waiters_.erase(it);
    }
    waiter.complete(cancellationError());
  }

  const Executor executor_;
  boost::asio::cancellation_signal signal_;  // used on executor_ only

  mutable std::mutex mutex_;  // guards everything below
  bool done_ = false;
  std::optional<Stored> value_;
  std::exception_ptr error_;
  std::uint64_t nextWaiter_ = 0;
  std::map<std::uint64_t, PendingHandler<void(std::exception_ptr)>> waiters_;
};

// How many calls of spawn() are running co_spawn on this thread.
inline thread_local int spawnDepth = 0;

struct SpawnScope {
  SpawnScope() noexcept { ++spawnDepth; }
  ~SpawnScope() { --spawnDepth; }
  SpawnScope(const SpawnScope&) = delete;
  SpawnScope& operator=(const SpawnScope&) = delete;
};

// A spawned task's factory, held without its type so that the run below is
// generated once per value type rather than for every lambda that is spawned.
// A factory of a few words lives inside this object, and so in the run's
// frame as a factory always did; a larger one lives on the heap for as long
// as this holds it. Either way the captures stay alive while the task it made
// runs. A task that is already made is held as it is.
template <class T>
class HeldFactory {
 public:
  template <TaskFactory Make>
  explicit HeldFactory(Make make) : ops_(&kOps<Make>) {
    if constexpr (kInPlace<Make>) {
      ::new (static_cast<void*>(storage_)) Make(std::move(make));
    } else {
      ::new (static_cast<void*>(storage_)) Make*(new Make(std::move(make)));
    }
  }
  explicit HeldFactory(Task<T> made) noexcept : made_(std::move(made)) {}
  HeldFactory(HeldFactory&& other) noexcept : made_(std::move(other.made_)), ops_(std::exchange(other.ops_, nullptr)) {
    if (ops_) ops_->relocate(other.storage_, storage_);
  }
  HeldFactory(const HeldFactory&) = delete;
  HeldFactory& operator=(const HeldFactory&) = delete;
  HeldFactory& operator=(HeldFactory&&) = delete;
  ~HeldFactory() {
    if (ops_) ops_->drop(storage_);
  }

  // The task; called once.
  Task<T> operator()() { return ops_ ? ops_->make(storage_) : std::move(made_); }

 private:
  static constexpr std::size_t kStorage = 64;

  // What is done with the factory in the storage, one table per factory type.
  struct Ops {
    Task<T> (*make)(void* storage);
    void (*relocate)(void* from, void* to) noexcept;
    void (*drop)(void* storage) noexcept;
  };

  template <class Make>
  static constexpr bool kInPlace = sizeof(Make) <= kStorage && alignof(Make) <= alignof(std::max_align_t) &&
                                   std::is_nothrow_move_constructible_v<Make>;

  template <class Make>
  static Make& factoryIn(void* storage) noexcept {
    if constexpr (kInPlace<Make>) {
      return *std::launder(static_cast<Make*>(storage));
    } else {
      return **std::launder(static_cast<Make**>(storage));
    }
  }

  template <class Make>
  static constexpr Ops kOps{
      [](void* storage) -> Task<T> { return factoryIn<Make>(storage)(); },
      [](void* from, void* to) noexcept {
        if constexpr (kInPlace<Make>) {
          Make& factory = factoryIn<Make>(from);
          ::new (to) Make(std::move(factory));
          factory.~Make();
        } else {
          ::new (to) Make*(*std::launder(static_cast<Make**>(from)));
        }
      },
      [](void* storage) noexcept {
        if constexpr (kInPlace<Make>) {
          factoryIn<Make>(storage).~Make();
        } else {
          delete &factoryIn<Make>(storage);
        }
      },
  };

  Task<T> made_;
  const Ops* ops_ = nullptr;
  alignas(std::max_align_t) unsigned char storage_[kStorage];
};

// Runs the task that `make` makes; this frame holds `make` (and so the
// factory, in place or on the heap) until its task has ended.
template <class T>
Task<void> runTask(std::shared_ptr<TaskState<T>> state, HeldFactory<T> make) {
  try {
    // Start on a later turn of the executor, never inside spawn(). co_spawn
    // dispatches this first step: from outside the executor that already is a
    // post; on the executor itself it runs here at once, inside spawn(), and
    // is posted now. Either way the one turn that enters the task is queued
    // before spawn() returns, ahead of any cancel() (which posts too): with a
    // second hop a cancel could land in between, and the task would end
    // without ever running its body.
    if (spawnDepth > 0) co_await boost::asio::post(boost::asio::use_awaitable);
    if constexpr (std::is_void_v<T>) {
      co_await make();
      state->succeed(std::monostate{});
    } else {
      state->succeed(co_await make());
    }
  } catch (...) {
    state->fail(std::current_exception());
  }
  // A task that ended without ever suspending leaves co_spawn one more post
  // of its own; in a cancelled task that co_await would throw out of the
  // executor's run(). The task is over: nothing below awaits on its behalf.
  co_await boost::asio::this_coro::throw_if_cancelled(false);
}
// Most spawned tasks give no value: their run is generated once, in
// task_handle.cpp.
extern template Task<void> runTask<void>(std::shared_ptr<TaskState<void>>, HeldFactory<void>);

}  // namespace detail

// A shared, copyable reference to a spawned task. Destroying every handle does
// not cancel the task. Thread-safe. An empty (default-constructed) handle is
// done and cancel() does nothing; value() on it is a precondition violation.
template <class T = void>
class TaskHandle {
 public:
  TaskHandle() = default;
  explicit TaskHandle(std::shared_ptr<detail::TaskState<T>> state) : state_(std::move(state)) {}

  explicit operator bool() const noexcept { return static_cast<bool>(state_); }

  // Marks the task cancelled and interrupts what it awaits; returns at once.
  // Does nothing once the task is done.
  void cancel() const {
    if (state_) detail::TaskState<T>::cancel(state_);
  }

  bool isDone() const { return !state_ || state_->isDone(); }

  // Awaits the task's end: its value, or its exception rethrown (the
  // cancellation error when it stopped on cancellation). Any number of tasks
  // may await, also after the end (then it answers at once); each gets a copy
  // of the value. Cancelling an awaiter throws the cancellation error in the
  // awaiter and leaves the task running.
  Task<T> value() const {
    auto state = state_;
    if (!state->isDone()) {
      const Executor executor = co_await boost::asio::this_coro::executor;
      co_await boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&, void(std::exception_ptr)>(
          [&](auto handler) { state->addWaiter(std::move(handler), executor, state); }, boost::asio::use_awaitable);
    }
    if constexpr (std::is_void_v<T>) {
      state->result();
    } else {
      co_return state->result();
    }
  }

 private:
  std::shared_ptr<detail::TaskState<T>> state_;
};

namespace detail {
// co_spawn's completion for a spawned task: it keeps the state, whose signal
// holds the task's cancellation state, alive until co_spawn has finished with
// it (a task that ends without ever suspending still has co_spawn read that
// state). The state is held without its type: one completion for every task.
struct KeepTaskState {
  std::shared_ptr<const void> state;
  void operator()(std::exception_ptr) const noexcept {}
};

// Starts a made task's run under `slot`, keeping `state` until co_spawn is
// done with it. Apart from spawnHeld and of no type of its own, so that
// co_spawn's machinery is generated once, in task_handle.cpp, rather than for
// every value type and every lambda that is spawned.
void startTask(const Executor& executor, boost::asio::cancellation_slot slot, std::shared_ptr<const void> state,
               Task<void> run);

template <class T>
TaskHandle<T> spawnHeld(const Executor& executor, HeldFactory<T> make) {
  auto state = std::make_shared<TaskState<T>>(executor);
  startTask(executor, state->slot(), state, runTask<T>(state, std::move(make)));
  return TaskHandle<T>(std::move(state));
}
}  // namespace detail

// Starts `task` on `executor` (asynchronously; see above).
template <class T>
TaskHandle<T> spawn(const Executor& executor, Task<T> task) {
  return detail::spawnHeld<T>(executor, detail::HeldFactory<T>(std::move(task)));
}

// Starts the task that `factory` makes, keeping `factory` alive while it runs.
template <TaskFactory F>
TaskHandle<TaskFactoryValue<F>> spawn(const Executor& executor, F factory) {
  using T = TaskFactoryValue<F>;
  return detail::spawnHeld<T>(executor, detail::HeldFactory<T>(std::move(factory)));
}

// --- ScopedTask ---------------------------------------------------------------

// Owns a task and cancels it when destroyed or reassigned (it does not wait for
// it). Move-only. For owners that keep a loop running for their lifetime.
template <class T = void>
class ScopedTask {
 public:
  ScopedTask() = default;
  explicit ScopedTask(TaskHandle<T> handle) : handle_(std::move(handle)) {}
  ScopedTask(ScopedTask&& other) noexcept : handle_(std::exchange(other.handle_, {})) {}
  ScopedTask& operator=(ScopedTask&& other) noexcept {
    if (this != &other) {
      handle_.cancel();
      handle_ = std::exchange(other.handle_, {});
    }
    return *this;
  }
  ScopedTask(const ScopedTask&) = delete;
  ScopedTask& operator=(const ScopedTask&) = delete;
  ~ScopedTask() { handle_.cancel(); }

  void cancel() const { handle_.cancel(); }
  bool isDone() const { return handle_.isDone(); }
  Task<T> value() const { return handle_.value(); }
  const TaskHandle<T>& handle() const noexcept { return handle_; }
  // Gives up ownership: the task is no longer cancelled by this object.
  TaskHandle<T> release() noexcept { return std::exchange(handle_, {}); }

 private:
  TaskHandle<T> handle_;
};

// --- Tasks that hold their owner weakly ----------------------------------------

namespace detail {
template <class O, class F>
Task<void> runWeak(std::weak_ptr<O> owner, F body) {
  if (owner.expired()) co_return;
  co_await body(std::move(owner));
}
}  // namespace detail

// Starts `body(owner)` on `executor`, where `body` takes a `std::weak_ptr<O>`
// and returns `Task<void>`. The task never keeps its owner alive: `body` locks
// the pointer for each step and lets the strong reference go before it awaits
// anything long, and it ends when the lock fails. Nothing runs when the owner
// is already gone at the start.
//
//   spawnWeak(executor, weak_from_this(),
//             [clock](std::weak_ptr<Poller> weak) -> Task<void> {
//               for (;;) {
//                 co_await clock->sleep(std::chrono::seconds(30));  // holds no owner
//                 auto self = weak.lock();
//                 if (!self) co_return;                             // owner gone: stop
//                 self->poll();                                     // one step
//               }
//             });
template <class O, class F>
  requires std::same_as<std::invoke_result_t<F&, std::weak_ptr<O>>, Task<void>>
TaskHandle<void> spawnWeak(const Executor& executor, std::weak_ptr<O> owner, F body) {
  return spawn(executor, detail::runWeak(std::move(owner), std::move(body)));
}

}  // namespace varn::support
