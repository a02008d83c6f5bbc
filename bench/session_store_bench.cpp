// The thread store on a real database file, each operation through its
// public interface (one hop onto the store's serial queue), against a floor
// measured in the same run:
//   - the commit of a 10,000-message batch against inserting the same rows
//     bare (one transaction, one prepared statement): "x_bare";
//   - a history page of 50 messages in the middle of a thread of 100,000
//     messages, timed in rounds that alternate with the same page of a
//     thread of 1,000 ("x_1000"), on the fast path (one position scope) and
//     on the general path (legacy rows and two scopes); the fast path should
//     stay flat and the general one grow at most 2x;
//   - the overviews of 1,000 threads of 20 messages against reading each
//     thread's rows with one query per thread ("x_per_thread");
//   - a search over 100,000 messages (100 threads) against one bare LIKE
//     scan of the same rows ("x_like");
//   - the cached tail of 1,000 messages over 500 threads against reading
//     and decoding the host's newest 1,000 rows in one query ("x_newest");
//   - the export of a 50,000-message thread against reading and decoding
//     its rows in one query ("x_rows").
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <boost/asio/io_context.hpp>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_ratio.h"
#include "domain/projection_batch.h"
#include "domain/tolm_snapshot.h"
#include "session/session_records.h"
#include "session/sqlite_session_store.h"
#include "session/stored_rows.h"
#include "session/transcript_export.h"
#include "sqlite/database.h"
#include "sqlite/database_queue.h"
#include "support/tests/async_test_support.h"

namespace session_store_bench {

using namespace varn::domain;
using varn::bench::compareWithFloors;
using varn::bench::Floor;
using varn::session::MessageRow;
using varn::session::SqliteSessionStore;
using varn::sqlite::Database;

// A folder of the program's own, removed at exit.
const std::filesystem::path& folder() {
  struct Folder {
    std::filesystem::path path;
    Folder() {
      std::string pattern = (std::filesystem::temp_directory_path() / "varn-session-bench.XXXXXX").string();
      if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
      path = pattern;
    }
    ~Folder() {
      std::error_code ignored;
      std::filesystem::remove_all(path, ignored);
    }
  };
  static Folder f;
  return f.path;
}

ChatMessage message(std::int64_t i, const std::string& agentID, std::optional<std::string> scope, std::int64_t value) {
  ChatMessage m;
  m.id = "m" + std::to_string(i);
  m.agentID = agentID;
  m.role = i % 2 == 0 ? MessageRole::user : MessageRole::agent;
  m.state = MessageState::done;
  m.createdAt = varn::support::Date{1000.0 + static_cast<double>(i)};
  m.parts = {MessagePart::text("a reply of ordinary length, number " + std::to_string(i) +
                               (i % 1000 == 7 ? " with the needle in it" : ""))};
  if (scope) m.position = TranscriptCoordinate{*scope, value};
  return m;
}

struct Store {
  boost::asio::io_context ioc;
  std::shared_ptr<SqliteSessionStore> store;

  explicit Store(const std::string& name) : store(SqliteSessionStore::open(folder() / (name + ".sqlite"))) {}

  template <class T>
  T run(varn::support::Task<T> task) {
    return varn::support::testing::runToEnd(ioc, std::move(task));
  }
  void run(varn::support::Task<void> task) { varn::support::testing::runToEnd(ioc, std::move(task)); }

  template <class F>
  auto withDatabase(F body) {
    return store->databaseQueue().withDatabaseSync(body);
  }

