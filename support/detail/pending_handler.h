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
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/cancellation_type.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>

#include <utility>

namespace varn::support::detail {

template <class Signature>
class PendingHandler;

template <class... Args>
class PendingHandler<void(Args...)> {
 public:
  PendingHandler() = default;

  // `fallback` is used when the handler names no executor of its own.
  template <class H>
  PendingHandler(H&& handler, const boost::asio::any_io_executor& fallback)
      : executor_(boost::asio::prefer(boost::asio::get_associated_executor(handler, fallback),
                                      boost::asio::execution::outstanding_work.tracked)),
        handler_(std::forward<H>(handler)) {}

  // any_completion_handler's own move assignment is unusable in Boost 1.81 (it
  // wraps the source in a second handler, and crashes on an empty one), so
  // moves here go through its move constructor and swap only.
  PendingHandler(PendingHandler&& other) noexcept
      : executor_(std::move(other.executor_)), handler_(std::move(other.handler_)) {}
  PendingHandler& operator=(PendingHandler&& other) noexcept {
    if (this != &other) {
      executor_ = std::move(other.executor_);
      Handler taken(std::move(other.handler_));
      handler_.swap(taken);
    }
    return *this;
  }

  explicit operator bool() const noexcept { return static_cast<bool>(handler_); }

  // Installs `onCancel` (a function of no arguments) to run when the awaiting
  // task is cancelled, if the handler can be cancelled. It runs on the
  // awaiting task's executor; it must take the owner's lock itself and
  // tolerate running after the wait already completed. (The slot is the one of
  // the type-erased handler, which forwards the awaiting task's slot.)
  template <class F>
  void onCancel(F onCancel) {
    struct Canceller {
      F f;
      void operator()(boost::asio::cancellation_type_t type) {
        if (type != boost::asio::cancellation_type::none) f();
      }
    };
    auto slot = handler_.get_cancellation_slot();
    if (slot.is_connected()) slot.template emplace<Canceller>(Canceller{std::move(onCancel)});
  }

  // Posts the completion to the handler's executor. Leaves this empty.
  void complete(Args... args) {
    Handler handler(std::move(handler_));
    auto executor = std::move(executor_);
    boost::asio::post(executor, [handler = std::move(handler), ... args = std::move(args)]() mutable {
      std::move(handler)(std::move(args)...);
    });
  }

  // Completes at once when this thread may run the handler's executor now,
  // else posts. Only for a completer that is certain not to run inside the
  // call that started the wait, nor under a lock of its own. Leaves this
  // empty.
  void completeHere(Args... args) {
    Handler handler(std::move(handler_));
    auto executor = std::move(executor_);
    boost::asio::dispatch(executor, [handler = std::move(handler), ... args = std::move(args)]() mutable {
      std::move(handler)(std::move(args)...);
    });
  }

 private:
  using Handler = boost::asio::any_completion_handler<void(Args...)>;

  boost::asio::any_io_executor executor_;
  Handler handler_;
};

}  // namespace varn::support::detail
