// The connector leg loop and its backoff, the agent/model lane and read relay
// loops, the network path and the periodic resync.

#include <gtest/gtest.h>

#include "connector/engine/engine_lifecycle.h"
#include "connector/engine/engine_path.h"
#include "connector/engine/engine_state.h"
#include "connector/push/push_desk.h"
#include "connector/transport/relay_path.h"
#include "connector/engine/tests/engine_fakes.h"

namespace loops_test {

using namespace engine_fakes;

// Runs the engine's long-lived loops on a test clock with scripted legs, so each delay can be
// checked to the millisecond. A test queues legs or failures on the fake transport, starts the
// engine, then alternates between polling and advancing time. Results are read from the leg
// generation, the attempt counts, the log and the fakes. Anything a loop needs at its next attempt
// has to be scripted before the clock reaches that attempt.
TEST(EngineLoops, BackoffDelayOverTheTable) {
  const std::vector<double> table = EngineConfig::defaultReconnectBackoff;
  struct Case {
    std::int64_t attempt;
    double jitter;
    double expected;
  };
  // Attempt 1 reads the first entry, and 0 or a negative attempt does too; 99 stays on the 30 s
  // entry. Jitter is held between 0 and 1 and scales the entry from 0.8 to 1.2. Attempt 2 reads 2
  // s, so jitter 0.0 gives 1.6, while 7.0 counts as 1.0 and gives 2.4.
  const Case cases[] = {{0, 0.5, 1.0}, {1, 0.5, 1.0}, {3, 0.5, 5.0}, {99, 0.5, 30.0},
                        {2, 0.0, 1.6}, {2, 7.0, 2.4}, {-5, -1.0, 0.8}};
  for (const Case& c : cases) {
    EXPECT_DOUBLE_EQ(EngineLifecycle::backoffDelay(c.attempt, table, c.jitter), c.expected)
        << "attempt " << c.attempt << " jitter " << c.jitter;
  }
  // An empty table means no delay, not a read past its end.
  EXPECT_EQ(EngineLifecycle::backoffDelay(4, {}, 0.5), 0.0);
}

// A path watcher whose states the test yields.
class ScriptedPath final : public RelayPathWatching {
 public:
  // Each call replaces the held input, so yield and finish reach only the stream handed out last.
  // The path loop must have called this before a test yields a state.
  support::AsyncStream<RelayPathState> updates() override {
    auto [stream, input] = support::makeAsyncStream<RelayPathState>();
    input_ = input;
    return std::move(stream);
  }
  void yield(RelayPathState state) { input_.yield(state); }
  void finish() { input_.finish(); }

 private:
  support::StreamContinuation<RelayPathState> input_;
};

// Couples a harness with the transport it was built on, so a test can queue connect results while
// the engine runs. The agent/model lane is switched off to leave the connector leg as the only one
// connecting.
struct LegLoop {
  explicit LegLoop(std::function<void(Harness::Options&)> configure = nullptr) {
    Harness::Options options;
    options.transport = transport;
    options.config.reconnectBackoff = EngineConfig::defaultReconnectBackoff;
    options.config.reconnectInterval = 5;
    // Runs after the defaults are set and before the harness takes the options, so a test can
    // override or clear any of them.
    if (configure) configure(options);
    h = std::make_unique<Harness>(std::move(options));
    transport->noLane = true;
  }
  std::shared_ptr<FakeLeg> scriptLeg() {
    auto leg = std::make_shared<FakeLeg>();
    transport->scriptConnectorLeg([leg] { return leg; });
    return leg;
  }
  // One call covers one attempt; a test that expects several failures has to queue as many.
  void scriptFailure() {
    transport->scriptConnectorLeg([]() -> std::shared_ptr<RelayLeg> { throw std::runtime_error("refused"); });
  }
  // Counts the legs that were taken into use: 0 before the first, and unchanged by a leg that is
  // dropped right after it opens.
  std::uint64_t generation() { return h->core().withLegs([](LegBox& legs) { return legs.generation; }); }

