#pragma once
// Internal: the outcome of one piece of work that several tasks wait for.
//
// Unlike a TaskHandle's `value()`, a wait here is not cut short when the
// waiting task is cancelled: the waiter resumes when the outcome is set, as a
// shared open or close must be seen through by everyone who waits for it.
// (A task that is already cancelled when it starts to wait still fails at
// once, as every await in a cancelled task does.) Waiters resume on their own
// executors; any thread may set the outcome, once.

#include <boost/asio/async_result.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <exception>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "support/detail/pending_handler.h"
#include "support/task.h"

namespace varn::peer_bindings::detail {

template <class T>
class OneShot {
 public:
  void succeed(T value) { settle(std::move(value), nullptr); }
  void fail(std::exception_ptr error) { settle(std::nullopt, std::move(error)); }

  bool isDone() const {
    std::lock_guard lock(mutex_);
    return done_;
  }

  // The value, or the failure rethrown.
  support::Task<T> wait() {
    const support::Executor executor = co_await boost::asio::this_coro::executor;
    co_await boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&, void()>(
        [&](auto handler) {
          support::detail::PendingHandler<void()> waiter(std::move(handler), executor);
          std::unique_lock lock(mutex_);
          if (done_) {
            lock.unlock();
            waiter.complete();
            return;
          }
          waiters_.push_back(std::move(waiter));
        },
        boost::asio::use_awaitable);
    std::lock_guard lock(mutex_);
    if (error_) std::rethrow_exception(error_);
    co_return *value_;
  }

 private:
  void settle(std::optional<T> value, std::exception_ptr error) {
    std::vector<support::detail::PendingHandler<void()>> waiters;
    {
      std::lock_guard lock(mutex_);
      if (done_) return;
      done_ = true;
      value_ = std::move(value);
      error_ = std::move(error);
      waiters.swap(waiters_);
    }
    for (auto& waiter : waiters) waiter.complete();
  }

  mutable std::mutex mutex_;  // guards everything below
  bool done_ = false;
  std::optional<T> value_;
  std::exception_ptr error_;
  std::vector<support::detail::PendingHandler<void()>> waiters_;
};

}  // namespace varn::peer_bindings::detail
