// One action run at most once per key under the real delivery journal on
// disk: replays, in-flight repeats, a rejected action run again, an unknown
// outcome left open until the lease lets a repeat take it (or close it),
// and two processes contending for one key.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "connector/scheduling/journaled_execution.h"
#include "connector/scheduling/message_delivery_journal.h"
#include "connector/scheduling/tests/journal_test_support.h"

namespace journaled_execution_test {

namespace fs = std::filesystem;
using namespace varn;
using namespace varn::connector;
using varn::connector::journal_testing::runToEnd;
using support::Bytes;

struct Directory {
  Directory() {
    std::string pattern = (fs::temp_directory_path() / "varn-journaled-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    root = pattern;
  }
  ~Directory() {
    std::error_code ignored;
    fs::remove_all(root, ignored);
  }
  fs::path journal() const { return root / "MessageOperations"; }
  fs::path root;
};

// A work that counts its runs and answers `answer`.
struct CountedWork {
  int runs = 0;
  std::optional<JournaledReceipt> answer;
  std::function<support::Task<std::optional<JournaledReceipt>>()> get() {
    return [this]() -> support::Task<std::optional<JournaledReceipt>> {
      ++runs;
      co_return answer;
    };
  }
};

std::string kindOf(const JournaledOutcome& outcome) {
  if (std::holds_alternative<journaled::InFlight>(outcome)) return "inFlight";
  if (const auto* done = std::get_if<journaled::Completed>(&outcome)) {
    return "completed:" + std::string(done->receipt.begin(), done->receipt.end());
  }
  const auto& ran = std::get<journaled::Ran>(outcome);
  if (!ran.stored) return "ran-open";
  return "ran:" + std::string(ran.stored->receipt.begin(), ran.stored->receipt.end());
}

TEST(JournaledExecution, AnActionRunsOncePerKeyAndPayload) {
  Directory dir;
  boost::asio::io_context ioc;
  auto clock = std::make_shared<support::ManualClock>(support::systemClock()->now());
  MessageDeliveryJournal journal(dir.journal(), clock);
  const auto run = [&](const std::string& key, const std::string& payload, CountedWork& work) {
    return kindOf(runToEnd(ioc, runOnceUnderJournal(journal, key, Bytes(payload.begin(), payload.end()), std::nullopt,
                                                    work.get())));
  };
  CountedWork accepted{0, JournaledReceipt{support::toBytes("accepted"), false}};
  EXPECT_EQ(run("k", "p", accepted), "ran:accepted");
  EXPECT_EQ(run("k", "p", accepted), "completed:accepted");
  EXPECT_EQ(run("k", "other payload", accepted), "inFlight");
  EXPECT_EQ(accepted.runs, 1);

  CountedWork rejected{0, JournaledReceipt{support::toBytes("rejected"), true}};
  EXPECT_EQ(run("r", "p", rejected), "ran:rejected");
  EXPECT_EQ(run("r", "p", rejected), "ran:rejected");  // a rejected action runs again
  EXPECT_EQ(rejected.runs, 2);

  CountedWork unknown{0, std::nullopt};
  EXPECT_EQ(run("u", "p", unknown), "ran-open");
  // Left open: a repeat is in flight until the lease has passed.
  EXPECT_EQ(run("u", "p", unknown), "inFlight");
  clock->advance(MessageDeliveryJournal::Options{}.beginLease + std::chrono::seconds(1));
  EXPECT_EQ(run("u", "p", unknown), "ran-open");
  EXPECT_EQ(unknown.runs, 2);
}

// A delivery that names its ticket owns the key it prepared; one that gives
// an unfinished receipt never runs an open entry again: once the lease has
// passed, a repeat (fresh or resuming) is answered with that receipt.
TEST(JournaledExecution, ADeliveryWithAnUnfinishedReceiptClosesAnOpenEntryInsteadOfRunningItAgain) {
  Directory dir;
  boost::asio::io_context ioc;
  auto clock = std::make_shared<support::ManualClock>(support::systemClock()->now());
  MessageDeliveryJournal journal(dir.journal(), clock);
  const support::Uuid first = support::Uuid::random();
  runToEnd(ioc, journal.prepare("k", first, support::toBytes("p")));
  const auto run = [&](std::optional<support::Uuid> ticket, bool recovering, CountedWork& work) {
    JournaledDelivery delivery;
    delivery.ticket = ticket;
    delivery.recovering = recovering;
    delivery.unfinishedReceipt = support::toBytes("lost");
    return kindOf(runToEnd(ioc, runOnceUnderJournal(journal, "k", support::toBytes("p"), delivery, work.get())));
  };
  CountedWork unknown{0, std::nullopt};
  EXPECT_EQ(run(support::Uuid::random(), false, unknown), "inFlight");  // prepared for another ticket
  EXPECT_EQ(run(first, false, unknown), "ran-open");
  EXPECT_EQ(run(first, true, unknown), "inFlight");
  EXPECT_EQ(run(std::nullopt, false, unknown), "inFlight");
  clock->advance(MessageDeliveryJournal::Options{}.beginLease + std::chrono::seconds(1));
  EXPECT_EQ(run(first, true, unknown), "completed:lost");
  EXPECT_EQ(run(std::nullopt, false, unknown), "completed:lost");
  EXPECT_EQ(unknown.runs, 1);
  EXPECT_TRUE(runToEnd(ioc, journal.holds("k", support::toBytes("p"))));
  EXPECT_FALSE(runToEnd(ioc, journal.holds("k", support::toBytes("other"))));
  EXPECT_FALSE(runToEnd(ioc, journal.holds("none", support::toBytes("p"))));
}

TEST(JournaledExecution, TwoProcessesContendingForOneKeyRunItOnce) {
  Directory dir;
  int ran[2];
  int release[2];
  ASSERT_EQ(::pipe(ran), 0);
  ASSERT_EQ(::pipe(release), 0);
  std::vector<pid_t> children;
  for (int i = 0; i < 2; ++i) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::close(ran[0]);
      ::close(release[1]);
      int status = 1;
      {
        boost::asio::io_context ioc;
        MessageDeliveryJournal journal(dir.journal(), support::systemClock());
        const auto work = [&]() -> support::Task<std::optional<JournaledReceipt>> {
          const char mark = 'R';
          (void)::write(ran[1], &mark, 1);
          char ignored;
          (void)::read(release[0], &ignored, 1);  // hold the key until the parent lets go
          co_return JournaledReceipt{support::toBytes("accepted"), false};
        };
        const JournaledOutcome outcome =
            runToEnd(ioc, runOnceUnderJournal(journal, "message:shared", support::toBytes("p"), std::nullopt, work));
        const std::string kind = kindOf(outcome);
        status = kind == "ran:accepted" ? 10 : kind == "inFlight" ? 11 : kind == "completed:accepted" ? 12 : 13;
        if (kind != "ran:accepted") {
          const char mark = 'W';
          (void)::write(ran[1], &mark, 1);
        }
      }
      ::_exit(status);
    }
    children.push_back(pid);
  }
  ::close(ran[1]);
  ::close(release[0]);
  // One child runs the action and holds it; the other is answered meanwhile.
  std::string marks;
  char c;
  while (marks.size() < 2 && ::read(ran[0], &c, 1) == 1) marks.push_back(c);
  std::sort(marks.begin(), marks.end());
  EXPECT_EQ(marks, "RW");
  ::close(release[1]);
  std::vector<int> statuses;
  for (const pid_t pid : children) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    statuses.push_back(WIFEXITED(status) ? WEXITSTATUS(status) : -1);
  }
  ::close(ran[0]);
  std::sort(statuses.begin(), statuses.end());
  EXPECT_EQ(statuses, (std::vector<int>{10, 11}));
}

}  // namespace journaled_execution_test