  // The options hold the same shared object, so what a test scripts here is what the engine's
  // loops meet.
  std::shared_ptr<FakeTransport> transport = std::make_shared<FakeTransport>();
  std::unique_ptr<Harness> h;
};

TEST(EngineLoops, ALostLegRetiresEverySessionOnce) {
  LegLoop loop;
  Harness& h = *loop.h;
  auto leg = loop.scriptLeg();
  auto events = h.engine->events();
  h.engine->start();
  h.poll();
  EXPECT_EQ(h.engine->state(), EngineState::connected);
  EXPECT_EQ(loop.generation(), 1u);
  EXPECT_EQ(h.log->count("relayConnect"), 1u);
  EXPECT_EQ(h.transports->resetGenerations, std::vector<std::uint64_t>{1});
  // Both sessions carry the generation of the leg that is about to be lost, as sessions opened
  // over it would.
  const Session a = addSession(h.core(), [](Session& s) { s.legGeneration = 1; });
  const Session b = addSession(h.core(), [](Session& s) { s.legGeneration = 1; });
  h.core().push().setAppState(a.connID, "foreground");
  h.core().withState([&](EngineBox& box) {
    box.sessionResets.push_back(a.connID);  // already waiting: not added twice
  });

  leg->end();
  h.poll();
  EXPECT_EQ(h.engine->state(), EngineState::idle);
  h.core().withState([&](EngineBox& box) {
    EXPECT_TRUE(box.sessions.empty());
    EXPECT_TRUE(h.core().push().appStates().empty());
    // Session a was already in the list and b was not, yet both end up there exactly once.
    EXPECT_EQ(std::count(box.sessionResets.begin(), box.sessionResets.end(), a.connID), 1);
    EXPECT_EQ(std::count(box.sessionResets.begin(), box.sessionResets.end(), b.connID), 1);
  });
  ASSERT_EQ(h.transports->closed.size(), 2u);
  for (const auto& closed : h.transports->closed) {
    EXPECT_EQ(closed.trigger, RetirementTrigger::connectorLegLost);
    EXPECT_TRUE(std::holds_alternative<disconnect_reason::PeerClosed>(closed.reason));
    EXPECT_EQ(closed.legGeneration, 1u);
  }
  EXPECT_TRUE(leg->isClosed());
  // The closed leg is also let go of, so nothing can pick it up between two connections.
  EXPECT_EQ(h.core().withLegs([](LegBox& legs) { return legs.leg; }), nullptr);
  EXPECT_EQ(h.log->count("relayDisconnect"), 1u);
  const auto scheduled = h.log->withEvent("relayReconnectScheduled");
  ASSERT_EQ(scheduled.size(), 1u);
  EXPECT_EQ(scheduled[0].message, "reconnecting in 1s");  // 1 s × 1.0 (jitter 0.5)

  // The immediate reconnect waits the first entry.
  auto second = loop.scriptLeg();
  // One millisecond short of the delay nothing may have happened; the last millisecond brings the
  // new generation.
  h.advance(std::chrono::milliseconds(999));
  EXPECT_EQ(loop.generation(), 1u);
  h.advance(std::chrono::milliseconds(1));
  EXPECT_EQ(loop.generation(), 2u);
  EXPECT_EQ(h.engine->state(), EngineState::connected);
  h.stop();
}

TEST(EngineLoops, FailedConnectsBackOffAlongTheTable) {
  LegLoop loop;
  Harness& h = *loop.h;
  // One failure for each attempt the steps below reach: the first at once and three after delays.
  for (int i = 0; i < 4; ++i) loop.scriptFailure();
  h.engine->start();
  h.poll();
  EXPECT_EQ(loop.transport->connectorAttempts(), 1);
  EXPECT_EQ(h.engine->state(), EngineState::idle);
  const auto failed = h.log->withEvent("relayConnectFailed");
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0].message, "connector leg connect failed: refused");
  EXPECT_EQ(failed[0].level, observability::LogLevel::error);
  // 1 s, then 2 s, then 5 s (jitter factor 1.0).
  const std::pair<int, int> steps[] = {{1000, 2}, {2000, 3}, {5000, 4}};
  // Each step stops one millisecond before the delay is over and then crosses it. In the first,
  // 999 ms leave the count at 1 and the next millisecond makes it 2.
  for (const auto& [ms, attempts] : steps) {
    h.advance(std::chrono::milliseconds(ms - 1));
    EXPECT_EQ(loop.transport->connectorAttempts(), attempts - 1);
    h.advance(std::chrono::milliseconds(1));
    EXPECT_EQ(loop.transport->connectorAttempts(), attempts);
  }
  EXPECT_EQ(h.log->count("relayReconnectScheduled"), 0u);  // a failed connect logs no delay
  h.stop();
}

