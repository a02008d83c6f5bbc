#pragma once
// Internal: one suspended waiter of an asynchronous operation of this library.
//
// The waits of support/ (a stream's next element, a task's result, a group's
// next child, a manual-clock sleep) park the awaiting coroutine's completion
// handler here until another party completes it, possibly from another thread.
// A `PendingHandler` keeps the handler's executor busy (outstanding work) while
// it waits and always completes by posting to that executor: a waiter never
// runs inside the call that completes it, so a producer holding its own lock or
// running an actor's synchronous section is never re-entered.
//
// A parked waiter is also known to its executor's execution context (the
// io_context), as Asio's own pending operations are: when the context shuts
// down (it is destroyed), every waiter still parked is released there, its
// handler destroyed (and with it the awaiting coroutines' frames) and its work
// given back. Without that, a frame that holds what parks it (a task sleeping
// on a clock it keeps, awaiting a task whose state it holds) would keep itself
// alive after its io_context has gone. A waiter released so is empty; its
// owner may still complete or destroy it, which then does nothing.
//
// Not thread-safe by itself: the owner guards it with its own mutex, moves it
// out under that mutex, and calls `complete` after releasing the mutex.

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/cancellation_type.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>

#include <atomic>
#include <cstddef>
#include <memory>
#include <new>
#include <optional>
#include <type_traits>
#include <utility>

#if defined(__SANITIZE_ADDRESS__)
#define VARN_PARKED_BLOCKS_OFF 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VARN_PARKED_BLOCKS_OFF 1
#endif
#endif

namespace varn::support::detail {

class WaiterRegistry;

// What a context's registry holds of one parked waiter: its place in the
// registry's list and a way to take its handler and work out.
class ParkedWaiter {
 public:
  // What a released waiter held, destroyed by the registry after it has let
  // go of its lock (destroying a handler may park or complete other waiters).
  struct Released {
    virtual ~Released() = default;
  };

  ParkedWaiter() = default;
  ParkedWaiter(const ParkedWaiter&) = delete;
  ParkedWaiter& operator=(const ParkedWaiter&) = delete;

  // Enters the registry of `executor`'s context.
  void park(const boost::asio::any_io_executor& executor);
  // Leaves the registry. False when the registry released the waiter already
  // (at the context's shutdown).
  bool unpark() noexcept;

 protected:
  ~ParkedWaiter() = default;

 private:
  friend class WaiterRegistry;
  // Called by the registry, under its lock, when the context shuts down.
  virtual std::unique_ptr<Released> release() noexcept = 0;

  // Guarded by the registry's lock. `registry_` is null once the waiter has
  // left it, and read without the lock to skip a waiter that has: it is
  // cleared after `released_` is set.
  ParkedWaiter* previous_ = nullptr;
  ParkedWaiter* next_ = nullptr;
  bool released_ = false;
  std::atomic<WaiterRegistry*> registry_{nullptr};
};

// A few blocks of one size kept per thread for the next waiter's handler:
// once a thread has waited, a wait allocates nothing. (Off under
// AddressSanitizer, which then still sees every block freed.)
template <std::size_t Size>
class ParkedBlocks {
 public:
  static void* take() {
#ifndef VARN_PARKED_BLOCKS_OFF
    Cache& kept = cache();
    if (kept.count > 0) return kept.blocks[--kept.count];
#endif
    return ::operator new(Size);
  }
  static void give(void* block) noexcept {
#ifndef VARN_PARKED_BLOCKS_OFF
    Cache& kept = cache();
    if (kept.count < kKept) {
      kept.blocks[kept.count++] = block;
      return;
    }
#endif
    ::operator delete(block);
  }

 private:
  static constexpr int kKept = 4;
  struct Cache {
    void* blocks[kKept] = {};
    int count = 0;
    ~Cache() {
      while (count > 0) ::operator delete(blocks[--count]);
    }
  };
  static Cache& cache() {
    thread_local Cache kept;
    return kept;
  }
};

// `Handler` is the type the waiter is kept as: type-erased by default; a
// waiter that only ever parks one kind of handler (a coroutine's, from one
// awaitable operation) names it and saves the erasure's heap block and
// indirect calls on every wait.
template <class Signature, class Handler = boost::asio::any_completion_handler<Signature>>
class PendingHandler;

template <class... Args, class Handler>
class PendingHandler<void(Args...), Handler> {
 public:
  PendingHandler() = default;

  // `fallback` is used when the handler names no executor of its own.
  template <class H>
  PendingHandler(H&& handler, const boost::asio::any_io_executor& fallback)
      : parked_(std::make_unique<Parked>(
            boost::asio::prefer(boost::asio::get_associated_executor(handler, fallback),
                                boost::asio::execution::outstanding_work.tracked),
            std::forward<H>(handler))) {}

