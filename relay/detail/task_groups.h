#pragma once
// Ending a group of child tasks: every child is cancelled and awaited before
// the owner goes on, also when the owner itself was cancelled. A cancelled
// owner's awaits throw, so it turns that off around the drain; its
// cancellation itself stays:
//
//   co_await boost::asio::this_coro::throw_if_cancelled(false);
//   co_await detail::cancelAndDrain(group);
//   co_await boost::asio::this_coro::throw_if_cancelled(true);

#include <boost/asio/this_coro.hpp>

#include "support/task_group.h"

namespace varn::relay::detail {

template <class T>
support::Task<void> cancelAndDrain(support::TaskGroup<T>& group) {
  group.cancelAll();
  for (;;) {
    bool more = true;
    try {
      const auto next = co_await group.next();
      if constexpr (std::is_void_v<T>) {
        more = next;
      } else {
        more = next.has_value();
      }
    } catch (...) {
      // A child's failure or cancellation: it has ended.
    }
    if (!more) break;
  }
}

}  // namespace varn::relay::detail
