/*
 * Queues changes, stores them in batches and hands them to the open streams. `ingest` adds a
 * change to the queue, starts the writer if none runs and parks its caller; `writeBatches` drains
 * the queue, and `publish` feeds the streams and resumes the callers. The queue, the streams and
 * the flags beside them have no lock, so they rely on running on one executor. `history` reads
 * straight from the store.
 */
#include "ui/testing/host_thread_store.h"

#include <algorithm>
#include <exception>
#include <utility>
#include <variant>

#include "session/sqlite_session_store.h"
#include "support/clock.h"
#include "support/task_handle.h"

namespace varn::ui::testing {

// `clock` is handed to the store before it is moved from: members are initialised in declaration
// order, `store_` first.
HostThreadStore::HostThreadStore(const std::filesystem::path& file, std::shared_ptr<support::Clock> clock,
                                 support::Executor executor)
    : store_(session::SqliteSessionStore::open(file, clock)), clock_(std::move(clock)), executor_(std::move(executor)) {}

HostThreadStore::~HostThreadStore() {
  *alive_ = false;
  for (const Stream& stream : streams_) stream.continuation.finish();
}

support::AsyncStream<domain::TolmChange> HostThreadStore::changes(std::string hostID) {
  // The streams of the screens gone, of a host that has had no change since.
  std::erase_if(streams_, [](const Stream& stream) { return stream.ended->load(); });
  auto [stream, continuation] = support::makeAsyncStream<domain::TolmChange>();
  auto ended = std::make_shared<std::atomic<bool>>(false);
  // The handler holds only the shared flag, so it can run after this object is gone; the entry
  // itself is removed later.
  continuation.setOnTermination([ended](support::StreamTermination) { *ended = true; });
  streams_.push_back(Stream{std::move(hostID), std::move(continuation), std::move(ended)});
  return std::move(stream);
}

support::Task<void> HostThreadStore::ingest(domain::TolmChange change, std::string hostID) {
  const auto waiting = std::make_shared<Waiting>(std::move(hostID), std::move(change));
  waiting_.push_back(waiting);
  // Set before the spawn, so a second call cannot start a second writer.
  if (!writing_) {
    writing_ = true;
    support::spawn(executor_, [this, alive = std::shared_ptr<const bool>(alive_)]() -> support::Task<void> {
      co_await writeBatches(alive);
    });
  }
  // Once the change is published no further resume would come, so the call must not park then.
  if (!waiting->published) {
    co_await support::parkTask([&](support::ParkedTask caller) { waiting->caller.emplace(std::move(caller)); });
  }
  if (waiting->failure) std::rethrow_exception(waiting->failure);
}

support::Task<void> HostThreadStore::writeBatches(std::shared_ptr<const bool> alive) {
  // The store is held, so that a write in flight outlives this object.
  const std::shared_ptr<session::SqliteSessionStore> store = store_;
  for (;;) {
    std::vector<std::shared_ptr<Waiting>> batch = std::move(waiting_);
    waiting_.clear();
    // Nothing suspends between this test and clearing `writing_`, so a change cannot be queued
    // unseen in between.
    if (batch.empty()) break;
    std::vector<std::pair<std::string, domain::TolmChange>> changes;
    changes.reserve(batch.size());
    for (const auto& each : batch) changes.emplace_back(each->hostID, each->change);
    bool stored = true;
    try {
      co_await store->ingestAll(std::move(changes));
    } catch (...) {
      // A catch block cannot `co_await`, so the failure is only noted here and the retries follow
      // below.
      stored = false;
    }
    // The object may be gone after a wait; `alive` is the writer's own hold on the flag and is
    // read before members are touched again.
    if (!*alive) co_return;
    // Failed attempts count too: a refused batch of three adds 1 + 3 = 4.
    ++transactions_;
    if (stored) {
      for (const auto& each : batch) each->written = true;
    } else {
      // Each alone: the store's refusal reaches the change it refuses.
      for (const auto& each : batch) {
        try {
          co_await store->ingest(each->change, each->hostID);
          each->written = true;
        } catch (...) {
          each->failure = std::current_exception();
        }
        if (!*alive) co_return;
        ++transactions_;
      }
    }
    publish(std::move(batch));
    // The changes that come meanwhile wait for the interval's end.
    co_await clock_->sleep(batchInterval);
    if (!*alive) co_return;
  }
  writing_ = false;
}

void HostThreadStore::publish(std::vector<std::shared_ptr<Waiting>> batch) {
  for (const auto& each : batch) {
    if (!each->written) continue;
    // `yield` runs only for streams of the same host, and a stream that reports termination is
    // removed on the spot.
    std::erase_if(streams_, [&](const Stream& stream) {
      return stream.hostID == each->hostID &&
             std::holds_alternative<support::YieldTerminated>(stream.continuation.yield(each->change));
    });
  }
  // The callers go on once every change of the batch is published.
  for (const auto& each : batch) {
    each->published = true;
    if (std::optional<support::ParkedTask> caller = std::exchange(each->caller, std::nullopt)) {
      std::move(*caller).resume();
    }
  }
}

support::Task<domain::HistoryPage> HostThreadStore::history(std::string hostID, std::string agentID,
                                                           std::optional<domain::TimelineCursor> before,
                                                           std::int64_t limit) {
  if (readFailure_) std::rethrow_exception(readFailure_);
  co_return co_await store_->history(std::move(hostID), std::move(agentID), std::move(before), limit);
}

}  // namespace varn::ui::testing
