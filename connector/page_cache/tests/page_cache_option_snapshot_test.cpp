// Snapshot reads of the option pages through scripted probes: attempts
// shared by their readers, what a page shows while it ages, failures kept
// and marked stale, refusals, read revisions moving twice, a reader leaving
// an attempt queued for its permit, and the model refresh budget.

#include <gtest/gtest.h>

#include "connector/page_cache/page_cache_option_records.h"
#include "connector/page_cache/tests/page_cache_fixture.h"

namespace page_cache_option_snapshot_test {

using namespace page_cache_fixture;
using connector::CreationOptionsAuthority;
using connector::CreationOptionsPayload;
using connector::CreationOptionsProbe;
using connector::CreationOptionsRead;
using connector::OptionRecord;
using support::testing::finishedValue;
using Unavailable = connector::creation_options_payload::Unavailable;

// Source 3 and epoch 2 are what the Snapshots constructor sets up. With other numbers the cache
// would turn the answer down as coming from another source or epoch.
CreationOptionsProbe authoritative(CreationOptionsPayload payload) {
  return Fixture::authoritative(std::move(payload), 3, 2);
}

// Fixture with scripted option probes, already moved to source 3 and options epoch 2, so that
// reads and answers agree without each test saying so.
struct Snapshots : Fixture {
  explicit Snapshots(std::optional<support::Duration> modelRefreshLimit = std::nullopt)
      : Fixture(make(modelRefreshLimit)) {
    cache->drop("paseo", 3);
    cache->invalidateOptions("paseo", 2);
  }
  // Static because it runs while the base class is being initialised, before this object has
  // members to use.
  static Fixture::Options make(std::optional<support::Duration> modelRefreshLimit) {
    Fixture::Options options;
    options.optionProbes = true;
    options.modelRefreshAttemptLimit = modelRefreshLimit;
    return options;
  }
  // Only spawns the read; nothing happens until the io_context is pumped. The arguments are
  // captured by value since they are gone by then, and the fixture has to outlive the handle.
  support::TaskHandle<OptionRecord> read(CreationOptionsRead intent, std::optional<std::string> provider = std::nullopt,
                                         std::optional<std::string> directory = std::nullopt,
                                         std::optional<std::uint64_t> epoch = 2, std::string eco = "paseo") {
    return support::spawn(ioc.get_executor(), [this, intent, provider, directory, epoch, eco]() {
      return cache->serveSnapshot(eco, provider, directory, epoch, intent, std::nullopt);
    });
  }
};

TEST(OptionSnapshot, ReadersShareOneAttemptAndSeeTheAcceptedListAge) {
  Snapshots f;
  std::vector<support::TaskHandle<OptionRecord>> readers;
  // All four are queued before the pump, so they meet the same attempt and not its finished
  // result.
  for (int i = 0; i < 4; ++i) readers.push_back(f.read(CreationOptionsRead::revalidate));
  f.pump();
  ASSERT_EQ(f.probeCalls.size(), 1u);
  // The empty name selects the provider probe; model probes are named by provider and directory,
  // as in "claude /p/a".
  f.answerProbe(authoritative(listed({"claude"})), "");
  for (auto& reader : readers) {
    const OptionRecord record = finishedValue(f.ioc, reader);
    EXPECT_EQ(record.payload, listed({"claude"}));
    EXPECT_EQ(record.life.authority, CreationOptionsAuthority::authoritative);
    EXPECT_EQ(record.life.successVersion, 1u);
    EXPECT_EQ(record.life.refresh, "fresh");
    EXPECT_EQ(record.life.scope, "provider");
    EXPECT_EQ(record.life.entryID, "providers");
    EXPECT_EQ(record.life.sourceID, 3u);
  }
  const auto refresh = f.logsOf("refresh", "providers");
  // One record for four readers: the attempt is logged, not each read, with the intent as its
  // reason.
  ASSERT_EQ(refresh.size(), 1u);
  EXPECT_EQ(refresh[0].state, "ready");
  EXPECT_EQ(refresh[0].reason, "revalidate");

  struct Age {
    int seconds;
    std::int64_t ageMs;
    std::int64_t remainingMs;
  };
  // The seconds are steps, not totals. After 12 the age is 12000 ms and 18000 remain of 30000.
  // After 19 more the age is 31000, and the remainder stops at 0 instead of going negative.
  for (const Age& age : {Age{12, 12000, 18000}, Age{19, 31000, 0}}) {
    f.clock.advance(std::chrono::seconds(age.seconds));
    auto cached = f.read(CreationOptionsRead::cacheAllowed);
    const OptionRecord record = finishedValue(f.ioc, cached);
    EXPECT_EQ(record.life.ageMs, age.ageMs);
    EXPECT_EQ(record.life.remainingMs, age.remainingMs);
  }
  // Even the read at 31 seconds was answered from the page: cacheAllowed does not start a probe
  // for an aged list.
  EXPECT_EQ(f.probeCalls.size(), 1u);
}

// A failure on an empty page is kept and served as such; a failure after a success gives way to
// the accepted list, marked "staleError".
TEST(OptionSnapshot, FailuresAreKeptAndAnAcceptedListIsServedStale) {
  Snapshots f;
  auto first = f.read(CreationOptionsRead::revalidate);
  f.pump();
  f.failProbe("");
  OptionRecord record = finishedValue(f.ioc, first);
  EXPECT_EQ(record.payload, CreationOptionsPayload{Unavailable{"probe-failed"}});
  EXPECT_EQ(record.life.refresh, "failed");
  auto cached = f.read(CreationOptionsRead::cacheAllowed);
  EXPECT_EQ(finishedValue(f.ioc, cached).payload, CreationOptionsPayload{Unavailable{"probe-failed"}});
  // The cached read got the kept failure without asking the source again. It takes the revalidate
  // below to try once more.
  EXPECT_EQ(f.probeCalls.size(), 1u);

  auto accepted = f.read(CreationOptionsRead::revalidate);
  f.pump();
  f.answerProbe(authoritative(listed({"claude"})), "");
  EXPECT_EQ(finishedValue(f.ioc, accepted).payload, listed({"claude"}));
  // The accepted list is still fresh at this point, so only force makes the cache ask again.
  auto forced = f.read(CreationOptionsRead::force);
  f.pump();
  f.failProbe("");
  record = finishedValue(f.ioc, forced);
  EXPECT_EQ(record.payload, listed({"claude"}));
  EXPECT_EQ(record.life.refresh, "staleError");
  EXPECT_TRUE(record.life.forceExecuted);  // the resolver was entered for this read
  EXPECT_EQ(f.logsOf("refresh", "providers").back().state, "staleError");
}

TEST(OptionSnapshot, RefusedReadsAnswerWithAFailedLife) {
  Snapshots f;
  f.seed("paseo", catalog({"/p/a"}), 3);
  // Finishes the provider probe that seeding the catalog starts, so the count at the end is
  // settled before the refused reads begin.
  f.settleProviderPrefetch();
  struct Case {
    const char* name;
    std::optional<std::string> provider;
    std::optional<std::string> directory;
    std::optional<std::uint64_t> epoch;
    std::string eco;
    std::string reason;
    std::string scope;
  };
  // The ecosystem is judged first: opencode has no catalog here, yet its model read answers
  // "opencode-deferred" and not the directory reason. Epoch 5 does not match the current 2.
  const std::vector<Case> cases = {
      {"opencode", "claude", "/p/a", 2, "opencode", "opencode-deferred", "model"},
      {"opencode providers", std::nullopt, std::nullopt, 2, "opencode", "opencode-deferred", "provider"},
      {"another epoch", std::nullopt, std::nullopt, 5, "paseo", "query-failed", "provider"},
      {"a directory outside the catalog", "claude", "/p/b", 2, "paseo", "directory-not-in-catalog", "model"},
      {"a relative directory", "claude", "p/a", 2, "paseo", "directory-not-in-catalog", "model"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto reader = f.read(CreationOptionsRead::revalidate, c.provider, c.directory, c.epoch, c.eco);
    // No probe is answered in this loop, so a read that went on to the source would never finish
    // here.
    const OptionRecord record = finishedValue(f.ioc, reader);
    EXPECT_EQ(record.payload, CreationOptionsPayload{Unavailable{c.reason}});
    EXPECT_EQ(record.life.refresh, "failed");
    EXPECT_EQ(record.life.scope, c.scope);
    EXPECT_EQ(record.life.entryID, c.provider.value_or("providers"));
  }
  EXPECT_EQ(f.probeCalls.size(), 1u);  // only the provider prefetch of the catalog
}

// A revision that moves during a probe makes its answer worthless. The read then probes once more,
// and after a second move it gives up instead of looping.
TEST(OptionSnapshot, AReadRevisedTwiceAnswersQueryFailedWithTheNewRevision) {
  Snapshots f;
  auto reader = f.read(CreationOptionsRead::revalidate);
  for (int round = 0; round < 2; ++round) {
    f.pump();
    ASSERT_EQ(f.openProbeCalls(), 1u) << round;
    // Must come before the answer: the other way round, the list would be accepted in the first
    // round and the read would end there.
    f.cache->bumpOptionRead("paseo", std::nullopt, std::nullopt);
    f.answerProbe(authoritative(listed({"late"})), "");
  }
  const OptionRecord record = finishedValue(f.ioc, reader);
  EXPECT_EQ(record.payload, CreationOptionsPayload{Unavailable{"query-failed"}});
  // Two bumps from 0, so the record carries the current revision and not the one the read started
  // with.
  EXPECT_EQ(record.life.readRevision, 2u);
  EXPECT_EQ(record.life.resolverEpoch, 2u);
  EXPECT_TRUE(f.logsOf("refresh", "providers").empty());  // nothing was taken for an old read
}

// A queued attempt without readers has to leave the permit queue, or it would ask the source for
// nobody once a permit came free.
TEST(OptionSnapshot, AnAttemptLeftByItsOnlyReaderWhileQueuedNeverAsksTheSource) {
  Snapshots f;
  f.seed("paseo", catalog({"/p/a", "/p/b"}), 3);
  f.settleProviderPrefetch();
  // Two plain fetches hold both options permits.
  auto a = support::spawn(f.ioc.get_executor(), [&f]() { return f.cache->serveModels("paseo", "x", "/p/a", 2, {}); });
  auto b = support::spawn(f.ioc.get_executor(), [&f]() { return f.cache->serveModels("paseo", "x", "/p/b", 2, {}); });
  f.pump();
  ASSERT_EQ(f.openProbeCalls(), 2u);
  auto reader = f.read(CreationOptionsRead::revalidate);
  // Lets the attempt reach the queue. Cancelling before this pump would stop the read before there
  // was an attempt to leave.
  f.pump();
  reader.cancel();
  // A cancelled reader still gets a record, here "query-failed".
  const OptionRecord record = finishedValue(f.ioc, reader);
  EXPECT_EQ(record.payload, CreationOptionsPayload{Unavailable{"query-failed"}});
  // These answers free both permits, which is the moment an attempt still in the queue would start
  // its probe.
  f.answerProbe(authoritative(listed({"m"})), "x /p/a");
  f.answerProbe(authoritative(listed({"m"})), "x /p/b");
  finishedValue(f.ioc, a);
  finishedValue(f.ioc, b);
  // The provider prefetch and the two model fetches make three.
  EXPECT_EQ(f.probeCalls.size(), 3u);  // the provider attempt gave up without a call
  while (f.openGitCalls() > 0) f.answerGit(gitFacts("main"));  // the catalog's git prefetches
  auto idle = support::spawn(f.ioc.get_executor(), [&f]() { return f.cache->waitForIdle(); });
  f.pump();
  // Idle is reached only if the abandoned attempt left no work behind.
  EXPECT_TRUE(idle.isDone());
}

// A model refresh has 15 seconds here. One that takes 16 answers "timeout" when the page has no
// accepted list, and the old list as "staleError" when it has one.
TEST(OptionSnapshot, AModelRefreshPastItsBudgetAnswersTimeoutOrTheStaleList) {
  Snapshots f(std::chrono::seconds(15));
  f.seed("paseo", catalog({"/p/a"}), 3);
  f.settleProviderPrefetch();
  auto slow = f.read(CreationOptionsRead::revalidate, "claude", "/p/a");
  f.pump();
  ASSERT_EQ(f.openProbeCalls(), 1u);
  f.clock.advance(std::chrono::seconds(16));
  // A good answer, one second too late: the reader gets the timeout and not the list.
  f.answerProbe(authoritative(listed({"opus"})), "claude /p/a");
  OptionRecord record = finishedValue(f.ioc, slow);
  EXPECT_EQ(record.payload, CreationOptionsPayload{Unavailable{"timeout"}});
  EXPECT_EQ(record.life.scope, "model");
  EXPECT_EQ(record.life.entryID, "claude");

  // A new attempt gets a budget of its own, so the earlier overrun does not count against it.
  auto fresh = f.read(CreationOptionsRead::revalidate, "claude", "/p/a");
  f.pump();
  f.answerProbe(authoritative(listed({"opus"})), "claude /p/a");
  EXPECT_EQ(finishedValue(f.ioc, fresh).payload, listed({"opus"}));
  auto late = f.read(CreationOptionsRead::force, "claude", "/p/a");
  f.pump();
  f.clock.advance(std::chrono::seconds(16));
  f.failProbe("claude /p/a");
  record = finishedValue(f.ioc, late);
  EXPECT_EQ(record.payload, listed({"opus"}));
  EXPECT_EQ(record.life.refresh, "staleError");
}

}  // namespace page_cache_option_snapshot_test
