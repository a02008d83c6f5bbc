// Start, task spawning and stop.

#include <gtest/gtest.h>

#include <thread>

#include "connector/engine/bridge_registry.h"
#include "connector/engine/engine_lifecycle.h"
#include "connector/engine/engine_state.h"
#include "connector/engine/tests/engine_fakes.h"
#include "connector/engine/transports/engine_transports.h"
#include "connector/lane/core/creation_options_read_work.h"
#include "connector/requests/paseo_plan_writes.h"
#include "net/heartbeat_director.h"

namespace lifecycle_test {

using namespace engine_fakes;

// Starts and stops the engine on fakes and checks which background work exists at each point.
// Named tasks and bridge loops are read through withLegs, the same record that start fills and
// stop empties. The tests cover the launch order for a given configuration, the rollback of an
// unfinished handshake, a stop that meets a task ignoring cancellation, and a bridge registered
// from another thread during start.
std::vector<std::string> taskNames(EngineCore& core) {
  return core.withLegs([](LegBox& legs) {
    std::vector<std::string> names;
    for (const auto& task : legs.tasks) names.push_back(task.name);
    return names;
  });
}

// Bridge loops are kept apart from the named tasks, so a test has to look at both to see what
// start launched.
std::size_t loopCount(EngineCore& core) {
  return core.withLegs([](LegBox& legs) { return legs.bridgeLoops.size(); });
}

TEST(EngineLifecycle, WithoutTransportOnlyBridgeLoopsAndTheAnnouncementStart) {
  Harness::Options options;
  options.config.resyncInterval = 30;  // no transport: no resync loop either
  options.bridges = {{Ecosystem::paseo, std::make_shared<FakeBridge>()}, {Ecosystem::happy, std::make_shared<FakeBridge>()}};
  Harness h(std::move(options));
  h.engine->start();
  // Comparing the whole vector also proves that no transport loop slipped in, although a resync
  // interval is set.
  EXPECT_EQ(taskNames(h.core()), std::vector<std::string>{"agentConfigCatalogAnnouncement"});
  EXPECT_EQ(loopCount(h.core()), 2u);
  EXPECT_TRUE(h.engine->isStarted());
  // A second start launches nothing.
  h.engine->start();
  EXPECT_EQ(taskNames(h.core()).size(), 1u);
  EXPECT_EQ(loopCount(h.core()), 2u);
}

TEST(EngineLifecycle, ARelayTransportStartsItsLoopsInOrder) {
  struct Case {
    const char* name;
    std::optional<double> heartbeat;
    bool pathWatch;
    bool readRelay;
    std::optional<double> resync;
    std::vector<std::string> expected;
  };
  // The vectors are compared in order, so a loop that starts in a different place fails as surely
  // as a missing one. The optional loops fit in between the fixed ones: the read relay loop goes
  // before the connector leg loop, and the announcement stays last.
  const Case cases[] = {
      {"bare", std::nullopt, false, false, std::nullopt,
       {"agentModelLegLoop", "connectorLegLoop", "agentConfigCatalogAnnouncement"}},
      {"everything", 30.0, true, true, 30.0,
       {"agentModelLegLoop", "readRelayV2Loop", "connectorLegLoop", "heartbeatBeats", "keepaliveBeats", "pathLoop",
        "resyncLoop", "agentConfigCatalogAnnouncement"}},
  };
  // Hands out streams into which nothing is ever yielded and holds their inputs for as long as the
  // watcher lives, so the path loop starts and then simply waits.
  struct NeverPath final : RelayPathWatching {
    support::AsyncStream<RelayPathState> updates() override {
      auto [stream, input] = support::makeAsyncStream<RelayPathState>();
      inputs.push_back(input);
      return std::move(stream);
    }
    std::vector<support::StreamContinuation<RelayPathState>> inputs;
  };
  for (const Case& c : cases) {
    auto transport = std::make_shared<FakeTransport>();
    transport->readRelaySupported = c.readRelay;
    Harness::Options options;
    options.transport = transport;
    options.config.heartbeatInterval = c.heartbeat;
    options.config.resyncInterval = c.resync;
    // Without a watcher there is no pathLoop at all, which the bare case checks.
    if (c.pathWatch) options.pathWatch = std::make_shared<NeverPath>();
    Harness h(std::move(options));
    h.engine->start();
    EXPECT_EQ(taskNames(h.core()), c.expected) << c.name;
    // Heartbeat seams are wired only with an interval.
    EXPECT_EQ(static_cast<bool>(h.core().heartbeatDirector()->onMiss()), c.heartbeat.has_value()) << c.name;
    h.stop();
  }
}

TEST(EngineLifecycle, AnEndedHelloRollsBackOnlyAnUnfinishedHandshake) {
  // The rollback itself is the transports component's: the real one runs here.
  Harness::Options options;
  options.transports = EngineTransports::make;
  Harness h(std::move(options));
  // Both sessions share this attempt id, so a matching id alone cannot decide which of them is
  // removed.
  const support::Uuid attempt = support::Uuid::random();
  const Session waiting = addSession(h.core(), [&](Session& s) {
    s.helloAttempt = attempt;
    s.handshakeReady = false;
  });
  const Session ready = addSession(h.core(), [&](Session& s) { s.helloAttempt = attempt; });
  const auto present = [&](const Session& session) {
    return h.core().withState([&](EngineBox& box) { return box.sessions.count(session.connID) == 1; });
  };
  // The three calls change one condition at a time: a matching attempt on a ready session, a
  // foreign attempt on a waiting one, and at last a matching attempt on a waiting one. Only the
  // last may remove a session.
  h.core().lifecycle().endHelloLogical(ready.connID, attempt);
  EXPECT_TRUE(present(ready));
  h.core().lifecycle().endHelloLogical(waiting.connID, support::Uuid::random());
  EXPECT_TRUE(present(waiting));
  h.core().lifecycle().endHelloLogical(waiting.connID, attempt);
  EXPECT_FALSE(present(waiting));
  EXPECT_TRUE(present(ready));
  // The ended attempt is also remembered by its id, beyond the removal of its session.
  h.core().withState([&](EngineBox& box) { EXPECT_EQ(box.endedHellos.count(attempt), 1u); });
}

TEST(EngineLifecycle, StopEndsEverythingAndTheEngineStaysStopped) {
  auto transport = std::make_shared<FakeTransport>();
  auto leg = std::make_shared<FakeLeg>();
  transport->scriptConnectorLeg([leg] { return leg; });
  Harness::Options options;
  options.transport = transport;
  options.config.reconnectBackoff = EngineConfig::defaultReconnectBackoff;
  options.bridges = {{Ecosystem::paseo, std::make_shared<FakeBridge>()}};
  Harness h(std::move(options));
  // Taken before start but read only after stop. The first read already finds the end, so nothing
  // was queued on it in between.
  auto events = h.engine->events();
  h.engine->start();
  h.poll();
  EXPECT_EQ(h.engine->state(), EngineState::connected);
  // Per-session work in the state record and the services' own is cancelled and cleared.
  h.slots.paseoPlanWrites->with([](PaseoPlanWriteState& state) { state.unconfirmedModes["a"] = "plan"; });
  // An entry is planted by hand because no device asks for a replay here; without it the check for
  // an empty map after stop would pass even if stop cleared nothing.
  h.core().withState([](EngineBox& box) {
    box.controlReplayWork.emplace(support::Uuid::random(), ControlReplayWork::make(support::Uuid::random(), false, "x"));
  });
  h.stop();
  EXPECT_TRUE(taskNames(h.core()).empty());
  EXPECT_EQ(loopCount(h.core()), 0u);
  EXPECT_EQ(h.engine->state(), EngineState::idle);
  // isStarted stays true after stop although the state is back to idle, so it tells whether start
  // was ever called and not whether the engine runs.
  EXPECT_TRUE(h.engine->isStarted());
  EXPECT_TRUE(leg->isClosed());
  EXPECT_TRUE(h.actionTasks[0]->stopped && h.actionTasks[1]->stopped);
  EXPECT_EQ(h.timelineStreams->retireAllCalls.load(), 1);
  EXPECT_TRUE(h.cache->closed);
  h.core().withState([](EngineBox& box) { EXPECT_TRUE(box.controlReplayWork.empty()); });
  h.slots.paseoPlanWrites->with([](PaseoPlanWriteState& state) { EXPECT_TRUE(state.unconfirmedModes.empty()); });
  h.slots.optionsReads->with([](CreationOptionsReadWork::Reads& reads) { EXPECT_TRUE(reads.stopped); });
  // The event stream ends after what was queued.
  const auto next = h.run([&events]() -> support::Task<std::optional<EngineEvent>> { co_return co_await events.next(); }());
  EXPECT_FALSE(next.has_value());
  // Every task ended within the grace, so none was reported as left behind.
  EXPECT_EQ(h.log->count("engineStopStraggler"), 0u);
  // A later start does nothing.
  h.engine->start();
  EXPECT_TRUE(taskNames(h.core()).empty());
}

TEST(EngineLifecycle, StopLeavesATaskDeafToCancellationBehindAfterTheGrace) {
  auto transport = std::make_shared<FakeTransport>();
  Harness::Options options;
  options.transport = transport;
  options.config.stopGrace = std::chrono::seconds(5);
  Harness h(std::move(options));
  // The harness creates the clock, so it can be handed over only now, and it must be there before
  // start makes the first connect.
  transport->deafClock = h.clock;
  h.engine->start();
  h.poll();
  bool stopped = false;
  // Stop cannot finish until the test clock has moved through the grace, so it is spawned beside
  // the test, which then advances the clock itself. The flag shows when it has returned.
  support::spawn(h.ioc.get_executor(), [&]() -> support::Task<void> {
    co_await h.engine->stop();
    stopped = true;
  });
  h.poll();
  EXPECT_FALSE(stopped);  // waiting for the deaf connect
  h.advance(std::chrono::seconds(5));
  EXPECT_TRUE(stopped);
  const auto stragglers = h.log->withEvent("engineStopStraggler");
  ASSERT_EQ(stragglers.size(), 1u);
  // The record names the task that was left behind, here the loop stuck in its connect.
  EXPECT_EQ(stragglers[0].fields.at("task"), observability::public_("connectorLegLoop"));
  // The straggler finishes on its own later.
  h.advance(std::chrono::hours(1));
}

TEST(EngineLifecycle, ARegistrationRacingStartLeavesOneLoopPerEcosystem) {
  // The two threads interleave differently from run to run, so one round proves little; forty give
  // both orders a chance to occur.
  for (int round = 0; round < 40; ++round) {
    auto first = std::make_shared<FakeBridge>();
    auto second = std::make_shared<FakeBridge>();
    Harness::Options options;
    options.bridges = {{Ecosystem::happy, first}};
    Harness h(std::move(options));
    // The second bridge takes the place of the first for the same ecosystem, either before start
    // has launched the loop or after it.
    std::thread registrar([&] { h.engine->registerBridge(Ecosystem::happy, second); });
    h.engine->start();
    // The join comes before the poll and the checks, so the registration is complete whichever
    // thread came first.
    registrar.join();
    h.poll();
    EXPECT_EQ(loopCount(h.core()), 1u);
    // Both bridges emit. A loop left on the first would show up as a second uplink or as the wrong
    // agent id, which the loop count alone could miss.
    first->emit(controlChange("from-first"));
    second->emit(controlChange("from-second"));
    h.poll();
    std::lock_guard lock(h.transports->mutex);
    // Exactly the registered bridge's loop forwards.
    ASSERT_EQ(h.transports->uplinked.size(), 1u) << "round " << round;
    EXPECT_EQ(h.transports->uplinked[0].first.as<domain::change::ControlChanged>()->agentID, "from-second");
  }
}

}  // namespace lifecycle_test
