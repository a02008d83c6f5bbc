#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "domain/projection_batch.h"
#include "domain/tolm_snapshot.h"
#include "session/tests/session_test_support.h"

extern char** environ;

namespace store_crash_test {

using namespace varn::domain;
using varn::session::testing::positioned;
using varn::session::testing::StoreFixture;
using varn::sqlite::Database;

// Runs the commit peer (session/tests/session_commit_peer.cpp) on the
// fixture's database file with the store closed, and answers its wait
// status, leaving the store closed. With `hold` the peer is killed with
// SIGKILL once it has reached the commit point.
int runPeer(StoreFixture& f, int count, bool hold) {
  f.store.reset();
  const auto marker = f.folder.path() / "committing";
  std::filesystem::remove(marker);
  std::vector<std::string> arguments{VARN_SESSION_COMMIT_PEER, f.path().string(), std::to_string(count),
                                     marker.string(), hold ? "hold" : "go"};
  std::vector<char*> argv;
  for (auto& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (::posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) throw std::runtime_error("spawn");
  int status = 0;
  if (hold) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!std::filesystem::exists(marker)) {
      if (::waitpid(pid, &status, WNOHANG) == pid) return status;  // ended before the commit point
      if (std::chrono::steady_clock::now() > deadline) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ::kill(pid, SIGKILL);
  }
  ::waitpid(pid, &status, 0);
  return status;
}

std::string cursor(StoreFixture& f) {
  const auto tail = f.run(f.store->cachedTail("h", 5));
  return tail.cursor ? tail.cursor->opaque : "";
}

TEST(StoreCrash, AProcessKilledAtTheCommitPointLeavesNeitherTheBatchNorItsCursor) {
  StoreFixture f;
  ProjectionBatch before;
  before.changes.push_back(change::MessagesUpserted{{positioned("m-old", "a", "s", 0)}, MessageSource::live});
  before.checkpoint = SyncCursor{"c-old"};
  f.run(f.store->commit(before, "h"));
  const std::uintmax_t sizeBefore = std::filesystem::file_size(f.path());

  const int killed = runPeer(f, 1000, true);
  ASSERT_TRUE(WIFSIGNALED(killed) && WTERMSIG(killed) == SIGKILL) << "the peer ended with status " << killed;
  // The batch had reached the database file, beside a hot journal; opening
  // the store rolls it back.
  EXPECT_GT(std::filesystem::file_size(f.path()), sizeBefore);
  EXPECT_TRUE(std::filesystem::exists(f.path().string() + "-journal"));
  f.reopen();
  EXPECT_EQ(f.count("SELECT COUNT(*) FROM session_messages"), 1);
  EXPECT_EQ(cursor(f), "c-old");
  EXPECT_EQ(f.withDatabase([](Database& db) {
    auto s = db.prepare("PRAGMA integrity_check");
    s.step();
    return s.text(0);
  }),
            "ok");

  // The same commit let through stores all of it.
  const int finished = runPeer(f, 1000, false);
  ASSERT_TRUE(WIFEXITED(finished) && WEXITSTATUS(finished) == 0);
  f.reopen();
  EXPECT_EQ(f.count("SELECT COUNT(*) FROM session_messages"), 1001);
  EXPECT_EQ(cursor(f), "c-new");
}

}  // namespace store_crash_test
