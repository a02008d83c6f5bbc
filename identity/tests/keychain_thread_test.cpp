#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "identity/keychain_thread.h"
#include "support/actor.h"
#include "support/task_handle.h"

namespace varn::identity {
namespace keychain_thread_test {

using namespace std::chrono_literals;

// What ran on the lanes, in order.
struct Record {
  std::mutex mutex;
  std::vector<std::string> order;
  void add(std::string what) {
    const std::lock_guard lock(mutex);
    order.push_back(std::move(what));
  }
  std::vector<std::string> taken() {
    const std::lock_guard lock(mutex);
    return order;
  }
};

// A reading under way holds the thread (a keyring call waits); the work
// queued meanwhile runs once it ends: the first lane's before the second's,
// each lane in its own order, wherever it was posted from.
TEST(TwoLaneThread, WorkOfTheFirstLaneGoesBeforeReadingsQueuedBehindTheOneUnderWay) {
  TwoLaneThread lanes;
  Record record;
  std::promise<void> started;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  boost::asio::post(lanes.second(), [&] {
    started.set_value();
    released.wait();
    record.add("reading 1");
  });
  started.get_future().wait();
  boost::asio::post(lanes.second(), [&] { record.add("reading 2"); });
  boost::asio::post(lanes.first(), [&] { record.add("action 1"); });
  boost::asio::post(lanes.second(), [&] { record.add("reading 3"); });
  boost::asio::post(lanes.first(), [&] { record.add("action 2"); });
  std::promise<void> done;
  release.set_value();
  boost::asio::post(lanes.second(), [&] { done.set_value(); });
  ASSERT_EQ(done.get_future().wait_for(60s), std::future_status::ready);  // catches a hang only
  EXPECT_EQ(record.taken(),
            (std::vector<std::string>{"reading 1", "action 1", "action 2", "reading 2", "reading 3"}));
}

// A task hops onto either lane and back with its value, also when the work
// on the lane suspends in between (a keyring call's caller that awaits).
TEST(TwoLaneThread, ATaskHopsOntoEitherLaneAndBackWithItsValue) {
  TwoLaneThread lanes;
  boost::asio::io_context caller;
  std::vector<int> answers;
  for (const support::Executor& lane : {lanes.first(), lanes.second()}) {
    support::spawn(caller.get_executor(), [&answers, lane]() -> support::Task<void> {
      const int value = co_await support::onExecutor(lane, [lane]() -> support::Task<int> {
        co_await support::onExecutor(lane, []() -> support::Task<void> { co_return; });
        co_return 7;
      });
      answers.push_back(value);
    });
  }
  const auto until = std::chrono::steady_clock::now() + 60s;  // catches a hang only
  while (answers.size() < 2 && std::chrono::steady_clock::now() < until) {
    caller.restart();
    caller.run_for(10ms);
  }
  EXPECT_EQ(answers, (std::vector<int>{7, 7}));
}

}  // namespace keychain_thread_test
}  // namespace varn::identity
