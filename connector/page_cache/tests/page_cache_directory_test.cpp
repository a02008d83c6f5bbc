// Directory pages, the cache's lifecycle (drop, idleness, close) and the
// canonical path.

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "connector/page_cache/tests/page_cache_fixture.h"

namespace page_cache_directory_test {

using namespace page_cache_fixture;
using support::testing::endedByCancellation;
using support::testing::finishedValue;
using Entry = ThreadCatalogFactsWire::DirectoryEntry;
using Machine = ThreadCatalogFactsWire::Machine;

// All 64 reads start before the fetch is answered, so the later ones must join the flight of the
// first. The read that follows is answered from the stored page: the fetch count stays at 1 and no
// second change is announced.
TEST(DirectoryPage, ColdReadersShareOneFetchAndLaterReadsHit) {
  Fixture f;
  std::vector<support::TaskHandle<ThreadCatalogFactsWire>> readers;
  for (int i = 0; i < 64; ++i) readers.push_back(f.readDirectory("paseo"));
  f.pump();
  EXPECT_EQ(f.directoryCalls.size(), 1u);
  f.answerDirectory(catalog({"/p/a", "/p/b"}));
  for (auto& reader : readers) EXPECT_EQ(finishedValue(f.ioc, reader).directories.size(), 2u);
  EXPECT_TRUE(f.logsOf("dirty", "directory").empty());  // a cold flight logs no "dirty"

  f.logs.clear();
  auto hit = f.readDirectory("paseo");
  EXPECT_EQ(finishedValue(f.ioc, hit), catalog({"/p/a", "/p/b"}));
  EXPECT_EQ(f.directoryCalls.size(), 1u);
  ASSERT_EQ(f.logsOf("serve", "directory").size(), 1u);
  EXPECT_EQ(f.logsOf("serve", "directory")[0].outcome, "hit");
  EXPECT_EQ(f.logsOf("serve", "directory")[0].entryCount, 2);
  ASSERT_EQ(f.changes.size(), 1u);
  EXPECT_TRUE(f.changes[0].initial);
  EXPECT_TRUE(f.changes[0].isCurrent());
  EXPECT_EQ(f.watched.back(), (std::set<std::string>{"/p/a", "/p/b"}));
}

TEST(DirectoryPage, WatchedPathsGoToTheSinkSetLast) {
  Fixture f;
  std::vector<std::set<std::string>> replaced;
  f.cache->setWatch([&](std::set<std::string> paths) { replaced.push_back(std::move(paths)); });
  auto reader = f.readDirectory("paseo");
  f.pump();
  f.answerDirectory(catalog({"/p/a", "/p/b"}));
  EXPECT_EQ(finishedValue(f.ioc, reader).directories.size(), 2u);
  EXPECT_TRUE(f.watched.empty());  // the sink the cache was built with is replaced
  ASSERT_FALSE(replaced.empty());
  EXPECT_EQ(replaced.back(), (std::set<std::string>{"/p/a", "/p/b"}));
}

TEST(DirectoryPage, RefreshRequestsDuringAFlightCollapseIntoOneRerun) {
  Fixture f;
  f.seed("paseo", catalog({"/p/a"}));
  // A source change signal starts a refresh; ten more during it make one rerun.
  f.cache->noteAuthoritativeDirectoryChanged("paseo", 0);
  f.pump();
  ASSERT_EQ(f.openDirectoryCalls(), 1u);
  // These signals arrive while a fetch runs whose result may predate them, so they cannot simply
  // be dropped. One later fetch covers all ten, because it starts after the last of them.
  for (int i = 0; i < 10; ++i) f.cache->noteAuthoritativeDirectoryChanged("paseo", 0);
  f.pump();
  EXPECT_EQ(f.openDirectoryCalls(), 1u);
  // A reader during the refresh is served the stored page, marked dirty.
  auto dirty = f.readDirectory("paseo");
  EXPECT_EQ(finishedValue(f.ioc, dirty), catalog({"/p/a"}));
  EXPECT_EQ(f.logsOf("serve", "directory").back().outcome, "dirty");
  EXPECT_EQ(f.logsOf("serve", "directory").back().state, "refreshing");

  f.answerDirectory(catalog({"/p/a", "/p/b"}));
  EXPECT_EQ(f.openDirectoryCalls(), 1u);  // the one rerun
  f.answerDirectory(catalog({"/p/a", "/p/b"}));
  EXPECT_EQ(f.openDirectoryCalls(), 0u);
  EXPECT_EQ(f.directoryCalls.size(), 3u);
  const auto dirtyLogs = f.logsOf("dirty", "directory");
  ASSERT_EQ(dirtyLogs.size(), 2u);
  EXPECT_EQ(dirtyLogs[0].reason, "project-update");
  EXPECT_EQ(dirtyLogs[1].reason, "directory-set");
}

// A forced read does not settle for the stored page. Both reads return /p/c from the one shared
// fetch although /p/a is stored, and the log calls the first a miss.
TEST(DirectoryPage, AForcedReadJoinsOrStartsAFlightAndLogsAMiss) {
  Fixture f;
  f.seed("paseo", catalog({"/p/a"}));
  auto forced = f.readDirectory("paseo", 0, true);
  f.pump();
  EXPECT_EQ(f.openDirectoryCalls(), 1u);
  const auto serve = f.logsOf("serve", "directory").back();
  EXPECT_EQ(serve.outcome, "miss");
  EXPECT_EQ(serve.state, "refreshing");
  EXPECT_EQ(f.logsOf("dirty", "directory").back().reason, "manual-retry");
  auto joined = f.readDirectory("paseo", 0, true);
  f.pump();
  EXPECT_EQ(f.openDirectoryCalls(), 1u);
  f.answerDirectory(catalog({"/p/c"}));
  EXPECT_EQ(finishedValue(f.ioc, forced).directories, std::vector<std::string>{"/p/c"});
  EXPECT_EQ(finishedValue(f.ioc, joined).directories, std::vector<std::string>{"/p/c"});
}

// The two halves differ in whether a page is stored. Without one, the waiting readers get the
// error and the state is failed. With one, the state is staleError, its one entry is still counted
// and the page stays readable.
TEST(DirectoryPage, AFailedFetchReachesEveryReaderAndKeepsTheStoredPage) {
  Fixture f;
  auto first = f.readDirectory("herdr");
  auto second = f.readDirectory("herdr");
  f.pump();
  f.failDirectory();
  EXPECT_THROW(finishedValue(f.ioc, first), std::runtime_error);
  EXPECT_THROW(finishedValue(f.ioc, second), std::runtime_error);
  EXPECT_EQ(f.logsOf("refresh", "directory").back().state, "failed");

  f.seed("herdr", catalog({"/p/a"}));
  f.cache->noteAuthoritativeDirectoryChanged("herdr", 0);
  f.pump();
  f.failDirectory();
  const auto failed = f.logsOf("refresh", "directory").back();
  EXPECT_EQ(failed.outcome, "failed");
  EXPECT_EQ(failed.state, "staleError");
  EXPECT_EQ(failed.level, "warning");
  EXPECT_EQ(failed.entryCount, 1);
  EXPECT_EQ(f.cache->directorySnapshot("herdr"), catalog({"/p/a"}));
}

TEST(DirectoryPage, ACutoffPassedBeforeLaunchRefusesTheFetch) {
  Fixture f;
  // The cutoff equals the current time of the test clock, so a cutoff that is just reached counts
  // as passed. The read is refused before its fetch is launched.
  const auto cutoff = f.clock.monotonicNow();  // already reached
  auto read = f.readDirectory("paseo", 0, false, cutoff);
  EXPECT_TRUE(endedByCancellation(f.ioc, read));
  EXPECT_TRUE(f.directoryCalls.empty());
  // A later reader with no cutoff fetches.
  auto later = f.readDirectory("paseo");
  f.pump();
  EXPECT_EQ(f.openDirectoryCalls(), 1u);
  // A catalog with no directories is a valid page: the read succeeds and the state is empty, not
  // failed.
  f.answerDirectory(catalog({}));
  EXPECT_EQ(finishedValue(f.ioc, later), catalog({}));
  EXPECT_EQ(f.logsOf("refresh", "directory").back().state, "empty");
}

TEST(DirectoryPage, AStaleSourceEndsTheReadWithCancellation) {
  Fixture f;
  // Dropping with a number binds the ecosystem to that source even though nothing was cached. From
  // here a read has to name source 7.
  f.cache->drop("paseo", 7);
  auto wrong = f.readDirectory("paseo", 8);
  EXPECT_TRUE(endedByCancellation(f.ioc, wrong));
  auto unknown = f.readDirectory("happy", 3);  // no box and a source: stale
  EXPECT_TRUE(endedByCancellation(f.ioc, unknown));
  auto right = f.readDirectory("paseo", 7);
  f.pump();
  ASSERT_EQ(f.openDirectoryCalls(), 1u);
  EXPECT_EQ(f.directoryCalls[0]->sourceID, 7u);
  f.answerDirectory(catalog({"/x"}));
  EXPECT_EQ(finishedValue(f.ioc, right), catalog({"/x"}));
}

TEST(DirectoryPage, ASourceReboundMidReadDiscardsTheOldFetch) {
  Fixture f;
  auto read = f.readDirectory("paseo");
  f.pump();
  ASSERT_EQ(f.openDirectoryCalls(), 1u);
  // Rebinding has to end both sides of the flight, the waiting read and the fetch itself. If the
  // old fetch could still store its page, a reader of source 5 would be served the catalog of the
  // previous source.
  f.cache->drop("paseo", 5);  // a new creation source is bound
  f.pump();
  EXPECT_TRUE(endedByCancellation(f.ioc, read));
  EXPECT_TRUE(f.directoryCalls[0]->cancelled);
  EXPECT_EQ(f.cache->directorySnapshot("paseo"), std::nullopt);
  auto fresh = f.readDirectory("paseo", 5);
  f.pump();
  ASSERT_EQ(f.openDirectoryCalls(), 1u);
  EXPECT_EQ(f.directoryCalls[1]->sourceID, 5u);
  f.answerDirectory(catalog({"/new"}));
  EXPECT_EQ(finishedValue(f.ioc, fresh), catalog({"/new"}));
  ASSERT_EQ(f.changes.size(), 1u);
  EXPECT_EQ(f.changes[0].sourceID, 5u);
  f.cache->drop("paseo", 6);
  // isCurrent is worked out when called, not fixed when the announcement is made, so a consumer
  // that kept it across a rebind can tell that it is out of date.
  EXPECT_FALSE(f.changes[0].isCurrent());  // the announcement of the old source is stale
}

TEST(DirectoryPage, ADropDuringAFlightOpensItsGateBeforeCancellingIt) {
  Fixture f;
  f.seed("paseo", catalog({"/p/a", "/p/b", "/p/c"}));
  f.answerGit(gitFacts("main"), "/p/a");
  f.answerGit(gitFacts("main"), "/p/b");
  f.answerGit(gitFacts("main"), "/p/c");
  // This asks for a refresh, and the forced read below shares its fetch, since one is open after
  // both. The drop therefore meets a running flight as well as stored pages.
  f.run(f.cache->noteMachinesChanged("paseo"));
  auto forced = f.readDirectory("paseo", 0, true);
  f.pump();
  ASSERT_EQ(f.openDirectoryCalls(), 1u);
  // Clearing both lists leaves just what the drop itself logs and sends to the watch sink.
  f.logs.clear();
  f.watched.clear();
  f.cache->drop("paseo", std::nullopt);
  f.pump();
  EXPECT_TRUE(endedByCancellation(f.ioc, forced));
  EXPECT_TRUE(f.directoryCalls.back()->cancelled);  // the fetch saw the cancellation
  const auto drops = f.logsOf("drop", "directory");
  ASSERT_EQ(drops.size(), 1u);
  EXPECT_EQ(drops[0].entryCount, 3);
  EXPECT_EQ(drops[0].generation, 1);
  const auto gitDrops = f.logsOf("drop", "git");
  ASSERT_EQ(gitDrops.size(), 1u);
  EXPECT_EQ(gitDrops[0].droppedGitCount, 3);
  EXPECT_EQ(gitDrops[0].state, "invalidated");
  // The sink gets one call with an empty set, which replaces the three paths. Without it they
  // would stay watched after their pages are gone.
  EXPECT_EQ(f.watched, std::vector<std::set<std::string>>{{}});
  EXPECT_EQ(f.cache->directorySnapshot("paseo"), std::nullopt);
}

TEST(DirectoryPage, DropOfAnUnusedEcosystemMakesNothingOrOnlyAnEmptyBox) {
  Fixture f;
  support::spawn(f.ioc.get_executor(), [&]() { return f.cache->disconnect("happy"); });
  f.pump();
  EXPECT_TRUE(f.logs.empty());
  EXPECT_TRUE(f.watched.empty());
  // This drop is as silent as the disconnect above, but it has to record source 4. Otherwise the
  // read below would be stale, as a read that names a source is where no box exists.
  f.cache->drop("happy", 4);
  EXPECT_TRUE(f.logs.empty());
  EXPECT_TRUE(f.watched.empty());
  auto read = f.readDirectory("happy", 4);
  f.pump();
  EXPECT_EQ(f.openDirectoryCalls(), 1u);  // the box carries source 4
}

TEST(DirectoryPage, ABranchOnlyChangeUpdatesTheBranchWithoutAProjectChange) {
  Fixture f;
  f.seed("paseo", catalog({"/p/a"}, {Entry{"/p/a", "a", "main"}}));
  f.answerGit(gitFacts("main"), "/p/a");
  auto versions = f.cache->observeProjectVersions("paseo");
  std::vector<std::uint64_t> seen;
  support::spawn(f.ioc.get_executor(), [&]() -> support::Task<void> {
    while (auto version = co_await versions.next()) seen.push_back(*version);
  });
  f.pump();
  EXPECT_EQ(seen, std::vector<std::uint64_t>{1});
  f.run(f.cache->noteMachinesChanged("paseo"));
  f.pump();
  f.answerDirectory(catalog({"/p/a"}, {Entry{"/p/a", "a", "dev"}}));
  EXPECT_EQ(f.cache->directorySnapshot("paseo")->directoryEntries->at(0).currentBranch, "dev");
  // Version 1 is all the observer has seen: the set of paths is unchanged, so a new branch alone
  // neither raises the version nor announces a change.
  EXPECT_EQ(seen, std::vector<std::uint64_t>{1});
  EXPECT_EQ(f.changes.size(), 1u);  // only the initial one

  // A branch learned by a git read while the fetch runs wins over the fetched one.
  f.run(f.cache->noteMachinesChanged("paseo"));
  f.pump();
  // The order matters here: the directory fetch is already open when git reports feature, and its
  // answer of dev comes afterwards. The fetch may have read the branch before git did, so the
  // stored feature has to survive it.
  auto forced = support::spawn(f.ioc.get_executor(),
                               [&]() { return f.cache->serveGitForce("paseo", "/p/a", 0, std::nullopt); });
  f.pump();
  f.answerGit(gitFacts("feature", {"main", "feature"}), "/p/a");
  finishedValue(f.ioc, forced);
  f.answerDirectory(catalog({"/p/a"}, {Entry{"/p/a", "a", "dev"}}));
  EXPECT_EQ(f.cache->directorySnapshot("paseo")->directoryEntries->at(0).currentBranch, "feature");
}

TEST(DirectoryPage, RemovingAPathDropsItsGitPageWithdrawsItsNoticeAndReaddingAnnouncesIt) {
  Fixture f;
  f.seed("paseo", catalog({"/p/a", "/p/b"}));
  f.answerGit(gitFacts("main"), "/p/a");
  f.answerGit(gitFacts("main"), "/p/b");
  EXPECT_TRUE(f.notices.empty());  // first facts of the initial catalog are not announced
  f.run(f.cache->noteMachinesChanged("paseo"));
  f.pump();
  f.answerDirectory(catalog({"/p/a"}));
  ASSERT_EQ(f.notices.size(), 1u);
  EXPECT_EQ(f.notices[0].path, "/p/b");
  EXPECT_EQ(f.notices[0].revision, 1u);
  EXPECT_TRUE(f.notices[0].isCurrent());
  const auto drop = f.logsOf("drop", "git");
  ASSERT_EQ(drop.size(), 1u);
  EXPECT_EQ(drop[0].reason, "path-removed");
  EXPECT_EQ(drop[0].droppedGitCount, 1);
  // A git read of an unlisted path is answered as unavailable at once, without a git fetch having
  // to be answered first.
  auto gone = f.readGit("paseo", "/p/b");
  EXPECT_EQ(finishedValue(f.ioc, gone), git::GitFactsFacts(git::GitFactsCases::Unavailable{"directory-not-in-catalog"}));

  f.run(f.cache->noteMachinesChanged("paseo"));
  f.pump();
  f.answerDirectory(catalog({"/p/a", "/p/b"}));
  EXPECT_FALSE(f.notices[0].isCurrent());  // listed again: the withdrawal is stale
  // The facts of /p/b are announced this time, unlike after the seed, because the path was added
  // to a catalog that already existed.
  f.answerGit(gitFacts("main"), "/p/b");
  ASSERT_EQ(f.notices.size(), 2u);
  EXPECT_EQ(f.notices[1].path, "/p/b");
  EXPECT_EQ(f.notices[1].revision, 2u);
  EXPECT_TRUE(f.notices[1].isCurrent());
}

TEST(DirectoryPage, OpencodePathsAreNeitherWatchedPrefetchedNorWithdrawn) {
  Fixture f;
  f.seed("opencode", catalog({"/o/a", "/o/b"}));
  EXPECT_TRUE(f.gitCalls.empty());
  // The sink is called for this ecosystem too, but with an empty set even though the catalog lists
  // two paths.
  EXPECT_EQ(f.watched.back(), std::set<std::string>{});
  f.run(f.cache->noteMachinesChanged("opencode"));
  f.pump();
  f.answerDirectory(catalog({"/o/a"}));
  EXPECT_TRUE(f.notices.empty());
}

TEST(DirectoryPage, ObservedProjectIDsMissingFromTheCatalogFetchOnceAndReconcile) {
  Fixture f;
  f.seed("paseo", catalog({"/p/a"}));
  // Observed ids lead to a fetch when the catalog lacks one of them. /p/a is listed, so this call
  // ends without one.
  support::spawn(f.ioc.get_executor(), [&]() { return f.cache->noteObservedProjectIDs("paseo", {"/p/a"}); });
  f.pump();
  EXPECT_EQ(f.openDirectoryCalls(), 0u);  // covered
  support::spawn(f.ioc.get_executor(), [&]() { return f.cache->noteObservedProjectIDs("paseo", {"/p/a", "/p/n/"}); });
  f.pump();
  EXPECT_EQ(f.openDirectoryCalls(), 1u);
  // /p/n without its slash is the same path as /p/n/ above. If the two were compared as plain
  // text, this would count as a new claim and ask for another fetch.
  support::spawn(f.ioc.get_executor(), [&]() { return f.cache->noteObservedProjectIDs("paseo", {"/p/a", "/p/n"}); });
  f.pump();
  EXPECT_EQ(f.directoryCalls.size(), 2u);  // the same claim: nothing more
  f.answerDirectory(catalog({"/p/a", "/p/n"}));
  support::spawn(f.ioc.get_executor(), [&]() { return f.cache->noteObservedProjectIDs("paseo", {"/p/a", "/p/n"}); });
  f.pump();
  EXPECT_EQ(f.directoryCalls.size(), 2u);  // reconciled by the fetch
  support::spawn(f.ioc.get_executor(), [&]() { return f.cache->noteDirectorySet("paseo", {"/p/a", "/p/n"}); });
  f.pump();
  EXPECT_EQ(f.directoryCalls.size(), 2u);
  // noteDirectorySet takes its argument as the complete set, so a path missing from it matters as
  // well: the stored /p/n is not in the new set, and a third fetch starts.
  support::spawn(f.ioc.get_executor(), [&]() { return f.cache->noteDirectorySet("paseo", {"/p/a"}); });
  f.pump();
  EXPECT_EQ(f.directoryCalls.size(), 3u);
}

TEST(DirectoryPage, VersionsAndReadersFollowTheSnapshot) {
  Fixture f;
  // An observer may come before any page: it gets version 0 at once and then 1 when the seed
  // stores the first catalog. There is no snapshot to go with version 0.
  auto versions = f.cache->observeProjectVersions("happy");
  std::vector<std::uint64_t> seen;
  support::spawn(f.ioc.get_executor(), [&]() -> support::Task<void> {
    while (auto version = co_await versions.next()) seen.push_back(*version);
  });
  f.pump();
  EXPECT_EQ(seen, std::vector<std::uint64_t>{0});
  EXPECT_FALSE(f.cache->versionedProjectSnapshot("happy", std::nullopt));
  f.seed("happy", catalog({"/h/a"}, {Entry{"/h/e/", "e", std::nullopt}}));
  EXPECT_EQ(seen, (std::vector<std::uint64_t>{0, 1}));
  auto versioned = f.cache->versionedProjectSnapshot("happy", 0);
  ASSERT_TRUE(versioned);
  EXPECT_EQ(versioned->revision, 1u);
  EXPECT_FALSE(f.cache->versionedProjectSnapshot("happy", 5));
  // Both sides are brought to canonical form. The listed /h/a is found as /h/a/, and the entry id
  // /h/e/ is found as /h/e. The relative h/a does not match, and the lookup stays within one
  // ecosystem.
  EXPECT_TRUE(f.cache->knowsDirectory("happy", "/h/a/"));
  EXPECT_TRUE(f.cache->knowsDirectory("happy", "/h/e"));
  EXPECT_FALSE(f.cache->knowsDirectory("happy", "h/a"));
  EXPECT_FALSE(f.cache->knowsDirectory("paseo", "/h/a"));
}

TEST(PageCacheLifecycle, WaitForIdleReturnsAfterTheFlightAndGitIdleIgnoresDirectories) {
  Fixture f;
  bool idle = false;
  support::spawn(f.ioc.get_executor(), [&]() -> support::Task<void> {
    co_await f.cache->waitForIdle();
    idle = true;
  });
  f.pump();
  EXPECT_TRUE(idle);  // nothing running

  auto read = f.readDirectory("paseo");
  f.pump();
  idle = false;
  bool gitIdle = false;
  support::spawn(f.ioc.get_executor(), [&]() -> support::Task<void> {
    co_await f.cache->waitForIdle();
    idle = true;
  });
  support::spawn(f.ioc.get_executor(), [&]() -> support::Task<void> {
    // This wait covers git work alone and ends while the directory fetch is still open;
    // waitForIdle holds until that fetch is answered.
    co_await f.cache->waitForIdleGit();
    gitIdle = true;
  });
  f.pump();
  EXPECT_FALSE(idle);
  EXPECT_TRUE(gitIdle);
  f.answerDirectory(catalog({}));
  f.pump();
  EXPECT_TRUE(idle);
}

TEST(PageCacheLifecycle, CloseWithWorkInFlightEndsEveryWait) {
  Fixture f;
  f.seed("paseo", catalog({"/p/a"}));  // leaves a git prefetch running
  ASSERT_EQ(f.openGitCalls(), 1u);
  f.run(f.cache->noteMachinesChanged("paseo"));
  auto forced = f.readDirectory("paseo", 0, true);
  bool idle = false;
  support::spawn(f.ioc.get_executor(), [&]() -> support::Task<void> {
    co_await f.cache->waitForIdle();
    idle = true;
  });
  f.pump();
  // Closing cancels the open fetches and also releases those who wait on them. A reader left
  // suspended would never resume, as no fetch is left to answer it.
  f.cache->close();
  f.pump();
  EXPECT_TRUE(idle);
  EXPECT_TRUE(endedByCancellation(f.ioc, forced));
  EXPECT_EQ(f.openDirectoryCalls(), 0u);
  EXPECT_EQ(f.openGitCalls(), 0u);
  // Closing is final: a later read ends by cancellation instead of waiting for a fetch.
  auto after = f.readDirectory("paseo");
  EXPECT_TRUE(endedByCancellation(f.ioc, after));
}

}  // namespace page_cache_directory_test

