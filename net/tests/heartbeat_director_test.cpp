/*
 * Checks when HeartbeatDirector pings, counts misses, gives sessions up and answers pings, on a
 * test clock moved by hand. The fixture's make() turns the director's callbacks into strings in
 * `calls`, a fault leg records what is sent, and each beat() moves the clock one interval, so a
 * test compares those two records after a known number of beats. make() has to come before
 * startBeats() or inbound(), which use the director. The later fixture goes through run(), which
 * reads the leg's events and beats together, and a last test holds a send open to see how run()
 * drains its child.
 */
#include <gtest/gtest.h>

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>

#include "net/fault_leg.h"
#include "net/heartbeat_director.h"
#include "net/tests/net_test_support.h"
#include "support/json_library.h"

namespace varn::net {
namespace heartbeat_director_test {

using namespace std::chrono_literals;
using support::toBytes;
using support::Uuid;

// The two ids differ in their first four characters, which is all that the strings in `calls` keep
// of them.
const Uuid alpha = *Uuid::parse("0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D");
const Uuid beta = *Uuid::parse("F0E1D2C3-B4A5-4968-8776-655443322110");

// The frame expected for a ping: type 2 (control) and sequence 0, compared whole against what the
// leg recorded.
const TolmNetFrame pingTo(const Uuid& id) {
  return TolmNetFrame{TolmNetFrameHeader{1, 2, id, 0}, TolmNetControlPayload::ping()};
}

struct HeartbeatDirectorTest : ::testing::Test {
  testing::LogCapture capture;
  testing::Loop loop;
  std::shared_ptr<FaultLeg> leg = FaultLeg::create(loop.executor(), loop.scheduler);
  std::shared_ptr<testing::ScriptedPathWatcher> paths = std::make_shared<testing::ScriptedPathWatcher>();
  std::unique_ptr<HeartbeatDirector> director;
  std::vector<std::string> calls;  // every callback, in order
  support::ScopedTask<void> beating;

  // Cancelling is not enough: the poll lets the beat loop unwind while the director and the loop
  // it uses still exist.
  void TearDown() override {
    beating.cancel();
    loop.poll();
  }

