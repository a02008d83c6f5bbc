#include "peer-transport/relay_trace.h"

#include <gtest/gtest.h>

#include "peer-transport/relay_dial_trace.h"

namespace varn::peer_transport {
namespace relay_trace_test {

using namespace std::chrono_literals;
using trace::Entry;
using trace::Stage;

support::Instant at(std::chrono::milliseconds ms) { return support::Instant{std::chrono::hours(1) + ms}; }

std::vector<Entry> dial(std::chrono::milliseconds from) {
  return {{at(from + 5ms), Stage::dialStart},       {at(from + 7ms), Stage::beforeFirstTcp},
          {at(from + 17ms), Stage::tcpConnected},   {at(from + 40ms), Stage::tlsDone},
          {at(from + 52ms), Stage::upgradeDone},    {at(from + 60ms), Stage::relayAuthenticated}};
}

TEST(RelayAccessTrace, OnlyTheExactValueOneSwitchesItOn) {
  EXPECT_TRUE(trace::switchedOn("1"));
  for (const char* value : {"", "true", "yes", " 1", "1 ", "01", "2"}) EXPECT_FALSE(trace::switchedOn(value)) << value;
  EXPECT_FALSE(trace::switchedOn(nullptr));
  EXPECT_EQ(trace::kSwitchVariable.size(), 26u);
}

TEST(RelayAccessTrace, SixStagesInOrderGiveTheirDurations) {
  const auto stages = trace::durations(dial(0ms), at(0ms), at(100ms));
  ASSERT_TRUE(stages);
  EXPECT_EQ(*stages, (RelayAccessStages{5, 2, 10, 23, 12, 8}));
  const auto sum = stages->dialStartMs + stages->beforeFirstTcpMs + stages->tcpConnectMs + stages->tlsMs +
                   stages->upgradeMs + stages->relayAuthMs;
  EXPECT_EQ(sum, 60u);

  // Events exactly at the window's ends count; outside it they do not.
  auto edges = dial(0ms);
  edges.front().first = at(0ms);
  edges.back().first = at(100ms);
  EXPECT_TRUE(trace::durations(edges, at(0ms), at(100ms)));
  EXPECT_FALSE(trace::durations(dial(0ms), at(6ms), at(100ms)));
  EXPECT_FALSE(trace::durations(dial(0ms), at(0ms), at(59ms)));
  // Events of another dial outside the window are ignored.
  auto two = dial(0ms);
  const auto later = dial(500ms);
  two.insert(two.end(), later.begin(), later.end());
  EXPECT_TRUE(trace::durations(two, at(0ms), at(100ms)));
  // Inside it, a second dial makes the window unusable.
  EXPECT_FALSE(trace::durations(two, at(0ms), at(600ms)));
}

TEST(RelayAccessTrace, RepeatedTcpStartsCountFromTheFirst) {
  auto entries = dial(0ms);
  entries.insert(entries.begin() + 2, {at(9ms), Stage::beforeFirstTcp});
  const auto stages = trace::durations(entries, at(0ms), at(100ms));
  ASSERT_TRUE(stages);
  EXPECT_EQ(stages->beforeFirstTcpMs, 2u);
  EXPECT_EQ(stages->tcpConnectMs, 10u);
  // A TCP start between later stages is out of order.
  auto late = dial(0ms);
  late.insert(late.begin() + 4, {at(45ms), Stage::beforeFirstTcp});
  EXPECT_FALSE(trace::durations(late, at(0ms), at(100ms)));
}

TEST(RelayAccessTrace, TheListenerRecognisesStagesByModuleMessageAndLevel) {
  using trace::Event;
  using trace::Level;
  EXPECT_EQ(trace::stageOf({trace::kRelayModule, Level::info, trace::kDialStartMessage}), Stage::dialStart);
  EXPECT_EQ(trace::stageOf({trace::kTlsModule, Level::debug, trace::kTcpConnectedMessage}), Stage::tcpConnected);
  EXPECT_FALSE(trace::stageOf({trace::kTlsModule, Level::info, trace::kTcpConnectedMessage}));  // only at debug
  EXPECT_FALSE(trace::stageOf({trace::kConnectionModule, Level::info, trace::kDialStartMessage}));  // wrong module
  EXPECT_FALSE(trace::stageOf({trace::kRelayModule, Level::info, "connecting to relay server "}));

  auto ring = std::make_shared<trace::Ring>();
  auto listener = trace::accessListener(ring);
  trace::setThreadListener(listener);
  trace::emit({trace::kRelayModule, Level::info, trace::kDialStartMessage});
  trace::emit({"another::module", Level::info, trace::kDialStartMessage});
  trace::emit({trace::kTlsModule, Level::info, trace::kTcpStartMessage});
  trace::setThreadListener(nullptr);
  trace::emit({trace::kConnectionModule, Level::info, trace::kHandshakeDoneMessage});  // no listener now
  const auto entries = ring->entries();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].second, Stage::dialStart);
  EXPECT_EQ(entries[1].second, Stage::beforeFirstTcp);
}

