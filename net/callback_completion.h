#pragma once
// A one-shot hand-over from completion callbacks to one suspended task.
//
// Any number of producers (an I/O completion handler, a timeout, a
// cancellation path) race to `claim` an outcome, a value or an error; the
// first claim wins. `deliver()` hands the claimed outcome to the waiting task,
// which is resumed exactly once, with the value or by throwing the error:
//
//   auto done = std::make_shared<CallbackCompletion<std::size_t>>();
//   startWrite(bytes, [done](error_code ec, std::size_t n) {
//     if (ec) done->claim(std::make_exception_ptr(boost::system::system_error(ec)));
//     else done->claim(n);
//     done->deliver();
//   });
//   std::size_t written = co_await done->wait();
//
// `wait()` suspends the calling task and adopts its continuation. If that
// happens before delivery, `deliver()` resumes it; if after, it resumes
// straight away with the stored outcome. A `deliver()`
// before any claim, or a second one, does nothing. Cancelling the waiting task
// claims the cancellation error and delivers it (unless another outcome was
// claimed first).
//
// Ownership: shared by reference (make it with std::make_shared); producers and
// the waiter each hold a std::shared_ptr. Thread-safety: every member may be
// called from any thread. Each decides under one plain mutex and resumes a
// continuation only after releasing it; the resumed task runs on its own
// executor, never inside the producer's call.

#include <boost/asio/async_result.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <variant>

#include "support/detail/pending_handler.h"
#include "support/task.h"

namespace varn::net {

template <class T>
class CallbackCompletion : public std::enable_shared_from_this<CallbackCompletion<T>> {
 public:
  // A value or an error.
  using Outcome = std::variant<T, std::exception_ptr>;
  // The suspended task's continuation.
  using Continuation = support::detail::PendingHandler<void(std::exception_ptr, std::optional<T>)>;

  CallbackCompletion() = default;
  CallbackCompletion(const CallbackCompletion&) = delete;
  CallbackCompletion& operator=(const CallbackCompletion&) = delete;

  // Offers an outcome; true when it was taken (no outcome was claimed before).
  bool claim(Outcome outcome) {
    std::lock_guard lock(mutex_);
    if (result_) return false;
    result_.emplace(std::move(outcome));
    return true;
  }

  bool isClaimed() const {
    std::lock_guard lock(mutex_);
    return result_.has_value();
  }

  // Resumes the adopted continuation with the claimed outcome, once. Does
  // nothing before a claim or after a delivery. The outcome stays stored.
  void deliver() {
    Continuation continuation;
    std::optional<Outcome> outcome;
    {
      std::lock_guard lock(mutex_);
      if (delivered_ || !result_) return;
      delivered_ = true;
      if (!continuation_) return;
      continuation = std::move(continuation_);
      outcome = *result_;
    }
    resume(std::move(continuation), std::move(*outcome));
  }

  // Called once by the awaiting task with its continuation: resumed at once
  // when the outcome was already delivered, else kept for `deliver()`.
  void adopt(Continuation continuation) {
    std::optional<Outcome> outcome;
    {
      std::lock_guard lock(mutex_);
      if (!(delivered_ && result_)) {
        continuation_ = std::move(continuation);
        return;
      }
      outcome = *result_;
    }
    resume(std::move(continuation), std::move(*outcome));
  }

  // Suspends the calling task until an outcome is delivered; returns the value
  // or throws the error.
  support::Task<T> wait() {
    const support::Executor executor = co_await boost::asio::this_coro::executor;
    std::optional<T> value = co_await boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&,
                                                                  void(std::exception_ptr, std::optional<T>)>(
        [this, &executor](auto handler) {
          Continuation continuation(std::move(handler), executor);
          continuation.onCancel([weak = this->weak_from_this()] {
            if (auto self = weak.lock()) {
              self->claim(support::cancellationError());
              self->deliver();
            }
          });
          adopt(std::move(continuation));
        },
        boost::asio::use_awaitable);
    co_return std::move(*value);
  }

 private:
  static void resume(Continuation continuation, Outcome outcome) {
    if (auto* value = std::get_if<T>(&outcome)) {
      continuation.complete(nullptr, std::optional<T>(std::move(*value)));
    } else {
      continuation.complete(std::get<std::exception_ptr>(outcome), std::nullopt);
    }
  }

  mutable std::mutex mutex_;  // guards everything below
  Continuation continuation_;
  std::optional<Outcome> result_;
  bool delivered_ = false;
};

}  // namespace varn::net
