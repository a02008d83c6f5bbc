/*
 * Covers the limits that keep synchronization within bounds: checked addition of byte counts, the
 * decision to retry after an error, the reconnect delays, and a shared budget with a limit per
 * host and one for all hosts. The first three are plain calls. The shared budget is driven through
 * an io_context, with each call run to its end before the next, so every step sees the counters
 * the previous one left.
 */
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include <limits>

#include "domain/sync_budget.h"
#include "domain/sync_buffer_budget.h"
#include "support/task_handle.h"
#include "support/tests/async_test_support.h"

namespace varn::domain {
namespace sync_budget_test {

using support::testing::finishedValue;

// Turns a call into a comparable string. Only support::Error is caught; another exception escapes
// and fails the test.
std::string outcomeOf(auto&& f) {
  try {
    f();
  } catch (const support::Error& e) {
    return e.what();
  }
  return "returned";
}

TEST(SyncBudget, AdmitBytes) {
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  // The limit is inclusive and the return value is the new total: 10 + 0 fits in 10.
  EXPECT_EQ(SyncBudget::admitBytes(10, 0, 10), 10);
  EXPECT_EQ(SyncBudget::admitBytes(0, kMax, kMax), kMax);
  // Negative arguments are refused like an excess. The last two rows would overflow a signed
  // 64-bit sum, which is undefined behaviour, so the check cannot rest on computing current +
  // adding first.
  const struct {
    std::int64_t current, adding, limit;
  } refused[] = {{10, 1, 10}, {-1, 1, 10}, {1, -1, 10}, {0, 0, -1}, {kMax, 1, kMax}, {kMax - 1, 2, kMax}};
  for (const auto& c : refused) {
    EXPECT_EQ(outcomeOf([&] { SyncBudget::admitBytes(c.current, c.adding, c.limit); }), "capacityExceeded")
        << c.current << " + " << c.adding << " <= " << c.limit;
  }
}

TEST(SyncBudget, ShouldRetry) {
  using E = TranscriptSyncError;
  // These errors are retried while the second argument is at most 4, and 5 ends it. The errors in
  // the second loop are not retried even at 0.
  for (E e : {E::identityConflict, E::orderUnavailable, E::staleRead, E::persistenceFailed}) {
    EXPECT_TRUE(SyncBudget::shouldRetry(e, 4));
    EXPECT_FALSE(SyncBudget::shouldRetry(e, 5));
  }
  for (E e : {E::versionConflict, E::invalidCursor, E::capacityExceeded, E::cancelled}) {
    EXPECT_FALSE(SyncBudget::shouldRetry(e, 0));
  }
}

TEST(SyncBudgetPolicy, ProductionAndReconnectDelays) {
  const SyncBudgetPolicy& production = SyncBudgetPolicy::production;
  EXPECT_EQ(production.maxBufferedFrames, 512);
  EXPECT_EQ(production.maxRecordEvents, 64);
  EXPECT_EQ(production.maxEnvelopeBytes, 1048576);
  EXPECT_EQ(production.maxEnvelopeLedger, 100000);
  // Attempts count from 1. Smaller values get the first delay, and values past the fifth stay at
  // 30 seconds.
  const std::pair<std::int64_t, double> delays[] = {{-3, 2}, {0, 2}, {1, 2}, {2, 4}, {3, 8},
                                                    {4, 16}, {5, 30}, {6, 30}, {1000, 30}};
  for (const auto& [attempt, seconds] : delays) EXPECT_EQ(production.reconnectDelay(attempt), seconds) << attempt;
  // With no delays configured the result is 0, so there is no last entry to fall back on; with
  // one, every attempt shown uses it.
  EXPECT_EQ((SyncBudgetPolicy{1, 1, 1, 1, {}}).reconnectDelay(3), 0);
  EXPECT_EQ((SyncBudgetPolicy{1, 1, 1, 1, {7}}).reconnectDelay(1), 7);
  EXPECT_EQ((SyncBudgetPolicy{1, 1, 1, 1, {7}}).reconnectDelay(9), 7);
}

TEST(SyncBufferBudget, ReservesWithinBothLimitsAndReleasesWithClamps) {
  boost::asio::io_context ioc;
  SyncBufferBudget budget(ioc.get_executor(), 100, 150);
  // Spawns the call on the context and waits for its value, which keeps the steps below strictly
  // sequential.
  const auto run = [&](auto call) { return finishedValue(ioc, support::spawn(ioc.get_executor(), call)); };
  const auto usage = [&](std::string host) { return run([&, host] { return budget.usage(host); }); };
  const auto reserve = [&](std::string host, std::int64_t bytes) {
    try {
      run([&, host, bytes] { return budget.reserve(host, bytes); });
    } catch (const support::Error& e) {
      return std::string(e.what());
    }
    return std::string("reserved");
  };

  EXPECT_EQ(reserve("A", 100), "reserved");
  EXPECT_EQ(reserve("A", 1), "capacityExceeded");
  EXPECT_EQ(usage("A"), (SyncBufferUsage{100, 100}));
  // B alone would stay under its 100, but 100 + 60 = 160 exceeds the shared 150.
  EXPECT_EQ(reserve("B", 60), "capacityExceeded");  // the global limit
  // A refused reservation leaves both counters untouched, so 50 still fits afterwards and fills
  // the total to exactly 150.
  EXPECT_EQ(usage("B"), (SyncBufferUsage{0, 100}));
  EXPECT_EQ(reserve("B", -5), "capacityExceeded");
  EXPECT_EQ(reserve("B", 50), "reserved");
  EXPECT_EQ(usage("B"), (SyncBufferUsage{50, 150}));

  // Releasing more than is held does not take the host below zero: 100 - 500 leaves A at 0.
  run([&] { return budget.release("A", 500); });
  EXPECT_EQ(usage("A"), (SyncBufferUsage{0, 0}));
  EXPECT_EQ(usage("B"), (SyncBufferUsage{50, 0}));
  // Asking about a host that never reserved anything reads as zero and is not an error.
  EXPECT_EQ(usage("never"), (SyncBufferUsage{0, 0}));
  run([&] { return budget.release("B", -10); });  // gives nothing back, takes nothing
  EXPECT_EQ(usage("B"), (SyncBufferUsage{50, 0}));
}

}  // namespace sync_budget_test
}  // namespace varn::domain
