/*
 * Runs a store on one io_context that moves only when pumped, so a test decides when queued work
 * runs and when time passes. The free functions build values with fixed defaults around agent "a1"
 * and host "h1", which lets a test combine them and override only what it checks. Operations go
 * through sync when they must finish at once, or through start when they may wait on the clock; in
 * the second case the test advances the clock and pumps again. Published changes and stream values
 * are gathered by background readers into shared vectors, which fill during those same pumps.
 */
#pragma once
// A conversation store on a hand-polled io_context with a manual clock, and
// builders for the values the store tests feed it.

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <memory>
#include <string>
#include <vector>

#include "domain/conversation_update.h"
#include "domain/history_page.h"
#include "domain/history_replacement.h"
#include "domain/host_protocols.h"
#include "domain/projection_batch.h"
#include "domain/sync_event.h"
#include "domain/tests/transcript_builders.h"
#include "host-testing/fake_tolm_host.h"
#include "store/snapshot_read.h"
#include "store/tolm_store.h"
#include "store/tolm_store_watches.h"
#include "support/clock.h"
#include "support/task_handle.h"
#include "support/tests/async_test_support.h"

namespace varn::store::testing {

using namespace varn::domain::testing;
using host_testing::FakeTolmHost;

using namespace std::chrono_literals;

inline AgentSummary agent(std::string id, std::string hostID = "h1") {
  AgentSummary summary;
  summary.id = std::move(id);
  summary.hostID = std::move(hostID);
  summary.title = "Agent";
  summary.updatedAt = support::Date{10};
  return summary;
}

inline ChatTurn turn(std::string id, TurnStatus status, std::string agentID = "a1") {
  ChatTurn t;
  t.id = std::move(id);
  t.agentID = std::move(agentID);
  t.status = status;
  t.startedAt = support::Date{100};
  return t;
}

// Two calls with the same id give equal requests, which the duplicate test relies on. The action
// ids "approve" and "deny" are the strings an answer command must carry.
inline PermissionRequest permission(std::string id, std::string agentID = "a1") {
  PermissionRequest request;
  request.id = std::move(id);
  request.agentID = std::move(agentID);
  request.title = "Allow?";
  request.kind = PermissionKind::tool;
  request.actions = {{"approve", "Allow", PermissionActionStyle::approve}, {"deny", "Deny", PermissionActionStyle::deny}};
  return request;
}

inline StepGroup stepGroup(std::string id, std::string agentID = "a1") {
  StepGroup group;
  group.id = std::move(id);
  group.agentID = std::move(agentID);
  group.startedAt = support::Date{50};
  return group;
}

// A text message of agent `agentID` at position s:<value>.
inline ChatMessage textAt(std::string id, std::int64_t value, std::string text = "hello", std::string agentID = "a1") {
  ChatMessage m = message(std::move(id), std::move(agentID));
  // Messages share the "s" sequence, so their values place them: s:2 sorts between s:1 and s:3
  // even when it arrives last.
  m.position = at("s", value);
  m.parts = {MessagePart::text(std::move(text))};
  return m;
}

// The current, unresolved approval fact for request `requestID` of agent a1 on host h1.
inline AttentionFact approvalFact(std::string requestID, std::string generation = "g1", std::int64_t version = 1) {
  AttentionFact fact;
  fact.source.id.key = {"h1", "a1"};
  fact.source.id.kind = AttentionKind::approval;
  fact.source.id.objectID = std::move(requestID);
  // Another generation for the same request makes another occurrence: "g8" beside "g7" leaves two
  // current facts, not one updated fact.
  fact.source.id.generation = std::move(generation);
  fact.source.version = at("v", version);
  fact.target = AttentionTargetPermission{};
  fact.eventAt = support::Date{5};
  return fact;
}

inline HostDescriptor hostDescriptor(std::string id = "h1") {
  return HostDescriptor{std::move(id), "Fake", pairing::TerminalOnly{}, false};
}

// Both sets are present but empty, meaning known to be idle. An absent set means not known, and
// the store refuses a message in that state.
inline ThreadControlState idleControl() {
  ThreadControlState state;
  state.activeTurnIDs.emplace();
  state.pendingPermissionIDs.emplace();
  return state;
}

// The turns are known to be empty, so the pending permissions alone make the thread busy.
inline ThreadControlState pendingControl(TextSet pending) {
  ThreadControlState state;
  state.activeTurnIDs.emplace();
  state.pendingPermissionIDs = std::move(pending);
  return state;
}

struct StoreFixture {
  // Declared before the clock and the store because the constructor builds the store from both;
  // members are also destroyed in reverse, so the store goes first.
  boost::asio::io_context ioc;
  // Starts at 1000, later than the fixed dates in the builders above (5 to 100), so those all lie
  // in the past.
  std::shared_ptr<support::ManualClock> clock = std::make_shared<support::ManualClock>(support::Date{1000});
  std::shared_ptr<TolmStore> store;

