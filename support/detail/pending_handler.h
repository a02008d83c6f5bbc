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

#include <optional>
#include <type_traits>
#include <utility>

namespace varn::support::detail {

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
      : executor_(boost::asio::prefer(boost::asio::get_associated_executor(handler, fallback),
                                      boost::asio::execution::outstanding_work.tracked)),
        handler_(std::in_place, std::forward<H>(handler)) {}

  // For a handler of a type that names its executor.
  explicit PendingHandler(Handler&& handler)
      : executor_(boost::asio::prefer(handler.get_executor(), boost::asio::execution::outstanding_work.tracked)),
        handler_(std::in_place, std::move(handler)) {}

  // Moves go through the handler's move constructor only (any_completion_
  // handler's own move assignment is unusable in Boost 1.81: it wraps the
  // source in a second handler, and crashes on an empty one); the source is
  // left empty.
  PendingHandler(PendingHandler&& other) noexcept : executor_(std::move(other.executor_)) { take(other); }
  PendingHandler& operator=(PendingHandler&& other) noexcept {
    if (this != &other) {
      executor_ = std::move(other.executor_);
      handler_.reset();
      take(other);
    }
    return *this;
  }

  explicit operator bool() const noexcept {
    if constexpr (std::is_constructible_v<bool, const Handler&>) {
      return handler_ && static_cast<bool>(*handler_);
    } else {
      return handler_.has_value();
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
    auto slot = boost::asio::get_associated_cancellation_slot(*handler_);
    if (slot.is_connected()) slot.template emplace<Canceller>(Canceller{std::move(onCancel)});
  }

  // Posts the completion to the handler's executor. Leaves this empty.
  void complete(Args... args) {
    auto executor = std::move(executor_);
    boost::asio::post(executor, [handler = std::move(*handler_), ... args = std::move(args)]() mutable {
      std::move(handler)(std::move(args)...);
    });
    handler_.reset();
  }

  // Hands over the handler's executor (with its work held) to a completer
  // that reaches it by itself; the handler stays.
  boost::asio::any_io_executor takeExecutor() noexcept { return std::move(executor_); }

  // Runs the handler now, on this thread: only for a caller already running
  // on the handler's executor (a function it dispatched there). The work,
  // unless taken, is held until the handler returns. Leaves this empty.
  void completeInPlace(Args... args) {
    const auto executor = std::move(executor_);
    Handler handler = std::move(*handler_);
    handler_.reset();
    std::move(handler)(std::move(args)...);
  }

  // Completes at once when this thread may run the handler's executor now,
  // else posts. Only for a completer that is certain not to run inside the
  // call that started the wait, nor under a lock of its own. Leaves this
  // empty.
  void completeHere(Args... args) {
    auto executor = std::move(executor_);
    boost::asio::dispatch(executor, [handler = std::move(*handler_), ... args = std::move(args)]() mutable {
      std::move(handler)(std::move(args)...);
    });
    handler_.reset();
  }

 private:
  // With this one empty.
  void take(PendingHandler& other) noexcept {
    if (other.handler_) {
      handler_.emplace(std::move(*other.handler_));
      other.handler_.reset();
    }
  }

  boost::asio::any_io_executor executor_;
  std::optional<Handler> handler_;
};

}  // namespace varn::support::detail
