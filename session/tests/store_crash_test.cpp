#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>
#include <string>
#include <vector>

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
// SIGKILL once it has reached the commit point, which it tells through a
// pipe: the test waits on that pipe, whose end also shows the peer ending
// before it got there (a bound of wall time only catches a hang).
int runPeer(StoreFixture& f, int count, bool hold) {
  f.store.reset();
  int reached[2];
  if (::pipe2(reached, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  constexpr int kPeerFd = 3;
  std::vector<std::string> arguments{VARN_SESSION_COMMIT_PEER, f.path().string(), std::to_string(count),
                                     std::to_string(kPeerFd), hold ? "hold" : "go"};
  std::vector<char*> argv;
  for (auto& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawn_file_actions_adddup2(&actions, reached[1], kPeerFd);  // the copy loses O_CLOEXEC
  pid_t pid = 0;
  const int spawned = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  ::posix_spawn_file_actions_destroy(&actions);
  ::close(reached[1]);  // the peer's copy is the only writer left
  if (spawned != 0) {
    ::close(reached[0]);
    throw std::runtime_error("spawn");
  }
  if (hold) {
    pollfd readable{reached[0], POLLIN, 0};
    char byte = 0;
    const bool atCommitPoint = ::poll(&readable, 1, 30000) == 1 && ::read(reached[0], &byte, 1) == 1;
    if (!atCommitPoint) ADD_FAILURE() << "the peer ended or hung before the commit point";
    ::kill(pid, SIGKILL);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  ::close(reached[0]);  // after the peer's end: a peer that goes on never writes into a closed pipe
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

  const int killed = runPeer(f, 1000, true);
  ASSERT_TRUE(WIFSIGNALED(killed) && WTERMSIG(killed) == SIGKILL) << "the peer ended with status " << killed;
  // Most of the batch (1,000 texts of 200 bytes) had reached the write-ahead
  // log, short of its commit; opening the store leaves it out.
  const std::filesystem::path log = f.path().string() + "-wal";
  ASSERT_TRUE(std::filesystem::exists(log));
  EXPECT_GT(std::filesystem::file_size(log), 100000u);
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
