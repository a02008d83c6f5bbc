#pragma once
// The views host's thread store: the session layer's SQLite store in the
// host's folder, open for as long as the host runs, with the change streams
// the conversation screens follow, one host's each. Every change the host's
// side writes (`ingest`) is stored first and then handed, in the order of
// the calls, to each stream of its host open at that time; a stream opened
// later starts with the changes after it, as a screen that reads the stored
// window first and then follows. A stream its reader dropped is forgotten
// at the next change of its host.
//
// Main thread: `ingest` and `changes` are called from tasks of the host's
// main executor; the store resumes them there.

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
  HostThreadStore(const std::filesystem::path& file, std::shared_ptr<support::Clock> clock);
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
  // A page of the conversation's history (the store's `history`); while
  // reads are set to fail, each fails with that error instead.
  support::Task<domain::HistoryPage> history(std::string hostID, std::string agentID,
                                             std::optional<domain::TimelineCursor> before, std::int64_t limit);
  // Null: the reads work again.
  void failReads(std::exception_ptr error) { readFailure_ = std::move(error); }

 private:
  void publishReady();

  std::shared_ptr<session::SqliteSessionStore> store_;
  struct Stream {
    std::string hostID;
    support::StreamContinuation<domain::TolmChange> continuation;
  };
  struct Stored {
    std::string hostID;
    domain::TolmChange change;
  };
  std::vector<Stream> streams_;
  std::int64_t nextTicket_ = 0;
  std::int64_t nextPublished_ = 0;
  // Stored changes waiting for an earlier one; an empty slot stands for a
  // change the store refused.
  std::map<std::int64_t, std::optional<Stored>> stored_;
  std::exception_ptr readFailure_;
};

}  // namespace varn::ui::testing
