/*
 * Checks the audit log that appends one JSON line per semantic action and rotates its file by
 * size. Appends are handed to a worker, so each test calls flushAndWait before it looks at the
 * directory. The rotation tests prepare a current file of an exact size and then append one line,
 * so the outcome turns on single bytes. The last tests cover callers on several threads and a disk
 * that refuses a write.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "observability/semantic_action_audit_log.h"
#include "observability/tests/fault_file_system.h"
#include "observability/tests/test_support.h"

namespace varn::observability {
namespace semantic_action_audit_log_test {

using testing::directoryNames;
using testing::permissionBits;
using testing::readAll;
using testing::sampleDate;
using testing::splitLines;
using testing::TempDir;

// The ok member is the absence of a failure. It is read before failure is moved from, and brace
// initialisation evaluates left to right, so that order holds.
SemanticActionAuditLine auditLine(std::string action = "open", std::optional<std::string> failure = std::nullopt) {
  return SemanticActionAuditLine{sampleDate(), "0a1b2c3d4e5f", std::move(action), !failure.has_value(),
                                 std::move(failure), 12};
}

// The newline counts towards the file size, so the size sums below use this and not the bare JSON.
std::string encoded(const SemanticActionAuditLine& line) { return SemanticWireCoding::encode(line) + "\n"; }

// A current file of `size` bytes (contents irrelevant).
void makeCurrentFile(const std::string& directory, std::int64_t size) {
  const std::string path = directory + "/semantic-actions.jsonl";
  // resize_file needs an existing file, so an empty one is written first and then stretched.
  testing::writeAll(path, "");
  std::filesystem::resize_file(path, static_cast<std::uintmax_t>(size));
}

TEST(SemanticActionAuditLine, EncodesCompactWithSortedKeysAndNoAbsentMembers) {
  EXPECT_EQ(SemanticWireCoding::encode(auditLine()),
            R"({"action":"open","durationMs":12,"key":"0a1b2c3d4e5f","ok":true,"ts":"2026-09-10T05:19:09.223Z"})");
  SemanticActionAuditLine failed = auditLine("thread/open", "notFound");
  // An absent duration drops its key instead of writing null, and the slash in the action is
  // escaped in the output.
  failed.durationMs.reset();
  EXPECT_EQ(SemanticWireCoding::encode(failed),
            R"({"action":"thread\/open","failureCode":"notFound","key":"0a1b2c3d4e5f","ok":false,)"
            R"("ts":"2026-09-10T05:19:09.223Z"})");
}

TEST(SemanticActionAuditLog, FirstLineCreatesThePrivateCurrentFile) {
  TempDir temp;
  // Neither "state" nor "Logs" exists yet, so the log has to create both levels.
  const std::string directory = temp / "state/Logs";
  SemanticActionAuditLog log(directory);
  log.append(auditLine());
  log.flushAndWait();  // returns only once the line is in the file
  EXPECT_EQ(directoryNames(directory), (std::vector<std::string>{"semantic-actions.jsonl"}));
  EXPECT_EQ(readAll(directory + "/semantic-actions.jsonl"), encoded(auditLine()));
  EXPECT_EQ(permissionBits(directory), 0700u);
  EXPECT_EQ(permissionBits(directory + "/semantic-actions.jsonl"), 0600u);
}

TEST(SemanticActionAuditLog, RotatesOnlyWhenTheLineWouldPassTheLimit) {
  // The sample line is 97 bytes with its newline. A file of 4999903 bytes then ends at exactly
  // 5000000 and stays; one byte more would end at 5000001, so the old file becomes number 1 and
  // the line starts a new one.
  const std::int64_t n = static_cast<std::int64_t>(encoded(auditLine()).size());
  {
    TempDir temp;
    makeCurrentFile(temp.path(), SemanticActionAuditLog::maxFileBytes - n);
    SemanticActionAuditLog log(temp.path());
    log.append(auditLine());
    log.flushAndWait();
    EXPECT_EQ(directoryNames(temp.path()), (std::vector<std::string>{"semantic-actions.jsonl"}));
    EXPECT_EQ(std::filesystem::file_size(temp / "semantic-actions.jsonl"), 5'000'000u);
  }
  {
    TempDir temp;
    makeCurrentFile(temp.path(), SemanticActionAuditLog::maxFileBytes - n + 1);
    SemanticActionAuditLog log(temp.path());
    log.append(auditLine());
    log.flushAndWait();
    EXPECT_EQ(directoryNames(temp.path()),
              (std::vector<std::string>{"semantic-actions-1.jsonl", "semantic-actions.jsonl"}));
    EXPECT_EQ(readAll(temp / "semantic-actions.jsonl"), encoded(auditLine()));
  }
}

TEST(SemanticActionAuditLog, KeepsOneHistoryFileNumberedAfterTheHighest) {
  TempDir temp;
  SemanticActionAuditLog log(temp.path());
  for (int i = 0; i < 3; ++i) {
    // The same log object stays in use while the file is refilled behind its back, so it has to
    // notice the new size on the next append. The rounds produce numbers 1, 2 and 3, and each
    // rotation removes the history file before it.
    makeCurrentFile(temp.path(), SemanticActionAuditLog::maxFileBytes);
    log.append(auditLine());
    log.flushAndWait();
  }
  EXPECT_EQ(directoryNames(temp.path()), (std::vector<std::string>{"semantic-actions-3.jsonl", "semantic-actions.jsonl"}));

  TempDir other;
  // 007 counts as 7, so the next number is 8 and the 007 file is removed. The other two have no
  // number and are left alone.
  for (const char* name : {"semantic-actions-007.jsonl", "semantic-actions-x.jsonl", "semantic-actions-.jsonl"}) {
    testing::writeAll(other / name, "");
  }
  makeCurrentFile(other.path(), SemanticActionAuditLog::maxFileBytes);
  SemanticActionAuditLog second(other.path());
  second.append(auditLine());
  second.flushAndWait();
  EXPECT_EQ(directoryNames(other.path()),
            (std::vector<std::string>{"semantic-actions-.jsonl", "semantic-actions-8.jsonl", "semantic-actions-x.jsonl",
                                      "semantic-actions.jsonl"}));
}

TEST(SemanticActionAuditLog, HistoryNames) {
  // The part between prefix and suffix must be a whole int64: leading zeros and a sign are taken,
  // while letters, an empty part and a number too large give none.
  struct Case {
    const char* name;
    std::optional<std::int64_t> sequence;
  } cases[] = {{"semantic-actions-1.jsonl", 1},     {"semantic-actions-007.jsonl", 7},
               {"semantic-actions-+3.jsonl", 3},    {"semantic-actions--2.jsonl", -2},
               {"semantic-actions.jsonl", std::nullopt}, {"semantic-actions-.jsonl", std::nullopt},
               {"semantic-actions-1.json", std::nullopt}, {"semantic-actions-1a.jsonl", std::nullopt},
               {"semantic-actions-99999999999999999999.jsonl", std::nullopt}};
  for (const Case& c : cases) EXPECT_EQ(SemanticActionAuditLog::historySequence(c.name), c.sequence) << c.name;
}

TEST(SemanticActionAuditLog, OversizedLineIsWrittenWholeAndRotatedAwayByTheNext) {
  TempDir temp;
  SemanticActionAuditLog log(temp.path());
  // The action alone is longer than the limit, so no rotation could make this line fit. It is
  // neither cut nor dropped, and the next append moves it to history.
  const SemanticActionAuditLine huge = auditLine(std::string(5'000'001, 'a'));
  log.append(huge);
  log.append(auditLine());
  log.flushAndWait();
  EXPECT_EQ(std::filesystem::file_size(temp / "semantic-actions-1.jsonl"), encoded(huge).size());
  EXPECT_EQ(readAll(temp / "semantic-actions.jsonl"), encoded(auditLine()));
}

TEST(SemanticActionAuditLog, LinesFromManyThreadsLandWholeInCallOrder) {
  TempDir temp;
  SemanticActionAuditLog log(temp.path());
  std::mutex order;
  int next = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    // Copies share the one worker.
    threads.emplace_back([log, &order, &next] {
      for (int i = 0; i < 50; ++i) {
        // The lock covers both taking the number and the append; without it a thread could take a
        // lower number and append later, and the order check would fail.
        std::lock_guard lock(order);
        log.append(auditLine(std::to_string(next++)));
      }
    });
  }
  for (auto& thread : threads) thread.join();
  log.flushAndWait();
  const auto lines = splitLines(readAll(temp / "semantic-actions.jsonl"));
  // 8 threads times 50 lines, far below the size limit, so no rotation splits them.
  ASSERT_EQ(lines.size(), 400u);
  for (int i = 0; i < 400; ++i) EXPECT_EQ(lines[i] + "\n", encoded(auditLine(std::to_string(i))));
}

TEST(SemanticActionAuditLog, FailedWriteLeavesNoHalfLine) {
  TempDir temp;
  auto fileSystem = std::make_shared<testing::FaultFileSystem>();
  SemanticActionAuditLog log(temp.path(), fileSystem);
  log.append(auditLine("first"));
  log.flushAndWait();
  fileSystem->failAppends(std::errc::no_space_on_device, 10);
  log.append(auditLine("lost"));
  // The worker has to meet the fault before it is cleared, or the line might still be written. The
  // lost line is not retried later.
  log.flushAndWait();
  fileSystem->clearFaults();
  log.append(auditLine("third"));
  log.flushAndWait();
  EXPECT_EQ(readAll(temp / "semantic-actions.jsonl"), encoded(auditLine("first")) + encoded(auditLine("third")));
}

}  // namespace semantic_action_audit_log_test
}  // namespace varn::observability
