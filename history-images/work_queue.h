#pragma once
// Blocking work (files, image decoders, SQLite) on threads of its own, awaited
// as a task: a serial queue (one worker, items one at a time in the order
// given) or a concurrent one (several workers).
//
//   WorkQueue writes("varn.iroh.image-archive.write", 1);
//   auto bytes = co_await writes.perform([&] { return readFile(path); });
//
// `perform` tests the calling task for cancellation before it queues the work
// and again after the work returned (then the value is dropped and the
// cancellation error thrown). The work itself is never interrupted: a caller
// cancelled while its item runs resumes only when the item is done, so the
// item may borrow from the caller. The work's exception reaches the caller
// unchanged; the caller resumes on its own executor.
//
// Thread-safety: every member may be called from any thread. Destroying the
// queue waits for the items already queued.

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>

#include "support/task.h"

namespace varn::history_images {

class WorkQueue {
 public:
  // `workers` threads (at least 1); 1 makes the queue serial.
  WorkQueue(std::string label, std::size_t workers);
  ~WorkQueue();
  WorkQueue(const WorkQueue&) = delete;
  WorkQueue& operator=(const WorkQueue&) = delete;

  // Not a coroutine itself: `work` arrives as an ordinary parameter (g++ 12
  // destroys a temporary passed straight to a coroutine twice).
  template <class F>
  support::Task<std::invoke_result_t<F&>> perform(F work) {
    using R = std::invoke_result_t<F&>;
    std::function<R()> erased = std::move(work);
    return performErased<R>(std::move(erased));
  }

  const std::string& label() const { return label_; }

 private:
  template <class R>
  support::Task<R> performErased(std::function<R()> work) {
    co_await support::checkCancellation();
    if constexpr (std::is_void_v<R>) {
      std::function<void()> item = [&work] { work(); };
      co_await run(std::move(item));
      co_await support::checkCancellation();
    } else {
      std::optional<R> result;
      std::function<void()> item = [&work, &result] { result.emplace(work()); };
      co_await run(std::move(item));
      co_await support::checkCancellation();
      co_return std::move(*result);
    }
  }

  // Runs `item` on a worker; not cancellable once queued.
  support::Task<void> run(std::function<void()> item);

  struct Pool;
  const std::string label_;
  std::unique_ptr<Pool> pool_;
};

}  // namespace varn::history_images
