#include "sqlite/database_queue.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/this_coro.hpp>

#include <atomic>
#include <thread>

#include "support/error.h"
#include "support/task_group.h"
#include "support/tests/async_test_support.h"
#include "support/tests/expect_raises.h"

namespace database_queue_test {

using varn::sqlite::Database;
using varn::sqlite::DatabaseQueue;
using varn::sqlite::SqliteError;
using varn::support::Task;
using varn::support::testing::runToEnd;

std::int64_t countRows(Database& db) {
  auto statement = db.prepare("SELECT count(*) FROM t");
  statement.step();
  return statement.integer(0);
}

TEST(SqliteDatabaseQueue, WritesApplyWholeOrNotAtAll) {
  boost::asio::io_context ioc;
  auto queue = DatabaseQueue::inMemory();
  queue->writeSync([](Database& db) { db.execute("CREATE TABLE t (x INTEGER NOT NULL)"); });

  runToEnd(ioc, queue->write([](Database& db) { db.run("INSERT INTO t VALUES (?)", 1); }));
  EXPECT_THROW(runToEnd(ioc, queue->write([](Database& db) {
                 db.run("INSERT INTO t VALUES (?)", 2);
                 db.run("INSERT INTO t VALUES (NULL)");  // fails: the row before goes too
               })),
               varn::support::Error);
  EXPECT_THROW(runToEnd(ioc, queue->write([](Database& db) -> int {
                 db.run("INSERT INTO t VALUES (?)", 3);
                 throw std::runtime_error("caller's own failure");
               })),
               std::runtime_error);
  EXPECT_EQ(runToEnd(ioc, queue->read([](Database& db) { return countRows(db); })), 1);
}

TEST(SqliteDatabaseQueue, TheRollbackCallbackRunsOnlyForWritesThatDidNotCommit) {
  boost::asio::io_context ioc;
  auto queue = DatabaseQueue::inMemory();
  queue->writeSync([](Database& db) { db.execute("CREATE TABLE t (x INTEGER NOT NULL)"); });
  int rollbacks = 0;
  const auto counted = [&] { ++rollbacks; };
  EXPECT_EQ(runToEnd(ioc, queue->write([](Database& db) { db.run("INSERT INTO t VALUES (1)"); return 7; }, counted)), 7);
  EXPECT_EQ(rollbacks, 0);
  EXPECT_THROW(runToEnd(ioc, queue->write([](Database& db) { db.run("INSERT INTO t VALUES (NULL)"); }, counted)),
               varn::support::Error);
  EXPECT_EQ(rollbacks, 1);
  // A deferred foreign key fails at COMMIT, after the closure returned.
  queue->withDatabaseSync([](Database& db) { db.execute("PRAGMA foreign_keys = ON"); });
  queue->writeSync([](Database& db) {
    db.execute("CREATE TABLE p (id INTEGER PRIMARY KEY)");
    db.execute("CREATE TABLE c (p INTEGER REFERENCES p(id) DEFERRABLE INITIALLY DEFERRED)");
  });
  EXPECT_THROW(runToEnd(ioc, queue->write([](Database& db) { db.run("INSERT INTO c VALUES (5)"); }, counted)),
               varn::support::Error);
  EXPECT_EQ(rollbacks, 2);
  EXPECT_EQ(queue->readSync([](Database& db) { return countRows(db); }), 1);
  EXPECT_EQ(queue->readSync([](Database& db) {
    auto read = db.prepare("SELECT count(*) FROM c");
    read.step();
    return read.integer(0);
  }),
            0);
}

TEST(SqliteDatabaseQueue, AReadCannotWriteAndLeavesTheConnectionWritable) {
  boost::asio::io_context ioc;
  auto queue = DatabaseQueue::inMemory();
  queue->writeSync([](Database& db) { db.execute("CREATE TABLE t (x INTEGER)"); });
  ASSERT_RAISES(SqliteError::readOnly, {
    runToEnd(ioc, queue->read([](Database& db) { db.run("INSERT INTO t VALUES (1)"); }));
  }) << "a write inside a read succeeded";
  runToEnd(ioc, queue->write([](Database& db) { db.run("INSERT INTO t VALUES (1)"); }));
  EXPECT_EQ(queue->readSync([](Database& db) { return countRows(db); }), 1);
}

TEST(SqliteDatabaseQueue, ConcurrentCallersNeverOverlapAndLoseNoUpdate) {
  boost::asio::io_context ioc;
  auto queue = DatabaseQueue::inMemory();
  queue->writeSync([](Database& db) { db.execute("CREATE TABLE t (x INTEGER); INSERT INTO t VALUES (0)"); });
  std::atomic<int> inside{0};
  std::atomic<bool> overlapped{false};
  // A read-modify-write in two statements: only serial closures keep every update.
  auto increment = [&](Database& db) {
    if (inside.fetch_add(1) != 0) overlapped = true;
    auto read = db.prepare("SELECT x FROM t");
    read.step();
    const auto value = read.integer(0);
    db.run("UPDATE t SET x = ?", value + 1);
    inside.fetch_sub(1);
  };
  auto callers = [&]() -> Task<void> {
    varn::support::TaskGroup<void> group(co_await boost::asio::this_coro::executor);
    for (int caller = 0; caller < 4; ++caller) {
      group.spawn([&]() -> Task<void> {
        for (int i = 0; i < 25; ++i) co_await queue->write(increment);
      });
    }
    for (;;) {
      const bool more = co_await group.next();
      if (!more) break;
    }
  };
  std::thread other([&] {
    for (int i = 0; i < 25; ++i) queue->writeSync(increment);
  });
  runToEnd(ioc, callers());
  other.join();
  EXPECT_FALSE(overlapped);
  EXPECT_EQ(queue->readSync([](Database& db) {
    auto read = db.prepare("SELECT x FROM t");
    read.step();
    return read.integer(0);
  }),
            125);
}

}  // namespace database_queue_test
