#include "connector/streams/first_to_end.h"

#include <boost/asio/this_coro.hpp>

#include <exception>
#include <utility>

#include "support/task_group.h"

namespace varn::connector {

support::Task<void> untilFirstEnds(std::vector<std::function<support::Task<void>()>> pumps) {
  if (pumps.empty()) co_return;
  support::TaskGroup<> group(co_await boost::asio::this_coro::executor);
  for (auto& pump : pumps) group.spawn(std::move(pump));
  std::exception_ptr ignored;
  try {
    co_await group.next();
  } catch (...) {
    ignored = std::current_exception();
  }
  group.cancelAll();
  // Drain the rest, also when this task was cancelled, before or while it
  // drains. In a cancelled task every await throws before it waits, and this
  // loop would take that throw again and again for good: the drain waits
  // without it, and the task's cancellation still holds for the awaits after.
  const bool throws = co_await boost::asio::this_coro::throw_if_cancelled();
  co_await boost::asio::this_coro::throw_if_cancelled(false);
  for (;;) {
    bool more = false;
    try {
      more = co_await group.next();
    } catch (...) {
      more = true;
    }
    if (!more) break;
  }
  co_await boost::asio::this_coro::throw_if_cancelled(throws);
  // The caller's own cancellation goes on to the caller.
  if (ignored && support::isCancellation(ignored)) std::rethrow_exception(ignored);
}

}  // namespace varn::connector
