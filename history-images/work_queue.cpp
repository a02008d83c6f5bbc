#include "history-images/work_queue.h"

#include <pthread.h>

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace varn::history_images {

namespace asio = boost::asio;

struct WorkQueue::Pool {
  explicit Pool(std::size_t workers) : threads(workers) {}
  asio::thread_pool threads;
};

WorkQueue::WorkQueue(std::string label, std::size_t workers)
    : label_(std::move(label)), pool_(std::make_unique<Pool>(workers == 0 ? 1 : workers)) {
  // Name the workers after the queue (Linux keeps 15 characters).
  const std::string name = label_.substr(label_.size() > 15 ? label_.size() - 15 : 0);
  for (std::size_t i = 0; i < (workers == 0 ? 1 : workers); ++i) {
    asio::post(pool_->threads, [name] { pthread_setname_np(pthread_self(), name.c_str()); });
  }
}

WorkQueue::~WorkQueue() { pool_->threads.join(); }

support::Task<void> WorkQueue::run(std::function<void()> item) {
  std::exception_ptr error;
  auto& threads = pool_->threads;
  // The caller's io_context counts this work until the caller resumes; the
  // count lives here, on the caller's side, so that the worker thread holds
  // nothing of an io_context that may go right after the caller resumed.
  const auto guard = asio::make_work_guard(co_await asio::this_coro::executor);
  co_await asio::async_initiate<const asio::use_awaitable_t<>&, void()>(
      [&threads, &item, &error](auto handler) {
        asio::post(threads, [&item, &error, handler = std::move(handler)]() mutable {
          try {
            item();
          } catch (...) {
            error = std::current_exception();
          }
          asio::post(std::move(handler));
        });
      },
      asio::use_awaitable);
  if (error) std::rethrow_exception(error);
}

}  // namespace varn::history_images
