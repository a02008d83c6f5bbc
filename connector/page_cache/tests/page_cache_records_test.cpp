// The locked steps of the git pages over hand-made records: read cutoffs and
// budgets, diagnostics, branch marks, eviction order and the permit hand-off.

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include "connector/page_cache/page_cache_core.h"
#include "connector/page_cache/tests/page_inspect.h"

namespace page_cache_records_test {

using namespace varn;
using namespace varn::connector;
using namespace std::chrono_literals;

// Only a core and a manual clock: these tests call the locked steps directly and never run the
// io_context. The caller has to hold the core's lock for the functions whose names end in Locked.
struct Core {
  boost::asio::io_context ioc;
  support::ManualClock clock;
  std::shared_ptr<PageCacheCore> core;
  explicit Core(HostPageCacheConfig config = {}) {
    core = std::make_shared<PageCacheCore>(ioc.get_executor(), clock, std::move(config));
  }
};

std::shared_ptr<GitAdmit> admitFor(const std::shared_ptr<Slot>& slot) {
  // Takes the slot's present revision as its ticket, so the admission is current until the slot's
  // revision moves. It also owns the slot, so storing it in that slot closes a circle of shared
  // pointers.
  return std::make_shared<GitAdmit>(0, 0, slot->revision, slot, "paseo", "/p");
}

// Slots, admissions and flights point at each other until the cache finishes
// them; records made by hand are let go the same way.
void release(Slot& slot) {
  // Each reset cuts one link from the slot to a record that points back at it. Without them the
  // reference counts would never reach zero and the records would leak.
  slot.gitAdmit.reset();
  slot.gitExecution.reset();
  slot.forceFlight.reset();
  slot.attachedForce.reset();
}

TEST(GitReadBudget, CutoffsGoWhereTheirReadersWait) {
  Core c;
  const auto now = c.clock.monotonicNow();
  auto slot = std::make_shared<Slot>();
  std::lock_guard guard(c.core->lock);
  // No admission: pending.
  c.core->git.noteGitReadCutoffLocked(*slot, now);
  EXPECT_EQ(slot->pendingReadCutoffs.size(), 1u);
  // A queued admission takes the cutoff, and its flight copies the list.
  slot->gitAdmit = admitFor(slot);
  slot->gitAdmit->flight = std::make_shared<ForceFlight>(slot, 0, 0, 0, false, std::nullopt);
  // A reader without a limit is noted as well, as an empty entry. The size is 1 and not 2 because
  // the cutoff noted earlier stays in the pending list and is not moved to the admission.
  c.core->git.noteGitReadCutoffLocked(*slot, std::nullopt);
  EXPECT_EQ(slot->gitAdmit->readCutoffs.size(), 1u);
  EXPECT_EQ(slot->gitAdmit->flight->readCutoffs.size(), 1u);
  // While git runs: only a forced refresh takes readers; without one the
  // cutoff is dropped.
  slot->gitAdmit.reset();
  // The admission now counts as running instead of queued. The pending list staying at 1 shows
  // that the new cutoff was not put there for a later run either.
  slot->gitExecution = admitFor(slot);
  c.core->git.noteGitReadCutoffLocked(*slot, now);
  EXPECT_EQ(slot->pendingReadCutoffs.size(), 1u);
  slot->forceFlight = std::make_shared<ForceFlight>(slot, 0, 0, 0, false, std::nullopt);
  c.core->git.noteGitReadCutoffLocked(*slot, now);
  EXPECT_EQ(slot->forceFlight->readCutoffs.size(), 1u);
  // A closed budget takes nothing.
  slot->forceFlight->budgetClosed = true;
  c.core->git.noteGitReadCutoffLocked(*slot, now);
  EXPECT_EQ(slot->forceFlight->readCutoffs.size(), 1u);
  release(*slot);
}

TEST(GitReadBudget, StartAndFetchTests) {
  Core c;
  const auto now = c.clock.monotonicNow();
  auto slot = std::make_shared<Slot>();
  auto admit = admitFor(slot);
  using Cutoffs = std::vector<std::optional<support::Instant>>;
  // For the flight, no value means there is none, while an empty list means a flight that nobody
  // waits on. The two are set up differently below.
  struct Case {
    Cutoffs admit;
    std::optional<Cutoffs> flight;
    bool start;
    bool fetch;
  };
  // A start is blocked when there is at least one cutoff and all of them have passed; a cutoff
  // equal to now has passed. An entry without a limit never passes, and an empty list blocks
  // nothing. The fetch test also asks the flight's readers: with now in the admission and now + 1s
  // in the flight, the start is blocked but the fetch goes on.
  const std::vector<Case> cases = {
      {{}, std::nullopt, false, false},
      {{now}, std::nullopt, true, true},
      {{now, std::nullopt}, std::nullopt, false, false},
      {{now, now + 1s}, std::nullopt, false, false},
      {{now}, Cutoffs{}, true, true},               // a flight without readers keeps nothing alive
      {{now}, Cutoffs{now + 1s}, true, false},      // a flight reader still waits
      {{now}, Cutoffs{now - 1s}, true, true},
  };
  std::lock_guard guard(c.core->lock);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    admit->readCutoffs = cases[i].admit;
    // Clears the flight of the row before, so a row without one really runs without one.
    admit->flight.reset();
    if (cases[i].flight) {
      admit->flight = std::make_shared<ForceFlight>(slot, 0, 0, 0, false, std::nullopt);
      admit->flight->readCutoffs = *cases[i].flight;
    }
    EXPECT_EQ(c.core->git.gitReadBudgetBlocksStartLocked(*admit), cases[i].start) << i;
    EXPECT_EQ(c.core->git.gitReadBudgetBlocksFetchLocked(*admit), cases[i].fetch) << i;
  }
  // The admission still carries the last row's flight, which the checks on the closed budget below
  // depend on.
  slot->gitAdmit = admit;
  slot->pendingReadCutoffs = {now};
  // Closing works on three places at once: it marks the admission and its flight, sets the refusal
  // that the admission will answer with, and empties the slot's pending list.
  c.core->git.closeGitReadBudgetLocked(*admit);
  EXPECT_TRUE(admit->budgetClosed);
  EXPECT_TRUE(admit->flight->budgetClosed);
  EXPECT_EQ(admit->admissionRefusal, GitPass::cancelled);
  EXPECT_TRUE(slot->pendingReadCutoffs.empty());
  // Dropped by hand because release() clears only what the slot itself points to.
  admit->flight.reset();
  release(*slot);
}