  // The interval of 30.0 must match the 30 s in beat(), or one beat() would no longer mean one
  // round.
  void make(HeartbeatRole role, int maxMisses) {
    director = std::make_unique<HeartbeatDirector>(loop.executor(), role, 30.0, maxMisses, paths, loop.scheduler);
    director->setOnBeat([this](const Uuid& id) { calls.push_back("beat " + id.text().substr(0, 4)); });
    director->setOnMiss(
        [this](const Uuid& id, int missed) { calls.push_back("miss " + id.text().substr(0, 4) + " " + std::to_string(missed)); });
    director->setOnSessionHalfOpen([this](const Uuid& id) { calls.push_back("halfOpen " + id.text().substr(0, 4)); });
    director->setOnHalfOpen([this] { calls.push_back("halfOpen"); });
  }
  // The poll runs the new task up to its first wait, so the next advance of the clock finds it
  // sleeping.
  void startBeats(std::shared_ptr<TolmNetLeg> on) {
    beating = support::ScopedTask<void>(
        support::spawn(loop.executor(), [this, on] { return director->startBeats(on); }));
    loop.poll();
  }
  void beat() { loop.advance(30s); }
  std::vector<TolmNetFrame> sent() { return loop.run(leg->sentFrames()); }
  // Bypasses the leg's event stream and passes no leg to answer on, so this can reset a session's
  // misses but cannot cause a reply.
  void inbound(const Uuid& id, std::uint8_t type = 1) {
    director->noteInbound(TolmNetFrameHeader{1, type, id, 7}, toBytes("data"), nullptr);
  }
};

// With a limit of 3, beat 1 only pings, as nothing was outstanding. Beats 2 and 3 count misses 1
// and 2 and ping again. Beat 4 reaches the limit, so it reports half-open, first for the session
// and then overall, in place of a third miss and without a ping. Beat 5 finds the session given up
// and does nothing, which leaves three pings in all.
TEST_F(HeartbeatDirectorTest, SilentSessionIsPingedMissedAndGivenUp) {
  make(HeartbeatRole::initiator, 3);
  director->addSession(alpha);
  startBeats(leg);
  for (int i = 0; i < 5; ++i) beat();
  EXPECT_EQ(calls, (std::vector<std::string>{"beat 0A1B", "miss 0A1B 1", "beat 0A1B", "miss 0A1B 2", "beat 0A1B",
                                             "halfOpen 0A1B", "halfOpen"}));
  EXPECT_EQ(sent(), (std::vector<TolmNetFrame>(3, pingTo(alpha))));
  std::vector<std::string> kinds;
  for (const auto& record : capture.records("relay.net", "relay.net.heartbeat")) {
    // Log records carry the first 12 characters of the session id, not the whole of it.
    EXPECT_EQ(record["corr"], "0A1B2C3D-4E5");
    EXPECT_EQ(record["fields"]["conn"], "0A1B2C3D-4E5");
    EXPECT_EQ(record["level"], "debug");
    kinds.push_back(record["fields"]["kind"]);
  }
  EXPECT_EQ(kinds, (std::vector<std::string>{"session-beat", "session-miss", "session-beat", "session-miss",
                                             "session-beat"}));

  // addSession re-arms a given-up session from zero misses.
  calls.clear();
  director->addSession(alpha);
  beat();
  beat();
  EXPECT_EQ(calls, (std::vector<std::string>{"beat 0A1B", "miss 0A1B 1", "beat 0A1B"}));
}

// Both sessions are pinged on beat 1. The frame for alpha clears its outstanding ping, so beat 2
// counts a miss for beta alone, and the frame for an unknown id changes nothing. Alpha's miss on
// beat 3 comes from the ping of beat 2, which nothing answered.
TEST_F(HeartbeatDirectorTest, AnyInboundFrameResetsOnlyItsTrackedSession) {
  make(HeartbeatRole::initiator, 3);
  director->addSession(alpha);
  director->addSession(beta);
  startBeats(leg);
  beat();
  inbound(alpha, 3);  // an error frame counts too
  inbound(Uuid::random());
  beat();
  EXPECT_EQ(calls, (std::vector<std::string>{"beat 0A1B", "beat F0E1", "beat 0A1B", "miss F0E1 1", "beat F0E1"}));
  director->removeSession(beta);
  calls.clear();
  beat();
  EXPECT_EQ(calls, (std::vector<std::string>{"miss 0A1B 1", "beat 0A1B"}));
}

// Six beats are well past the limit of 3, yet nothing is reported: a ping whose send failed is not
// outstanding, so its silence says nothing about the peer.
TEST_F(HeartbeatDirectorTest, ALegThatCannotSendNeverMisses) {
  make(HeartbeatRole::initiator, 3);
  director->addSession(alpha);
  auto failing = std::make_shared<testing::FailingLeg>();
  startBeats(failing);
  for (int i = 0; i < 6; ++i) beat();
  EXPECT_EQ(failing->attempts, 6);
  EXPECT_TRUE(calls.empty());
  EXPECT_TRUE(capture.records("relay.net").empty());
}

// The limit is checked before the ping goes out, so with 0 the session is already over it and no
// frame is sent.
TEST_F(HeartbeatDirectorTest, ZeroMissesGivesUpAtTheFirstBeat) {
  make(HeartbeatRole::initiator, 0);
  director->addSession(alpha);
  startBeats(leg);
  beat();
  EXPECT_EQ(calls, (std::vector<std::string>{"halfOpen 0A1B", "halfOpen"}));
  EXPECT_TRUE(sent().empty());
}

// Two whole intervals pass without a ping while the path is down. The restored path starts a round
// without moving the clock, and the next ping follows one interval later.
TEST_F(HeartbeatDirectorTest, PingsPauseWhileThePathIsDown) {
  make(HeartbeatRole::initiator, 3);
  director->addSession(alpha);
  startBeats(leg);
  paths->push(TolmNetPathEvent::unsatisfied);
  beat();
  beat();
  EXPECT_TRUE(sent().empty());
  paths->push(TolmNetPathEvent::restored);
  loop.poll();
  EXPECT_EQ(sent().size(), 1u);  // a round at once
  beat();
  EXPECT_EQ(calls.back(), "beat 0A1B");
  EXPECT_EQ(sent().size(), 2u);
}

// Unlike the failing leg, this one reports success for a frame it drops, so each ping counts as
// sent and unanswered: three are dropped, and the fourth beat gives up.
TEST_F(HeartbeatDirectorTest, DroppedPingsOnALiveLegStillCountAsMisses) {
  make(HeartbeatRole::initiator, 3);
  director->addSession(alpha);
  loop.run(leg->dropOutbound());
  startBeats(leg);
  for (int i = 0; i < 4; ++i) beat();
  EXPECT_EQ(loop.run(leg->droppedOutbound()).size(), 3u);
  EXPECT_EQ(calls.back(), "halfOpen");
}

// Of six frames just the first earns a pong. The others are an untracked session, a pong
// (answering it would make two peers echo each other), text that is not JSON, a type that is not a
// string, and a ping with no leg to answer on.
TEST_F(HeartbeatDirectorTest, ResponderAnswersPingsOnTrackedSessionsOnly) {
  make(HeartbeatRole::responder, 3);
  director->addSession(alpha);
  const auto frame = [](const Uuid& id) { return TolmNetFrameHeader{1, 2, id, 0}; };
  director->noteInbound(frame(alpha), TolmNetControlPayload::ping(), leg);
  director->noteInbound(frame(beta), TolmNetControlPayload::ping(), leg);
  director->noteInbound(frame(alpha), TolmNetControlPayload::pong(), leg);
  director->noteInbound(frame(alpha), toBytes("not json"), leg);
  director->noteInbound(frame(alpha), toBytes(R"({"type":["ping"]})"), leg);
  director->noteInbound(frame(alpha), TolmNetControlPayload::ping(), nullptr);
  // noteInbound is not awaited, so the pong's send gets its turn here.
  loop.poll();
  EXPECT_EQ(sent(), (std::vector<TolmNetFrame>{{TolmNetFrameHeader{1, 2, alpha, 0}, TolmNetControlPayload::pong()}}));
  // A ping is recognised by parsing, not by comparing bytes, so spacing and extra members do not
  // matter.
  EXPECT_TRUE(HeartbeatDirector::isPing(toBytes(R"({ "type" : "ping", "n": 1 })")));
}

// --- One leg, one session: run() over the fault leg --------------------------------------

struct HeartbeatRunTest : HeartbeatDirectorTest {
  support::ScopedTask<void> running;