TEST(EngineLoops, WithoutTableTheIntervalAloneAndWithoutBothTheLoopEnds) {
  // The table is present but empty, so the 5 s reconnectInterval from the defaults is used as it
  // stands: the second attempt comes at 5 s and the third at 10 s.
  LegLoop interval([](Harness::Options& o) { o.config.reconnectBackoff = std::vector<double>{}; });
  for (int i = 0; i < 3; ++i) interval.scriptFailure();
  interval.h->engine->start();
  interval.h->poll();
  interval.h->advance(std::chrono::seconds(5));
  EXPECT_EQ(interval.transport->connectorAttempts(), 2);
  interval.h->advance(std::chrono::seconds(5));
  EXPECT_EQ(interval.transport->connectorAttempts(), 3);
  interval.h->stop();

  // With neither value there is no delay to wait for, so the loop returns after its first failure
  // instead of trying again at once.
  LegLoop neither([](Harness::Options& o) {
    o.config.reconnectBackoff.reset();
    o.config.reconnectInterval.reset();
  });
  neither.scriptFailure();
  neither.h->engine->start();
  neither.h->poll();
  // A finished task stays in the list, and its handle tells that it is done. If the name were
  // missing the result would be false, so the check cannot pass by accident.
  const bool ended = neither.h->core().withLegs([](LegBox& legs) {
    for (const auto& task : legs.tasks) {
      if (task.name == "connectorLegLoop") return task.handle.isDone();
    }
    return false;
  });
  EXPECT_TRUE(ended);
  neither.h->advance(std::chrono::seconds(60));
  EXPECT_EQ(neither.transport->connectorAttempts(), 1);
}

TEST(EngineLoops, ALegOpenedWhileThePathWentAwayIsDroppedSilently) {
  auto path = std::make_shared<ScriptedPath>();
  LegLoop loop([&](Harness::Options& o) { o.pathWatch = path; });
  Harness& h = *loop.h;
  h.engine->start();
  h.poll();
  EXPECT_EQ(loop.transport->connectorAttempts(), 1);  // waiting for a scripted leg
  // The state is set directly while the connect is still pending, so the path is gone before any
  // leg exists.
  h.core().path().setState(RelayPathState::unsatisfied);
  // This leg completes the attempt already under way, which is why the attempt count stays at 1.
  auto dropped = loop.scriptLeg();
  h.poll();
  EXPECT_TRUE(dropped->isClosed());
  // A dropped leg uses up no generation, so the one kept later is still number 1.
  EXPECT_EQ(loop.generation(), 0u);
  EXPECT_EQ(h.log->count("relayConnect"), 0u);
  EXPECT_EQ(h.log->count("relayReconnectScheduled"), 0u);
  // The loop waits for the path (polling every 20 ms) before the next attempt.
  h.advance(std::chrono::seconds(1));
  EXPECT_EQ(loop.transport->connectorAttempts(), 1);
  // Scripted before the path returns, so that the next poll finds a leg ready to open.
  auto kept = loop.scriptLeg();
  h.core().path().setState(RelayPathState::satisfied);
  h.advance(std::chrono::milliseconds(20));
  EXPECT_EQ(loop.transport->connectorAttempts(), 2);
  EXPECT_EQ(loop.generation(), 1u);
  h.stop();
}