  explicit StoreFixture(support::Duration grace = 600s, TolmStore::ReceiptBook receipts = {},
                        std::optional<TolmStore::PermissionReceiptWriter> writer = {})
      : store(TolmStore::make(ioc.get_executor(), clock, grace, std::move(receipts), std::move(writer))) {}

  // The body runs before any member is destroyed, so work still queued finishes while the store,
  // clock and context exist.
  ~StoreFixture() { pump(); }

  std::size_t pump() { return support::testing::pump(ioc); }

  // Runs a store operation to its end and answers its value (rethrows its
  // error); fails the test when it is still waiting.
  template <class T>
  T sync(support::Task<T> task) {
    // void cannot be stored in an optional, so a void task records a bool instead. An empty
    // optional after the pump then means "not finished" for either kind of task.
    auto result = std::make_shared<std::optional<std::conditional_t<std::is_void_v<T>, bool, T>>>();
    auto error = std::make_shared<std::exception_ptr>();
    auto owned = std::make_shared<support::Task<T>>(std::move(task));
    support::spawn(ioc.get_executor(), [owned, result, error]() -> support::Task<void> {
      try {
        if constexpr (std::is_void_v<T>) {
          co_await std::move(*owned);
          result->emplace(true);
        } else {
          result->emplace(co_await std::move(*owned));
        }
      } catch (...) {
        *error = std::current_exception();
      }
    });
    pump();
    // Checked before the result, because a failed task also leaves the result empty and would
    // otherwise be reported as still waiting. Rethrowing keeps the error's type for tests that
    // match on it.
    if (*error) std::rethrow_exception(*error);
    if (!result->has_value()) throw std::logic_error("store operation still waiting");
    if constexpr (!std::is_void_v<T>) return std::move(**result);
  }

  // Starts an operation that may wait; the test pumps and inspects the handle.
  template <class T>
  support::TaskHandle<T> start(support::Task<T> task) {
    auto handle = support::spawn(ioc.get_executor(), std::move(task));
    // Runs the operation up to its first wait, so the caller can act while it is suspended.
    pump();
    return handle;
  }

  void apply(SyncEvent event, std::shared_ptr<SyncFeed> feed = nullptr) { sync(store->apply(std::move(event), std::move(feed))); }

  // Returned by value. A range-for directly over snapshot().messages is valid because binding a
  // member of a temporary keeps the whole temporary alive for the loop.
  TolmSnapshot snapshot() { return sync(store->snapshot()); }

  // Collects every change the store publishes from now on.
  std::shared_ptr<std::vector<TolmChange>> collectChanges() {
    auto collected = std::make_shared<std::vector<TolmChange>>();
    // The stream is obtained before the reader starts and before this returns, so changes made by
    // the test's next step are not missed.
    auto stream = std::make_shared<support::AsyncStream<TolmChange>>(sync(store->changes()));
    support::spawn(ioc.get_executor(), [stream, collected]() -> support::Task<void> {
      while (auto change = co_await stream->next()) collected->push_back(std::move(*change));
    });
    pump();
    return collected;
  }

  // Reads a stream from now on into `values`; `ended` once it finishes.
  template <class T>
  struct Follower {
    // Shared pointers let the reader's copy of the follower and the caller's copy see the same
    // values and end flag.
    std::shared_ptr<std::vector<T>> values = std::make_shared<std::vector<T>>();
    std::shared_ptr<bool> ended = std::make_shared<bool>(false);
  };
  template <class T>
  Follower<T> follow(support::AsyncStream<T> stream) {
    Follower<T> follower;
    auto owned = std::make_shared<support::AsyncStream<T>>(std::move(stream));
    support::spawn(ioc.get_executor(), [owned, follower]() -> support::Task<void> {
      while (auto value = co_await owned->next()) follower.values->push_back(std::move(*value));
      *follower.ended = true;
    });
    pump();
    return follower;
  }
};

// The case names of a list of changes, in order.
inline std::vector<std::string> caseNames(const std::vector<TolmChange>& changes) {
  std::vector<std::string> names;
  for (const TolmChange& change : changes) names.emplace_back(change.caseName());
  return names;
}

}  // namespace varn::store::testing
