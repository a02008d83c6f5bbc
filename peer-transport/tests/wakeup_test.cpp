#include "peer-transport/wakeup.h"

#include <gtest/gtest.h>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <string>
#include <vector>

#include "peer-transport/async_mutex.h"
#include "peer-transport/tests/quic_test_support.h"

namespace varn::peer_transport {
namespace wakeup_test {

using support::Task;

// One waiter of either kind, started under a cancellation signal of its own;
// it records its name and how its wait ended.
struct Waiting {
  std::string name;
  bool quiet = false;
  boost::asio::cancellation_signal signal;
};

void startWaiting(boost::asio::io_context& io, Wakeup& wakeup, std::uint64_t seen, Waiting& waiting,
                  std::vector<std::string>& ended) {
  boost::asio::co_spawn(
      io,
      [&wakeup, seen, &waiting, &ended]() -> Task<void> {
        if (waiting.quiet) {
          const bool changed = co_await wakeup.changedQuietly(seen);
          ended.push_back(waiting.name + (changed ? ": changed" : ": cancelled"));
          co_return;
        }
        try {
          co_await wakeup.changed(seen);
          ended.push_back(waiting.name + ": changed");
        } catch (const std::exception& error) {
          ended.push_back(waiting.name + (support::isCancellation(error) ? ": cancelled" : ": failed"));
        }
      },
      boost::asio::bind_cancellation_slot(waiting.signal.slot(), boost::asio::detached));
}

// Waits of both kinds park side by side: a cancelled one ends alone (the
// plain wait with the cancellation error, the quiet one with false) and
// leaves no waiter behind; one notify resumes the rest in the order they
// started waiting, whatever their kind; a wait for a version already passed
// returns without parking.
TEST(Wakeup, WaitersOfBothKindsResumeInTheirOrderAndCancelAlone) {
  boost::asio::io_context io;
  Wakeup wakeup;
  const std::uint64_t seen = wakeup.version();
  Waiting waiting[5];
  const char* names[] = {"plain 1", "quiet 1", "plain 2 (cancelled)", "quiet 2 (cancelled)", "plain 3"};
  for (int i = 0; i < 5; ++i) {
    waiting[i].name = names[i];
    waiting[i].quiet = i % 2 == 1;
  }
  std::vector<std::string> ended;
  for (auto& one : waiting) {
    startWaiting(io, wakeup, seen, one, ended);
    testing::settle(io);
  }
  EXPECT_EQ(wakeup.waiters(), 5u);
  EXPECT_TRUE(ended.empty());

  waiting[3].signal.emit(boost::asio::cancellation_type::terminal);
  waiting[2].signal.emit(boost::asio::cancellation_type::terminal);
  testing::settle(io);
  EXPECT_EQ(ended, (std::vector<std::string>{"quiet 2 (cancelled): cancelled", "plain 2 (cancelled): cancelled"}));
  EXPECT_EQ(wakeup.waiters(), 3u);

  wakeup.notify();
  EXPECT_EQ(ended.size(), 2u) << "a waiter never resumes inside notify()";
  testing::settle(io);
  EXPECT_EQ(ended, (std::vector<std::string>{"quiet 2 (cancelled): cancelled", "plain 2 (cancelled): cancelled",
                                             "plain 1: changed", "quiet 1: changed", "plain 3: changed"}));
  EXPECT_EQ(wakeup.waiters(), 0u);

  // The version moved on between the read and the wait: neither kind parks.
  Waiting late[2];
  late[0].name = "plain, late";
  late[1].name = "quiet, late";
  late[1].quiet = true;
  for (auto& one : late) startWaiting(io, wakeup, seen, one, ended);
  testing::settle(io);
  EXPECT_EQ(wakeup.waiters(), 0u);
  ASSERT_EQ(ended.size(), 7u);
  EXPECT_EQ(ended[5], "plain, late: changed");
  EXPECT_EQ(ended[6], "quiet, late: changed");
}

// tryLock takes a free mutex at once and leaves a held one alone; a task
// awaiting lock() behind it takes it once the holder's Lock goes.
TEST(AsyncMutex, TryLockTakesOnlyAFreeMutexAndAWaiterFollowsItsRelease) {
  boost::asio::io_context io;
  AsyncMutex mutex;
  AsyncMutex::Lock held = mutex.tryLock();
  ASSERT_TRUE(held);
  EXPECT_TRUE(mutex.isLocked());
  EXPECT_FALSE(mutex.tryLock()) << "a held mutex";

  bool locked = false;
  AsyncMutex::Lock taken;
  boost::asio::co_spawn(
      io,
      [&]() -> Task<void> {
        taken = co_await mutex.lock();
        locked = true;
      },
      boost::asio::detached);
  testing::settle(io);
  EXPECT_FALSE(locked);

  held.release();
  EXPECT_FALSE(held);
  testing::settle(io);
  EXPECT_TRUE(locked);
  EXPECT_TRUE(taken);
  EXPECT_FALSE(mutex.tryLock()) << "the waiter holds it now";
  taken.release();
  EXPECT_FALSE(mutex.isLocked());
  EXPECT_TRUE(mutex.tryLock());
}

}  // namespace wakeup_test
}  // namespace varn::peer_transport
