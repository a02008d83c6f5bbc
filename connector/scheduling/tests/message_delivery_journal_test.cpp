// The delivery journal on real files in a temporary directory: decisions of
// prepare, begin and finish, fences, receipts, history records, the file
// layout, corrupt files, takeover of entries whose attempt cannot finish, and a
// second process sharing the directory (racing, holding the lock, killed
// between begin and finish).

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <thread>

#include "connector/scheduling/journal_files.h"
#include "connector/scheduling/message_delivery_journal.h"
#include "connector/scheduling/tests/journal_test_support.h"
#include "connector/scheduling/tests/scheduling_test_support.h"
#include "domain/transcript_vocabulary.h"
#include "support/json_codec.h"

// Peer passes this to posix_spawn as the child's environment. Declared inside the namespace below,
// it would name a different variable from the C library's.
extern char** environ;

namespace message_delivery_journal_test {

namespace fs = std::filesystem;
using namespace varn::connector;
using namespace varn::connector::scheduling_testing;
using varn::connector::journal_testing::runToEnd;
using varn::support::Bytes;
using varn::support::toBytes;
using Journal = MessageDeliveryJournal;

// Only the unique parent exists on return; the result names a child of it. Tests that plant files
// before the journal's first operation therefore create the directory themselves, and cleanup has
// to go one level up.
fs::path makeTempDirectory() {
  std::string pattern = (fs::temp_directory_path() / "varn-journal-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  return fs::path(pattern) / "MessageOperations";  // created by the journal itself
}

// A file that cannot be opened reads as an empty string; it does not fail the test by itself.
std::string readText(const fs::path& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// One journal on a private directory, with a recording sink and a clock the test moves by hand.
// Members are initialized in declaration order, so `journal` must stay last: it takes the
// directory, the sink and the clock. The clock starts at the real time, because the peer program's
// journal runs on the system clock and both may judge the same entries.
struct Fixture {
  explicit Fixture(Journal::Options options = {})
      : directory(makeTempDirectory()),
        clock(std::make_shared<varn::support::ManualClock>(varn::support::systemClock()->now())),
        journal(directory, clock, sink, options) {}
  // Removes the parent that mkdtemp made, not just the journal's directory. The error code
  // overload keeps a failed removal from throwing out of a destructor.
  ~Fixture() {
    std::error_code ignored;
    fs::remove_all(directory.parent_path(), ignored);
  }

  // Blocks until the journal's operation has ended on `ioc`. An error of the operation comes out
  // as an exception, which is what throwsCode catches around these helpers.
  Journal::Decision begin(const std::string& id, const Uuid& ticket, const std::string& payload,
                          bool recovering = false, std::optional<std::string> fence = std::nullopt) {
    return runToEnd(ioc, journal.begin(id, ticket, toBytes(payload), recovering, std::move(fence)));
  }
  void finish(const std::string& id, const Uuid& ticket, const std::string& receipt, bool rejected) {
    runToEnd(ioc, journal.finish(id, ticket, toBytes(receipt), rejected));
  }
  void prepare(const std::string& id, const Uuid& ticket, const std::string& payload) {
    runToEnd(ioc, journal.prepare(id, ticket, toBytes(payload)));
  }
  std::string file(const std::string& id) const { return readText(directory / Journal::fileName(id)); }
  // Entry files are told by the length of their name, 64 hex digits. The lock file (5 characters)
  // and files moved aside (64 plus a suffix) do not count. The directory must exist, or the
  // iterator throws.
  std::size_t entryCount() const {
    std::size_t n = 0;
    for (const auto& e : fs::directory_iterator(directory)) n += e.path().filename().string().size() == 64;
    return n;
  }

  boost::asio::io_context ioc;
  fs::path directory;
  std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
  std::shared_ptr<varn::support::ManualClock> clock;
  Journal journal;
};

const Journal::Decision kExecute = Journal::Execute{};
const Journal::Decision kPending = Journal::Pending{};
Journal::Decision replay(const std::string& receipt) { return Journal::Replay{toBytes(receipt)}; }

// False both when nothing is thrown and when the error carries another code. An exception of
// another type passes through and fails the test with its own message.
template <class F>
bool throwsCode(F f, MessageJournalError code) {
  try {
    f();
  } catch (const varn::support::Error& e) {
    return e.is(code);
  }
  return false;
}

TEST(MessageDeliveryJournal, FileNamesAreTheHexDigestOfTheKey) {
  const std::regex hex64("^[0-9a-f]{64}$");
  std::set<std::string> names;
  for (const std::string key : {"", "a", "b", "send-agent-1", "history-replacements:2:d1:a1"}) {
    const std::string name = Journal::fileName(key);
    EXPECT_TRUE(std::regex_match(name, hex64)) << key;
    names.insert(name);
  }
  // A set drops duplicates, so five names from five keys means that no two keys share a file.
  EXPECT_EQ(names.size(), 5u);
  EXPECT_EQ(Journal::fileName(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(Journal::historyReplacementsKey("d1", "a1"), "history-replacements:2:d1:a1");
  // The number is the length of the first part in bytes: this one is a single character in UTF-8
  // and still gives 2. With a length in front, parts that contain colons cannot run together:
  // "a:b" with "c" starts with 3, "a" with "b:c" starts with 1.
  EXPECT_EQ(Journal::historyCheckpointsKey("\xC3\xA9", "a"), "history-checkpoints:2:\xC3\xA9:a");
}

TEST(MessageDeliveryJournal, BeginDecisionsThroughAnEntrysLife) {
  Fixture f;
  const Uuid t1 = Uuid::random(), t2 = Uuid::random(), t3 = Uuid::random();
  struct Step {
    std::string name;
    std::function<Journal::Decision()> run;
    Journal::Decision expected;
  };
  // Building the list runs nothing; the loop below runs the lambdas in order, each on the entry
  // the earlier steps left. The order matters: the recovering begin comes first and must leave no
  // entry behind, or the plain begin after it would not get Execute.
  const std::vector<Step> steps = {
      {"recovering on an unknown key", [&] { return f.begin("k", t1, "p", true); }, kPending},
      {"unknown key", [&] { return f.begin("k", t1, "p"); }, kExecute},
      {"begun, same payload", [&] { return f.begin("k", t2, "p"); }, kPending},
      {"begun, same ticket", [&] { return f.begin("k", t1, "p"); }, kPending},
      {"other payload", [&] { return f.begin("k", t2, "q"); }, kPending},
      {"finished accepted, any ticket",
       [&] {
         // Finishing inside the lambda puts it after the pending steps; done outside, it would run
         // before all of them.
         f.finish("k", t1, "r1", false);
         return f.begin("k", t2, "p");
       },
       replay("r1")},
      {"finished accepted, recovering", [&] { return f.begin("k", t3, "p", true); }, replay("r1")},
  };
  for (const auto& step : steps) EXPECT_EQ(step.run(), step.expected) << step.name;
  EXPECT_EQ(f.entryCount(), 1u);

  // A rejected receipt differs from an accepted one in one case: a fresh begin with a new ticket
  // runs the action again, where an accepted entry would replay. The last step shows that the
  // entry then belongs to that new ticket.
  const std::vector<Step> rejected = {
      {"unknown", [&] { return f.begin("r", t1, "p"); }, kExecute},
      {"rejected, same ticket",
       [&] {
         f.finish("r", t1, "no", true);
         return f.begin("r", t1, "p");
       },
       replay("no")},
      {"rejected, recovering", [&] { return f.begin("r", t2, "p", true); }, replay("no")},
      {"rejected, a new ticket runs it again", [&] { return f.begin("r", t2, "p"); }, kExecute},
      {"now begun by the new ticket", [&] { return f.begin("r", t3, "p"); }, kPending},
  };
  for (const auto& step : rejected) EXPECT_EQ(step.run(), step.expected) << step.name;
}

TEST(MessageDeliveryJournal, PrepareReservesAndHandsOver) {
  Fixture f;
  const Uuid t1 = Uuid::random(), t2 = Uuid::random();
  f.prepare("k", t1, "p");
  // A reservation holds against other tickets even though no attempt has begun.
  EXPECT_EQ(f.begin("k", t2, "p"), kPending);
  f.prepare("k", t2, "q");  // another digest: nothing
  f.prepare("k", t2, "p");  // prepared by another ticket: passes to t2
  // The ticket that reserved first is now refused, so the hand-over replaced it and did not add a
  // second holder.
  EXPECT_EQ(f.begin("k", t1, "p"), kPending);
  EXPECT_EQ(f.begin("k", t2, "p"), kExecute);
  // Beginning drops the flag from the file altogether; it is not written as false.
  EXPECT_EQ(f.file("k").find("prepared"), std::string::npos);
  f.prepare("k", t1, "p");  // begun: stays with t2
  EXPECT_EQ(f.begin("k", t1, "p"), kPending);
  f.finish("k", t2, "no", true);
  f.prepare("k", t1, "p");  // rejected with a receipt: passes to t1
  EXPECT_NE(f.file("k").find("\"prepared\":true"), std::string::npos);
  EXPECT_EQ(f.begin("k", t1, "p", true), kExecute);  // a prepared entry of the same ticket, even recovering
  f.finish("k", t1, "yes", false);
  f.prepare("k", t2, "p");  // accepted: stays
  EXPECT_EQ(f.begin("k", t2, "p"), replay("yes"));
}

TEST(MessageDeliveryJournal, FinishFencesAndReceipts) {
  Fixture f;
  const Uuid t1 = Uuid::random(), t2 = Uuid::random();
  // Finish needs an entry that was begun; it does not create one for an unknown key.
  EXPECT_TRUE(throwsCode([&] { f.finish("none", t1, "r", false); }, MessageJournalError::writeFailed));
  EXPECT_EQ(f.begin("k", t1, "p"), kExecute);
  // Kept to show that a finish with the wrong ticket leaves the file byte for byte as it was,
  // besides throwing.
  const std::string before = f.file("k");
  EXPECT_TRUE(throwsCode([&] { f.finish("k", t2, "r", false); }, MessageJournalError::writeFailed));
  EXPECT_EQ(f.file("k"), before);
  // A begun entry without a receipt answers the same as a key that was never seen, so this call
  // alone cannot tell the two apart.
  EXPECT_EQ(runToEnd(f.ioc, f.journal.receipt("k")), std::nullopt);
  f.finish("k", t1, "r", true);
  EXPECT_EQ(runToEnd(f.ioc, f.journal.receipt("k")), toBytes("r"));
  EXPECT_EQ(runToEnd(f.ioc, f.journal.receipt("unknown")), std::nullopt);

  EXPECT_FALSE(runToEnd(f.ioc, f.journal.fenceUnadmitted("k", "fence-k", t2)));  // admitted already
  // The first key is the operation, the second the one the fence is stored under. With no entry
  // for "q", the fence is written and the answer is true.
  EXPECT_TRUE(runToEnd(f.ioc, f.journal.fenceUnadmitted("q", "fence-q", t2)));
  const std::string fence = f.file("fence-q");
  EXPECT_TRUE(runToEnd(f.ioc, f.journal.fenceUnadmitted("q", "fence-q", t1)));  // written once
  EXPECT_EQ(f.file("fence-q"), fence);
  EXPECT_TRUE(throwsCode([&] { f.begin("q", t1, "p", false, "fence-q"); }, MessageJournalError::operationFenced));
  // Begin looks only at the fence it is given. The fence for "q" still exists under "fence-q", yet
  // a begin that names "fence-other" goes ahead.
  EXPECT_EQ(f.begin("q", t1, "p", false, "fence-other"), kExecute);
}

TEST(MessageDeliveryJournal, EntriesAreCompactJsonWithTheirOwnerRecorded) {
  Fixture f;
  const Uuid ticket = Uuid::random();
  f.begin("k", ticket, "payload");
  const auto entry = varn::support::parseJson(f.file("k"));
  EXPECT_EQ(entry["digest"], "I59Z7VXnN8dxR89VrQwbAwttfudIp0JpUvm4UtWpNeU=");  // SHA-256 of "payload"
  EXPECT_EQ(entry["ticket"], ticket.text());
  EXPECT_EQ(entry["rejected"], false);
  EXPECT_FALSE(entry.contains("receipt"));
  EXPECT_FALSE(entry.contains("prepared"));
  // The recorded process is what lets another journal tell an attempt still at work from one whose
  // process has died.
  EXPECT_EQ(entry["owner"]["pid"], ::getpid());
  EXPECT_TRUE(entry.contains("begunAt"));
  EXPECT_EQ(f.file("k").find('\n'), std::string::npos);
  // No temporary file is left behind; the lock file is there.
  for (const auto& e : fs::directory_iterator(f.directory)) {
    EXPECT_EQ(e.path().filename().string().find(".tmp-"), std::string::npos);
  }
  EXPECT_TRUE(fs::exists(f.directory / ".lock"));
  // The mask leaves the nine permission bits, so a set-group-ID bit inherited from the parent does
  // not matter. What remains must be 0700.
  EXPECT_EQ(fs::status(f.directory).permissions() & fs::perms::all, fs::perms::owner_all);
}

TEST(MessageDeliveryJournal, HistoryRecords) {
  Fixture f;
  // Needed beside throwsCode, which takes only journal error codes: these conflicts carry a
  // transcript error. A call that succeeds gives false.
  auto identityConflict = [&](std::function<void()> run) {
    try {
      run();
    } catch (const varn::support::Error& e) {
      return e.is(varn::domain::TranscriptSyncError::identityConflict);
    }
    return false;
  };
  auto record = [&](std::string daemon, std::string agent, std::string retired, std::string epoch) {
    runToEnd(f.ioc, f.journal.recordHistoryReplacement(daemon, agent, retired, epoch));
  };
  record("d1", "a1", "old", "e1");
  record("d1", "a1", "old", "e1");  // the same twice is fine
  EXPECT_TRUE(identityConflict([&] { record("d1", "a1", "old", "e2"); }));
  // Each of the four parts is empty once; the last case replaces an epoch by itself.
  for (const auto& bad : std::vector<std::vector<std::string>>{
           {"", "a", "r", "e"}, {"d", "", "r", "e"}, {"d", "a", "", "e"}, {"d", "a", "r", ""}, {"d", "a", "x", "x"}}) {
    EXPECT_TRUE(identityConflict([&] { record(bad[0], bad[1], bad[2], bad[3]); }));
  }
  // Also shows that the refused records left no trace: "old" still leads to "e1", not to the "e2"
  // of the conflicting call.
  const auto map = runToEnd(f.ioc, f.journal.historyReplacements("d1", "a1"));
  EXPECT_EQ(map, (std::map<std::string, std::string>{{"old", "e1"}}));
  EXPECT_TRUE(runToEnd(f.ioc, f.journal.historyReplacements("d1", "other")).empty());
  EXPECT_EQ(readText(f.directory / Journal::fileName("history-replacements:2:d1:a1")), R"({"old":"e1"})");

  const Uuid n1 = Uuid::random(), n2 = Uuid::random(), n3 = Uuid::random();
  // Remembers `native` as the tail of `epoch` and returns the earlier epochs whose remembered tail
  // is among `replaced`.
  auto tail = [&](std::string epoch, Uuid native, std::set<Uuid> replaced) {
    return runToEnd(f.ioc, f.journal.rememberHistoryTail("d1", "a1", epoch, native, replaced));
  };
  EXPECT_EQ(tail("e1", n1, {}), std::vector<std::string>{});
  // "e1" was remembered with n1, and n1 is in the replaced set, so "e1" is the answer.
  EXPECT_EQ(tail("e2", n2, {n1}), std::vector<std::string>{"e1"});
  EXPECT_EQ(tail("e2", n2, {n1, n3}), std::vector<std::string>{"e1"});  // known: unchanged, still answers
  // An epoch keeps its first tail: "e2" is bound to n2, so n3 conflicts.
  EXPECT_TRUE(identityConflict([&] { tail("e2", n3, {}); }));
  // A tail cannot be among the ids it replaces.
  EXPECT_TRUE(identityConflict([&] { tail("e3", n3, {n3}); }));
  EXPECT_EQ(tail("e3", n3, {n1, n2}), (std::vector<std::string>{"e1", "e2"}));
}

TEST(MessageDeliveryJournal, AnUndecodableFileIsMovedAsideAndNoLongerBlocksItsKey) {
  // Three depths of damage: text that does not parse, valid JSON of the wrong shape, and an object
  // that lacks a required field.
  const std::vector<std::pair<std::string, std::string>> corruptions = {
      {"not json", "{\"digest\":"},
      {"wrong type", "[1,2,3]"},
      {"missing ticket", "{\"digest\":\"\",\"rejected\":false}"},
  };
  for (const auto& [name, contents] : corruptions) {
    // A new fixture per case gives each an empty sink, so exactly one record is expected every
    // time.
    Fixture f;
    fs::create_directories(f.directory);
    std::ofstream(f.directory / Journal::fileName("k")) << contents;
    EXPECT_EQ(f.begin("k", Uuid::random(), "p"), kExecute) << name;
    const auto records = f.sink->withEvent("journalEntryCorrupt");
    ASSERT_EQ(records.size(), 1u) << name;
    EXPECT_EQ(records[0].category, "kiv.journal");
    const std::string aside = fieldText(records[0], "movedTo");
    // rfind with position 0 matches only at the start, so this is a prefix test.
    EXPECT_EQ(aside.rfind(Journal::fileName("k") + ".corrupt-", 0), 0u) << aside;
    EXPECT_EQ(readText(f.directory / aside), contents) << name;  // kept for inspection
  }
}

TEST(MessageDeliveryJournal, AnUndecodableFenceStillFences) {
  Fixture f;
  fs::create_directories(f.directory);
  std::ofstream(f.directory / Journal::fileName("fence")) << "garbage";
  // Unlike a damaged entry, a damaged fence is not moved aside. Were it treated as missing, an
  // operation that had been fenced off could run.
  EXPECT_TRUE(throwsCode([&] { f.begin("k", Uuid::random(), "p", false, "fence"); },
                         MessageJournalError::operationFenced));
  EXPECT_TRUE(runToEnd(f.ioc, f.journal.fenceUnadmitted("k", "fence", Uuid::random())));
  // The true answer above came from the file already there; it was neither rewritten nor renamed.
  EXPECT_EQ(readText(f.directory / Journal::fileName("fence")), "garbage");
}

TEST(MessageDeliveryJournal, ABegunEntryPastTheLeaseIsTakenOver) {
  Fixture f;
  const Uuid first = Uuid::random(), second = Uuid::random();
  EXPECT_EQ(f.begin("k", first, "p"), kExecute);
  // The default lease is 600 s. At 599 s a repeat still waits; one second later the age equals the
  // lease, and that is already enough for a takeover.
  f.clock->setNow(f.clock->now().addingSeconds(599));
  EXPECT_EQ(f.begin("k", second, "p"), kPending);  // this very process still runs it
  EXPECT_EQ(f.begin("k", second, "p", true), kPending);
  f.clock->setNow(f.clock->now().addingSeconds(1));
  EXPECT_EQ(f.begin("k", second, "p", true), kPending);  // recovering never starts a new attempt
  // Of the two begins at 600 s only this one starts an attempt, and it puts the second ticket into
  // the entry. That is why the first attempt's late finish is refused below.
  EXPECT_EQ(f.begin("k", second, "p"), kExecute);
  const auto records = f.sink->withEvent("journalTakeover");
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(fieldText(records[0], "reason"), "leaseExpired");
  EXPECT_EQ(fieldText(records[0], "previousTicket"), first.text());
  // The old attempt can no longer finish; the new one can.
  EXPECT_TRUE(throwsCode([&] { f.finish("k", first, "late", false); }, MessageJournalError::writeFailed));
  f.finish("k", second, "r", false);
  EXPECT_EQ(f.begin("k", first, "p"), replay("r"));
}

// --- A second process -------------------------------------------------------------------

// The journal peer program, run with pipes on its standard input and output.
class Peer {
 public:
  // Starts the program with two pipes. Both ends of each are close-on-exec, and the child keeps
  // only the copies dup2 makes on descriptors 0 and 1. Otherwise it would inherit the write end of
  // its own input and never see that input close.
  explicit Peer(const std::vector<std::string>& arguments) {
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    std::vector<std::string> all{VARN_JOURNAL_PEER};
    all.insert(all.end(), arguments.begin(), arguments.end());
    // The pointers lead into the strings of `all`, so `all` must be complete before they are taken
    // and must outlive the spawn. The null pointer ends the list.
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    const int rc = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    // The child's ends are closed here by now. An open out[1] in this process would keep readLine
    // from seeing the end of output when the child exits.
    stdin_ = in[1];
    stdout_ = out[0];
    if (rc != 0) throw std::runtime_error("posix_spawn failed");
  }
  // Kills before waiting, so a peer still holding a lock or a rename cannot block the test's end.
  // After an earlier wait, pid_ is -1 and no signal is sent.
  ~Peer() {
    closeInput();
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      wait();
    }
    if (stdout_ >= 0) ::close(stdout_);
  }

  // The next line of output, waiting at most 120 s (a hang).
  std::string readLine() {
    // One deadline for the whole call: output that trickles in without a newline does not extend
    // it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    for (;;) {
      // A single read may bring several lines; what follows the newline stays in the buffer for
      // the next call.
      if (const auto newline = buffer_.find('\n'); newline != std::string::npos) {
        std::string line = buffer_.substr(0, newline);
        buffer_.erase(0, newline + 1);
        return line;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) throw std::runtime_error("no output from the journal peer in 120 s");
      pollfd p{stdout_, POLLIN, 0};
      // A timeout or an interrupted poll goes round again, and the check above ends the loop once
      // no time is left.
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      char chunk[256];
      const ssize_t n = ::read(stdout_, chunk, sizeof chunk);
      if (n <= 0) {
        // At the end of output an unfinished last line is returned once, and after that an empty
        // string, which the racing test takes as the end.
        std::string rest = std::exchange(buffer_, {});
        return rest;
      }
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }
  void closeInput() {
    // The exchange marks the descriptor closed, so the destructor can call this again without
    // closing a reused number.
    if (stdin_ >= 0) ::close(std::exchange(stdin_, -1));
  }
  // Only sends the signal; the process may still be running when this returns, so the tests call
  // wait before relying on its end.
  void kill() { ::kill(pid_, SIGKILL); }
  // Returns the raw wait status: 0 means a normal exit with code 0, while a killed process gives a
  // nonzero value. A second call returns 0 without waiting.
  int wait() {
    int status = 0;
    if (pid_ > 0) ::waitpid(std::exchange(pid_, -1), &status, 0);
    return status;
  }

 private:
  pid_t pid_ = -1;
  int stdin_ = -1;
  int stdout_ = -1;
  std::string buffer_;
};

TEST(MessageDeliveryJournalProcesses, AnEntryOfAKilledProcessIsTakenOver) {
  Fixture f;
  const Uuid peerTicket = Uuid::random(), ours = Uuid::random();
  Peer peer({f.directory.string(), "begin-and-hold", "k", peerTicket.text(), "p"});
  // The line is printed after the peer's begin has returned, so its entry is on disk before this
  // process tries the key.
  ASSERT_EQ(peer.readLine(), "execute");
  EXPECT_EQ(f.begin("k", ours, "p"), kPending);  // the other process is at work
  peer.kill();  // between begin and finish
  peer.wait();
  // The clock has not moved, so the lease cannot be the reason for this takeover; only the peer's
  // end can.
  EXPECT_EQ(f.begin("k", ours, "p"), kExecute);
  const auto records = f.sink->withEvent("journalTakeover");
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(fieldText(records[0], "reason"), "processGone");
  f.finish("k", ours, "r", false);
  EXPECT_EQ(f.begin("k", peerTicket, "p"), replay("r"));
}

// A process killed inside a write leaves the write's temporary file (a full
// copy of an entry); the first lock the next journal takes sweeps them. The
// peer stops in its write's rename, after the temporary file is synced, and
// is killed there.
TEST(MessageDeliveryJournalProcesses, TemporariesOfKilledWritesAreSwept) {
  Fixture f;
  const auto temporaries = [&] {
    std::size_t n = 0;
    for (const auto& e : fs::directory_iterator(f.directory)) {
      n += journal_files::isTemporaryName(e.path().filename().string());
    }
    return n;
  };
  {
    Peer peer({f.directory.string(), "write-held", "killed"});
    // Printed from inside the rename, so at this point the temporary file exists and the entry
    // does not.
    ASSERT_EQ(peer.readLine(), "renaming");
    peer.kill();
    peer.wait();
  }
  ASSERT_EQ(temporaries(), 1u);
  // Another key on purpose: the sweep covers the directory and does not depend on the killed
  // write's key being used again.
  EXPECT_EQ(f.begin("after", Uuid::random(), "p"), kExecute);
  EXPECT_EQ(temporaries(), 0u);
  EXPECT_EQ(f.entryCount(), 1u);  // the killed write never became an entry
}

// A FIFO or a link at an entry's name is refused at once: the journal's
// thread neither waits for a writer nor follows the link.
TEST(MessageDeliveryJournal, AFifoOrALinkAtAnEntrysNameIsRefusedWithoutWaiting) {
  Fixture f;
  fs::create_directories(f.directory);
  // Opening a FIFO for reading normally blocks until a writer appears. None ever does here, so a
  // plain open would hang the journal's thread.
  ASSERT_EQ(::mkfifo((f.directory / Journal::fileName("fifo")).c_str(), 0600), 0);
  fs::create_symlink("/etc/hostname", f.directory / Journal::fileName("link"));
  for (const char* key : {"fifo", "link"}) {
    SCOPED_TRACE(key);
    EXPECT_TRUE(throwsCode([&] { f.begin(key, Uuid::random(), "p"); }, MessageJournalError::ioFailed));
  }
  // The thread still serves other keys after both refusals.
  EXPECT_EQ(f.begin("other", Uuid::random(), "p"), kExecute);
}

TEST(MessageDeliveryJournalProcesses, TheLockWaitIsBounded) {
  // A lock wait of 200 ms keeps the test short; the second value is the lease.
  Fixture f(Journal::Options{std::chrono::milliseconds(200), std::chrono::minutes(10)});
  fs::create_directories(f.directory);
  Peer peer({f.directory.string(), "lock-and-hold"});
  // Without this line the begin below could take the lock before the peer does.
  ASSERT_EQ(peer.readLine(), "locked");
  EXPECT_TRUE(throwsCode([&] { f.begin("k", Uuid::random(), "p"); }, MessageJournalError::lockTimeout));
  // A begin that timed out wrote nothing, so the same key can execute once the lock is free.
  EXPECT_EQ(f.entryCount(), 0u);
  peer.closeInput();
  // Waiting for the exit makes sure the peer has let go of the lock before the next begin.
  EXPECT_EQ(peer.wait(), 0);
  EXPECT_EQ(f.begin("k", Uuid::random(), "p"), kExecute);
}

TEST(MessageDeliveryJournalProcesses, TwoProcessesRacingForTheSameKeysRunEachOnce) {
  Fixture f;
  constexpr int kKeys = 60;
  Peer peer({f.directory.string(), "race", std::to_string(kKeys), "key"});
  std::set<int> ours;
  const Uuid ticket = Uuid::random();
  for (int i = 0; i < kKeys; ++i) {
    const std::string key = "key" + std::to_string(i);
    // Both sides use the same payload but different tickets. The one that comes second finds the
    // entry begun or accepted and gets Pending or Replay, not Execute.
    if (f.begin(key, ticket, "payload") == kExecute) {
      ours.insert(i);
      f.finish(key, ticket, "receipt", false);
    }
  }
  std::set<int> theirs;
  // Read only after our own loop. The peer prints at most 60 short lines, 650 bytes in all, which
  // fit in the pipe, so it does not stall meanwhile.
  for (;;) {
    const std::string line = peer.readLine();
    if (line.empty()) break;
    ASSERT_EQ(line.rfind("execute ", 0), 0u) << line;
    // "execute " is 8 characters long, so "execute 17" gives 17.
    theirs.insert(std::stoi(line.substr(8)));
  }
  EXPECT_EQ(peer.wait(), 0);
  for (int i = 0; i < kKeys; ++i) {
    // A sum of 0 would mean a key that nobody ran, 2 a key run by both. How the keys split between
    // the processes is left open.
    EXPECT_EQ(ours.count(i) + theirs.count(i), 1u) << "key " << i;
  }
}

}  // namespace message_delivery_journal_test
