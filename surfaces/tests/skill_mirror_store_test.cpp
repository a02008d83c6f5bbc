/*
 * Drives a store of discovered skills and drafts through reconcile, direct state changes and a
 * reopen, and checks what each step leaves behind. reconcile takes the listed entries, hashes by
 * name, bodies by name and a predicate that says which stored entries the listing speaks for.
 * Beside the states, the tests check how many rows were written, counted by database triggers, and
 * what a second store reads back from the same queue. The order of the reconcile calls matters, as
 * each builds on the hash and state stored before it.
 */
#include <gtest/gtest.h>

#include "sqlite/database.h"
#include "support/error.h"
#include "surfaces/skill_mirror_store.h"
#include "surfaces/tests/surfaces_test_support.h"

namespace skill_mirror_store_test {

using namespace varn;
using namespace varn::domain;
using surfaces::SkillMirrorStore;

// Builds an entry as a listing would deliver it: in state draft and, unless one is given, without
// a hash. The path differs by scope, so two listings of one name stay distinguishable.
HostSkillEntry discovered(const std::string& host, const std::string& name, SkillScope scope = SkillScope::user,
                          const std::string& hash = "") {
  HostSkillEntry entry;
  entry.hostID = host;
  entry.name = name;
  entry.scope = scope;
  entry.path = "/" + name + (scope == SkillScope::project ? "/project" : "/user");
  entry.bodyHash = hash;
  entry.state = SkillSyncState::draft;
  return entry;
}

const SkillMirrorStore::Covers kHostH = [](const HostSkillEntry& entry) { return entry.hostID == "h"; };
const std::string kBody = "---\nname: review\ndescription: Reviews a change\n---\n";

struct MirrorFixture : surfaces::testing::SurfacesFixture {
  std::unique_ptr<SkillMirrorStore> open() { return std::make_unique<SkillMirrorStore>(queue, clock); }
  int rowWrites = 0;
  // Needs host_skills to exist, since SQLite creates no trigger on a missing table; the test
  // therefore opens a store first. Each inserted or updated row adds one row to writes, and
  // deletions are not counted.
  void countRowWrites() {
    queue->writeSync([](sqlite::Database& db) {
      db.execute("CREATE TABLE writes (n INTEGER);"
                 "CREATE TRIGGER count_insert AFTER INSERT ON host_skills BEGIN INSERT INTO writes VALUES (1); END;"
                 "CREATE TRIGGER count_update AFTER UPDATE ON host_skills BEGIN INSERT INTO writes VALUES (1); END;");
    });
  }
  std::int64_t writes() {
    return queue->readSync([](sqlite::Database& db) {
      auto statement = db.prepare("SELECT COUNT(*) FROM writes");
      statement.step();
      return statement.integer(0);
    });
  }
};

TEST(SkillMirrorStore, ReconcileFollowsHashesAndMarksUnlistedCoveredEntriesMissingOnce) {
  MirrorFixture f;
  auto store = f.open();
  f.countRowWrites();
  // Four listings give three entries, because both review listings share one host and name. The
  // hash and body of review come from the maps, while lint brings its own hash.
  store->reconcile({discovered("h", "review", SkillScope::user), discovered("h", "review", SkillScope::project),
                    discovered("h", "lint", SkillScope::user, "aaaa"), discovered("other", "keep")},
                   {{"review", "1111"}}, {{"review", kBody}}, kHostH);
  auto review = store->entry("h", "review");
  ASSERT_TRUE(review);
  EXPECT_EQ(review->scope, SkillScope::project);  // the later listing of one name wins
  EXPECT_EQ(review->state, SkillSyncState::mirrored);
  EXPECT_EQ(review->bodyHash, "1111");
  EXPECT_EQ(review->summary, "Reviews a change");
  EXPECT_EQ(store->entryBody("h", "review"), kBody);
  EXPECT_EQ(store->all().size(), 3u);

  // Another hash: stale; no hash at all: unchanged; the same hash: mirrored.
  store->reconcile({discovered("h", "review"), discovered("h", "lint")}, {{"review", "2222"}}, {}, kHostH);
  EXPECT_EQ(store->entry("h", "review")->state, SkillSyncState::stale);
  EXPECT_EQ(store->entry("h", "lint")->state, SkillSyncState::mirrored);
  store->reconcile({discovered("h", "review"), discovered("h", "lint")}, {}, {}, kHostH);
  EXPECT_EQ(store->entry("h", "review")->state, SkillSyncState::stale);
  // 1111 matches again because the stale result for 2222 left the stored hash alone. Had 2222 been
  // stored, this call would give stale.
  store->reconcile({discovered("h", "review", SkillScope::user, "1111"), discovered("h", "lint")}, {}, {}, kHostH);
  EXPECT_EQ(store->entry("h", "review")->state, SkillSyncState::mirrored);

  // lint goes unlisted: missing, once; "other" is not covered.
  const std::int64_t before = f.writes();
  store->reconcile({discovered("h", "review")}, {}, {}, kHostH);
  EXPECT_EQ(store->entry("h", "lint")->state, SkillSyncState::missing);
  EXPECT_EQ(store->entry("other", "keep")->state, SkillSyncState::mirrored);
  EXPECT_EQ(f.writes(), before + 2);  // review again, lint once
  // lint is already missing and must not be written again, or each listing would rewrite the
  // absent entries.
  store->reconcile({discovered("h", "review")}, {}, {}, kHostH);
  EXPECT_EQ(f.writes(), before + 3);  // only review

  // Confirming replaces both state and hash, and lifts an entry out of missing without a new
  // listing.
  store->confirmMirrored("h", "lint", "3333");
  EXPECT_EQ(store->entry("h", "lint")->state, SkillSyncState::mirrored);
  EXPECT_EQ(store->entry("h", "lint")->bodyHash, "3333");
  store->markMissing("h", "review");
  EXPECT_EQ(store->entry("h", "review")->state, SkillSyncState::missing);
  // Both calls below name an unknown skill, so they may neither create an entry nor touch a row.
  const std::int64_t settled = f.writes();
  store->confirmMirrored("h", "nothing", "x");
  store->markMissing("h", "nothing");
  EXPECT_FALSE(store->entry("h", "nothing"));
  EXPECT_EQ(f.writes(), settled);
}

TEST(SkillMirrorStore, EntriesWithEmptyStoredHashOrDraftKeysFollowTheirRules) {
  MirrorFixture f;
  SkillMirrorStore store(f.clock);  // memory only
  store.reconcile({discovered("h", "fresh")}, {}, {}, kHostH);
  // The first hash for an entry stored without one is no mismatch, so fresh stays mirrored where
  // review went stale in the test above.
  store.reconcile({discovered("h", "fresh")}, {{"fresh", "9999"}}, {}, kHostH);
  EXPECT_EQ(store.entry("h", "fresh")->state, SkillSyncState::mirrored);  // stored hash empty
  // The predicate covers every entry here, so it cannot be what spares x from the empty listing
  // that follows. The draft: prefix of its host key does that, while fresh turns missing.
  store.reconcile({discovered("draft:h", "x")}, {}, {}, [](const HostSkillEntry&) { return true; });
  store.reconcile({}, {}, {}, [](const HostSkillEntry&) { return true; });
  EXPECT_EQ(store.entry("draft:h", "x")->state, SkillSyncState::mirrored);
  EXPECT_EQ(store.entry("h", "fresh")->state, SkillSyncState::missing);
  SkillDraft draft{"d1", {"n", "d", "b"}, {"h"}, support::Date{1}, support::Date{2}};
  store.saveDraft(draft);
  // Deleting an unknown id must not throw and must leave the saved draft in place.
  store.deleteDraft("never");
  EXPECT_EQ(store.draftList(), std::vector<SkillDraft>{draft});
}

TEST(SkillMirrorStore, EverythingReloadsFromItsTablesAndOddRowsReadLeniently) {
  MirrorFixture f;
  {
    // The inner scope destroys this store, so the checks after reopening can rest only on the
    // tables.
    auto store = f.open();
    store->reconcile({discovered("h", "review")}, {{"review", "1"}}, {{"review", kBody}}, kHostH);
    store->saveDraft({"old", {"a", "b", "c"}, {"h1", "h2"}, support::Date{1}, support::Date{5}});
    store->saveDraft({"new", {"a", "b", "c"}, {}, support::Date{1}, support::Date{9}});
    store->saveDraft({"gone", {"a", "b", "c"}, {}, support::Date{1}, support::Date{3}});
    store->deleteDraft("gone");
  }
  f.queue->writeSync([](sqlite::Database& db) {
    // Goes straight into the table, past the store. Unknown values fall back instead of failing:
    // scope global reads as user, state weird as mirrored, updatedAt 0 as no date, and a body
    // without frontmatter gives no summary.
    db.execute("INSERT INTO host_skills (id, hostID, name, scope, path, bodyHash, state, body, updatedAt) VALUES "
               "('h/odd', 'h', 'odd', 'global', '/o', '', 'weird', 'not a skill', 0)");
  });
  auto store = f.open();
  const auto review = store->entry("h", "review");
  ASSERT_TRUE(review);
  EXPECT_EQ(review->summary, "Reviews a change");
  EXPECT_EQ(store->entryBody("h", "review"), kBody);
  const auto odd = store->entry("h", "odd");
  ASSERT_TRUE(odd);
  EXPECT_EQ(odd->scope, SkillScope::user);
  EXPECT_EQ(odd->state, SkillSyncState::mirrored);
  EXPECT_FALSE(odd->updatedAt);
  EXPECT_FALSE(odd->summary);
  const auto drafts = store->draftList();
  ASSERT_EQ(drafts.size(), 2u);
  // The later second date comes first: 9 for new, then 5 for old.
  EXPECT_EQ(drafts[0].id, "new");
  EXPECT_EQ(drafts[1].targetHostIDs, (std::vector<std::string>{"h1", "h2"}));
  // Reads the column itself to pin the stored form, a compact JSON array, which a round trip
  // through the store would not show.
  EXPECT_EQ(f.queue->readSync([](sqlite::Database& db) {
    auto statement = db.prepare("SELECT targetHostIDsJSON FROM skill_drafts WHERE id = 'old'");
    statement.step();
    return statement.text(0);
  }),
            R"(["h1","h2"])");

  // A draft whose host list is no array of strings fails the load.
  f.queue->writeSync([](sqlite::Database& db) {
    // This is valid JSON, but its element is a number. Opening the store throws as a whole instead
    // of skipping the draft, unlike the lenient reading of the odd skill row.
    db.execute("UPDATE skill_drafts SET targetHostIDsJSON = '[1]' WHERE id = 'old'");
  });
  EXPECT_THROW(f.open(), support::Error);
}

}  // namespace skill_mirror_store_test