namespace page_cache_admit_test {

using namespace page_cache_fixture;
using varn::connector::DirectoryAdmit;
using support::testing::finishedValue;

support::TaskHandle<DirectoryAdmit> admit(Fixture& f, std::string eco, std::string directory, std::uint64_t source) {
  // The strings are copied into the callable because it may run after admit has returned and its
  // parameters are gone. The fixture is held by reference and must outlive the returned handle.
  return support::spawn(f.ioc.get_executor(), [&f, eco, directory, source]() {
    return f.cache->admitDirectory(eco, directory, source);
  });
}

TEST(DirectoryAdmission, TheSourcesCatalogDecidesAndIsServedFirstWhenMissing) {
  Fixture f;
  f.cache->drop("paseo", 7);
  // No catalog of the source yet: it is served, then decides.
  auto cold = admit(f, "paseo", "/p/a/", 7);
  f.pump();
  ASSERT_EQ(f.openDirectoryCalls(), 1u);
  // /p/e appears as an entry but not among the directories, so its case below proves that entry
  // ids count as well.
  f.answerDirectory(catalog({"/p/a", "/p/b"}, {{"/p/e", "e", std::nullopt}}));
  EXPECT_EQ(finishedValue(f.ioc, cold), DirectoryAdmit::admitted);  // compared canonically

  struct Case {
    std::string eco;
    std::string directory;
    std::uint64_t source;
    DirectoryAdmit expected;
  };
  // The two refusals differ: notInCatalog is a decision for the active source, while
  // catalogUnavailable means there was no catalog of the named source to decide from. The listed
  // /p/a gets the second for source 8.
  const std::vector<Case> cases = {
      {"paseo", "/p/b", 7, DirectoryAdmit::admitted},
      {"paseo", "/p/e", 7, DirectoryAdmit::admitted},  // a directory entry's id
      {"paseo", "/p/c", 7, DirectoryAdmit::notInCatalog},
      {"paseo", "p/a", 7, DirectoryAdmit::notInCatalog},  // relative: never looked up
      {"paseo", "", 7, DirectoryAdmit::notInCatalog},
      {"paseo", "/p/a", 8, DirectoryAdmit::catalogUnavailable},  // not the active source
      {"happy", "/p/a", 0, DirectoryAdmit::catalogUnavailable},  // no box at all
  };
  for (const auto& c : cases) {
    auto read = admit(f, c.eco, c.directory, c.source);
    EXPECT_EQ(finishedValue(f.ioc, read), c.expected) << c.eco << " " << c.directory << " " << c.source;
  }
  EXPECT_EQ(f.directoryCalls.size(), 1u);  // every later decision came from the stored catalog
}

TEST(DirectoryAdmission, AFailedOrSupersededCatalogIsUnavailable) {
  Fixture f;
  f.cache->drop("paseo", 3);
  auto failed = admit(f, "paseo", "/p/a", 3);
  f.pump();
  f.failDirectory();
  // A plain directory read would throw here. The admission turns the failed fetch into an answer,
  // so its caller does not have to catch it.
  EXPECT_EQ(finishedValue(f.ioc, failed), DirectoryAdmit::catalogUnavailable);

  // The source is rebound while its catalog is served: the old read ends
  // cancelled inside the cache, which the admission answers as unavailable.
  auto rebound = admit(f, "paseo", "/p/a", 3);
  f.pump();
  ASSERT_EQ(f.openDirectoryCalls(), 1u);
  f.cache->drop("paseo", 4);
  f.pump();
  EXPECT_EQ(finishedValue(f.ioc, rebound), DirectoryAdmit::catalogUnavailable);
}

}  // namespace page_cache_admit_test
