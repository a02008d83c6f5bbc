#pragma once
// The views host's thread store: the session layer's SQLite store in the
// host's folder, open for as long as the host runs, with the change streams
// the conversation screens follow, one host's each. Every change the host's
// side writes (`ingest`) is stored first and then handed, in the order of
// the calls, to each stream of its host open at that time; a stream opened
// later starts with the changes after it, as a screen that reads the stored
// window first and then follows. A stream its reader dropped is forgotten
// at the next change of its host, or when the next stream opens.
//
// Changes are written in batches: a change that comes while nothing was
// written for `batchInterval` is written at once; the changes that come
// after it (a streamed reply's) wait for the end of that interval and are
// written together, in one transaction, and so on while they come. A call
// returns once its change is stored (a process killed after it loses it
// not: the store's write-ahead log), so a change waits at most an interval
// and its transaction. When a batch fails, its changes are written again one
// at a time, so that only a change the store refuses fails, with the store's
// error, and is not published.
//
// Main thread: `ingest` and `changes` are called from tasks of the host's
// main executor (the one given); the store resumes them there.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "domain/history_page.h"
#include "domain/tolm_change.h"
#include "support/async_stream.h"
#include "support/parked_task.h"
#include "support/task.h"

namespace varn::session {
class SqliteSessionStore;
}
namespace varn::support {
class Clock;
}

namespace varn::ui::testing {

class HostThreadStore {
 public:
  // How long the changes after a write wait to be written together.
  static constexpr std::chrono::milliseconds batchInterval{50};

  HostThreadStore(const std::filesystem::path& file, std::shared_ptr<support::Clock> clock,
                  support::Executor executor);
  ~HostThreadStore();
  HostThreadStore(const HostThreadStore&) = delete;
  HostThreadStore& operator=(const HostThreadStore&) = delete;

  const std::shared_ptr<session::SqliteSessionStore>& store() const { return store_; }

  // Every change of that host written from now on, unbounded.
  support::AsyncStream<domain::TolmChange> changes(std::string hostID);
  // Writes the change, then publishes it once every change asked for before
  // it has been published. A change the store refuses is not published; the
  // store's error reaches the caller.
  support::Task<void> ingest(domain::TolmChange change, std::string hostID);
  // How many streams are open (a test's view of the screens following).
  std::size_t streamCount() const { return streams_.size(); }
  // How many transactions the changes took so far (a test's view of the
  // batches).
  std::int64_t transactionCount() const { return transactions_; }
  // A page of the conversation's history (the store's `history`); while
  // reads are set to fail, each fails with that error instead.
  support::Task<domain::HistoryPage> history(std::string hostID, std::string agentID,
                                             std::optional<domain::TimelineCursor> before, std::int64_t limit);
  // Null: the reads work again.
  void failReads(std::exception_ptr error) { readFailure_ = std::move(error); }

 private:
  // A change waiting to be written, and the call waiting for it.
  struct Waiting {
    Waiting(std::string host, domain::TolmChange written) : hostID(std::move(host)), change(std::move(written)) {}
    std::string hostID;
    domain::TolmChange change;
    bool written = false;
    bool published = false;  // stored and handed on, or refused
    std::exception_ptr failure;
    std::optional<support::ParkedTask> caller;
  };

  support::Task<void> writeBatches(std::shared_ptr<const bool> alive);
  void publish(std::vector<std::shared_ptr<Waiting>> batch);

  std::shared_ptr<session::SqliteSessionStore> store_;
  std::shared_ptr<support::Clock> clock_;
  support::Executor executor_;
  struct Stream {
    std::string hostID;
    support::StreamContinuation<domain::TolmChange> continuation;
    std::shared_ptr<std::atomic<bool>> ended;  // its reader dropped it, or it finished
  };
  std::vector<Stream> streams_;
  // The changes not written yet, in the order of the calls, and whether the
  // task that writes them runs.
  std::vector<std::shared_ptr<Waiting>> waiting_;
  bool writing_ = false;
  std::int64_t transactions_ = 0;
  std::exception_ptr readFailure_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace varn::ui::testing
