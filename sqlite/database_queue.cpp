/*
 * Ties a database to an actor that runs on a pool of one thread, and gives reads a scope in which
 * SQLite refuses writes. The pool must exist before the actor, which takes its executor from it. A
 * read scope makes the connection query-only and opens a transaction, then undoes both when it
 * ends.
 */
#include "sqlite/database_queue.h"

#include <sqlite3.h>

#include <boost/asio/thread_pool.hpp>

#include "support/error.h"

namespace varn::sqlite {

detail::QueueWorker::QueueWorker() : pool_(std::make_unique<boost::asio::thread_pool>(1)) {}

detail::QueueWorker::~QueueWorker() { pool_->join(); }

support::Executor detail::QueueWorker::workerExecutor() const { return pool_->get_executor(); }

DatabaseQueue::DatabaseQueue(Database database)
    : detail::QueueWorker(), support::Actor(workerExecutor()), database_(std::move(database)) {}

DatabaseQueue::~DatabaseQueue() = default;

std::shared_ptr<DatabaseQueue> DatabaseQueue::open(const std::filesystem::path& path) {
  return std::make_shared<DatabaseQueue>(Database::open(path));
}

std::shared_ptr<DatabaseQueue> DatabaseQueue::inMemory() {
  return std::make_shared<DatabaseQueue>(Database::inMemory());
}

DatabaseQueue::ReadScope::ReadScope(Database& database) : database_(database), open_(false) {
  if (database_.inTransaction()) support::raise(SqliteError::misuse, "read inside a transaction");
  database_.execute("PRAGMA query_only = 1");
  try {
    // DEFERRED takes no lock until the first read; from then on all reads in the scope see one
    // snapshot.
    database_.execute("BEGIN DEFERRED");
  } catch (...) {
    // The destructor does not run when a constructor throws, so without this the connection would
    // go on refusing writes.
    sqlite3_exec(database_.handle(), "PRAGMA query_only = 0", nullptr, nullptr, nullptr);
    throw;
  }
  open_ = true;
}

DatabaseQueue::ReadScope::~ReadScope() {
  if (open_ && database_.inTransaction()) sqlite3_exec(database_.handle(), "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_exec(database_.handle(), "PRAGMA query_only = 0", nullptr, nullptr, nullptr);
}

void DatabaseQueue::ReadScope::finish() {
  open_ = false;
  // A read changes nothing, so ending it cannot fail in a way that matters;
  // COMMIT of a read snapshot only releases its lock.
  if (database_.inTransaction()) database_.execute("COMMIT");
}

}  // namespace varn::sqlite
