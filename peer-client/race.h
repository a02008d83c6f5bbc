#pragma once
// Internal: two tasks that race, the first to end deciding. For the peer
// client's .cpp files only.

#include <exception>
#include <functional>
#include <memory>
#include <optional>

#include "support/task_group.h"
#include "support/task_handle.h"

namespace varn::peer_client::detail {

// Runs `work` beside `timer`; the first to finish gives the result (or its
// error). When `timer` finishes first, `unblock` runs (it must make `work`'s
// wait end, by closing what it waits on) and `work` is cancelled; when `work`
// finishes first, `timer` is cancelled. Both are awaited before the answer,
// except when the calling task is cancelled: then both are cancelled,
// `unblock` is started, and the cancellation error comes out at once.
template <class T>
support::Task<T> race(std::function<support::Task<T>()> work, std::function<support::Task<void>()> timer,
                      std::function<void()> unblock) {
  auto result = std::make_shared<std::optional<T>>();
  auto workDone = std::make_shared<bool>(false);
  const support::Executor executor = co_await boost::asio::this_coro::executor;
  support::TaskGroup<int> group(executor);
  group.spawn([work, result, workDone]() -> support::Task<int> {
    try {
      result->emplace(co_await work());
    } catch (...) {
      *workDone = true;
      throw;
    }
    *workDone = true;
    co_return 0;
  });
  group.spawn([timer]() -> support::Task<int> {
    co_await timer();
    co_return 1;
  });
  std::exception_ptr first;
  try {
    const std::optional<int> winner = co_await group.next();
    (void)winner;
  } catch (...) {
    first = std::current_exception();
  }
  const bool cancelled = support::isCancelled(co_await support::cancellationState);
  group.cancelAll();
  if (!*workDone && unblock) unblock();
  if (cancelled) support::throwCancellation();
  for (;;) {
    bool more = false;
    try {
      const std::optional<int> next = co_await group.next();
      more = next.has_value();
    } catch (...) {
      // A child that ended by its cancellation or failure; this task's own
      // cancellation is looked at just below.
      more = true;
    }
    const bool stopped = support::isCancelled(co_await support::cancellationState);
    if (stopped) support::throwCancellation();
    if (!more) break;
  }
  if (first) std::rethrow_exception(first);
  co_return std::move(**result);
}

}  // namespace varn::peer_client::detail
