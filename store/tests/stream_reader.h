#pragma once
// Reads a stream on a hand-polled io_context into a list, for tests of the
// store's collaborators: every pump delivers what was yielded so far.

#include <boost/asio/io_context.hpp>

#include <memory>
#include <vector>

#include "support/async_stream.h"
#include "support/task_handle.h"
#include "support/tests/async_test_support.h"

namespace varn::store::testing {

template <class T>
class StreamReader {
 public:
  StreamReader(boost::asio::io_context& ioc, support::AsyncStream<T> stream)
      : ioc_(ioc), state_(std::make_shared<State>()) {
    task_ = support::ScopedTask<void>(support::spawn(ioc.get_executor(), [state = state_, stream = std::move(stream)]() mutable
                                                   -> support::Task<void> {
      while (auto element = co_await stream.next()) state->read.push_back(std::move(*element));
      state->finished = true;
    }));
    support::testing::pump(ioc_);
  }

  // Everything read so far, after running what is ready.
  const std::vector<T>& read() {
    support::testing::pump(ioc_);
    return state_->read;
  }
  // The stream has ended.
  bool finished() {
    support::testing::pump(ioc_);
    return state_->finished;
  }
  // Stops reading: the stream terminates as cancelled.
  void stop() {
    task_.cancel();
    support::testing::pump(ioc_);
  }

 private:
  struct State {
    std::vector<T> read;
    bool finished = false;
  };
  boost::asio::io_context& ioc_;
  std::shared_ptr<State> state_;
  support::ScopedTask<void> task_;
};

}  // namespace varn::store::testing