  // For a handler of a type that names its executor.
  explicit PendingHandler(Handler&& handler)
      : parked_(std::make_unique<Parked>(
            boost::asio::prefer(handler.get_executor(), boost::asio::execution::outstanding_work.tracked),
            std::move(handler))) {}

  PendingHandler(PendingHandler&& other) noexcept = default;
  PendingHandler& operator=(PendingHandler&& other) noexcept = default;

  explicit operator bool() const noexcept {
    if (!parked_ || !parked_->handler) return false;
    if constexpr (std::is_constructible_v<bool, const Handler&>) {
      return static_cast<bool>(*parked_->handler);
    } else {
      return true;
    }
  }

  // Installs `onCancel` (a function of no arguments) to run when the awaiting
  // task is cancelled, if the handler can be cancelled. It runs on the
  // awaiting task's executor; it must take the owner's lock itself and
  // tolerate running after the wait already completed. (The slot is the one of
  // the handler, which forwards the awaiting task's slot.)
  template <class F>
  void onCancel(F onCancel) {
    struct Canceller {
      F f;
      void operator()(boost::asio::cancellation_type_t type) {
        if (type != boost::asio::cancellation_type::none) f();
      }
    };
    if (!parked_ || !parked_->handler) return;
    auto slot = boost::asio::get_associated_cancellation_slot(*parked_->handler);
    if (slot.is_connected()) slot.template emplace<Canceller>(Canceller{std::move(onCancel)});
  }

  // Posts the completion to the handler's executor. Leaves this empty; does
  // nothing when it was empty (or released at its context's shutdown).
  void complete(Args... args) {
    const std::unique_ptr<Parked> parked = take();
    if (!parked) return;
    auto executor = std::move(parked->executor);
    boost::asio::post(executor, [handler = std::move(*parked->handler), ... args = std::move(args)]() mutable {
      std::move(handler)(std::move(args)...);
    });
  }

  // Hands over the handler's executor (with its work held) to a completer
  // that reaches it by itself; the handler stays.
  boost::asio::any_io_executor takeExecutor() noexcept {
    if (!parked_) return {};
    return std::move(parked_->executor);
  }

  // Runs the handler now, on this thread: only for a caller already running
  // on the handler's executor (a function it dispatched there). The work,
  // unless taken, is held until the handler returns. Leaves this empty.
  void completeInPlace(Args... args) {
    const std::unique_ptr<Parked> parked = take();
    if (!parked) return;
    const auto executor = std::move(parked->executor);
    Handler handler = std::move(*parked->handler);
    parked->handler.reset();
    std::move(handler)(std::move(args)...);
  }

  // Completes at once when this thread may run the handler's executor now,
  // else posts. Only for a completer that is certain not to run inside the
  // call that started the wait, nor under a lock of its own. Leaves this
  // empty.
  void completeHere(Args... args) {
    const std::unique_ptr<Parked> parked = take();
    if (!parked) return;
    auto executor = std::move(parked->executor);
    boost::asio::dispatch(executor, [handler = std::move(*parked->handler), ... args = std::move(args)]() mutable {
      std::move(handler)(std::move(args)...);
    });
  }

 private:
  // The handler and its executor, in a block of their own that the context's
  // registry can reach while the owner moves this object around.
  struct Parked final : ParkedWaiter {
    template <class H>
    Parked(boost::asio::any_io_executor tracked, H&& h) : executor(std::move(tracked)), handler(std::forward<H>(h)) {
      park(executor);
    }
    ~Parked() { unpark(); }

    static void* operator new(std::size_t) { return ParkedBlocks<sizeof(Parked)>::take(); }
    static void operator delete(void* block) noexcept { ParkedBlocks<sizeof(Parked)>::give(block); }

    struct Held final : Released {
      boost::asio::any_io_executor executor;
      std::optional<Handler> handler;  // goes before its work
    };

    std::unique_ptr<Released> release() noexcept override {
      auto held = std::make_unique<Held>();
      held->executor = std::move(executor);
      if (handler) held->handler.emplace(std::move(*handler));
      handler.reset();
      return held;
    }

    boost::asio::any_io_executor executor;
    std::optional<Handler> handler;
  };

  // The block out of the registry, when it still holds a handler to run.
  std::unique_ptr<Parked> take() noexcept {
    std::unique_ptr<Parked> parked = std::move(parked_);
    if (!parked || !parked->unpark() || !parked->handler) return nullptr;
    return parked;
  }

  std::unique_ptr<Parked> parked_;
};

}  // namespace varn::support::detail
