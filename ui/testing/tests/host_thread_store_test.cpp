// The views host's thread store: a stream's changes written in batches, each
// call answered once its change is stored and published in the order of the
// calls, a refused change failing alone, a dropped stream forgotten; and a
// process killed while a reply streams keeps every change the store had
// answered as written.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "domain/agent_summary.h"
#include "domain/chat_message.h"
#include "domain/history_page.h"
#include "domain/tolm_change.h"
#include "session/session_errors.h"
#include "session/sqlite_session_store.h"
#include "support/async_stream.h"
#include "support/clock.h"
#include "support/error.h"
#include "support/task.h"
#include "support/task_handle.h"
#include "support/tests/async_test_support.h"
#include "support/tests/temporary_directory.h"
#include "ui/testing/host_thread_store.h"

extern char** environ;

namespace host_thread_store_test {

using namespace varn;
using ui::testing::HostThreadStore;

domain::ChatMessage message(const std::string& id, const std::string& text) {
  domain::ChatMessage m;
  m.id = id;
  m.agentID = "a";
  m.role = domain::MessageRole::agent;
  m.state = domain::MessageState::done;
  m.createdAt = support::Date{1000.0};
  m.parts.push_back(domain::MessagePart::text(text));
  return m;
}

// "m<n>" at the n-th place of the transcript.
domain::TolmChange upserted(const std::string& id) {
  domain::ChatMessage m = message(id, "text of " + id);
  m.position = domain::TranscriptCoordinate{"s", std::stoll(id.substr(1))};
  return domain::change::MessagesUpserted{{std::move(m)}, domain::MessageSource::live};
}

// Runs the context's handlers until `done` holds; the store's writes end on
// its worker thread (a bound of wall time only catches a hang).
void pumpUntil(boost::asio::io_context& ioc, const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("the store did not answer in 60 s");
    ioc.restart();
    ioc.run_one_for(std::chrono::milliseconds(5));
  }
}

struct Call {
  bool answered = false;
  std::exception_ptr failure;
};

struct Rig {
  boost::asio::io_context ioc;
  std::shared_ptr<support::ManualClock> clock = std::make_shared<support::ManualClock>(support::Date{1000.0});
  support::testing::TemporaryDirectory folder{"varn-host-thread-store"};
  HostThreadStore store{folder.path() / "threads.sqlite", clock, ioc.get_executor()};
  std::vector<std::string> published;  // the ids of the messages the stream handed on

  Rig() {
    support::spawn(ioc.get_executor(), [this, changes = store.changes("h")]() mutable -> support::Task<void> {
      while (std::optional<domain::TolmChange> change = co_await changes.next()) {
        if (const auto* messages = change->as<domain::change::MessagesUpserted>()) {
          for (const auto& m : messages->messages) published.push_back(m.id);
        }
      }
    });
    domain::AgentSummary agent;
    agent.id = "a";
    agent.hostID = "h";
    support::testing::runToEnd(ioc, store.ingest(domain::change::AgentsChanged{{agent}}, "h"));
  }

  // Hands the change to the store as a feed does, without waiting for it.
  std::shared_ptr<Call> ingest(domain::TolmChange change) {
    auto call = std::make_shared<Call>();
    support::spawn(ioc.get_executor(), [this, call, change = std::move(change)]() mutable -> support::Task<void> {
      try {
        co_await store.ingest(std::move(change), "h");
      } catch (...) {
        call->failure = std::current_exception();
      }
      call->answered = true;
    });
    return call;
  }

  // The interval after a write run out, and what it let through written.
  void endInterval(const std::vector<std::shared_ptr<Call>>& calls) {
    clock->advance(HostThreadStore::batchInterval);
    pumpUntil(ioc, [&] {
      for (const auto& call : calls) {
        if (!call->answered) return false;
      }
      return true;
    });
    support::testing::pump(ioc);  // the stream's reader takes what was published
  }

  std::vector<std::string> stored() {
    std::optional<domain::HistoryPage> page;
    support::testing::runToEnd(ioc, support::testing::keepingValue(store.history("h", "a", std::nullopt, 100), page));
    std::vector<std::string> ids;
    for (const auto& m : page->messages) ids.push_back(m.id);
    std::sort(ids.begin(), ids.end());
    return ids;
  }
};

TEST(HostThreadStore, ChangesAfterAWriteWaitForTheIntervalAndAreWrittenTogetherInTheirOrder) {
  Rig rig;
  const std::int64_t before = rig.store.transactionCount();
  // After the agent's write the interval runs: the stream's changes wait.
  std::vector<std::shared_ptr<Call>> calls;
  for (const char* id : {"m1", "m2", "m3", "m4", "m5"}) calls.push_back(rig.ingest(upserted(id)));
  support::testing::pump(rig.ioc);
  for (const auto& call : calls) EXPECT_FALSE(call->answered) << "answered before it was written";
  EXPECT_TRUE(rig.published.empty());
  rig.endInterval(calls);
  EXPECT_EQ(rig.store.transactionCount(), before + 1);
  EXPECT_EQ(rig.published, (std::vector<std::string>{"m1", "m2", "m3", "m4", "m5"}));
  for (const auto& call : calls) EXPECT_FALSE(call->failure);

  // Quiet for an interval: the next change is written at once.
  rig.endInterval({});
  const auto alone = rig.ingest(upserted("m6"));
  pumpUntil(rig.ioc, [&] { return alone->answered; });
  support::testing::pump(rig.ioc);
  EXPECT_EQ(rig.store.transactionCount(), before + 2);
  EXPECT_EQ(rig.published.back(), "m6");
}

