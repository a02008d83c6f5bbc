// The lane's sections over the engine state and the lane parking.

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include <map>
#include <optional>

#include "connector/engine/lane_engine.h"
#include "connector/lane/core/lane_parking.h"
#include "connector/engine/creation_bindings.h"
#include "connector/engine/creation_wake.h"
#include "connector/engine/tests/engine_fakes.h"
#include "connector/lane/core/lane_sections.h"
#include "domain/tolm_change.h"
#include "support/task_handle.h"
#include "support/tests/async_test_support.h"

namespace lane_sections_test {

using namespace varn;
using namespace varn::connector;
using support::testing::finishedValue;
using support::testing::pump;

struct State {
  std::shared_ptr<support::ManualClock> clock = std::make_shared<support::ManualClock>();
  // The device sessions as the engine's record keeps them, and its lookup of
  // a connection's session of one generation.
  std::map<support::Uuid, Session> sessions;
  CreationBox creation;
  support::Uuid conn = support::Uuid::random();
  support::Uuid generation = support::Uuid::random();

  Session* sessionOf(const support::Uuid& connID, const std::optional<support::Uuid>& of) {
    auto it = sessions.find(connID);
    return it == sessions.end() || (of && it->second.generation != *of) ? nullptr : &it->second;
  }
  Session& session() {
    Session& s = sessions[conn];
    s.connID = conn;
    s.generation = generation;
    return s;
  }
};

TEST(LaneSections, GitFactsReadAuthorizationAndNoticeOrders) {
  State s;
  Session& session = s.session();
  session.gitFactsForce = "1";
  session.gitNotice = true;
  session.readBudget = true;
  struct Case {
    GitFactsReadRequest request;
    std::optional<std::uint64_t> ingress;
    std::optional<std::uint64_t> order;
  };
  const std::vector<Case> cases = {
      {{Ecosystem::paseo, "m", "/p"}, std::nullopt, 1},
      {{Ecosystem::paseo, "m", "/p"}, std::nullopt, 2},
      {{Ecosystem::paseo, "m", "/p"}, 9, 9},
      {{Ecosystem::opencode, "m", "/p"}, std::nullopt, std::nullopt},
      {{Ecosystem::paseo, "", "/p"}, std::nullopt, std::nullopt},
      {{Ecosystem::paseo, "m", "p"}, std::nullopt, std::nullopt},
      {{Ecosystem::paseo, "m", std::string("/p\0q", 4)}, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto authorization =
        authorizeGitFactsRead(s.sessionOf(s.conn, s.generation), c.ingress, std::nullopt, c.request);
    ASSERT_TRUE(authorization);
    EXPECT_TRUE(authorization->force);
    EXPECT_TRUE(authorization->readBudget);
    EXPECT_EQ(authorization->noticeOrder, c.order) << c.request.directory;
  }
  EXPECT_EQ(s.sessions[s.conn].nextGitScopeOrder, 2u);
  session.gitFactsForce = "yes";
  EXPECT_FALSE(
      authorizeGitFactsRead(s.sessionOf(s.conn, s.generation), {}, {}, {Ecosystem::happy, "m", "/p"})->force);
  // Another generation: the detached pair, or nothing.
  const auto other = support::Uuid::random();
  EXPECT_EQ(authorizeGitFactsRead(s.sessionOf(s.conn, other), 3, std::pair{true, false},
                                  {Ecosystem::happy, "m", "/p"}),
            (GitFactsReadAuthorization{true, std::nullopt, false}));
  EXPECT_EQ(authorizeGitFactsRead(s.sessionOf(s.conn, other), 3, std::nullopt, {Ecosystem::happy, "m", "/p"}),
            std::nullopt);
}

TEST(LaneSections, DirectoryGatesSourcesAndFences) {
  State s;
  CreationRegistration& registration = s.creation.creationRegistrations[Ecosystem::herdr];
  registration.id = 4;
  registration.ready = true;
  registration.directoryGate = [] { return std::set<std::string>{"/h"}; };
  const auto provider = directGitDirectoryProvider(Ecosystem::herdr, creationDirectoryGate(s.creation, Ecosystem::herdr));
  EXPECT_EQ(provider("herdr"), std::set<std::string>{"/h"});
  EXPECT_TRUE(provider("paseo").empty());
  EXPECT_FALSE(creationDirectoryGate(s.creation, Ecosystem::paseo));
  EXPECT_TRUE(directGitDirectoryProvider(Ecosystem::paseo, std::nullopt)("paseo").empty());

  CreationSample sample;
  sample.id = 4;
  EXPECT_TRUE(sourceAbsentStill(s.creation, Ecosystem::herdr, sample));
  registration.resolverEpoch = 7;  // a resolver change does not matter here
  EXPECT_TRUE(sourceAbsentStill(s.creation, Ecosystem::herdr, sample));
  sample.id = 5;
  EXPECT_FALSE(sourceAbsentStill(s.creation, Ecosystem::herdr, sample));
  CreationSample missing;
  missing.missing = true;
  EXPECT_FALSE(sourceAbsentStill(s.creation, Ecosystem::herdr, missing));
  EXPECT_TRUE(sourceAbsentStill(s.creation, Ecosystem::happy, missing));
  EXPECT_FALSE(sourceAbsentStill(s.creation, Ecosystem::happy, sample));
}

TEST(LaneSections, ProviderStatusSectionsCountOnlyTheCurrentSession) {
  State s;
  Session& session = s.session();
  session.providerStatus = "1";
  session.readBudget = true;
  countProviderRead(s.sessionOf(s.conn, s.generation), 1);
  countProviderRead(s.sessionOf(s.conn, support::Uuid::random()), 1);  // a reconnected session
  EXPECT_EQ(s.sessions[s.conn].providerReadsInFlight, 1);
  countProviderRead(s.sessionOf(s.conn, s.generation), -1);
  EXPECT_EQ(s.sessions[s.conn].providerReadsInFlight, 0);
  EXPECT_TRUE(providerStatusNegotiated(s.sessionOf(s.conn, s.generation)));
  EXPECT_FALSE(providerStatusNegotiated(s.sessionOf(s.conn, support::Uuid::random())));
  EXPECT_EQ(sessionReadBudget(s.sessionOf(s.conn, s.generation)), true);
  EXPECT_EQ(sessionReadBudget(s.sessionOf(support::Uuid::random(), s.generation)), std::nullopt);
  const auto current = providerStatusDeadlineTest(*s.clock, s.clock->monotonicNow() + std::chrono::seconds(1));
  EXPECT_TRUE(current());
  s.clock->advance(std::chrono::seconds(1));
  EXPECT_FALSE(current());  // strictly before the cutoff only
}

TEST(LaneSections, TheUnsupportedLifeNamesTheRegistrationAndTheFixedInstance) {
  State s;
  boost::asio::io_context ioc;
  PageCache cache(ioc.get_executor(), *s.clock, {});
  HostPageCacheProbes probes;
  probes.processInstance = "1B4E28BA-2FA1-11D2-883F-0016D3CCA427";
  cache.bindProbes(probes);
  probes.processInstance = "other";
  cache.bindProbes(probes);  // fixed once bound
  const auto none = unsupportedStatusLife(s.creation, Ecosystem::happy, cache);
  EXPECT_EQ(none.processInstance, "1B4E28BA-2FA1-11D2-883F-0016D3CCA427");
  EXPECT_EQ(none.sourceID, 0u);
  EXPECT_EQ(none.refresh, "unsupported");
  EXPECT_EQ(none.entryID, "providers");
  CreationRegistration& registration = s.creation.creationRegistrations[Ecosystem::herdr];
  registration.id = 7;
  registration.resolverEpoch = 9;
  const auto bound = unsupportedStatusLife(s.creation, Ecosystem::herdr, cache);
  EXPECT_EQ(bound.sourceID, 7u);
  EXPECT_EQ(bound.resolverEpoch, 9u);
  EXPECT_EQ(bound.authority, CreationOptionsAuthority::unknown);
  const auto record = cache.unsupportedStatus(7, 9, 3);
  EXPECT_EQ(record.membership, "unsupported");
  EXPECT_EQ(record.life.readRevision, 3u);
  EXPECT_FALSE(record.retained);
  EXPECT_TRUE(record.entries.empty());
}

TEST(LaneSections, TheProbeRecordNamesTheFacts) {
  git::GitFactsCases::Git facts;
  facts.currentBranch = "main";
  facts.branches = {{"refs/heads/main", "main", true, true}, {"refs/heads/x", "x", std::nullopt, std::nullopt}};
  const auto record = gitFactsProbeRecord(facts, "paseo", "corr", support::Date{0});
  EXPECT_EQ(record.message, "probe ok");
  EXPECT_EQ(record.event, "gitFactsProbe");
  EXPECT_EQ(record.category, "relay.data");
  EXPECT_EQ(record.fields.at("branchCount"), observability::public_("2"));
  EXPECT_EQ(record.fields.at("occupiedCount"), observability::public_("1"));
  EXPECT_EQ(record.fields.at("hasCurrentBranch"), observability::public_("true"));
  const auto unavailable = gitFactsProbeRecord(git::GitFactsCases::Unavailable{"busy"}, "happy", {}, {});
  EXPECT_EQ(unavailable.message, "probe unavailable");
  EXPECT_EQ(unavailable.fields.at("reason"), observability::public_("busy"));
  EXPECT_EQ(gitFactsProbeRecord(git::GitFactsCases::NotGit{}, "happy", {}, {}).fields.size(), 2u);
}

TEST(LaneParking, ParkingEndsOnTheWakeOnTheDeadlineOrAtOnce) {
  boost::asio::io_context ioc;
  support::ManualClock clock;
  auto wake = std::make_shared<CreationWake>();
  bool ready = false;
  auto park = [&](support::Instant until) {
    return support::spawn(ioc.get_executor(), [&, until]() {
      return parkUntilLane(wake, "paseo", [&] { return ready; }, clock, until);
    });
  };
  // Woken.
  auto woken = park(clock.monotonicNow() + std::chrono::seconds(5));
  pump(ioc);
  EXPECT_FALSE(woken.isDone());
  wake->wake("paseo");
  EXPECT_TRUE(finishedValue(ioc, woken));
  // The deadline.
  auto timed = park(clock.monotonicNow() + std::chrono::seconds(5));
  pump(ioc);
  clock.advance(std::chrono::seconds(5));
  EXPECT_TRUE(finishedValue(ioc, timed));
  EXPECT_EQ(wake->waiting("paseo"), 0u);  // the losing park was cancelled and left
  // Ready when registered, and a past deadline: at once.
  ready = true;
  auto atOnce = park(clock.monotonicNow() + std::chrono::seconds(5));
  EXPECT_TRUE(finishedValue(ioc, atOnce));
  ready = false;
  auto past = park(clock.monotonicNow());
  EXPECT_TRUE(finishedValue(ioc, past));
}

TEST(LaneParking, SamplingWaitsForTheLaneUntilItsDeadline) {
  boost::asio::io_context ioc;
  support::ManualClock clock;
  auto wake = std::make_shared<CreationWake>();
  std::optional<CreationSample> lane;
  auto sampleTask = [&](std::optional<support::Instant> until) {
    return support::spawn(ioc.get_executor(), [&, until]() {
      return sampleWhenReady(
          wake, "paseo", [&] { return LaneLook{lane}; }, [&] { return lane.has_value(); }, clock, until);
    });
  };
  auto waiting = sampleTask(std::nullopt);
  pump(ioc);
  EXPECT_FALSE(waiting.isDone());
  wake->wake("paseo");  // woken while not ready: it parks again
  pump(ioc);
  EXPECT_FALSE(waiting.isDone());
  lane = CreationSample{};
  lane->id = 3;
  wake->wake("paseo");
  EXPECT_EQ(finishedValue(ioc, waiting)->id, 3u);

  lane.reset();
  auto bounded = sampleTask(clock.monotonicNow() + std::chrono::seconds(2));
  pump(ioc);
  clock.advance(std::chrono::seconds(2));
  EXPECT_EQ(finishedValue(ioc, bounded), std::nullopt);
  // Cancelled while parked, without a deadline and against one (whose race
  // is drained in the cancelled task: a drain that threw instead of waiting
  // would spin here for good).
  for (const std::optional<support::Instant> until :
       {std::optional<support::Instant>{}, std::optional{clock.monotonicNow() + std::chrono::seconds(5)}}) {
    SCOPED_TRACE(until ? "with a deadline" : "without a deadline");
    auto cancelled = sampleTask(until);
    pump(ioc);
    ASSERT_FALSE(cancelled.isDone());
    cancelled.cancel();
    EXPECT_EQ(finishedValue(ioc, cancelled), std::nullopt);
    EXPECT_EQ(wake->waiting("paseo"), 0u);
  }
}

// A read whose time is up takes no sample, even of a ready lane (a git facts
// read past its budget runs no git); a lane whose engine went ends the wait
// instead of looking again and again.
TEST(LaneParking, APassedDeadlineTakesNoSampleAndAGoneEngineEndsTheWait) {
  boost::asio::io_context ioc;
  support::ManualClock clock;
  auto wake = std::make_shared<CreationWake>();
  int looks = 0;
  auto late = support::spawn(ioc.get_executor(), [&]() {
    return sampleWhenReady(
        wake, "paseo", [&] { ++looks; return LaneLook{CreationSample{}}; }, [] { return true; }, clock,
        clock.monotonicNow());
  });
  EXPECT_EQ(finishedValue(ioc, late), std::nullopt);
  EXPECT_EQ(looks, 0);
  auto ended = support::spawn(ioc.get_executor(), [&]() {
    return sampleWhenReady(
        wake, "paseo", [&] { ++looks; return LaneLook{std::nullopt, true}; }, [] { return true; }, clock,
        std::nullopt);
  });
  EXPECT_EQ(finishedValue(ioc, ended), std::nullopt);
  EXPECT_EQ(looks, 1);

  // Over the engine: the wait holds it weakly and ends once it is gone.
  engine_fakes::Harness h;
  h.core().creation().with([](CreationBox& box) { box.creationRegistrations[Ecosystem::paseo].id = 1; });
  std::shared_ptr<CreationWake> engineWake = h.core().creation().wake();
  const std::weak_ptr<LaneEngine> engine = h.core().lane().weakSelf();
  auto waiting = support::spawn(h.ioc.get_executor(), [engine]() {
    return sampleWhenReady(engine, Ecosystem::paseo, false, std::nullopt);
  });
  h.poll();
  ASSERT_FALSE(waiting.isDone());  // no creation lane yet
  h.engine.reset();
  ASSERT_TRUE(engine.expired());
  engineWake->wake("paseo");
  // Bounded: a wait that looked again and again would never end.
  for (int step = 0; step < 1000 && !waiting.isDone(); ++step) {
    h.ioc.restart();
    h.ioc.poll_one();
  }
  ASSERT_TRUE(waiting.isDone());
  EXPECT_EQ(finishedValue(h.ioc, waiting), std::nullopt);
}

}  // namespace lane_sections_test