TEST(GitPageRecords, DiagnosticsFollowTheStoredFacts) {
  Core c;
  Slot slot;
  git::GitFactsCases::Git truncated;
  truncated.truncated = true;
  git::GitFactsCases::Git empty;
  git::GitFactsCases::Git branches;
  branches.branches = {{"refs/heads/main", "main", std::nullopt, std::nullopt}};
  struct Case {
    std::optional<git::GitFactsFacts> facts;
    bool failed;
    std::optional<std::string> state;
    std::optional<std::int64_t> count;
  };
  // Facts that are unavailable read like no facts at all: loading, with no count. A failure beside
  // usable facts keeps their count and turns the state into staleError. A cut-off list with no
  // branches is unknown and not empty, since it does not prove that there are none.
  const std::vector<Case> cases = {
      {std::nullopt, false, "loading", std::nullopt},
      {std::nullopt, true, "failed", std::nullopt},
      {git::GitFactsCases::Unavailable{"x"}, false, "loading", std::nullopt},
      {branches, false, "ready", 1},
      {branches, true, "staleError", 1},
      {truncated, false, "unknown", 0},
      {empty, false, "empty", 0},
      {git::GitFactsCases::NotGit{}, false, "notGit", 0},
      {git::GitFactsCases::NotGit{}, true, "staleError", 0},
  };
  // The attempt time is set for all rows, yet the age of 1500 ms is expected only where a count is
  // reported.
  slot.lastGitAttempt = c.clock.monotonicNow();
  c.clock.advance(1500ms);
  std::lock_guard guard(c.core->lock);
  for (const auto& test : cases) {
    slot.facts = test.facts ? std::make_shared<const git::GitFactsFacts>(*test.facts) : nullptr;
    const CacheDiagnostic diagnostic = c.core->git.gitDiagnosticLocked(slot, test.failed);
    EXPECT_EQ(diagnostic.state, test.state);
    EXPECT_EQ(diagnostic.count, test.count);
    EXPECT_EQ(diagnostic.ageMs, test.count ? std::optional<std::int64_t>(1500) : std::nullopt);
  }
}

TEST(GitPageRecords, BranchMarksCountAndReachTheSnapshotEntries) {
  Core c;
  EcoBox box;
  auto wire = std::make_shared<ThreadCatalogFactsWire>();
  wire->directories = {"/p"};
  // The entry's path ends in a slash while the directory and the marks below use /p, so the mark
  // must reach the entry despite the different spelling.
  wire->directoryEntries = std::vector<ThreadCatalogFactsWire::DirectoryEntry>{{"/p/", "p", "main"}, {"/q", "q", {}}};
  PageInspect::snapshot(box) = canonicalDirectoryPage(wire);
  // Keeps the wire as a reader would have got it, to show that a branch mark builds a new one and
  // does not write into the shared one.
  const SharedCatalog before = PageInspect::snapshot(box)->wire;
  std::lock_guard guard(c.core->lock);
  c.core->git.storeBranchLocked(box, "/p", "dev");
  // Clearing the branch is a change too: the revision goes to 2 and the entry loses the name it
  // had.
  c.core->git.storeBranchLocked(box, "/p", std::nullopt);
  EXPECT_EQ(PageInspect::branches(box)["/p"].revision, 2);
  EXPECT_EQ(PageInspect::snapshot(box)->wire->directoryEntries->at(0).currentBranch, std::nullopt);
  EXPECT_EQ(before->directoryEntries->at(0).currentBranch, "main");  // readers keep what they were given
  EXPECT_TRUE(DirectoryPages::containsLocked(box, "/p"));
  EXPECT_FALSE(DirectoryPages::containsLocked(EcoBox{}, "/p"));
}