  void TearDown() override {
    running.cancel();
    HeartbeatDirectorTest::TearDown();
  }

  // There is no addSession here: run() starts tracking alpha itself.
  void run(HeartbeatRole role) {
    make(role, 3);
    running = support::ScopedTask<void>(
        support::spawn(loop.executor(), [this] { return director->run(leg, alpha); }));
    loop.poll();
  }
  // Arrives through the leg's events, so it reaches the director by way of run() and not by a
  // direct noteInbound call.
  void deviceSends(const std::string& payload) { loop.run(leg->deliver(TolmNetFrameHeader{1, 1, alpha, 1}, toBytes(payload))); }
};

TEST_F(HeartbeatRunTest, HeldRepliesMissAndLateOnesReset) {
  run(HeartbeatRole::initiator);
  beat();
  deviceSends("reply");
  beat();  // the reply reset the session: a ping, no miss
  EXPECT_EQ(calls, (std::vector<std::string>{"beat 0A1B", "beat 0A1B"}));

  loop.run(leg->swallow(50s));  // the device's replies are held past the next beat
  deviceSends("held reply");
  beat();
  EXPECT_EQ(calls.back(), "beat 0A1B");
  EXPECT_EQ(calls[calls.size() - 2], "miss 0A1B 1");
  // The 30 s beat plus these 20 s complete the hold, so the held reply now lands and clears the
  // miss before the next beat.
  loop.advance(20s);  // released at 50 s
  calls.clear();
  beat();
  EXPECT_EQ(calls, (std::vector<std::string>{"beat 0A1B"}));

  // The frame is due 45 s from here. The beat at 30 s misses, the one at 60 s finds the session
  // reset, and the one at 90 s misses again, counted as 1 and not 2 because the late frame
  // restarted the count.
  loop.run(leg->lateFrame(45s, TolmNetFrameHeader{1, 2, alpha, 0}, TolmNetControlPayload::pong()));
  calls.clear();
  beat();
  beat();  // the late frame came at 45 s, between these beats
  beat();
  EXPECT_EQ(calls, (std::vector<std::string>{"miss 0A1B 1", "beat 0A1B", "beat 0A1B", "miss 0A1B 1", "beat 0A1B"}));
}

TEST_F(HeartbeatRunTest, InitiatorReturnsWhenTheLegDiesAndKeepsTheSession) {
  run(HeartbeatRole::initiator);
  beat();
  loop.run(leg->dieAt(FaultPhase::session));
  EXPECT_TRUE(running.isDone());
  EXPECT_EQ(loop.clock.pendingSleepers(), 0u);  // the beat loop stopped too

  // The ping sent on the dead leg is still outstanding, so the first beat on a new leg starts with
  // a miss: the count belongs to the session and carries over when a leg is replaced.
  auto second = FaultLeg::create(loop.executor(), loop.scheduler);
  calls.clear();
  startBeats(second);
  beat();
  EXPECT_EQ(calls, (std::vector<std::string>{"miss 0A1B 1", "beat 0A1B"}));  // still tracked
}

TEST_F(HeartbeatRunTest, ResponderPongsOnItsLegUntilItCloses) {
  run(HeartbeatRole::responder);
  loop.run(leg->deliver(TolmNetFrameHeader{1, 2, alpha, 0}, TolmNetControlPayload::ping()));
  loop.poll();
  EXPECT_EQ(sent(), (std::vector<TolmNetFrame>{{TolmNetFrameHeader{1, 2, alpha, 0}, TolmNetControlPayload::pong()}}));
  loop.run(leg->dieAt(FaultPhase::handshake));
  EXPECT_TRUE(running.isDone());
}

TEST_F(HeartbeatRunTest, CancellingRunStopsBothLoops) {
  run(HeartbeatRole::initiator);
  running.cancel();
  loop.poll();
  EXPECT_TRUE(running.isDone());
  // A sleeper left on the clock would be a beat loop that outlived run().
  EXPECT_EQ(loop.clock.pendingSleepers(), 0u);
}

// A leg whose sends wait until the test lets them go, deaf to cancellation:
// a beat child cancelled meanwhile ends only after its send came back.
class StuckSendLeg final : public TolmNetLeg {
 public:
  // Nothing is yielded or finished through the continuation, so a reader of events() just waits
  // until it is cancelled.
  explicit StuckSendLeg(support::Executor executor)
      : executor_(std::move(executor)), channel_(support::makeAsyncStream<TolmNetLegEvent>()) {}
  // Parks the coroutine by storing its completion handler. No cancellation hook is installed, so a
  // cancel cannot complete the wait; release() does. It holds one send at a time, as a second
  // would replace the stored handler.
  support::Task<void> send(TolmNetFrameHeader, support::Bytes) override {
    co_await boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&, void()>(
        [this](auto handler) { held_.emplace(std::move(handler)); }, boost::asio::use_awaitable);
  }
  support::AsyncStream<TolmNetLegEvent>& events() override { return channel_.first; }
  bool holding() const { return held_.has_value(); }
  // Requires holding(). The slot is emptied before the handler is posted, so the resumed coroutine
  // may send again, and posting makes it resume from the loop instead of inside this call.
  void release() {
    auto handler = std::move(*held_);
    held_.reset();
    boost::asio::post(executor_, [handler = std::move(handler)]() mutable { std::move(handler)(); });
  }

