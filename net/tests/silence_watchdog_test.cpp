/*
 * Drives a watchdog with a 30-second timeout on a hand-polled loop and a manual clock, so time
 * moves only when a test advances it. The base fixture owns the loop, the watchdog and the count
 * of expiries; the derived one adds a fault leg and a task that turns the leg's events into
 * touches or a cancel. The closing tests call the reconnect planners directly and need neither
 * loop nor clock.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "net/fault_leg.h"
#include "net/reconnect_planner.h"
#include "net/silence_watchdog.h"
#include "net/tests/net_test_support.h"
#include "support/json_library.h"

namespace varn::net {
namespace silence_watchdog_test {

using namespace std::chrono_literals;
using support::Uuid;

const Uuid watched = *Uuid::parse("A1B2C3D4-E5F6-4711-8899-AABBCCDDEEFF");
const Uuid other = *Uuid::parse("00000000-0000-4000-8000-000000000001");

struct SilenceWatchdogTest : ::testing::Test {
  // Destruction runs in reverse: the watchdog goes first, then the loop, whose destructor polls
  // once more, and the log capture last, so records written during that poll still reach the
  // memory sink.
  testing::LogCapture capture;
  testing::Loop loop;
  std::shared_ptr<SilenceWatchdog> watchdog = SilenceWatchdog::create(loop.executor(), 30, loop.scheduler);
  int fired = 0;

  SilenceWatchdog::ExpiryHandler counter(int& count) {
    return [&count] { ++count; };
  }
  void arm() {
    watchdog->arm(watched, counter(fired));
    // Lets the new patrol make its first check now; the zero timeout test relies on this, as it
    // never moves the clock.
    loop.poll();
  }
  // Advances in steps of 10 s (the patrol's period for a 30-second timeout).
  void advanceSeconds(int seconds) {
    // A count that is no multiple of ten is rounded up: 25 takes three steps, 30 s.
    for (int s = 0; s < seconds; s += 10) loop.advance(10s);
  }
};

TEST_F(SilenceWatchdogTest, FiresOnceAfterTheTimeoutAndWritesTheSilenceRecord) {
  arm();
  advanceSeconds(20);
  EXPECT_EQ(fired, 0);
  advanceSeconds(10);
  EXPECT_EQ(fired, 1);
  advanceSeconds(100);
  EXPECT_EQ(fired, 1);
  const auto records = capture.records("relay.net");
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0]["message"], "relay.net.timeout");
  EXPECT_EQ(records[0]["level"], "warning");
  EXPECT_EQ(records[0]["corr"], "A1B2C3D4-E5F");
  EXPECT_EQ(records[0]["fields"], (support::Json{{"gate", "silence"}}));
}

TEST_F(SilenceWatchdogTest, TouchesOfTheArmedConnectionKeepItAlive) {
  arm();
  for (int i = 0; i < 10; ++i) {
    advanceSeconds(20);
    watchdog->touch(watched);
  }
  EXPECT_EQ(fired, 0);
  watchdog->touch(other);  // another connection's traffic does not count
  advanceSeconds(40);
  EXPECT_EQ(fired, 1);
}

TEST_F(SilenceWatchdogTest, ArmingAgainReplacesHandlerAndPatrol) {
  int first = 0;
  watchdog->arm(watched, counter(first));
  loop.poll();
  advanceSeconds(10);
  // Armed at 10 s, the second watch is due at 40 s; the first handler's deadline at 30 s passes on
  // the way without a call.
  arm();
  advanceSeconds(30);
  EXPECT_EQ(first, 0);
  EXPECT_EQ(fired, 1);
  EXPECT_EQ(capture.records("relay.net").size(), 1u);

  // After firing, touches change nothing visible; a new arming watches again.
  watchdog->touch(watched);
  advanceSeconds(60);
  EXPECT_EQ(fired, 1);
  arm();
  advanceSeconds(30);
  EXPECT_EQ(fired, 2);
}

TEST_F(SilenceWatchdogTest, CancelBeforeTheDeadlineSilencesIt) {
  arm();
  advanceSeconds(20);
  watchdog->cancel();
  advanceSeconds(100);
  EXPECT_EQ(fired, 0);
  EXPECT_TRUE(capture.records("relay.net").empty());
  EXPECT_EQ(loop.clock.pendingSleepers(), 0u);
}

TEST_F(SilenceWatchdogTest, ZeroTimeoutFiresAtTheFirstCheck) {
  watchdog = SilenceWatchdog::create(loop.executor(), 0, loop.scheduler);
  arm();
  EXPECT_EQ(fired, 1);
}

TEST_F(SilenceWatchdogTest, HandlerMayCallBackIntoTheWatchdog) {
  int rearmed = 0;
  watchdog->arm(watched, [&] {
    ++fired;
    // The new watch counts from the firing at 30 s, so it expires at 60 s.
    watchdog->arm(other, counter(rearmed));
  });
  loop.poll();
  advanceSeconds(30);
  EXPECT_EQ(fired, 1);
  advanceSeconds(30);
  EXPECT_EQ(rearmed, 1);
}

TEST_F(SilenceWatchdogTest, AReleasedWatchdogsPatrolEndsAtItsNextCheck) {
  arm();
  watchdog.reset();
  advanceSeconds(60);
  EXPECT_EQ(fired, 0);
  // A patrol that went on would have left its next sleep on the clock.
  EXPECT_EQ(loop.clock.pendingSleepers(), 0u);
}

// --- Over the fault leg: the owner touches on every inbound frame ----------------------

struct WatchedLegTest : SilenceWatchdogTest {
  std::shared_ptr<FaultLeg> leg = FaultLeg::create(loop.executor(), loop.scheduler);
  support::ScopedTask<void> owner;

  void SetUp() override {
    arm();
    owner = support::ScopedTask<void>(support::spawn(loop.executor(), [this]() -> support::Task<void> {
      while (auto event = co_await leg->events().next()) {
        if (const auto* frame = std::get_if<TolmNetLegEventFrame>(&*event)) {
          watchdog->touch(frame->header.connID);
        } else {
          watchdog->cancel();  // the leg closed: nothing left to watch
        }
      }
    }));
    loop.poll();
  }
  void TearDown() override {
    // The task uses the fixture through `this`, so it must be cancelled, and the cancellation
    // polled through, before the members are destroyed.
    owner.cancel();
    loop.poll();
  }
  // run() needs the task to end without time passing, so during a swallow this works only because
  // deliver() does not wait for the held frame to come out.
  void deviceSends() { loop.run(leg->deliver(TolmNetFrameHeader{1, 1, watched, 1}, support::toBytes("x"))); }
};

TEST_F(WatchedLegTest, HeldTrafficLooksLikeSilence) {
  advanceSeconds(20);
  deviceSends();
  // The touch at 20 s sets the deadline to 50 s, while the leg holds traffic until 60 s, so the
  // held frame comes out after the watch has fired.
  loop.run(leg->swallow(40s));
  deviceSends();  // held past the deadline
  advanceSeconds(50);
  EXPECT_EQ(fired, 1);
}

TEST_F(WatchedLegTest, ALateFrameInTimeKeepsTheConnection) {
  loop.run(leg->lateFrame(15s, TolmNetFrameHeader{1, 2, watched, 0}, TolmNetControlPayload::pong()));
  // Due at 35 s, this frame arrives with the step to 40 s; if it counted, the deadline would move
  // to 70 s.
  loop.run(leg->lateFrame(35s, TolmNetFrameHeader{1, 2, other, 0}, TolmNetControlPayload::pong()));
  advanceSeconds(40);
  EXPECT_EQ(fired, 0);  // arrived with the step to 20 s: due at 50 s
  advanceSeconds(10);
  EXPECT_EQ(fired, 1);  // the other connection's frame did not count
}

TEST_F(WatchedLegTest, DeathCancelsTheWatch) {
  advanceSeconds(10);
  loop.run(leg->dieAt(FaultPhase::session));
  advanceSeconds(100);
  EXPECT_EQ(fired, 0);
  EXPECT_TRUE(capture.records("relay.net").empty());
}

// --- Reconnect planners ----------------------------------------------------------------

TEST(ReconnectPlanner, FixedImmediateIsAlwaysZero) {
  const FixedImmediatePlanner planner;
  for (const std::int64_t attempt : {0, 1, 1000}) EXPECT_EQ(planner.nextDelay(attempt), 0.0);
}

TEST(ReconnectPlanner, JitteredBackoffKnownValues) {
  const JitteredBackoffPlanner planner(1, 5, 0);
  const std::vector<std::pair<std::int64_t, double>> expected = {
      {0, 1.153324}, {1, 2.053249}, {2, 4.145904}, {5, 30.550631}, {10, 26.026381}};
  for (const auto& [attempt, delay] : expected) EXPECT_NEAR(planner.nextDelay(attempt), delay, 5e-7) << attempt;
  EXPECT_EQ(planner.nextDelay(-3), planner.nextDelay(0));
  EXPECT_EQ(planner.nextDelay(7), planner.nextDelay(7));
  // From attempt 5 the exponent stays at 5: 1 * 2^5 = 32, and a jitter factor from 0.8 to just
  // under 1.2 gives 25.6 up to 38.4.
  for (std::int64_t attempt = 5; attempt < 40; ++attempt) {
    EXPECT_GE(planner.nextDelay(attempt), 25.6);
    EXPECT_LT(planner.nextDelay(attempt), 38.4);
  }
}

TEST(ReconnectPlanner, JitteredBackoffCapsTheExponent) {
  EXPECT_EQ(JitteredBackoffPlanner(1, 100, 9).cap(), 63);
  const JitteredBackoffPlanner planner(1, 63, 12345);
  const double first = planner.nextDelay(0);
  EXPECT_GE(first, 0.8);
  EXPECT_LT(first, 1.2);
  for (const std::int64_t attempt : {63, 64}) {
    const double delay = planner.nextDelay(attempt);
    EXPECT_TRUE(std::isfinite(delay));
    // 2^63 is one past the largest signed 64-bit integer, so the power is computed in floating
    // point.
    EXPECT_GE(delay, 0.8 * std::ldexp(1.0, 63));
  }
  EXPECT_NE(JitteredBackoffPlanner(1, 5, 1).nextDelay(3), JitteredBackoffPlanner(1, 5, 2).nextDelay(3));
}

}  // namespace silence_watchdog_test
}  // namespace varn::net
