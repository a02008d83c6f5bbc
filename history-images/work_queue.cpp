#include "history-images/work_queue.h"

#include <pthread.h>

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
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
  co_await asio::async_initiate<const asio::use_awaitable_t<>&, void()>(
      [&threads, &item, &error](auto handler) {
        // The caller's executor keeps counting work while the item runs, so
        // an io_context that runs the caller does not return meanwhile.
        auto tracked =
            asio::prefer(asio::get_associated_executor(handler), asio::execution::outstanding_work.tracked);
        asio::post(threads, [&item, &error, handler = std::move(handler), tracked = std::move(tracked)]() mutable {
          try {
            item();
          } catch (...) {
            error = std::current_exception();
          }
          asio::post(tracked, std::move(handler));
        });
      },
      asio::use_awaitable);
  if (error) std::rethrow_exception(error);
}

}  // namespace varn::history_images