TEST(GitEviction, TheOldestIdleQueryGoesFirstTiesByPath) {
  HostPageCacheConfig config;
  config.gitQueryIdleTrialCapacity = 1;
  Core c(config);
  EcoBox& box = c.core->ecos["paseo"];
  auto idle = [](std::uint64_t order) {
    auto slot = std::make_shared<Slot>();
    slot->facts = std::make_shared<const git::GitFactsFacts>(git::GitFactsCases::NotGit{});
    slot->gitQueryOrder = order;
    return slot;
  };
  // Three queries are idle and one may stay. The two with order 2 are the oldest and go; /b with
  // order 5 remains.
  PageInspect::slots(box) = {{"/b", idle(5)}, {"/a", idle(2)}, {"/c", idle(2)}};
  // With order 1 this would be the first to go if it counted as idle, and the same holds for order
  // 0 below. Both must survive on their state alone.
  auto marked = idle(1);
  marked->pendingWatchReconciliation = support::Uuid::random();  // facts with a pending mark: not idle
  PageInspect::slots(box)["/d"] = marked;
  auto busy = idle(0);
  busy->gitQueryReaders = 1;  // active: never evicted
  PageInspect::slots(box)["/e"] = busy;
  std::lock_guard guard(c.core->lock);
  c.core->git.evictIdleGitQueriesLocked("paseo");
  std::vector<std::string> left;
  for (const auto& [path, slot] : PageInspect::slots(box)) left.push_back(path);
  EXPECT_EQ(left, (std::vector<std::string>{"/b", "/d", "/e"}));
}

TEST(GitPermits, ForegroundFirstAndDeadWaitersLeave) {
  Core c;
  EcoBox& box = c.core->ecos["paseo"];
  auto wire = std::make_shared<ThreadCatalogFactsWire>();
  wire->directories = {"/a", "/b", "/c"};
  PageInspect::snapshot(box) = canonicalDirectoryPage(wire);
  // Puts a slot into the box and a waiting admission with ticket 0 at the end of the queue, so the
  // order of calls is the order of arrival.
  auto queued = [&](const std::string& path, bool foreground) {
    auto slot = std::make_shared<Slot>();
    PageInspect::slots(box)[path] = slot;
    auto admit = std::make_shared<GitAdmit>(0, 0, 0, slot, "paseo", path);
    admit->foreground = foreground;
    PageInspect::permitWaiters(*c.core).push_back(admit);
    return admit;
  };
  std::lock_guard guard(c.core->lock);
  // The background request arrives first, so a grant to the foreground one below can come only
  // from its priority.
  auto background = queued("/a", false);
  auto foreground = queued("/b", true);
  auto dead = queued("/c", true);
  dead->slot->revision = 7;  // its ticket moved on
  PageInspect::gitRunning(*c.core) = 2;
  // The dead waiter is taken out and reported even though no permit is free to grant.
  auto handOff = c.core->git.nextGitPermitLocked();
  EXPECT_EQ(handOff.dead, std::vector<std::shared_ptr<GitAdmit>>{dead});
  EXPECT_EQ(handOff.granted, nullptr);  // two run: nothing granted
  // One running leaves room for one more. The grant itself marks the admission as started and
  // brings the count back to 2.
  PageInspect::gitRunning(*c.core) = 1;
  handOff = c.core->git.nextGitPermitLocked();
  EXPECT_EQ(handOff.granted, foreground);
  EXPECT_TRUE(foreground->started);
  EXPECT_EQ(PageInspect::gitRunning(*c.core), 2);
  // A release gives the permit back and picks the next waiter in the same step. With no foreground
  // request left, the background one gets it and is counted separately as well.
  handOff = c.core->git.releasePermitLocked(true, *foreground->slot);
  EXPECT_EQ(handOff.granted, background);
  EXPECT_EQ(PageInspect::gitBackgroundRunning(*c.core), 1);
  EXPECT_TRUE(PageInspect::permitWaiters(*c.core).empty());
  for (auto& [path, slot] : PageInspect::slots(box)) release(*slot);
}

}  // namespace page_cache_records_test
