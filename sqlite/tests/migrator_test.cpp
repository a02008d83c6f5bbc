#include "sqlite/migrator.h"

#include <gtest/gtest.h>

#include "sqlite/database.h"
#include "sqlite/database_queue.h"
#include "sqlite/tests/sqlite_test_support.h"
#include "support/error.h"
#include "support/tests/expect_raises.h"

namespace migrator_test {

using varn::sqlite::Database;
using varn::sqlite::DatabaseQueue;
using varn::sqlite::Migrator;
using varn::sqlite::testing::TemporaryDirectory;
using Names = std::vector<std::string>;

TEST(SqliteMigrator, AppliesEachMigrationOnceInOrder) {
  TemporaryDirectory dir;
  const auto path = dir.path() / "m.sqlite";
  Migrator migrator;
  migrator.add("v1_create", [](Database& db) { db.execute("CREATE TABLE t (a TEXT NOT NULL)"); });
  migrator.add("v2_column", [](Database& db) { db.execute("ALTER TABLE t ADD COLUMN b INTEGER"); });
  {
    auto db = Database::open(path);
    EXPECT_EQ(migrator.pending(db), (Names{"v1_create", "v2_column"}));
    EXPECT_EQ(migrator.migrate(db), (Names{"v1_create", "v2_column"}));
    db.run("INSERT INTO t (a, b) VALUES (?, ?)", "kept", 1);
  }
  auto queue = DatabaseQueue::open(path);
  EXPECT_EQ(migrator.migrate(*queue), Names{});
  queue->withDatabaseSync([&](Database& db) {
    EXPECT_EQ(Migrator::applied(db), (Names{"v1_create", "v2_column"}));
    EXPECT_EQ(db.columns("t"), (Names{"a", "b"}));
    auto rows = db.prepare("SELECT a FROM t");
    ASSERT_TRUE(rows.step());
    EXPECT_EQ(rows.text(0), "kept");
  });
  EXPECT_THROW(migrator.add("v1_create", [](Database&) {}), varn::support::Error);
}

TEST(SqliteMigrator, AFailingMigrationRollsBackAloneAndResumesAtTheNextRun) {
  TemporaryDirectory dir;
  auto db = Database::open(dir.path() / "m.sqlite");
  bool failThird = true;
  Migrator migrator;
  migrator.add("one", [](Database& d) { d.execute("CREATE TABLE one (x)"); });
  migrator.add("two", [](Database& d) { d.execute("CREATE TABLE two (x)"); });
  migrator.add("three", [&](Database& d) {
    d.execute("CREATE TABLE three (x)");  // rolled back with the failure below
    if (failThird) throw std::runtime_error("disk on fire");
  });
  migrator.add("four", [](Database& d) { d.execute("CREATE TABLE four (x)"); });

  EXPECT_THROW(migrator.migrate(db), std::runtime_error);
  EXPECT_EQ(Migrator::applied(db), (Names{"one", "two"}));
  EXPECT_TRUE(db.tableExists("two"));
  EXPECT_FALSE(db.tableExists("three"));
  EXPECT_FALSE(db.inTransaction());

  failThird = false;
  EXPECT_EQ(migrator.migrate(db), (Names{"three", "four"}));
  EXPECT_TRUE(db.tableExists("four"));
}

TEST(SqliteMigrator, NamesItDoesNotKnowAndOtherMigratorsAreLeftAlone) {
  auto db = Database::inMemory();
  Migrator newer;
  newer.add("a", [](Database& d) { d.execute("CREATE TABLE a (x)"); });
  newer.add("b_from_a_newer_program", [](Database& d) { d.execute("CREATE TABLE b (x)"); });
  newer.migrate(db);
  Migrator older;
  older.add("a", [](Database&) { FAIL() << "ran twice"; });
  EXPECT_EQ(older.unknown(db), Names{"b_from_a_newer_program"});
  EXPECT_EQ(newer.unknown(db), Names{});
  EXPECT_EQ(older.migrate(db), Names{});
  Migrator neighbour;  // another store in the same file
  neighbour.add("ssh_v1", [](Database& d) { d.execute("CREATE TABLE s (x)"); });
  EXPECT_EQ(neighbour.migrate(db), Names{"ssh_v1"});
  EXPECT_EQ(Migrator::applied(db), (Names{"a", "b_from_a_newer_program", "ssh_v1"}));
}

// A database with nothing to migrate is only read: opening it while another
// connection writes neither waits for that writer nor fails. One that has a
// migration to run waits for the write lock as any writer does.
TEST(SqliteMigrator, WithNothingPendingItTakesNoWriteLock) {
  TemporaryDirectory dir;
  const auto path = dir.path() / "m.sqlite";
  Migrator migrator;
  migrator.add("one", [](Database& d) { d.execute("CREATE TABLE one (x)"); });
  {
    auto db = Database::open(path);
    migrator.migrate(db);
  }
  auto writer = Database::open(path);
  writer.execute("BEGIN IMMEDIATE");
  writer.execute("INSERT INTO one (x) VALUES (1)");
  Database::Options impatient;
  impatient.busyTimeoutMilliseconds = 20;
  auto opener = Database::open(path, impatient);
  EXPECT_EQ(migrator.migrate(opener), Names{});
  Migrator more = migrator;
  more.add("two", [](Database& d) { d.execute("CREATE TABLE two (x)"); });
  EXPECT_RAISES(varn::sqlite::SqliteError::busy, more.migrate(opener)) << "migrated past another connection's write";
  writer.execute("COMMIT");
  EXPECT_EQ(more.migrate(opener), Names{"two"});
  EXPECT_EQ(Migrator::applied(opener), (Names{"one", "two"}));
}

}  // namespace migrator_test
