// A second process for the thread store's crash tests: it opens the store's
// database file and commits one projection batch of `count` messages of
// thread h/a with the checkpoint "c-new". At the commit point (SQLite's
// commit hook, after the batch's pages have been written) it writes one byte
// to the descriptor `fd` (a pipe the test reads); with "hold" it then waits
// there until it is killed, with "go" it commits. The page cache is kept
// small, so most of the batch reaches the database file before the commit
// point.
//   session_commit_peer <database file> <count> <fd> hold|go
// Exit status 0, or 2 for a usage error, 1 for a failure.

#include <sqlite3.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>

#include <iostream>
#include <string>

#include "domain/projection_batch.h"
#include "session/sqlite_session_store.h"
#include "sqlite/database.h"
#include "sqlite/database_queue.h"
#include "support/tests/async_test_support.h"

namespace session_commit_peer {

struct CommitPoint {
  int fd = -1;
  bool hold = false;
};

int atCommit(void* context) {
  const auto& point = *static_cast<const CommitPoint*>(context);
  const char reached = 'c';
  if (::write(point.fd, &reached, 1) != 1) return 1;  // roll back: nobody can know it got here
  while (point.hold) ::pause();
  return 0;  // let it commit
}

int run(int argc, char** argv) {
  if (argc != 5) return 2;
  const int count = std::stoi(argv[2]);
  static CommitPoint point{std::stoi(argv[3]), std::string(argv[4]) == "hold"};
  // Made before the store, so it outlives the store's worker thread, which
  // may still let go of this context's executor after the commit's result
  // has reached it.
  boost::asio::io_context ioc;
  auto store = varn::session::SqliteSessionStore::open(argv[1]);
  store->databaseQueue().withDatabaseSync([](varn::sqlite::Database& db) {
    db.run("PRAGMA cache_size = 8");
    sqlite3_commit_hook(db.handle(), atCommit, &point);
  });
  varn::domain::change::MessagesUpserted upserted;
  upserted.source = varn::domain::MessageSource::live;
  for (int i = 0; i < count; ++i) {
    varn::domain::ChatMessage m;
    m.id = "m" + std::to_string(i);
    m.agentID = "a";
    m.role = varn::domain::MessageRole::agent;
    m.state = varn::domain::MessageState::done;
    m.createdAt = varn::support::Date{1000.0 + i};
    m.position = varn::domain::TranscriptCoordinate{"s", i + 1};
    m.parts.push_back(varn::domain::MessagePart::text(std::string(200, 'x') + std::to_string(i)));
    upserted.messages.push_back(std::move(m));
  }
  varn::domain::ProjectionBatch batch;
  batch.changes.push_back(std::move(upserted));
  batch.checkpoint = varn::domain::SyncCursor{"c-new"};
  varn::support::testing::runToEnd(ioc, store->commit(std::move(batch), "h"));
  return 0;
}

}  // namespace session_commit_peer

int main(int argc, char** argv) {
  try {
    return session_commit_peer::run(argc, argv);
  } catch (const std::exception& error) {
    std::cerr << error.what() << std::endl;
    return 1;
  }
}