  // Stores the messages as rows directly, in one transaction.
  void seed(const std::vector<ChatMessage>& messages, const std::string& hostID = "h") {
    withDatabase([&](Database& db) {
      db.run("BEGIN");
      for (const auto& m : messages) MessageRow::from(m, hostID).upsert(db);
      db.run("COMMIT");
    });
  }
  void agents(int count, const std::string& hostID = "h") {
    change::AgentsChanged changed;
    for (int i = 0; i < count; ++i) {
      AgentSummary agent;
      agent.id = "a" + std::to_string(i);
      agent.hostID = hostID;
      agent.title = "Thread " + std::to_string(i);
      agent.status = AgentStatus::idle;
      changed.agents.push_back(std::move(agent));
    }
    run(store->ingest(std::move(changed), hostID));
  }
};

// Inserts the rows with one prepared statement in one transaction.
void insertBare(Database& db, const std::vector<MessageRow>& rows, const std::string& hostID) {
  db.run("BEGIN");
  auto s = db.prepare(
      "INSERT INTO session_messages (hostID, id, agentID, role, turnID, state, createdAt, sourceMessageID, partsJSON, "
      "positionScope, positionValue, versionScope, versionValue, identityMergeJSON) "
      "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
  for (const auto& row : rows) {
    s.reset();
    s.bind(1, hostID).bind(2, row.id).bind(3, row.agentID).bind(4, row.role).bind(5, row.turnID);
    s.bind(6, row.state).bind(7, row.createdAt).bind(8, row.sourceMessageID).bind(9, row.partsJSON);
    s.bind(10, row.positionScope).bind(11, row.positionValue).bind(12, row.versionScope);
    s.bind(13, row.versionValue).bind(14, row.identityMergeJSON);
    s.run();
  }
  db.run("COMMIT");
}

// Reads and decodes the rows a query answers.
std::size_t readRows(Database& db, const std::string& sql, const std::string& hostID,
                     const std::optional<std::string>& agentID = std::nullopt) {
  auto s = db.prepare(sql);
  s.bind(1, hostID);
  if (agentID) s.bind(2, *agentID);
  std::size_t count = 0;
  while (s.step()) {
    benchmark::DoNotOptimize(MessageRow::read(s).toDomain());
    ++count;
  }
  return count;
}

const std::string kRowColumns = MessageRow::columns();

void CommitBatch(benchmark::State& state) {
  Store subject("commit"), floor("commit-bare");
  ProjectionBatch batch;
  change::MessagesUpserted upserted;
  std::vector<MessageRow> rows;
  for (int i = 0; i < 10000; ++i) {
    upserted.messages.push_back(message(i, "a", "s", i + 1));
    rows.push_back(MessageRow::from(upserted.messages.back(), "h"));
  }
  batch.changes.push_back(std::move(upserted));
  batch.checkpoint = SyncCursor{"c"};
  int round = 0, bareRound = 0;
  compareWithFloors(
      state, [&] { subject.run(subject.store->commit(batch, "h" + std::to_string(round++))); },
      Floor{"bare", [&] {
              floor.withDatabase([&](Database& db) { insertBare(db, rows, "h" + std::to_string(bareRound++)); });
            }});
}
BENCHMARK(CommitBatch)->Iterations(3)->Unit(benchmark::kMillisecond);

// A thread "a" of `count` messages: one scope, or 10 legacy rows and two
// scopes (the first half in "s1", the rest in "s2").
Store& pagedThread(std::int64_t count, bool general) {
  static std::map<std::pair<std::int64_t, bool>, std::unique_ptr<Store>> stores;
  auto& slot = stores[{count, general}];
  if (slot) return *slot;
  slot = std::make_unique<Store>("paged-" + std::to_string(count) + (general ? "-general" : "-fast"));
  std::vector<ChatMessage> messages;
  for (std::int64_t i = 0; i < count; ++i) {
    if (!general) {
      messages.push_back(message(i, "a", "s", i + 1));
    } else if (i < 10) {
      messages.push_back(message(i, "a", std::nullopt, 0));
    } else {
      messages.push_back(message(i, "a", i < count / 2 ? "s1" : "s2", i + 1));
    }
  }
  slot->seed(messages);
  return *slot;
}

std::optional<TimelineCursor> middle(std::int64_t count, bool general) {
  return TimelineCursor{std::string(general ? "p:s2:" : "p:s:") + std::to_string(count * 3 / 4)};
}

void HistoryPage(benchmark::State& state, bool general) {
  auto& large = pagedThread(100000, general);
  auto& small = pagedThread(1000, general);
  const auto largeCursor = middle(100000, general), smallCursor = middle(1000, general);
  if (large.run(large.store->history("h", "a", largeCursor, 50)).messages.size() != 50) {
    state.SkipWithError("short page");
    return;
  }
  compareWithFloors(
      state, [&] { benchmark::DoNotOptimize(large.run(large.store->history("h", "a", largeCursor, 50))); },
      Floor{"1000", [&] { benchmark::DoNotOptimize(small.run(small.store->history("h", "a", smallCursor, 50))); }});
}
BENCHMARK_CAPTURE(HistoryPage, fast, false)->Iterations(200)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(HistoryPage, general, true)->Iterations(200)->Unit(benchmark::kMicrosecond);

// `threads` threads a0 ... of `perThread` messages each, with agent rows.
Store& threads(const std::string& name, int threadCount, int perThread) {
  static std::map<std::string, std::unique_ptr<Store>> stores;
  auto& slot = stores[name];
  if (slot) return *slot;
  slot = std::make_unique<Store>(name);
  std::vector<ChatMessage> messages;
  for (int i = 0; i < perThread; ++i) {
    for (int t = 0; t < threadCount; ++t) {
      const std::int64_t n = static_cast<std::int64_t>(i) * threadCount + t;
      messages.push_back(message(n, "a" + std::to_string(t), "s", i + 1));
    }
  }
  slot->seed(messages);
  slot->agents(threadCount);
  return *slot;
}

void Overviews(benchmark::State& state) {
  auto& s = threads("overviews", 1000, 20);
  compareWithFloors(
      state, [&] { benchmark::DoNotOptimize(s.run(s.store->overviews(std::nullopt))); },
      Floor{"per_thread", [&] {
              s.withDatabase([&](Database& db) {
                for (int t = 0; t < 1000; ++t) {
                  benchmark::DoNotOptimize(readRows(
                      db, "SELECT " + kRowColumns + " FROM session_messages WHERE hostID = ? AND agentID = ?", "h",
                      "a" + std::to_string(t)));
                }
              });
            }});
}
BENCHMARK(Overviews)->Iterations(5)->Unit(benchmark::kMillisecond);

void Search(benchmark::State& state) {
  auto& s = threads("search", 100, 1000);
  compareWithFloors(
      state, [&] { benchmark::DoNotOptimize(s.run(s.store->search("needle", std::string("h")))); },
      Floor{"like", [&] {
              s.withDatabase([&](Database& db) {
                auto q = db.prepare("SELECT COUNT(*) FROM session_messages WHERE partsJSON LIKE '%needle%'");
                q.step();
                benchmark::DoNotOptimize(q.integer(0));
              });
            }});
}
BENCHMARK(Search)->Iterations(5)->Unit(benchmark::kMillisecond);

void TailAcrossThreads(benchmark::State& state) {
  auto& s = threads("tail", 500, 40);
  compareWithFloors(
      state, [&] { benchmark::DoNotOptimize(s.run(s.store->cachedTail("h", 1000))); },
      Floor{"newest", [&] {
              s.withDatabase([&](Database& db) {
                benchmark::DoNotOptimize(readRows(
                    db, "SELECT " + kRowColumns + " FROM session_messages WHERE hostID = ? ORDER BY sessionRowID DESC "
                        "LIMIT 1000",
                    "h"));
              });
            }});
}
BENCHMARK(TailAcrossThreads)->Iterations(10)->Unit(benchmark::kMillisecond);

void Export(benchmark::State& state) {
  auto& s = pagedThread(50000, false);
  compareWithFloors(
      state, [&] { benchmark::DoNotOptimize(s.run(s.store->exportTranscript(ConversationKey{"h", "a"}))); },
      Floor{"rows", [&] {
              s.withDatabase([&](Database& db) {
                benchmark::DoNotOptimize(readRows(
                    db, "SELECT " + kRowColumns + " FROM session_messages WHERE hostID = ? AND agentID = ?", "h",
                    std::string("a")));
              });
            }});
}
BENCHMARK(Export)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace session_store_bench