TEST(EngineLoops, ThePathLoopClosesTheLegAndFansEventsOut) {
  auto path = std::make_shared<ScriptedPath>();
  LegLoop loop([&](Harness::Options& o) { o.pathWatch = path; });
  Harness& h = *loop.h;
  auto leg = loop.scriptLeg();
  h.engine->start();
  h.poll();
  ASSERT_EQ(h.engine->state(), EngineState::connected);
  // Subscribed before the first yield, so that both events are there to be read further down.
  auto listener = h.core().path().fanout().subscribe();
  path->yield(RelayPathState::unsatisfied);
  h.poll();
  EXPECT_TRUE(leg->isClosed());
  EXPECT_EQ(h.core().path().state(), RelayPathState::unsatisfied);
  EXPECT_EQ(h.engine->state(), EngineState::idle);
  // Satisfied again: restored, and the leg loop reconnects on its own poll.
  auto next = loop.scriptLeg();
  path->yield(RelayPathState::satisfied);
  h.poll();
  // Two seconds cover the first backoff entry of 1 s as well as the short polls for the path.
  h.advance(std::chrono::seconds(2));
  EXPECT_EQ(loop.generation(), 2u);
  // Waits for exactly two events, since a third wait would have nothing to end it. The satisfied
  // state reaches listeners as restored.
  auto seen = h.run([&listener]() -> support::Task<std::vector<net::TolmNetPathEvent>> {
    std::vector<net::TolmNetPathEvent> out;
    for (int i = 0; i < 2; ++i) {
      auto event = co_await listener.next();
      if (event) out.push_back(*event);
    }
    co_return out;
  }());
  EXPECT_EQ(seen, (std::vector<net::TolmNetPathEvent>{net::TolmNetPathEvent::unsatisfied,
                                                      net::TolmNetPathEvent::restored}));
  // The path stream ending finishes the fan-out.
  path->finish();
  h.poll();
  // Someone who subscribes after the end must get a stream that is over, not one that waits
  // forever.
  auto late = h.core().path().fanout().subscribe();
  EXPECT_EQ(h.run([&late]() -> support::Task<std::optional<net::TolmNetPathEvent>> { co_return co_await late.next(); }()),
            std::nullopt);
  h.stop();
}

TEST(EngineLoops, TheResyncLoopSignalsEveryInterval) {
  LegLoop loop([](Harness::Options& o) { o.config.resyncInterval = 30; });
  Harness& h = *loop.h;
  // Taken before start, so the first signal is still there to be read after the clock has moved
  // on.
  auto signals = h.engine->resyncSignals();
  h.engine->start();
  h.advance(std::chrono::seconds(29));
  EXPECT_EQ(h.engine->stats().resyncSignalsEmitted, 0);
  h.advance(std::chrono::seconds(1));
  EXPECT_EQ(h.engine->stats().resyncSignalsEmitted, 1);
  h.advance(std::chrono::seconds(30));
  EXPECT_EQ(h.engine->stats().resyncSignalsEmitted, 2);
  // Each signal comes with one reprojection, marked with the same cause.
  EXPECT_EQ(h.transports->reprojections, (std::vector<std::string>{"periodic", "periodic"}));
  const auto first = h.run([&signals]() -> support::Task<std::optional<ResyncSignal>> { co_return co_await signals.next(); }());
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, ResyncSignal::periodic());
  h.stop();

  // The same setup without a resync interval: five minutes pass and no signal is sent.
  LegLoop quiet;
  quiet.h->engine->start();
  quiet.h->advance(std::chrono::minutes(5));
  EXPECT_EQ(quiet.h->engine->stats().resyncSignalsEmitted, 0);
  quiet.h->stop();
}

