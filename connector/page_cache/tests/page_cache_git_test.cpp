// Git pages: serving, permits, forced reads, notices, watch signals,
// eviction, and the pages over real repositories.

#include <gtest/gtest.h>

#include <numeric>

#include "connector/page_cache/git_facts_canonical.h"
#include "connector/page_cache/tests/page_cache_fixture.h"
#include "git/local_git_executor.h"
#include "git/tests/git_test_support.h"

namespace page_cache_git_test {

using namespace page_cache_fixture;
using support::testing::endedByCancellation;
using support::testing::finishedValue;
using Unavailable = git::GitFactsCases::Unavailable;

git::GitFactsFacts unavailable(std::string reason) { return Unavailable{std::move(reason)}; }

std::vector<std::string> pathsUnder(const std::string& root, int count) {
  std::vector<std::string> paths;
  // Starting at 1000 keeps the names four digits wide for the counts used here, so text order
  // equals numeric order: 100 paths run from /many/1000 to /many/1099.
  for (int i = 0; i < count; ++i) paths.push_back(root + "/" + std::to_string(1000 + i));
  return paths;
}

TEST(GitPage, ReadsAreDecidedByTheEcosystemSourceAndCatalog) {
  Fixture f;
  // No directory is stored yet, so the read ends with a refusal and no fetch has to be answered.
  auto noBox = f.readGit("paseo", "/p/a");
  EXPECT_EQ(finishedValue(f.ioc, noBox), unavailable("directory-not-in-catalog"));
  f.seed("paseo", catalog({"/p/a"}), 0);
  // Seeding leaves the prefetch of /p/a parked. Once it is answered, the cases below can finish
  // without any further answer, which shows that they are served from stored facts or refused.
  f.answerGit(gitFacts("main"), "/p/a");
  struct Case {
    std::string path;
    std::optional<std::uint64_t> source;
    std::optional<git::GitFactsFacts> answer;  // none: cancellation
  };
  // A trailing slash still finds /p/a and source 0 is the seeded one. A relative path or an
  // unlisted one is refused with a value, while source 9 is not the stored source and ends the
  // read by cancellation instead.
  const std::vector<Case> cases = {
      {"/p/a", std::nullopt, gitFacts("main")},
      {"/p/a/", 0, gitFacts("main")},
      {"p/a", std::nullopt, unavailable("directory-not-in-catalog")},
      {"/p/other", std::nullopt, unavailable("directory-not-in-catalog")},
      {"/p/a", 9, std::nullopt},
  };
  for (const auto& c : cases) {
    auto read = f.readGit("paseo", c.path, c.source);
    if (c.answer) {
      EXPECT_EQ(finishedValue(f.ioc, read), *c.answer) << c.path;
    } else {
      EXPECT_TRUE(endedByCancellation(f.ioc, read)) << c.path;
    }
  }
  const auto hit = f.logsOf("serve", "git").back();
  EXPECT_EQ(hit.outcome, "hit");
  EXPECT_EQ(hit.state, std::nullopt);
  EXPECT_EQ(hit.entryCount, 1);
  // The log carries a short digest, not the path itself. It is taken over ecosystem, newline and
  // the path without its trailing slash.
  EXPECT_EQ(hit.key, connector::digest8("paseo\n/p/a"));
}

TEST(GitPage, AFailedFetchIsRememberedUntilFactsComeAndNeverReplacesFacts) {
  Fixture f;
  f.seed("paseo", catalog({"/p/a"}));
  // Fails the prefetch that seeding started, before any facts exist for the path.
  f.failGit("/p/a");
  auto failed = f.readGit("paseo", "/p/a");
  // The read finishes without another fetch being answered, so the failure itself was remembered
  // and served.
  EXPECT_EQ(finishedValue(f.ioc, failed), unavailable("probe-failed"));
  EXPECT_EQ(f.logsOf("serve", "git").back().state, "failed");
  EXPECT_EQ(f.logsOf("refresh", "git").back().level, "warning");

  // A forced read stores facts; a later thrown fetch keeps them.
  auto forced = support::spawn(f.ioc.get_executor(), [&]() { return f.cache->serveGitForce("paseo", "/p/a", 0, {}); });
  // The forced read must reach its fetch first; answering before this pump would find no open
  // call.
  f.pump();
  f.answerGit(gitFacts("main"));
  const auto [facts, life] = finishedValue(f.ioc, forced);
  EXPECT_EQ(facts, gitFacts("main"));
  EXPECT_EQ(life.refresh, "fresh");
  // The failed prefetch did not count: the first stored success has version 1.
  EXPECT_EQ(life.successVersion, 1u);
  EXPECT_TRUE(life.forceExecuted);
  EXPECT_EQ(life.authority, git::GitFactsAuthority::authoritative);
  // The fixture's freshness is 30 seconds and the manual clock has not moved, so the full 30000 ms
  // remain.
  EXPECT_EQ(life.remainingMs, 30000);

  auto again = support::spawn(f.ioc.get_executor(), [&]() { return f.cache->serveGitForce("paseo", "/p/a", 0, {}); });
  f.pump();
  f.failGit();
  const auto [kept, staleLife] = finishedValue(f.ioc, again);
  EXPECT_EQ(kept, gitFacts("main"));
  // The reader gets the old facts, and the refresh state tells it that the latest attempt failed.
  EXPECT_EQ(staleLife.refresh, "staleError");
  // A plain read also gets the kept facts, not the "probe-failed" answer it got while no facts
  // were stored.
  auto read = f.readGit("paseo", "/p/a");
  EXPECT_EQ(finishedValue(f.ioc, read), gitFacts("main"));
}

TEST(GitPage, AtMostTwoQueriesRunAndAForegroundReadGoesFirst) {
  Fixture f;
  const auto paths = pathsUnder("/many", 100);
  f.seed("paseo", catalog(paths));
  EXPECT_EQ(f.openGitCalls(), 1u);  // one background query at a time
  // The last path is at the far end of the prefetch queue, so it can run next only if the read
  // moves it forward.
  auto read = f.readGit("paseo", paths.back());
  auto second = f.readGit("paseo", paths[50]);
  f.pump();
  // One background and one foreground query fill both permits; the read of paths[50] has to wait
  // although it is in the foreground.
  ASSERT_EQ(f.gitCalls.size(), 2u);
  EXPECT_EQ(f.gitCalls[1]->path, paths.back());  // promoted past 98 background prefetches
  // Frees a permit by finishing the background query, which lets the next waiter be seen.
  f.answerGit(gitFacts("main"), paths[0]);
  ASSERT_EQ(f.gitCalls.size(), 3u);
  EXPECT_EQ(f.gitCalls[2]->path, paths[50]);  // the next foreground reader before the older background ones
  // Distinct facts show that this reader got the result of its own path's query.
  f.answerGit(gitFacts("reader"), paths.back());
  EXPECT_EQ(finishedValue(f.ioc, read), gitFacts("reader"));
  while (f.openGitCalls() > 0) f.answerGit(gitFacts("main"));
  EXPECT_EQ(finishedValue(f.ioc, second), gitFacts("main"));
  // One query per path: the two reads used the prefetches already queued for their paths and added
  // none.
  EXPECT_EQ(f.gitCalls.size(), 100u);
  // The peak covers the whole run, including the drain in the loop above.
  EXPECT_EQ(f.gitRunningMost, 2u);
  bool idle = false;
  // The coroutine writes idle through a reference, so the flag must live until the pump below has
  // run it.
  support::spawn(f.ioc.get_executor(), [&]() -> support::Task<void> {
    co_await f.cache->waitForIdleGit();
    idle = true;
  });
  f.pump();
  EXPECT_TRUE(idle);
}

TEST(GitPage, AForcedReadFollowsAQueuedAdmissionAndStartsItAtOnce) {
  Fixture f;
  f.seed("paseo", catalog({"/p/a", "/p/b"}));  // /p/a runs as background, /p/b queues behind it
  ASSERT_EQ(f.openGitCalls(), 1u);
  auto forced = support::spawn(f.ioc.get_executor(), [&]() { return f.cache->serveGitForce("paseo", "/p/b", 0, {}); });
  // A second forced read of the same path, started before any pump, should share the first one's
  // query.
  auto joined = support::spawn(f.ioc.get_executor(), [&]() { return f.cache->serveGitForce("paseo", "/p/b", 0, {}); });
  f.pump();
  ASSERT_EQ(f.openGitCalls(), 2u);  // promoted to foreground and granted beside the background query
  f.answerGit(gitFacts("main"), "/p/b");
  const auto answer = finishedValue(f.ioc, forced);
  // The query began as a queued prefetch, yet forceExecuted is true for the reader that took it
  // over.
  EXPECT_EQ(answer.first, gitFacts("main"));
  EXPECT_TRUE(answer.second.forceExecuted);
  // Compares the whole pair, so the joined reader must get the same lifecycle as well as the same
  // facts.
  EXPECT_EQ(finishedValue(f.ioc, joined), answer);
  f.answerGit(gitFacts("main"), "/p/a");
  // One query for each path: nothing is left in the queue to run /p/b a second time.
  EXPECT_EQ(f.gitCalls.size(), 2u);
}

TEST(GitPage, ReadersOfOneColdPathShareOneQuery) {
  Fixture f;
  f.seed("happy", catalog({"/h/a"}));
  std::vector<support::TaskHandle<git::GitFactsFacts>> readers;
  // The prefetch from seeding is already parked, so the 64 readers wait on that query and start
  // none of their own.
  for (int i = 0; i < 64; ++i) readers.push_back(f.readGit("happy", "/h/a"));
  f.pump();
  EXPECT_EQ(f.gitCalls.size(), 1u);
  f.answerGit(gitFacts("main"));
  for (auto& reader : readers) EXPECT_EQ(finishedValue(f.ioc, reader), gitFacts("main"));
}

TEST(GitPage, NoticesFollowChangesAndFirstSuccessesOfNewPaths) {
  Fixture f;
  f.seed("paseo", catalog({"/p/a"}));
  f.answerGit(gitFacts("main"));
  EXPECT_TRUE(f.notices.empty());  // a cold first success of an initial path
  struct Step {
    git::GitFactsFacts facts;
    bool notice;
    std::string refresh;
  };
  // The steps build on each other, so their order matters. Equal facts only renew the stored ones
  // and stay silent; changed facts, including a change from Git to NotGit, count as fresh and are
  // announced.
  const std::vector<Step> steps = {
      {gitFacts("main"), false, "renewed"},
      {gitFacts("dev", {"main", "dev"}), true, "fresh"},
      {gitFacts("dev", {"main", "dev"}), false, "renewed"},
      {git::GitFactsCases::NotGit{}, true, "fresh"},
  };
  std::size_t notices = 0;
  for (const auto& step : steps) {
    auto forced =
        support::spawn(f.ioc.get_executor(), [&]() { return f.cache->serveGitForce("paseo", "/p/a", 0, {}); });
    f.pump();
    f.answerGit(step.facts);
    EXPECT_EQ(finishedValue(f.ioc, forced).second.refresh, step.refresh);
    // The flag adds 0 or 1, so the size check after each step catches a missing notice as well as
    // an extra one.
    notices += step.notice;
    ASSERT_EQ(f.notices.size(), notices);
  }
  // Two of the four steps changed the facts, so the last notice carries revision 2; the renewals
  // in between did not use up a number.
  EXPECT_EQ(f.notices.back().revision, 2u);
  EXPECT_TRUE(f.notices.back().isCurrent());
  // Dropping the ecosystem turns the predicate of a notice already delivered, so a late consumer
  // can tell that it no longer applies.
  f.cache->drop("paseo", 3);
  EXPECT_FALSE(f.notices.back().isCurrent());
}

TEST(GitPage, AReadWhoseCutoffPassedBeforeItsPermitRunsNoGit) {
  Fixture f;
  f.seed("paseo", catalog({"/p/a", "/p/b", "/p/c"}));
  while (f.openGitCalls() > 0) f.answerGit(gitFacts("main"));
  // The path and cutoff are copied into the task because it can run after force has returned.
  auto force = [&](std::string path, std::optional<support::Instant> cutoff) {
    return support::spawn(f.ioc.get_executor(),
                          [&f, path, cutoff]() { return f.cache->serveGitForce("paseo", path, 0, cutoff); });
  };
  // The order is essential: b and c take the two permits, which leaves a waiting in the queue with
  // a cutoff one second ahead.
  auto b = force("/p/b", std::nullopt);
  auto c = force("/p/c", std::nullopt);
  auto a = force("/p/a", f.clock.monotonicNow() + std::chrono::seconds(1));
  f.pump();
  EXPECT_EQ(f.openGitCalls(), 2u);
  // Goes one second past the cutoff of a. The answer for /p/b then frees a permit, and a must end
  // instead of using it.
  f.clock.advance(std::chrono::seconds(2));
  f.answerGit(gitFacts("main"), "/p/b");
  EXPECT_TRUE(endedByCancellation(f.ioc, a));  // its budget closed in the queue
  // Only the query of /p/c is left, so the freed permit started nothing for /p/a.
  EXPECT_EQ(f.openGitCalls(), 1u);
  f.answerGit(gitFacts("main"), "/p/c");
  EXPECT_EQ(f.gitCalls.size(), 5u);  // three prefetches and two forced reads; /p/a never ran again
  // Both reads without a cutoff still complete, although the same two seconds passed for them.
  finishedValue(f.ioc, b);
  finishedValue(f.ioc, c);
}

TEST(GitPage, AForcedReadSupersededTwiceAnswersQueryFailed) {
  Fixture f;
  f.seed("paseo", catalog({"/p/a"}));
  f.answerGit(gitFacts("main"));
  auto forced = support::spawn(f.ioc.get_executor(), [&]() { return f.cache->serveGitForce("paseo", "/p/a", 0, {}); });
  auto joined = support::spawn(f.ioc.get_executor(), [&]() { return f.cache->serveGitForce("paseo", "/p/a", 0, {}); });
  f.pump();
  // Two forced readers but one open call: the second joined the flight of the first.
  ASSERT_EQ(f.openGitCalls(), 1u);
  // The event has to come while the fetch is parked, so that the answer below belongs to a state
  // from before the event.
  f.cache->noteWatchEvent(git::HostGitWatchEvent::dropped);  // a watch event during the fetch
  f.answerGit(gitFacts("one"));
  ASSERT_EQ(f.openGitCalls(), 1u);  // the one rerun of the flight
  f.cache->noteWatchEvent(git::HostGitWatchEvent::dropped);
  // The rerun was overtaken as well, and no third query follows: the flight gives up.
  f.answerGit(gitFacts("two"));
  const auto answer = finishedValue(f.ioc, forced);
  // Neither "one" nor "two" is handed out, and the earlier stored "main" does not stand in for
  // them either.
  EXPECT_EQ(answer.first, unavailable("query-failed"));
  EXPECT_EQ(answer.second.refresh, "failed");
  EXPECT_EQ(finishedValue(f.ioc, joined), answer);
}

TEST(GitWatch, ABurstOfEventsMakesOneRefreshPerPath) {
  Fixture f;
  const auto paths = pathsUnder("/w", 50);
  f.seed("paseo", catalog(paths));
  while (f.openGitCalls() > 0) f.answerGit(gitFacts("main"));
  const std::size_t before = f.gitCalls.size();
  // Spread over 50 paths, the 1000 signals give each path 20, sent before any pump.
  for (int i = 0; i < 1000; ++i) f.cache->recordGitSignal(paths[i % 50]);
  // Neither path is in the catalog. If these were counted, the sum of coalesced signals below
  // would be 1002 instead of 1000.
  f.cache->recordGitSignal("/not/listed");
  f.cache->recordGitSignal("relative");
  f.pump();
  // Ends the coalescing window; until then the signals are only collected.
  f.clock.advance(std::chrono::milliseconds(300));
  f.pump();
  while (f.openGitCalls() > 0) f.answerGit(gitFacts("main"));
  // One refresh per path, counted from after the prefetches, however many signals the path
  // received.
  EXPECT_EQ(f.gitCalls.size() - before, 50u);
  const auto dirty = f.logsOf("dirty", "git");
  ASSERT_EQ(dirty.size(), 50u);
  // Each path logs one dirty record with the number of signals it merged, so the counts must add
  // up to every listed signal.
  EXPECT_EQ(std::accumulate(dirty.begin(), dirty.end(), std::int64_t{0},
                            [](std::int64_t sum, const HostCacheLog& record) { return sum + *record.coalescedCount; }),
            1000);
  // Lets another full window pass after the refreshes, so that no window is still running when
  // idleness is awaited.
  f.clock.advance(std::chrono::milliseconds(300));
  f.pump();
  bool idle = false;
  support::spawn(f.ioc.get_executor(), [&]() -> support::Task<void> {
    co_await f.cache->waitForIdleGit();
    idle = true;
  });
  f.pump();
  EXPECT_TRUE(idle);  // the windows ended
}

TEST(GitWatch, WatchStateEventsMarkSignalAndLog) {
  using Event = git::HostGitWatchEvent;
  struct Case {
    Event event;
    std::string outcome;
    // When true, the next read must wait for a new query; when false, the stored facts still
    // serve.
    bool revalidates;
    std::int64_t pathCount;
  };
  // Five of the events leave the stored facts in doubt, including a reinstalled watch, whose
  // outcome is "ok": it still marks the path. Stopping marks none, so its path count is 0.
  const std::vector<Case> cases = {
      {Event::createFailed, "unavailable", true, 1},
      {Event::startFailed, "unavailable", true, 1},
      {Event::pathsUnavailable, "unavailable", true, 1},
      {Event::dropped, "unavailable", true, 1},
      {Event::reinstalled, "ok", true, 1},
      {Event::stopped, "ok", false, 0},
  };
  for (const auto& c : cases) {
    // A new fixture for each event keeps the marks and logs of one case out of the next.
    Fixture f;
    f.seed("paseo", catalog({"/p/a"}));
    f.answerGit(gitFacts("main"));
    const std::size_t before = f.gitCalls.size();
    f.cache->noteWatchEvent(c.event);
    // Logged at once: no pump lies between the event and this check.
    const auto watch = f.logsOf("watch", "git").back();
    EXPECT_EQ(watch.outcome, c.outcome) << support::rawValue(c.event);
    EXPECT_EQ(watch.pathCount, c.pathCount) << support::rawValue(c.event);
    EXPECT_EQ(watch.reason, std::string(support::rawValue(c.event)));
    // The clock is not advanced, so the query counted below comes from the read itself and not
    // from the end of a coalescing window.
    auto read = f.readGit("paseo", "/p/a");
    f.pump();
    EXPECT_EQ(f.gitCalls.size() - before, c.revalidates ? 1u : 0u) << support::rawValue(c.event);
    if (c.revalidates) f.answerGit(gitFacts("after"));
    // The facts differ from the stored ones, so "after" shows that the reader waited for the new
    // query instead of taking "main".
    EXPECT_EQ(finishedValue(f.ioc, read), c.revalidates ? gitFacts("after") : gitFacts("main"));
  }
}

TEST(GitWatch, DroppedEventsSignalEveryPathWithoutMarkingOrLogging) {
  Fixture f;
  f.seed("paseo", catalog({"/p/a", "/p/b"}));
  while (f.openGitCalls() > 0) f.answerGit(gitFacts("main"));
  // A second ecosystem is present too, to see which paths the dropped events reach.
  f.seed("opencode", catalog({"/o/a"}));
  // Taken before the event, so that the comparison below covers just the records it adds.
  const std::size_t logs = f.logsOf("watch", "git").size();
  f.cache->noteWatchDropped();
  f.pump();
  f.clock.advance(std::chrono::milliseconds(300));
  f.pump();
  EXPECT_EQ(f.openGitCalls(), 1u);  // one at a time: both paths refresh in the background
  while (f.openGitCalls() > 0) f.answerGit(gitFacts("main"));
  // Two prefetches and two refreshes for /p/a and /p/b make four, which leaves no query for /o/a.
  EXPECT_EQ(f.gitCalls.size(), 4u);
  EXPECT_EQ(f.logsOf("watch", "git").size(), logs);
  auto read = f.readGit("paseo", "/p/a");
  EXPECT_EQ(finishedValue(f.ioc, read), gitFacts("main"));  // stored facts serve: nothing was marked
  EXPECT_EQ(f.gitCalls.size(), 4u);
}

TEST(GitEviction, TheTotalCapacityKeepsTheMostRecentlyUsedQueries) {
  Fixture::Options options;
  // Two slots for three paths, so at least one path has to give up its stored facts.
  options.gitQueryTotalTrialCapacity = 2;
  Fixture f(options);
  f.seed("paseo", catalog({"/p/a", "/p/b", "/p/c"}));
  while (f.openGitCalls() > 0) f.answerGit(gitFacts("main"));
  // Prefetch kept two of three; reading the third evicts the oldest idle one.
  const std::size_t before = f.gitCalls.size();
  auto c = f.readGit("paseo", "/p/c");
  f.pump();
  // The answer is conditional because the test does not fix which path lost its slot: /p/c may be
  // a hit or may need a query.
  if (f.openGitCalls() > 0) f.answerGit(gitFacts("main"), "/p/c");
  EXPECT_EQ(finishedValue(f.ioc, c), gitFacts("main"));
  auto a = f.readGit("paseo", "/p/a");
  f.pump();
  if (f.openGitCalls() > 0) f.answerGit(gitFacts("main"), "/p/a");
  EXPECT_EQ(finishedValue(f.ioc, a), gitFacts("main"));
  // This read is not given an answer, so it can finish only from stored facts. The space for /p/a
  // must therefore have come from /p/b and not from the more recently used /p/c.
  auto cAgain = f.readGit("paseo", "/p/c");
  EXPECT_EQ(finishedValue(f.ioc, cAgain), gitFacts("main"));
  // At most one query each for /p/c and /p/a; the repeated read of /p/c adds none.
  EXPECT_LE(f.gitCalls.size() - before, 2u);
}

TEST(GitFactsCanonical, TextsAndDigests) {
  using connector::digest8;
  using connector::gitFactsCanonicalText;
  // The digest is eight hex digits, equal to the start of the SHA-256 of "abc".
  EXPECT_EQ(digest8("abc"), "ba7816bf");
  EXPECT_EQ(digest8(""), "e3b0c442");
  git::GitFactsCases::Git facts;
  // The third field is occupied and the fourth isDefault, as the expected text below shows.
  facts.branches.push_back({"refs/heads/main", "main", true, std::nullopt});
  struct Case {
    git::GitFactsFacts facts;
    std::string text;
  };
  // The text has its keys in alphabetical order and no spaces, and unknown values are written as
  // null instead of being left out. Equal facts therefore give equal text, and a change to this
  // form changes the digests made from it.
  const std::vector<Case> cases = {
      {git::GitFactsCases::NotGit{}, R"({"case":"notGit"})"},
      {unavailable("busy"), R"({"case":"unavailable","reason":"busy"})"},
      {git::GitFactsCases::Git{}, R"({"branches":[],"case":"git","currentBranch":null,"truncated":false,"undecodableLineCount":0})"},
      {facts, R"({"branches":[{"fullName":"refs/heads/main","isDefault":null,"occupied":true,"shortName":"main"}],"case":"git","currentBranch":null,"truncated":false,"undecodableLineCount":0})"},
  };
  for (const auto& c : cases) EXPECT_EQ(gitFactsCanonicalText(c.facts), c.text);
  // Branches are not sorted, so the same names in another order count as different facts.
  EXPECT_NE(gitFactsCanonicalText(gitFacts("x", {"a", "b"})), gitFactsCanonicalText(gitFacts("x", {"b", "a"})));
}

TEST(GitPagesOverRealRepositories, ACommitOrBranchSignalledOnThePathIsSeenAndAnnounced) {
  git::testing::GitEnvironment environment;
  git::testing::TempDir dir;
  // Symbolic links in the temporary directory are resolved first, so the catalog, the service and
  // the notices can be compared by the same path string.
  const std::string repo = std::filesystem::canonical(dir.path()).string() + "/repo";
  git::testing::makeRepository(repo);
  Fixture f;
  connector::HostPageCacheFetches fetches;
  auto service = std::make_shared<git::GitFactsService>(
      [repo](std::string_view) { return std::set<std::string>{repo}; },
      std::make_shared<git::LocalGitExecutor>("/usr/bin/git", std::vector<std::string>{repo}));
  fetches.fetchDirectory = [repo](std::string, std::uint64_t) -> support::Task<ThreadCatalogFactsWire> {
    co_return catalog({repo});
  };
  fetches.fetchGit = [service](std::string eco, std::string path, std::uint64_t) {
    return service->facts(std::move(eco), "", std::move(path));
  };
  // Binds a second time, over the scripted fetches of the fixture, so reads now reach the real
  // service. The answer helpers have no parked calls to work on in this test.
  f.cache->bind(std::move(fetches));
  // Real git processes take wall-clock time, so one pump is not enough and the loop waits against
  // a steady-clock deadline.
  auto runUntil = [&](auto done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (!done() && std::chrono::steady_clock::now() < deadline) {
      // An io_context that ran out of work stays stopped, and run_one_for would return at once
      // without this restart.
      f.ioc.restart();
      f.ioc.run_one_for(std::chrono::milliseconds(20));
    }
    // Checked once more, so a passed deadline returns false and fails the ASSERT at the caller.
    return done();
  };
  // The directory has to be stored before the git read, which would otherwise be refused as not in
  // the catalog.
  auto directory = f.readDirectory("paseo");
  ASSERT_TRUE(runUntil([&] { return directory.isDone(); }));
  auto first = f.readGit("paseo", repo);
  ASSERT_TRUE(runUntil([&] { return first.isDone(); }));
  const auto facts = finishedValue(f.ioc, first);
  ASSERT_TRUE(std::holds_alternative<git::GitFactsCases::Git>(facts));
  EXPECT_EQ(std::get<git::GitFactsCases::Git>(facts).currentBranch, "main");

  // The branch is made behind the cache's back; only the event on the next line tells the cache of
  // it.
  git::testing::git(repo, "branch feature");
  // The trailing slash must not matter: the notice below names the path without it.
  f.cache->noteGitMetadataEvent(repo + "/");
  f.pump();
  // The refresh waits for the coalescing window on the manual clock, while the git query it starts
  // runs in real time.
  f.clock.advance(std::chrono::milliseconds(300));
  ASSERT_TRUE(runUntil([&] { return !f.notices.empty(); }));
  EXPECT_EQ(f.notices[0].path, repo);
  EXPECT_TRUE(f.notices[0].isCurrent());
  auto second = f.readGit("paseo", repo);
  ASSERT_TRUE(runUntil([&] { return second.isDone(); }));
  const auto after = finishedValue(f.ioc, second);
  // The branches are main and feature, so the read got the refreshed facts and not the first ones.
  EXPECT_EQ(std::get<git::GitFactsCases::Git>(after).branches.size(), 2u);
}

TEST(GitNoticeRevision, AnAnswerCarriesTheRevisionOfTheNoticeAboutItsFacts) {
  Fixture f;
  f.seed("paseo", catalog({"/p/a", "/p/b"}));
  while (f.openGitCalls() > 0) f.answerGit(gitFacts("main"));
  // Facts never announced carry no revision.
  EXPECT_EQ(f.cache->gitNoticeRevision("paseo", "/p/a", 0, gitFacts("main")), std::nullopt);
  // The forced read brings facts that differ from the prefetched ones, which causes the single
  // notice this test relies on.
  auto forced = support::spawn(f.ioc.get_executor(),
                               [&]() { return f.cache->readGitAuthoritatively("paseo", "/p/a", 0, "force", {}); });
  f.pump();
  f.answerGit(gitFacts("dev", {"main", "dev"}));
  finishedValue(f.ioc, forced);
  ASSERT_EQ(f.notices.size(), 1u);
  const std::uint64_t revision = f.notices[0].revision;
  struct Case {
    std::string eco;
    std::string path;
    std::uint64_t source;
    git::GitFactsFacts facts;
    std::optional<std::uint64_t> revision;
  };
  // A revision is returned just when ecosystem, source, path and facts all match the notice; each
  // later case changes at least one of them.
  const std::vector<Case> cases = {
      {"paseo", "/p/a", 0, gitFacts("dev", {"main", "dev"}), revision},
      {"paseo", "/p/a/", 0, gitFacts("dev", {"main", "dev"}), revision},  // canonical path
      {"paseo", "/p/a", 0, gitFacts("main"), std::nullopt},               // other facts than the notice's
      {"paseo", "/p/a", 4, gitFacts("dev", {"main", "dev"}), std::nullopt},  // another source
      {"paseo", "/p/b", 0, gitFacts("main"), std::nullopt},                // no notice for the path
      {"paseo", "/p/c", 0, gitFacts("dev", {"main", "dev"}), std::nullopt},  // not in the catalog
      {"happy", "/p/a", 0, gitFacts("dev", {"main", "dev"}), std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(f.cache->gitNoticeRevision(c.eco, c.path, c.source, c.facts), c.revision) << c.eco << c.path << c.source;
  }
  // A new source forgets every notice.
  f.cache->drop("paseo", 0);
  // The same question returned the revision in the first case above, with the same source number,
  // so it is the drop that cleared it.
  EXPECT_EQ(f.cache->gitNoticeRevision("paseo", "/p/a", 0, gitFacts("dev", {"main", "dev"})), std::nullopt);
}

TEST(GitNoticeRevision, AnEvictedPathKeepsItsNoticeWitness) {
  Fixture::Options options;
  // With a single slot, reading one of the two paths pushes the other out.
  options.gitQueryTotalTrialCapacity = 1;
  Fixture f(options);
  f.seed("paseo", catalog({"/p/a", "/p/b"}));
  while (f.openGitCalls() > 0) f.answerGit(gitFacts("main"));
  auto forced = support::spawn(f.ioc.get_executor(),
                               [&]() { return f.cache->readGitAuthoritatively("paseo", "/p/a", 0, "force", {}); });
  f.pump();
  // Conditional because the test leaves open whether the forced read has a query parked at this
  // point.
  if (f.openGitCalls() > 0) f.answerGit(gitFacts("dev", {"main", "dev"}), "/p/a");
  finishedValue(f.ioc, forced);
  // Without a notice there is no witness to test, and back() below would be undefined on an empty
  // list.
  ASSERT_FALSE(f.notices.empty());
  const std::uint64_t revision = f.notices.back().revision;
  // Reading the other path evicts the first one's slot; its witness stays.
  auto other = f.readGit("paseo", "/p/b");
  f.pump();
  if (f.openGitCalls() > 0) f.answerGit(gitFacts("main"), "/p/b");
  finishedValue(f.ioc, other);
  // The path has lost its slot, yet the revision is still found, so the witness is kept apart from
  // the stored facts. The two checks after it show that it stays bound to its facts and its
  // source.
  EXPECT_EQ(f.cache->gitNoticeRevision("paseo", "/p/a", 0, gitFacts("dev", {"main", "dev"})), revision);
  EXPECT_EQ(f.cache->gitNoticeRevision("paseo", "/p/a", 0, gitFacts("main")), std::nullopt);
  EXPECT_EQ(f.cache->gitNoticeRevision("paseo", "/p/a", 2, gitFacts("dev", {"main", "dev"})), std::nullopt);
}

}  // namespace page_cache_git_test
