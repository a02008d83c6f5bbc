#pragma once
// One serial SQLite connection that runs one read or one write at a time.
//
// Every store over SQLite holds its connection in a `DatabaseQueue`: callers
// hand it closures, and it runs them one after another, in the order they were
// handed over, on a worker thread of its own (so file I/O never blocks a
// caller's executor). A read runs inside a read-only snapshot (BEGIN ...
// COMMIT, with `PRAGMA query_only` on, so a write statement in it fails with
// `readOnly`); a write runs inside one IMMEDIATE transaction that commits
// when the closure returns and rolls back when it throws, so a write applies
// completely or not at all. The closure's value, or its exception, reaches
// the awaiting caller, who resumes on its own executor.
//
// The synchronous forms run the closure on the calling thread under the same
// lock, for initialisers that must migrate before they return; they must not
// be called from inside a closure of the same queue (that would deadlock on
// the lock). A closure must not keep the `Database&` past its return.
//
// Thread-safety: every member may be called from any thread. The queue must
// outlive every call in flight.

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>

#include "sqlite/database.h"
#include "support/actor.h"

namespace boost::asio {
class thread_pool;
}

namespace varn::sqlite {

namespace detail {
// Owns the queue's worker thread; a base so that it outlives the actor's strand.
class QueueWorker {
 protected:
  QueueWorker();
  ~QueueWorker();
  support::Executor workerExecutor() const;

 private:
  std::unique_ptr<boost::asio::thread_pool> pool_;
};
}  // namespace detail

class DatabaseQueue : private detail::QueueWorker, public support::Actor {
 public:
  explicit DatabaseQueue(Database database);
  ~DatabaseQueue();

  static std::shared_ptr<DatabaseQueue> open(const std::filesystem::path& path);
  static std::shared_ptr<DatabaseQueue> inMemory();

  template <class F>
  auto read(F body) -> support::Task<std::invoke_result_t<F&, Database&>> {
    using R = std::invoke_result_t<F&, Database&>;
    return onStrandSync([this, body = std::move(body)]() mutable -> R { return readSync(body); });
  }

  template <class F>
  auto write(F body) -> support::Task<std::invoke_result_t<F&, Database&>> {
    using R = std::invoke_result_t<F&, Database&>;
    return onStrandSync([this, body = std::move(body)]() mutable -> R { return writeSync(body); });
  }

  template <class F>
  auto readSync(F&& body) -> std::invoke_result_t<F&, Database&> {
    std::lock_guard lock(mutex_);
    ReadScope scope(database_);
    if constexpr (std::is_void_v<std::invoke_result_t<F&, Database&>>) {
      body(database_);
      scope.finish();
    } else {
      auto result = body(database_);
      scope.finish();
      return result;
    }
  }

  template <class F>
  auto writeSync(F&& body) -> std::invoke_result_t<F&, Database&> {
    std::lock_guard lock(mutex_);
    Transaction transaction(database_);
    if constexpr (std::is_void_v<std::invoke_result_t<F&, Database&>>) {
      body(database_);
      transaction.commit();
    } else {
      auto result = body(database_);
      transaction.commit();
      return result;
    }
  }

  // Runs `body` with the connection outside any transaction (for work that
  // manages its own: migrations, backups, VACUUM).
  template <class F>
  auto withDatabase(F body) -> support::Task<std::invoke_result_t<F&, Database&>> {
    using R = std::invoke_result_t<F&, Database&>;
    return onStrandSync([this, body = std::move(body)]() mutable -> R { return withDatabaseSync(body); });
  }
  template <class F>
  auto withDatabaseSync(F&& body) -> std::invoke_result_t<F&, Database&> {
    std::lock_guard lock(mutex_);
    return body(database_);
  }

 private:
  // A read-only snapshot: begun when made, ended (and query_only cleared) when
  // finished or destroyed.
  class ReadScope {
   public:
    explicit ReadScope(Database& database);
    ReadScope(const ReadScope&) = delete;
    ReadScope& operator=(const ReadScope&) = delete;
    ~ReadScope();
    void finish();

   private:
    Database& database_;
    bool open_;
  };

  std::mutex mutex_;
  Database database_;  // guarded by mutex_
};

}  // namespace varn::sqlite
