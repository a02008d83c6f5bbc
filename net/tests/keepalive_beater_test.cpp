/*
 * Runs the beater against a leg that records its frames, on a loop whose clock moves only when a
 * test advances it. Beats come from a timer and from scripted path events, and whether one is sent
 * depends also on the path state and on sessions being present. The tests read the outcome in the
 * leg's frames, in the captured log and in the sleepers left on the clock. Each test starts at
 * most one run, which TearDown cancels.
 */
#include <gtest/gtest.h>

#include "net/fault_leg.h"
#include "net/keepalive_beater.h"
#include "net/tests/net_test_support.h"
#include "support/json_library.h"

namespace varn::net {
namespace keepalive_beater_test {

using namespace std::chrono_literals;

// What a beat has to send, compared as a whole frame, header included.
const TolmNetFrame keepalive{TolmNetFrameHeader{1, 2, TolmNetFrameHeader::keepaliveConnID, 0},
                             TolmNetControlPayload::ping()};

struct KeepaliveBeaterTest : ::testing::Test {
  testing::LogCapture capture;
  testing::Loop loop;
  std::shared_ptr<FaultLeg> leg = FaultLeg::create(loop.executor(), loop.scheduler);
  std::shared_ptr<testing::ScriptedPathWatcher> paths = std::make_shared<testing::ScriptedPathWatcher>();
  bool sessions = false;
  std::optional<KeepaliveBeater> beater;
  support::ScopedTask<void> running;

  void TearDown() override {
    // Lets the cancelled run unwind while the beater and the leg it uses still exist.
    running.cancel();
    loop.poll();
  }

  void start(std::optional<double> interval, bool withPaths, bool withSessionTest) {
    // A null watcher or a null session test leaves that input out altogether. The lambda reads
    // sessions anew at each call, so a test can change it during the run.
    beater.emplace(interval, withPaths ? paths : nullptr,
                   withSessionTest ? KeepaliveBeater::SessionsPresent([this] { return sessions; }) : nullptr,
                   loop.scheduler);
    running = support::ScopedTask<void>(support::spawn(loop.executor(), [this] { return beater->run(leg); }));
    // Takes the run to its first wait, so that the interval counts from here and not from some
    // later advance.
    loop.poll();
  }
  std::size_t sent() { return loop.run(leg->sentFrames()).size(); }
  std::vector<std::string> kinds() {
    std::vector<std::string> out;
    for (const auto& record : capture.records("relay.net", "relay.net.heartbeat")) out.push_back(record["fields"]["kind"]);
    return out;
  }
};

TEST_F(KeepaliveBeaterTest, WithoutIntervalReturnsAtOnce) {
  start(std::nullopt, true, false);
  EXPECT_TRUE(running.isDone());
  EXPECT_EQ(paths->subscribers(), 0u);
  loop.advance(1h);
  EXPECT_EQ(sent(), 0u);
}

TEST_F(KeepaliveBeaterTest, TimerBeatsSendKeepalivesOneIntervalApart) {
  start(25.0, false, false);
  // One second short of the interval nothing may be sent; the next step reaches 25 s exactly and
  // the one after it 50 s, one beat each.
  loop.advance(24s);
  EXPECT_EQ(sent(), 0u);
  loop.advance(1s);
  loop.advance(25s);
  const auto frames = loop.run(leg->sentFrames());
  EXPECT_EQ(frames, (std::vector<TolmNetFrame>{keepalive, keepalive}));
  EXPECT_EQ(kinds(), (std::vector<std::string>{"keepalive-sent", "keepalive-sent"}));
  const auto record = capture.records("relay.net").back();
  EXPECT_EQ(record["level"], "debug");
  EXPECT_EQ(record["corr"], "00000000-000");
  EXPECT_EQ(record["fields"]["conn"], "00000000-000");
}

TEST_F(KeepaliveBeaterTest, PathDownSilencesTimerBeatsUntilRestored) {
  start(25.0, true, false);
  paths->push(TolmNetPathEvent::unsatisfied);
  // Both timer beats, at 25 s and 50 s, fall into the outage. They are dropped, not saved up:
  // after the restore there is one frame, not three.
  loop.advance(25s);
  loop.advance(25s);
  EXPECT_EQ(sent(), 0u);
  paths->push(TolmNetPathEvent::restored);
  loop.poll();
  EXPECT_EQ(sent(), 1u);  // at once
  loop.advance(25s);
  EXPECT_EQ(sent(), 2u);  // the next timer beat sends again
  paths->push(TolmNetPathEvent::restored);  // restored without a loss also sends
  loop.poll();
  EXPECT_EQ(sent(), 3u);
}

TEST_F(KeepaliveBeaterTest, SessionsKeepTheLegBusyInstead) {
  start(25.0, true, true);
  sessions = true;
  paths->push(TolmNetPathEvent::unsatisfied);
  loop.poll();
  paths->push(TolmNetPathEvent::restored);  // due, but sessions are there: clears the path-down flag
  loop.advance(25s);
  EXPECT_EQ(sent(), 0u);
  sessions = false;
  loop.advance(25s);
  // This beat also shows that the restore was taken in while sessions held back its keepalive;
  // with the path still marked as down it would be silent.
  EXPECT_EQ(sent(), 1u);
}

TEST_F(KeepaliveBeaterTest, FailedSendsAreLoggedAndTheRunGoesOn) {
  auto failing = std::make_shared<testing::FailingLeg>();
  // start() always runs on the recording leg, so the beater is built by hand here to run on one
  // whose sends fail.
  beater.emplace(10.0, nullptr, nullptr, loop.scheduler);
  running = support::ScopedTask<void>(support::spawn(loop.executor(), [this, failing] { return beater->run(failing); }));
  loop.poll();
  for (int i = 0; i < 3; ++i) loop.advance(10s);
  EXPECT_EQ(failing->attempts, 3);
  // One record for each attempt: a failure neither ends the run nor stops the next beat from
  // trying.
  EXPECT_EQ(kinds(), (std::vector<std::string>(3, "keepalive-failed")));
  EXPECT_FALSE(running.isDone());
}

TEST_F(KeepaliveBeaterTest, CancellingTheRunStopsItsBeatSource) {
  start(25.0, true, false);
  EXPECT_EQ(loop.clock.pendingSleepers(), 1u);
  running.cancel();
  loop.poll();
  EXPECT_TRUE(running.isDone());
  // The timer's wait is gone from the clock, so the 100 s below, four intervals, can wake nothing.
  EXPECT_EQ(loop.clock.pendingSleepers(), 0u);
  loop.advance(100s);
  EXPECT_EQ(sent(), 0u);
}

}  // namespace keepalive_beater_test
}  // namespace varn::net