 private:
  support::Executor executor_;
  std::pair<support::AsyncStream<TolmNetLegEvent>, support::StreamContinuation<TolmNetLegEvent>> channel_;
  std::optional<boost::asio::any_completion_handler<void()>> held_;
};

// The child is caught inside a send that ignores cancellation, so run() has to keep waiting for
// it, through a second cancel too, and may finish only after the send returns.
TEST_F(HeartbeatDirectorTest, RunCancelledAgainWhileDrainingWaitsForItsChild) {
  make(HeartbeatRole::initiator, 3);
  auto stuck = std::make_shared<StuckSendLeg>(loop.executor());
  auto running = support::spawn(loop.executor(), [this, stuck] { return director->run(stuck, alpha); });
  loop.poll();
  beat();
  ASSERT_TRUE(stuck->holding());  // the beat child waits in its send

  running.cancel();
  loop.poll();
  EXPECT_FALSE(running.isDone());  // run waits for the beat child
  running.cancel();                // a second cancellation while it drains
  // A drain whose every await throws at once never returns from this poll;
  // the wall-clock bound only catches that spin.
  auto polled = std::async(std::launch::async, [this] { loop.poll(); });
  if (polled.wait_for(std::chrono::minutes(2)) != std::future_status::ready) {
    std::fprintf(stderr, "HeartbeatDirector::run spins on a second cancellation\n");
    // A normal test failure would hang here, since the destructor of a future from std::async
    // waits for its thread, and that thread would still be spinning.
    std::abort();
  }
  polled.get();
  EXPECT_FALSE(running.isDone());  // still waiting for its child, not spinning

  stuck->release();
  loop.poll();
  EXPECT_TRUE(running.isDone());
  EXPECT_EQ(loop.clock.pendingSleepers(), 0u);
}

}  // namespace heartbeat_director_test
}  // namespace varn::net