TEST(HostThreadStore, ARefusedChangeFailsAloneAndTheRestOfItsBatchIsStoredAndPublished) {
  Rig rig;
  domain::AgentSummary foreign;
  foreign.id = "b";
  foreign.hostID = "another host";
  std::vector<std::shared_ptr<Call>> calls = {rig.ingest(upserted("m1")), rig.ingest(upserted("m2")),
                                              rig.ingest(domain::change::AgentsChanged{{foreign}}),
                                              rig.ingest(upserted("m3"))};
  rig.endInterval(calls);
  EXPECT_FALSE(calls[0]->failure);
  EXPECT_FALSE(calls[1]->failure);
  EXPECT_FALSE(calls[3]->failure);
  ASSERT_TRUE(calls[2]->failure);
  try {
    std::rethrow_exception(calls[2]->failure);
  } catch (const support::Error& error) {
    EXPECT_TRUE(error.is(session::NavigationStateError::invalidState)) << error.what();
  }
  EXPECT_EQ(rig.published, (std::vector<std::string>{"m1", "m2", "m3"}));
  EXPECT_EQ(rig.stored(), (std::vector<std::string>{"m1", "m2", "m3"}));
}

// A screen that went drops its stream; a host with no change since does not
// keep it: the next stream opened forgets it.
TEST(HostThreadStore, AStreamItsReaderDroppedIsForgottenWhenTheNextOpens) {
  Rig rig;
  const std::size_t following = rig.store.streamCount();
  for (int screen = 0; screen < 3; ++screen) {
    support::AsyncStream<domain::TolmChange> gone = rig.store.changes("a quiet host");
  }
  const support::AsyncStream<domain::TolmChange> open = rig.store.changes("a quiet host");
  EXPECT_EQ(rig.store.streamCount(), following + 1);
}

// The peer's acknowledgements, four bytes each, until `enough` lines or
// its end; the last one read.
std::int32_t readAcknowledged(int fd, std::int32_t enough) {
  std::int32_t last = 0;
  for (;;) {
    pollfd readable{fd, POLLIN, 0};
    if (::poll(&readable, 1, 60000) != 1) return last;
    std::int32_t lines = 0;
    if (::read(fd, &lines, sizeof lines) != sizeof lines) return last;
    last = lines;
    if (last >= enough) return last;
  }
}

TEST(HostThreadStore, AProcessKilledWhileAReplyStreamsKeepsEveryChangeAnsweredAsWritten) {
  support::testing::TemporaryDirectory folder{"varn-host-thread-store-kill"};
  const std::filesystem::path file = folder.path() / "threads.sqlite";
  int acknowledged[2];
  ASSERT_EQ(::pipe2(acknowledged, O_CLOEXEC), 0);
  constexpr int kPeerFd = 3;
  std::vector<std::string> arguments{VARN_STREAM_STORE_PEER, file.string(), std::to_string(kPeerFd)};
  std::vector<char*> argv;
  for (auto& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawn_file_actions_adddup2(&actions, acknowledged[1], kPeerFd);  // the copy loses O_CLOEXEC
  pid_t pid = 0;
  const int spawned = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  ::posix_spawn_file_actions_destroy(&actions);
  ::close(acknowledged[1]);
  ASSERT_EQ(spawned, 0);
  // Several batches in, the peer is killed while it streams on.
  const std::int32_t seen = readAcknowledged(acknowledged[0], 200);
  ::kill(pid, SIGKILL);
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the peer ended with status " << status;
  ASSERT_GE(seen, 200) << "the peer stopped streaming";
  // What it answered after the test's last look is in the pipe still.
  std::int32_t last = seen;
  for (std::int32_t lines = 0; ::read(acknowledged[0], &lines, sizeof lines) == sizeof lines;) last = lines;
  ::close(acknowledged[0]);

  boost::asio::io_context ioc;
  const auto store = session::SqliteSessionStore::open(file);
  std::optional<domain::HistoryPage> page;
  support::testing::runToEnd(ioc, support::testing::keepingValue(store->history("h", "a", std::nullopt, 10), page));
  ASSERT_EQ(page->messages.size(), 1u);
  const domain::TextPart* text = page->messages[0].parts.at(0).asText();
  ASSERT_NE(text, nullptr);
  const std::string_view content = text->content;
  const auto lines = static_cast<std::int32_t>(std::count(content.begin(), content.end(), '\n'));
  EXPECT_GE(lines, last) << "a change answered as written was lost";
}

}  // namespace host_thread_store_test
