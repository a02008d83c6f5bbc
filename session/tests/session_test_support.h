#pragma once
// Helpers for the thread store's tests: a store on a real database file in a
// folder of the test's own, the manual clock, running the store's tasks to
// their end, and builders for the values it keeps.

#include <boost/asio/io_context.hpp>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "domain/chat_message.h"
#include "domain/chat_turn.h"
#include "domain/conversation_key.h"
#include "session/sqlite_session_store.h"
#include "sqlite/database.h"
#include "sqlite/database_queue.h"
#include "sqlite/tests/sqlite_test_support.h"
#include "support/clock.h"
#include "support/tests/async_test_support.h"

namespace varn::session::testing {

using sqlite::testing::TemporaryDirectory;

inline domain::TranscriptCoordinate at(std::string scope, std::int64_t value) { return {std::move(scope), value}; }

inline domain::ChatMessage textMessage(std::string id, std::string agentID, std::string text,
                                       domain::MessageRole role = domain::MessageRole::agent) {
  domain::ChatMessage m;
  m.id = std::move(id);
  m.agentID = std::move(agentID);
  m.role = role;
  m.state = domain::MessageState::done;
  m.createdAt = support::Date{1000};
  m.parts.push_back(domain::MessagePart::text(std::move(text)));
  return m;
}

inline domain::ChatMessage positioned(std::string id, std::string agentID, std::string scope, std::int64_t value) {
  domain::ChatMessage m = textMessage(id, std::move(agentID), "text of " + id);
  m.position = at(std::move(scope), value);
  return m;
}

// A single "apply_patch" call of an agent message of a1's turn t1.
inline domain::ChatMessage patchCall(std::string id, std::string callID, domain::ToolCallState state,
                                     domain::TranscriptCoordinate position,
                                     std::optional<domain::TranscriptCoordinate> version = std::nullopt,
                                     std::optional<domain::FileDenialAliasProof> proof = std::nullopt,
                                     std::string description = "", std::optional<std::string> args = std::nullopt) {
  domain::ChatMessage m;
  m.id = std::move(id);
  m.agentID = "a1";
  m.role = domain::MessageRole::agent;
  m.state = domain::MessageState::done;
  m.turnID = "t1";
  m.position = std::move(position);
  m.version = std::move(version);
  m.parts.push_back(domain::MessagePart::toolCall(domain::ToolCallPart(std::move(callID), "apply_patch", "Edit",
                                                                       std::move(description), std::move(args), state,
                                                                       std::nullopt, std::nullopt, std::nullopt,
                                                                       std::move(proof))));
  return m;
}

inline domain::ChatTurn turn(std::string id, std::string agentID, domain::TurnStatus status, double startedAt = 1) {
  domain::ChatTurn t;
  t.id = std::move(id);
  t.agentID = std::move(agentID);
  t.status = status;
  t.startedAt = support::Date{startedAt};
  return t;
}

// A database file migrated once per test program; fixtures start from a
// copy of it (the migrations' own tests migrate files of their own).
inline const std::filesystem::path& migratedTemplate() {
  static TemporaryDirectory folder;
  static const std::filesystem::path path = [] {
    const auto file = folder.path() / "template.sqlite";
    SqliteSessionStore::open(file);
    return file;
  }();
  return path;
}

// A store on "threads.sqlite" in its own folder, with a manual clock.
struct StoreFixture {
  StoreFixture() : clock(std::make_shared<support::ManualClock>(support::Date{700000000})) {
    std::filesystem::copy_file(migratedTemplate(), path());
    reopen();
  }

  std::filesystem::path path() const { return folder.path() / "threads.sqlite"; }

  void reopen() {
    store.reset();
    store = SqliteSessionStore::open(path(), clock);
  }

  template <class T>
  T run(support::Task<T> task) {
    return support::testing::runToEnd(ioc, std::move(task));
  }
  void run(support::Task<void> task) { support::testing::runToEnd(ioc, std::move(task)); }

  // Runs SQL on the store's connection outside the store's operations.
  template <class F>
  auto withDatabase(F body) {
    return store->databaseQueue().withDatabaseSync(body);
  }
  std::int64_t count(const std::string& sql) {
    return withDatabase([&](sqlite::Database& db) {
      auto s = db.prepare(sql);
      s.step();
      return s.integer(0);
    });
  }

  TemporaryDirectory folder;
  boost::asio::io_context ioc;
  std::shared_ptr<support::ManualClock> clock;
  std::shared_ptr<SqliteSessionStore> store;
};

}  // namespace varn::session::testing
