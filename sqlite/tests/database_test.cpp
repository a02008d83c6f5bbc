#include "sqlite/database.h"

#include <gtest/gtest.h>

#include <fstream>

#include "sqlite/tests/sqlite_test_support.h"
#include "support/error.h"

namespace database_test {

using varn::sqlite::Database;
using varn::sqlite::SqliteError;
using varn::sqlite::Transaction;
using varn::sqlite::ValueType;
using varn::sqlite::testing::TemporaryDirectory;
using varn::support::Error;

template <class F>
SqliteError failureOf(F f) {
  try {
    f();
  } catch (const Error& e) {
    if (auto code = e.as<SqliteError>()) return *code;
    ADD_FAILURE() << "not a SqliteError: " << e.what();
  }
  ADD_FAILURE() << "no failure";
  return SqliteError::failed;
}

TEST(SqliteDatabase, BoundValuesTravelByteForByteAndNeverBecomeSql) {
  auto db = Database::inMemory();
  db.execute("CREATE TABLE t (k TEXT PRIMARY KEY, n INTEGER, x DOUBLE, b BLOB, o TEXT)");
  const std::string hostile = std::string("a'); DROP TABLE t; --\0tail\xff", 25);
  const std::vector<std::uint8_t> bytes{0, 1, 0xff, 0};
  auto insert = db.prepare("INSERT INTO t (k, n, x, b, o) VALUES (?, ?, ?, ?, ?)");
  insert.bind(1, hostile).bind(2, std::int64_t{-9'007'199'254'740'993}).bind(3, 736214400.25);
  insert.bindBlob(4, bytes).bind(5, std::optional<std::string>{});
  insert.run();
  EXPECT_EQ(db.changes(), 1);
  db.run("INSERT INTO t (k, b) VALUES (?, ?)", std::string("empty"), std::string());

  auto select = db.prepare("SELECT k, n, x, b, o FROM t WHERE k = ?");
  select.bind(1, hostile);
  ASSERT_TRUE(select.step());
  EXPECT_EQ(select.text(0), hostile);
  EXPECT_EQ(select.integer(1), -9'007'199'254'740'993);
  EXPECT_EQ(select.real(2), 736214400.25);
  EXPECT_EQ(select.blob(3), bytes);
  EXPECT_EQ(select.columnType(4), ValueType::null);
  EXPECT_EQ(select.optionalText(4), std::nullopt);
  EXPECT_EQ(failureOf([&] { (void)select.text(4); }), SqliteError::typeMismatch);
  EXPECT_FALSE(select.step());
  EXPECT_TRUE(db.tableExists("t"));

  // A bound empty text is an empty text, not NULL.
  auto empty = db.prepare("SELECT typeof(b) FROM t WHERE k = 'empty'");
  ASSERT_TRUE(empty.step());
  EXPECT_EQ(empty.text(0), "text");
}

TEST(SqliteDatabase, FailuresCarryTheirKind) {
  auto db = Database::inMemory();
  db.execute("CREATE TABLE t (k TEXT PRIMARY KEY NOT NULL)");
  db.run("INSERT INTO t (k) VALUES (?)", "a");
  EXPECT_EQ(failureOf([&] { db.run("INSERT INTO t (k) VALUES (?)", "a"); }), SqliteError::constraint);
  EXPECT_EQ(failureOf([&] { db.run("INSERT INTO t (k) VALUES (NULL)"); }), SqliteError::constraint);
  EXPECT_EQ(failureOf([&] { db.prepare("SELECT 1; SELECT 2"); }), SqliteError::misuse);
  EXPECT_EQ(failureOf([&] { db.prepare("SELEC nonsense"); }), SqliteError::failed);
  EXPECT_EQ(failureOf([&] { db.prepare(""); }), SqliteError::misuse);
  // The connection is usable after each failure.
  db.run("INSERT INTO t (k) VALUES (?)", "b");
  EXPECT_EQ(db.changes(), 1);
}

TEST(SqliteDatabase, FilesThatAreNotDatabasesAndPathsThatLookSpecial) {
  TemporaryDirectory dir;
  const auto junk = dir.path() / "junk.sqlite";
  std::ofstream(junk) << "this is not a database, it only has to be long enough for a header........";
  EXPECT_EQ(failureOf([&] {
              auto db = Database::open(junk);
              db.execute("SELECT * FROM sqlite_master");
            }),
            SqliteError::notADatabase);
  EXPECT_EQ(failureOf([&] { Database::open(dir.path() / "missing" / "x.sqlite"); }), SqliteError::cantOpen);
  EXPECT_EQ(failureOf([&] { Database::open(dir.path() / "absent.sqlite", {.readOnly = true}); }),
            SqliteError::cantOpen);

  // ":memory:" relative to the working directory is a file like any other.
  const auto cwd = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  {
    auto db = Database::open(":memory:");
    db.execute("CREATE TABLE t (x)");
  }
  std::filesystem::current_path(cwd);
  EXPECT_TRUE(std::filesystem::exists(dir.path() / ":memory:"));
}

TEST(SqliteDatabase, TransactionsCommitOrRollBackWhole) {
  TemporaryDirectory dir;
  auto db = Database::open(dir.path() / "t.sqlite");
  db.execute("CREATE TABLE t (x INTEGER)");
  {
    Transaction transaction(db);
    db.run("INSERT INTO t VALUES (?)", 1);
    EXPECT_EQ(failureOf([&] { Transaction nested(db); }), SqliteError::misuse);
  }  // not committed
  {
    Transaction transaction(db);
    db.run("INSERT INTO t VALUES (?)", 2);
    transaction.commit();
  }
  auto count = db.prepare("SELECT group_concat(x) FROM t");
  ASSERT_TRUE(count.step());
  EXPECT_EQ(count.text(0), "2");
  EXPECT_FALSE(db.inTransaction());
}

TEST(SqliteDatabase, BackupCopiesEveryRowAndTheSchema) {
  TemporaryDirectory dir;
  auto source = Database::inMemory();
  source.execute("CREATE TABLE t (x TEXT NOT NULL); CREATE INDEX t_x ON t (x)");
  for (int i = 0; i < 500; ++i) source.run("INSERT INTO t VALUES (?)", std::to_string(i));
  {
    auto copy = Database::open(dir.path() / "copy.sqlite");
    source.backupTo(copy);
  }
  auto reopened = Database::open(dir.path() / "copy.sqlite", {.readOnly = true});
  EXPECT_TRUE(reopened.isReadOnly());
  auto count = reopened.prepare("SELECT count(*) FROM t");
  ASSERT_TRUE(count.step());
  EXPECT_EQ(count.integer(0), 500);
  EXPECT_EQ(reopened.columns("t"), std::vector<std::string>{"x"});
  EXPECT_EQ(failureOf([&] { reopened.run("INSERT INTO t VALUES ('y')"); }), SqliteError::readOnly);
}

}  // namespace database_test