TEST(EngineLoops, TheLaneLoopResolvesItsFirstAttemptAndRetriesEverySecond) {
  // No lane at all: resolved, the loop ends, nothing logged.
  LegLoop none;
  none.h->engine->start();
  none.h->poll();
  // Having no lane counts as an answer too. The flag must be set here, or whoever waits for the
  // first attempt would wait in vain.
  EXPECT_TRUE(none.h->core().withAgentModelLeg([](AgentModelLegState& lane) { return lane.firstAttemptResolved; }));
  EXPECT_EQ(none.h->log->count("agentModelLaneUnavailable"), 0u);
  EXPECT_EQ(none.transport->laneAttempts(), 1);
  none.h->stop();

  // A failing lane: one record a second, the delay never grows.
  auto transport = std::make_shared<FakeTransport>();
  for (int i = 0; i < 3; ++i) {
    transport->scriptLaneLeg([]() -> std::shared_ptr<RelayLeg> { throw std::runtime_error("no lane"); });
  }
  auto lane = std::make_shared<FakeLeg>();
  transport->scriptLaneLeg([lane] { return lane; });
  // Built without LegLoop, which would switch the lane off.
  Harness::Options options;
  options.transport = transport;
  Harness h(std::move(options));
  h.engine->start();
  h.poll();
  // The first failure already resolves the attempt, although no lane is open yet.
  EXPECT_TRUE(h.core().withAgentModelLeg([](AgentModelLegState& s) { return s.firstAttemptResolved; }));
  EXPECT_EQ(h.log->count("agentModelLaneUnavailable"), 1u);
  h.advance(std::chrono::seconds(1));
  EXPECT_EQ(h.log->count("agentModelLaneUnavailable"), 2u);
  h.advance(std::chrono::seconds(1));
  EXPECT_EQ(h.log->count("agentModelLaneUnavailable"), 3u);
  // The failures came at 0, 1 and 2 s, so this second brings the fourth attempt, which gets the
  // scripted lane.
  h.advance(std::chrono::seconds(1));
  // The three failures used up no number: the first lane that opens is served as 1.
  EXPECT_EQ(h.transports->lanesServed, std::vector<std::uint64_t>{1});
  EXPECT_EQ(h.core().withAgentModelLeg([](AgentModelLegState& s) { return s.leg; }), lane);
  h.stop();
  EXPECT_TRUE(lane->isClosed());
}

TEST(EngineLoops, ReadRelayTicketsStartAndStopDataConnections) {
  auto transport = std::make_shared<FakeTransport>();
  transport->readRelaySupported = true;
  transport->noLane = true;
  auto control = std::make_shared<FakeLeg>();
  transport->scriptReadRelayLeg([control] { return control; });
  Harness::Options options;
  options.transport = transport;
  Harness h(std::move(options));
  h.engine->start();
  h.poll();
  const support::Uuid conn = support::Uuid::random();
  const std::string deviceLeg = support::Uuid::random().text();
  const std::string controlLeg = support::Uuid::random().text();
  const pairing::RelayFrameHeader header{1, pairing::RelayFrameType::control, conn, 0};
  // Builds a frame as the control leg would deliver it. Both leg ids stay the same on each call,
  // so a repeated ticket names the same connection.
  const auto ticket = [&](const char* flag) {
    const std::string text = std::string(R"({"type":")") + (flag[0] == '1' ? "connected" : "disconnected") +
                             R"(","deviceLeg":")" + deviceLeg + R"(","controlLeg":")" + controlLeg + R"("})";
    return RelayLegFrame{header, support::Bytes(text.begin(), text.end())};
  };
  control->deliver(ticket("1"));
  // A repeated ticket is logged again but starts no second data connection, hence two log entries
  // and one start.
  control->deliver(ticket("1"));
  control->deliver(RelayLegFrame{header, support::Bytes{'x'}});  // not a ticket: skipped
  h.poll();
  EXPECT_EQ(h.laneReads->ticketLogs, (std::vector<std::string>{"connected", "connected"}));
  EXPECT_EQ(h.laneReads->dataStarted.size(), 1u);
  // Still handled after the unreadable frame, so one bad frame does not end the loop.
  control->deliver(ticket("0"));
  h.poll();
  EXPECT_EQ(h.laneReads->dataEnded.size(), 1u);
  // Stop: the control leg is closed and every data connection ended.
  control->deliver(ticket("1"));
  h.poll();
  // Once ended, the same pair of ids may start again; the earlier connection does not count as a
  // duplicate.
  EXPECT_EQ(h.laneReads->dataStarted.size(), 2u);
  h.stop();
  EXPECT_TRUE(control->isClosed());
  // One connection was ended by its ticket and the other by the stop.
  EXPECT_EQ(h.laneReads->dataEnded.size(), 2u);
}

}  // namespace loops_test
