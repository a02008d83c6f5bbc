#include "peer-transport/deadline_queue.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "peer-transport/tests/peer_test_support.h"
#include "support/task_handle.h"

namespace varn::peer_transport {
namespace deadline_queue_test {

using namespace std::chrono_literals;
using support::Task;

std::size_t openDescriptors() {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++count;
  return count;
}

TEST(DeadlineQueue, FiresInDeadlineOrderAndNeverAfterRemoval) {
  boost::asio::io_context io;
  auto clock = testing::manualClock();
  auto queue = DeadlineQueue::make(io.get_executor(), clock);
  const support::Instant start = clock->monotonicNow();
  std::vector<std::string> fired;
  auto at = [&](std::chrono::milliseconds after, std::string name) {
    return queue->add(start + after, [&fired, name] { fired.push_back(name); });
  };
  at(30ms, "c");
  const auto removed = at(20ms, "removed");
  at(10ms, "a");
  at(30ms, "d (same instant as c, added later)");
  queue->remove(removed);
  at(5ms, "first (earlier than the armed timer)");
  EXPECT_EQ(queue->size(), 4u);

  testing::settle(io);
  EXPECT_TRUE(fired.empty()) << "nothing fires inside add or before its time";
  clock->advance(10ms);
  ASSERT_TRUE(testing::runUntil(io, [&] { return fired.size() == 2; }));
  clock->advance(20ms);
  ASSERT_TRUE(testing::runUntil(io, [&] { return fired.size() == 4; }));
  EXPECT_EQ(fired, (std::vector<std::string>{"first (earlier than the armed timer)", "a", "c",
                                              "d (same instant as c, added later)"}));

  // An entry that adds another from its function; the queue closed drops the rest.
  queue->add(clock->monotonicNow(), [&] { at(40ms, "added by a firing entry"); });
  testing::settle(io);
  clock->advance(10ms);
  ASSERT_TRUE(testing::runUntil(io, [&] { return fired.size() == 5; }));
  at(100ms, "after close");
  queue->close();
  clock->advance(1s);
  testing::settle(io);
  EXPECT_EQ(fired.size(), 5u);
  EXPECT_EQ(queue->add(start, [] {}), 0u);
}

TEST(DeadlineQueue, SleepsEndAtTheirDeadlineOrWithTheCancellationError) {
  boost::asio::io_context io;
  auto clock = testing::manualClock();
  auto queue = DeadlineQueue::make(io.get_executor(), clock);
  bool woke = false;
  bool cancelled = false;
  support::spawn(io.get_executor(), [&]() -> Task<void> {
    co_await queue->sleep(1s);
    woke = true;
  });
  auto abandoned = support::spawn(io.get_executor(), [&]() -> Task<void> {
    try {
      co_await queue->sleep(2s);
    } catch (const std::exception& error) {
      cancelled = support::isCancellation(error);
    }
  });
  testing::settle(io);
  EXPECT_EQ(queue->size(), 2u);
  abandoned.cancel();
  ASSERT_TRUE(testing::runUntil(io, [&] { return cancelled; }));
  EXPECT_EQ(queue->size(), 1u) << "a cancelled sleep leaves no entry";
  clock->advance(1s);
  ASSERT_TRUE(testing::runUntil(io, [&] { return woke; }));
}

TEST(DeadlineQueue, OnTheSystemClockManyDeadlinesShareOneDescriptor) {
  boost::asio::io_context io;
  auto queue = DeadlineQueue::make(io.get_executor(), support::systemClock());
  const std::size_t before = openDescriptors();
  std::size_t fired = 0;
  std::size_t slept = 0;
  constexpr std::size_t kEach = 500;
  for (std::size_t i = 0; i < kEach; ++i) {
    queue->add(queue->now() + std::chrono::microseconds(10 * i), [&] { ++fired; });
    support::spawn(io.get_executor(), [&, i]() -> Task<void> {
      co_await queue->sleep(std::chrono::microseconds(10 * (kEach - i)));
      ++slept;
    });
  }
  testing::settle(io);
  EXPECT_LE(openDescriptors(), before) << "no descriptor per deadline or sleep";
  ASSERT_TRUE(testing::runUntil(io, [&] { return fired == kEach && slept == kEach; }));
}

}  // namespace deadline_queue_test
}  // namespace varn::peer_transport
