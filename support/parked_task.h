#pragma once
// A task parked at an await until something resumes it, for loops that wait
// between pieces of work handed to them (the send order's writes, the leg
// sends). Awaiting an operation through `use_awaitable` takes a coroutine
// frame for the operation's initiation, made and freed on every wait; a task
// parked with `parkTask` is suspended in the awaiting coroutine's own frame.
//
//   co_await support::parkTask([&](support::ParkedTask parked) { list.push_back(std::move(parked)); });
//
// `park` runs once the awaiting coroutine is suspended and is handed the
// task; `std::move(parked).resume()` goes on after the await, on the calling
// thread (which must be one the task may run on: its executor's, its strand
// entered), and dropping it unresumed ends the task (its frames unwind on a
// later turn of its executor), as dropping an operation's handler does. The
// await neither throws nor checks the task's cancellation.

#include <boost/asio/awaitable.hpp>

#include <utility>

#include "support/task.h"

namespace varn::support {

class ParkedTask {
 public:
  using Thread = boost::asio::detail::awaitable_thread<Executor>;

  explicit ParkedTask(Thread* thread) noexcept : thread_(std::move(*thread)) {}
  ParkedTask(ParkedTask&&) noexcept = default;

  void resume() && { thread_.launch(); }

 private:
  Thread thread_;
};

template <class Park>
auto parkTask(Park park) {
  return [park = std::move(park)](boost::asio::detail::awaitable_frame_base<Executor>* frame) mutable
         -> ParkedTask::Thread* {
    park(ParkedTask(frame->detach_thread()));
    return nullptr;  // the task is the parked one's now
  };
}

}  // namespace varn::support