TEST(RelayAccessTrace, TheRingKeepsTheNewest64) {
  trace::Ring ring;
  for (int i = 0; i < 70; ++i) ring.record(Stage::dialStart, at(std::chrono::milliseconds(i)));
  const auto entries = ring.entries();
  ASSERT_EQ(entries.size(), trace::kRingCapacity);
  EXPECT_EQ(entries.front().first, at(6ms));
}

RelayCounters counters(std::uint64_t opened, std::uint64_t closed, std::uint64_t failed, std::uint64_t sent,
                       std::uint64_t received) {
  return {opened, failed, closed, sent, received};
}

TEST(RelayDialTrace, MilestonesAreTheFirstSamplesAboveTheStart) {
  RelayMilestones milestones;
  const RelayCounters start = counters(1, 0, 0, 100, 100);
  milestones.sample(start, counters(1, 0, 0, 100, 100), 20);
  EXPECT_FALSE(milestones.openMs || milestones.firstSendMs || milestones.firstReceiveMs);
  milestones.sample(start, counters(2, 0, 0, 150, 100), 40);
  milestones.sample(start, counters(3, 0, 0, 200, 180), 60);
  EXPECT_EQ(milestones.openMs, 40u);
  EXPECT_EQ(milestones.firstSendMs, 40u);
  EXPECT_EQ(milestones.firstReceiveMs, 60u);
  EXPECT_TRUE(milestones.complete());
}

TEST(RelayDialTrace, ARelayOnlyDialSilentAfterSendingIsRedialledOnce) {
  RelayDialTrace trace;
  trace.budgetMs = 3600;
  trace.startCounters = counters(0, 0, 0, 0, 0);
  const RelayCounters up = counters(1, 0, 0, 500, 0);  // one link up, data out, nothing back
  std::optional<std::uint64_t> redialAt;
  for (std::uint64_t t = 0; t <= 3600; t += 20) {
    const RelayCounters current = t < 100 ? counters(1, 0, 0, 0, 0) : up;
    if (trace.sample(current, t)) {
      ASSERT_FALSE(redialAt) << "a second redial at " << t;
      redialAt = t;
    }
  }
  EXPECT_EQ(trace.milestones.firstSendMs, 100u);
  EXPECT_EQ(redialAt, 1600u);
  EXPECT_EQ(trace.redialMs, 1600u);
}

TEST(RelayDialTrace, NoRedialWithoutABudgetEnoughTimeOrAHealthyLink) {
  const RelayCounters up = counters(1, 0, 0, 500, 0);
  auto run = [](RelayDialTrace trace, const RelayCounters& at1600) {
    trace.sample(counters(1, 0, 0, 500, 0), 100);
    return trace.sample(at1600, 1600);
  };
  RelayDialTrace base;
  base.budgetMs = 3600;
  EXPECT_TRUE(run(base, up));
  RelayDialTrace automatic = base;
  automatic.budgetMs.reset();  // only relay-only dials have a budget
  EXPECT_FALSE(run(automatic, up));
  RelayDialTrace short_ = base;
  short_.budgetMs = 3599;  // less than 2 s left at 1,600 ms
  EXPECT_FALSE(run(short_, up));
  EXPECT_FALSE(run(base, counters(1, 1, 0, 500, 0)));  // a relay connection closed meanwhile
  EXPECT_FALSE(run(base, counters(1, 0, 1, 500, 0)));  // one failed
  EXPECT_FALSE(run(base, counters(1, 0, 0, 500, 10)));  // something came back
}

}  // namespace relay_trace_test
}  // namespace varn::peer_transport
