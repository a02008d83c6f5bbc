#include "ui/testing/host_thread_store.h"

#include <algorithm>
#include <exception>
#include <utility>
#include <variant>

#include "session/sqlite_session_store.h"

namespace varn::ui::testing {

HostThreadStore::HostThreadStore(const std::filesystem::path& file, std::shared_ptr<support::Clock> clock)
    : store_(session::SqliteSessionStore::open(file, std::move(clock))) {}

HostThreadStore::~HostThreadStore() {
  for (const Stream& stream : streams_) stream.continuation.finish();
}

support::AsyncStream<domain::TolmChange> HostThreadStore::changes(std::string hostID) {
  auto [stream, continuation] = support::makeAsyncStream<domain::TolmChange>();
  streams_.push_back(Stream{std::move(hostID), std::move(continuation)});
  return std::move(stream);
}

support::Task<void> HostThreadStore::ingest(domain::TolmChange change, std::string hostID) {
  const std::int64_t ticket = nextTicket_++;
  std::exception_ptr failure;
  try {
    co_await store_->ingest(change, hostID);
  } catch (...) {
    failure = std::current_exception();
  }
  // A refused change holds no later one back.
  stored_.emplace(ticket, failure ? std::nullopt : std::optional(Stored{std::move(hostID), std::move(change)}));
  publishReady();
  if (failure) std::rethrow_exception(failure);
}

support::Task<domain::HistoryPage> HostThreadStore::history(std::string hostID, std::string agentID,
                                                           std::optional<domain::TimelineCursor> before,
                                                           std::int64_t limit) {
  if (readFailure_) std::rethrow_exception(readFailure_);
  co_return co_await store_->history(std::move(hostID), std::move(agentID), std::move(before), limit);
}

void HostThreadStore::publishReady() {
  for (auto next = stored_.find(nextPublished_); next != stored_.end(); next = stored_.find(nextPublished_)) {
    std::optional<Stored> stored = std::move(next->second);
    stored_.erase(next);
    ++nextPublished_;
    if (!stored) continue;
    std::erase_if(streams_, [&](const Stream& stream) {
      return stream.hostID == stored->hostID &&
             std::holds_alternative<support::YieldTerminated>(stream.continuation.yield(stored->change));
    });
  }
}

}  // namespace varn::ui::testing
