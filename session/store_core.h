#pragma once
// The state behind `SqliteSessionStore` and the one way its operations reach
// the database (private to session/'s .cpp files).
//
// `read` runs a closure as one read-only snapshot; `write` runs it as one
// write transaction and, around it, keeps what lives beside the database
// true: the layout cache forgets the entries the write touched when it rolls
// back, and the home list's listeners are told after a commit that changed a
// table behind the home list.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <type_traits>
#include <utility>

#include "session/session_store.h"
#include "session/transcript_layout_cache.h"
#include "session/undecodable_rows.h"
#include "sqlite/database.h"
#include "sqlite/database_queue.h"
#include "support/async_stream.h"
#include "support/clock.h"
#include "support/date.h"

namespace varn::session {

// Watches the connection's row changes for the tables behind the home list.
class HomeObservation {
 public:
  void install(sqlite::Database& db);
  void uninstall(sqlite::Database& db);

  // Queue thread only: the flag of the write transaction being run.
  void beginWrite() { touched_ = false; }
  bool touched() const { return touched_; }

  support::AsyncStream<HomeUpdate> subscribe();
  void notify();

 private:
  friend struct HomeObservationHook;
  bool touched_ = false;  // queue thread only
  std::mutex mutex_;
  std::map<std::uint64_t, support::StreamContinuation<HomeUpdate>> listeners_;  // guarded by mutex_
  std::uint64_t nextListener_ = 0;                                               // guarded by mutex_
};

struct StoreCore {
  StoreCore(std::shared_ptr<sqlite::DatabaseQueue> queue, std::shared_ptr<support::Clock> clock);
  ~StoreCore();

  support::Date now() const { return clock->now(); }

  template <class F>
  auto read(F body) -> support::Task<std::invoke_result_t<F&, sqlite::Database&>> {
    return queue->read(std::move(body));
  }

  // (g++ 12 destroys a lambda written inside an awaited call twice: the
  // closures are named before they are handed over.)
  template <class F>
  auto write(F body) -> support::Task<std::invoke_result_t<F&, sqlite::Database&>> {
    using R = std::invoke_result_t<F&, sqlite::Database&>;
    auto onRollback = [this] { layouts.rolledBack(); };
    if constexpr (std::is_void_v<R>) {
      auto run = [this, body = std::move(body)](sqlite::Database& db) mutable {
        begin();
        body(db);
        return home.touched();
      };
      const bool touched = co_await queue->write(std::move(run), std::move(onRollback));
      if (touched) home.notify();
    } else {
      auto run = [this, body = std::move(body)](sqlite::Database& db) mutable {
        begin();
        R value = body(db);
        return std::pair<R, bool>(std::move(value), home.touched());
      };
      auto outcome = co_await queue->write(std::move(run), std::move(onRollback));
      if (outcome.second) home.notify();
      co_return std::move(outcome.first);
    }
  }

  std::shared_ptr<sqlite::DatabaseQueue> queue;
  std::shared_ptr<support::Clock> clock;
  TranscriptLayoutCache layouts;
  UndecodableRows undecodable;
  HomeObservation home;

 private:
  void begin() {
    layouts.committed();
    home.beginWrite();
  }
};

}  // namespace varn::session
