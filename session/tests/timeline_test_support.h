/*
 * Replaces the two sources a conversation timeline reads history from, the cache and the host, so
 * that a test decides what each answers and when. FakeCache cuts pages out of a message list,
 * while the loader made by FakeRemote hands out prepared pages from a queue. Both can be given a
 * Switch, which they take out of its field and wait on before they read their scripted state, so a
 * test can change that state while a call is suspended.
 */
#pragma once
// A scripted transcript cache and remote loader for the timeline's tests,
// with switches that hold a call until the test lets it go.

#include <boost/asio/io_context.hpp>

#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "domain/history_page.h"
#include "domain/projection_batch.h"
#include "domain/tolm_snapshot.h"
#include "session/conversation_timeline.h"
#include "session/session_store.h"
#include "support/async_stream.h"
#include "support/error.h"
#include "support/task_handle.h"
#include "support/tests/async_test_support.h"

namespace varn::session::timeline_testing {

// Holds whoever waits on it until it is opened.
class Switch {
 public:
  Switch() {
    // Unbounded buffering keeps the value of an open() that comes before the wait(). One open()
    // yields one value and one wait() asks for one.
    auto [stream, continuation] = support::makeAsyncStream<int>(support::StreamBuffering::unbounded());
    stream_ = std::make_shared<support::AsyncStream<int>>(std::move(stream));
    continuation_ = continuation;
  }
  support::Task<void> wait() {
    // This copy lives in the coroutine frame, so the stream survives even if the Switch is
    // destroyed while a waiter is suspended.
    auto stream = stream_;
    co_await stream->next();
  }
  void open() { continuation_.yield(1); }

 private:
  std::shared_ptr<support::AsyncStream<int>> stream_;
  support::StreamContinuation<int> continuation_;
};

// Pages over a list of messages kept in transcript order; cursors are "i"
// and the index where the next older page ends.
class FakeCache final : public TranscriptCache {
 public:
  std::vector<domain::ChatMessage> messages;
  std::vector<domain::ChatTurn> turnList;
  std::optional<domain::TranscriptSyncError> issue;
  bool failHistory = false;
  bool failTurns = false;
  int historyCalls = 0;
  int turnsCalls = 0;
  std::shared_ptr<Switch> holdNextHistory;
  std::shared_ptr<Switch> holdNextAround;

  support::Task<domain::HistoryPage> history(std::string, std::string, std::optional<domain::TimelineCursor> before,
                                             std::int64_t limit) override {
    ++historyCalls;
    // The exchange empties the field before suspending, so one Switch holds one call and a second
    // call made meanwhile passes straight through.
    if (auto hold = std::exchange(holdNextHistory, nullptr)) co_await hold->wait();
    if (failHistory) support::raise(domain::TranscriptSyncError::persistenceFailed, "cache");
    std::size_t end = messages.size();
    if (before) end = std::stoul(before->opaque.substr(1));
    // With ten messages and a limit of 4, the first page is indices 6 to 9 with cursor "i6"; that
    // gives 2 to 5 with "i2", then 0 and 1 with no cursor. The comparison guards the unsigned
    // subtraction, which would otherwise wrap.
    const std::size_t start = end > static_cast<std::size_t>(limit) ? end - static_cast<std::size_t>(limit) : 0;
    domain::HistoryPage page;
    page.messages.assign(messages.begin() + static_cast<std::ptrdiff_t>(start),
                         messages.begin() + static_cast<std::ptrdiff_t>(end));
    if (start > 0) page.nextOlder = domain::TimelineCursor{"i" + std::to_string(start)};
    page.issue = issue;
    page.availability = domain::availability::Unavailable{domain::TranscriptSyncError::orderUnavailable};
    co_return page;
  }

  // Leaves historyCalls, failHistory and issue alone; those act on history(). An unknown id gives
  // an empty page without a cursor.
  support::Task<domain::HistoryPage> historyAround(domain::ConversationKey, std::string messageID,
                                                   std::int64_t limit) override {
    if (auto hold = std::exchange(holdNextAround, nullptr)) co_await hold->wait();
    domain::HistoryPage page;
    page.availability = domain::availability::Unavailable{domain::TranscriptSyncError::orderUnavailable};
    const auto found = std::find_if(messages.begin(), messages.end(),
                                    [&](const domain::ChatMessage& m) { return m.id == messageID; });
    if (found == messages.end()) co_return page;
    const auto count = static_cast<std::int64_t>(messages.size());
    const auto i = static_cast<std::int64_t>(found - messages.begin());
    // Puts the message near the middle, then shifts the window to stay inside the list. With ten
    // messages and a limit of 4, index 5 gives 3 to 6, index 9 gives 6 to 9 and index 0 gives 0 to
    // 3. The arithmetic is signed because both candidates can be negative.
    const std::int64_t start = std::max<std::int64_t>(0, std::min(count - limit, i - limit / 2));
    const std::int64_t end = std::min(start + limit, count);
    page.messages.assign(messages.begin() + start, messages.begin() + end);
    if (start > 0) page.nextOlder = domain::TimelineCursor{"i" + std::to_string(start)};
    co_return page;
  }

  support::Task<std::vector<domain::ChatTurn>> turns(std::string, std::string) override {
    ++turnsCalls;
    if (failTurns) support::raise(domain::TranscriptSyncError::persistenceFailed, "turns");
    co_return turnList;
  }

  // Writes are dropped, so the scripted messages and turns stay as the test set them.
  support::Task<void> ingest(domain::TolmChange, std::string) override { co_return; }
  support::Task<void> commit(domain::ProjectionBatch, std::string) override { co_return; }
  support::Task<domain::TolmSnapshot> cachedTail(std::string, std::int64_t) override {
    co_return domain::TolmSnapshot{};
  }
};

// The host's history: scripted pages answered in order, each call recorded.
struct FakeRemote {
  std::deque<domain::HistoryPage> pages;
  std::vector<domain::HistoryRequest> requests;
  std::optional<support::Error> failure;
  std::shared_ptr<Switch> holdNext;

  ConversationTimeline::RemoteLoader loader() {
    // The closure holds a bare pointer to this object and a suspended call reaches it through the
    // closure, so both must outlive any call in flight.
    return [this](domain::HistoryRequest request) -> support::Task<domain::HistoryPage> {
      requests.push_back(request);
      if (auto hold = std::exchange(holdNext, nullptr)) co_await hold->wait();
      // A failure stays set and uses up no page, so later calls fail too until the test clears it.
      if (failure) throw *failure;
      if (pages.empty()) {
        domain::HistoryPage exhausted;
        exhausted.availability = domain::availability::Exhausted{};
        co_return exhausted;
      }
      domain::HistoryPage page = pages.front();
      pages.pop_front();
      co_return page;
    };
  }
};

inline domain::HistoryPage remotePage(std::vector<domain::ChatMessage> messages, domain::HistoryAvailability availability) {
  domain::HistoryPage page;
  page.messages = std::move(messages);
  page.availability = std::move(availability);
  return page;
}

// Starts a timeline task on the io_context and runs what is ready.
template <class T>
support::TaskHandle<T> start(boost::asio::io_context& ioc, support::Task<T> task) {
  auto handle = support::spawn(ioc.get_executor(), std::move(task));
  support::testing::pump(ioc);
  return handle;
}

}  // namespace varn::session::timeline_testing
