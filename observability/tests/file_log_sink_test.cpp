/*
 * Runs FileLogSink against a real temporary directory, with a clock the test moves by hand and a
 * file system that can be told to fail, stall or hide dates. A test writes records, waits with
 * flushAndWait because the lines are written by a worker and not by the caller, and only then
 * looks at the names and contents in the directory. Since records and clock start from one fixed
 * date, file names and whole lines can be compared byte for byte. The sinks of one Fixture share a
 * sequence counter; the last test uses separate processes, which have only the directory in
 * common.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <atomic>
#include <set>

#include "observability/file_log_sink.h"
#include "observability/tests/fault_file_system.h"
#include "observability/tests/test_support.h"
#include "support/json_codec.h"

// POSIX leaves the declaration of this variable to the program. It is handed to posix_spawn so
// that the child processes get the environment of the test.
extern char** environ;

namespace varn::observability {
namespace file_log_sink_test {

using testing::directoryNames;
using testing::FaultFileSystem;
using testing::permissionBits;
using testing::readAll;
using testing::sampleDate;
using testing::splitLines;
using testing::TempDir;

// The stamp of sampleDate(). A file the sink opens carries it only as long as the test clock has
// not been moved.
constexpr const char* kStamp = "20260910-051909";

// The date is fixed and does not follow the test clock, so calling this twice with one message
// gives the same line, and a test can rebuild the expected file content from it.
LogRecord lineRecord(std::string message) {
  return LogRecord{sampleDate(), LogLevel::info, "t", std::move(message), std::nullopt, std::nullopt, std::nullopt, {}};
}

// A record whose line, with its line feed, is exactly `bytes` long. Lines
// longer than a message may make carry field values as well.
LogRecord recordOfSize(std::size_t bytes, char fill = 'm') {
  // Works by measuring: the record is encoded with an empty message, and what is still lacking
  // becomes the message. `bytes` must exceed the length of the bare line, since the subtraction
  // below is unsigned and would wrap. `fill` must be a character that JSON does not escape, or the
  // line would come out longer than asked.
  LogRecord record = lineRecord("");
  // Fields are added only while the remainder is too large for one message, and the line is
  // encoded anew on each pass because a field adds its key and punctuation as well as its value.
  for (int i = 0; record.jsonLine().size() + LogRecord::maxMessageBytes < bytes; ++i) {
    char key[16];
    // The running number gives each field a key of its own; a repeated key would replace a value,
    // the line would stop growing and the loop would not end.
    std::snprintf(key, sizeof key, "f%06d", i);
    record.fields[key] = public_(std::string(LogRecord::maxFieldValueBytes, fill));
  }
  // The 1 is the line feed, which jsonLine() does not include. If the bare line had 80 bytes, a
  // request for 100 would give a message of 19, and 80 + 19 + 1 = 100.
  record.message = std::string(bytes - record.jsonLine().size() - 1, fill);
  return record;
}

// A clock the test moves by hand.
struct TestClock {
  // Held by shared pointer so that the functions handed to sinks see later moves of the clock and
  // do not depend on the lifetime of this struct. Atomic because a sink may read the time on its
  // worker while the test thread advances it.
  std::shared_ptr<std::atomic<double>> seconds = std::make_shared<std::atomic<double>>(sampleDate().secondsSince2001);
  NowFunction function() const {
    return [s = seconds] { return support::Date{s->load()}; };
  }
  void advance(double by) { seconds->store(seconds->load() + by); }
  support::Date now() const { return support::Date{seconds->load()}; }
};

// Declare the fixture before its sinks: locals are destroyed in reverse order, so a sink can still
// write its last lines while the temporary directory exists. The order of the members matters too,
// as `directory` is built from `temp`. The log directory itself is not created here; tests that
// plant files must create it first.
struct Fixture {
  TempDir temp;
  std::string directory = temp / "Logs";
  TestClock clock;
  std::shared_ptr<FaultFileSystem> fileSystem = std::make_shared<FaultFileSystem>();
  std::shared_ptr<SequenceCounter> counter = std::make_shared<SequenceCounter>();

  // Each call makes a separate sink on the same directory, clock, faults and counter, which is how
  // a test gets two sinks of one process.
  std::unique_ptr<FileLogSink> sink(std::int64_t maxFileBytes = 5'000'000, std::int64_t keepFiles = 3) {
    return std::make_unique<FileLogSink>(directory, maxFileBytes, keepFiles,
                                         FileLogSink::Options{fileSystem, clock.function(), counter});
  }

  std::vector<std::string> names() const { return directoryNames(directory); }

  // Every line of every log file, oldest file first.
  std::vector<std::string> allLines() const {
    std::vector<std::string> lines;
    std::vector<LogFileName> files;
    for (const std::string& name : names()) {
      // Names that do not parse are skipped, so other files in the directory add no lines. Planted
      // files with a parsable name do count.
      if (auto parsed = LogFileName::parse(name)) files.push_back(*parsed);
    }
    std::stable_sort(files.begin(), files.end(), LogFileName::olderThan);
    for (const LogFileName& file : files) {
      const std::string content = readAll(directory + "/" + file.name);
      // Checked before splitting, because afterwards a torn last line could no longer be told from
      // a whole one.
      EXPECT_TRUE(content.empty() || content.back() == '\n') << file.name << " ends inside a line";
      for (std::string& line : splitLines(content)) lines.push_back(std::move(line));
    }
    return lines;
  }

  std::vector<std::string> allMessages() const {
    std::vector<std::string> messages;
    for (const std::string& line : allLines()) messages.push_back(support::parseJson(line)["message"]);
    return messages;
  }
};

// Sets access and modification time to whole seconds, cutting the fraction off, so a file ends up
// slightly older than asked. A failed assertion here leaves only this helper; the test goes on.
void setModified(const std::string& path, support::Date when) {
  const double unix = when.unixSeconds();
  timespec times[2];
  times[0].tv_sec = times[1].tv_sec = static_cast<time_t>(unix);
  times[0].tv_nsec = times[1].tv_nsec = 0;
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// Builds the expected name independently of LogFileName::make. The number is padded to two digits
// and grows beyond them when needed: 7 gives 07, 123 gives 123.
std::string fileName(std::int64_t sequence, const char* stamp = kStamp) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "tolm-%s-%02lld.log.jsonl", stamp, static_cast<long long>(sequence));
  return buffer;
}

TEST(LogFileName, MakeAndParse) {
  EXPECT_EQ(LogFileName::make(7, sampleDate()), "tolm-20260910-051909-07.log.jsonl");
  EXPECT_EQ(LogFileName::make(123, sampleDate()), "tolm-20260910-051909-123.log.jsonl");

  EXPECT_EQ(LogFileName::parse("tolm-20260910-051909-07.log.jsonl"),
            (LogFileName{"tolm-20260910-051909-07.log.jsonl", "20260910-051909", 7}));
  EXPECT_EQ(LogFileName::parse("tolm-x-y-+9.log.jsonl")->sequence, 9);  // parts are not validated
  // Among the names refused are an empty part between two dashes, a wrong ending or prefix, a
  // number that is missing or has no digits, and too many parts. In the last name the dash after
  // the plus sign splits the number, so it too has one part too many.
  for (const char* bad : {"tolm-20260910--051909-07.log.jsonl", "tolm-20260910-051909-07.log", "tolm-a-b-c.log.jsonl",
                          "tolm-a-b-.log.jsonl", "tolm-a-b-1-2.log.jsonl", "semantic-actions.jsonl",
                          "xtolm-a-b-1.log.jsonl", "tolm-.log.jsonl", "tolm-a-b-+-1.log.jsonl"}) {
    EXPECT_FALSE(LogFileName::parse(bad)) << bad;
  }
}

TEST(LogFileName, FilesOrderByStampThenByNumber) {
  // The stamp decides before the number: 1 from 2025 comes first although 9 is larger, and 5 from
  // the following day comes after 100.
  std::vector<std::string> names = {fileName(100), fileName(9), fileName(5, "20260911-000000"), fileName(10),
                                    fileName(1, "20250101-000000")};
  std::vector<LogFileName> files;
  for (const auto& n : names) files.push_back(*LogFileName::parse(n));
  std::stable_sort(files.begin(), files.end(), LogFileName::olderThan);
  std::vector<std::string> ordered;
  for (const auto& f : files) ordered.push_back(f.name);
  EXPECT_EQ(ordered, (std::vector<std::string>{fileName(1, "20250101-000000"), fileName(9), fileName(10),
                                               fileName(100), fileName(5, "20260911-000000")}));
}

TEST(LineBuffer, KeepsTheNewestLinesAndDropsFromTheFront) {
  LineBuffer buffer(3);
  // With room for three, the fourth append pushes out "1".
  for (const char* line : {"1", "2", "3", "4"}) buffer.append(line);
  EXPECT_EQ(buffer.snapshot(), (std::vector<std::string>{"2", "3", "4"}));
  buffer.dropFirst(2);
  EXPECT_EQ(buffer.snapshot(), (std::vector<std::string>{"4"}));
  buffer.append("5");
  EXPECT_EQ(buffer.snapshot(), (std::vector<std::string>{"4", "5"}));
  // Dropping more than the buffer holds empties it: ten are asked for and two are there.
  buffer.dropFirst(10);
  EXPECT_TRUE(buffer.snapshot().empty());
}

TEST(FileLogSink, FirstLineOpensFileOneInAPrivateDirectory) {
  Fixture f;
  auto sink = f.sink();
  EXPECT_FALSE(std::filesystem::exists(f.directory));  // nothing is opened before the first line
  // Moved between construction and the first write to show which moment names the file. The name
  // carries 05:20:09, the time of opening, while the line inside keeps the date of its record.
  f.clock.advance(60);
  sink->write(lineRecord("hello"));
  flushAndWait(*sink);
  EXPECT_EQ(f.names(), (std::vector<std::string>{"tolm-20260910-052009-01.log.jsonl"}));
  EXPECT_EQ(readAll(f.directory + "/tolm-20260910-052009-01.log.jsonl"), lineRecord("hello").jsonLine() + "\n");
  EXPECT_EQ(permissionBits(f.directory), 0700u);
  EXPECT_EQ(permissionBits(f.directory + "/tolm-20260910-052009-01.log.jsonl"), 0600u);
}

// The highest number on disk is 7, whatever its stamp, so the next are 8 and 9. If the unparsable
// name with 99 were counted, numbering would go on at 100.
TEST(FileLogSink, SequenceContinuesAfterTheHighestFileAndIsSharedBySinks) {
  Fixture f;
  std::filesystem::create_directories(f.directory);
  testing::writeAll(f.directory + "/" + fileName(7, "20250101-000000"), "");
  testing::writeAll(f.directory + "/notes.txt", "");
  testing::writeAll(f.directory + "/tolm-a--b-99.log.jsonl", "");  // not a log file name
  auto first = f.sink();
  // Looking only at the directory, both sinks would find 7 as the highest and both choose 8. The
  // shared counter keeps them apart.
  auto second = f.sink();  // same counter, no file opened by the first yet
  first->write(lineRecord("a"));
  second->write(lineRecord("b"));
  flushAndWait(*first);
  flushAndWait(*second);
  const auto names = f.names();
  // The test asks only that both numbers were used, not which sink got which.
  EXPECT_TRUE(std::count(names.begin(), names.end(), fileName(8)));
  EXPECT_TRUE(std::count(names.begin(), names.end(), fileName(9)));
}

TEST(FileLogSink, RotatesBeforeALineThatWouldPassTheLimit) {
  Fixture f;
  auto sink = f.sink(300, 10);
  // The limit is 300 bytes, and keeping 10 files stops retention from removing any of those
  // counted below.
  sink->write(recordOfSize(180, 'a'));
  sink->write(recordOfSize(120, 'b'));  // exactly 300: stays
  sink->write(recordOfSize(150, 'c'));  // would be 450: new file
  sink->write(recordOfSize(450, 'd'));  // alone past the limit: its own file, written whole
  // The file before it already holds 450 bytes, so this line would make 550 and opens the fourth
  // file.
  sink->write(recordOfSize(100, 'e'));
  flushAndWait(*sink);
  const auto names = f.names();
  ASSERT_EQ(names, (std::vector<std::string>{fileName(1), fileName(2), fileName(3), fileName(4)}));
  EXPECT_EQ(readAll(f.directory + "/" + names[0]).size(), 300u);
  EXPECT_EQ(readAll(f.directory + "/" + names[1]).size(), 150u);
  EXPECT_EQ(readAll(f.directory + "/" + names[2]).size(), 450u);
  EXPECT_EQ(readAll(f.directory + "/" + names[3]).size(), 100u);
}

TEST(FileLogSink, RotatesAtExactlyFiveMillionBytesAndKeepsThreeFiles) {
  Fixture f;
  auto sink = f.sink(5'000'000, 3);
  // Ten of these fill a file to the byte. One byte more in each would rotate at the tenth record
  // instead of the eleventh.
  const LogRecord big = recordOfSize(500'000);
  for (int i = 0; i < 10; ++i) sink->write(big);  // exactly 5,000,000 bytes
  flushAndWait(*sink);
  ASSERT_EQ(f.names(), (std::vector<std::string>{fileName(1)}));
  EXPECT_EQ(std::filesystem::file_size(f.directory + "/" + fileName(1)), 5'000'000u);

  sink->write(big);
  flushAndWait(*sink);
  EXPECT_EQ(f.names(), (std::vector<std::string>{fileName(1), fileName(2)}));

  // File 2 holds one record already. Nine more fill it, ten each fill files 3 and 4, and the last
  // one opens file 5. With three files kept, 1 and 2 are gone.
  for (int i = 0; i < 30; ++i) sink->write(big);  // three more rotations
  flushAndWait(*sink);
  EXPECT_EQ(f.names(), (std::vector<std::string>{fileName(3), fileName(4), fileName(5)}));
}

TEST(FileLogSink, RetentionSparesOtherWritersRecentFiles) {
  Fixture f;
  std::filesystem::create_directories(f.directory);
  // Files of another process: written in the last ten minutes, long ago, at
  // an unknown time, and just now.
  const char* earlier = "20260910-050000";
  const std::string recent = f.directory + "/" + fileName(1, earlier);
  const std::string stale = f.directory + "/" + fileName(2, earlier);
  const std::string unreadable = f.directory + "/" + fileName(3, earlier);
  const std::string newest = f.directory + "/" + fileName(4, earlier);
  for (const auto& path : {recent, stale, unreadable, newest}) testing::writeAll(path, "x\n");
  // The clock stands at 05:19:09.223 and setModified drops the fraction. This file is therefore
  // 599.223 seconds old and the next one 600.223, one on each side of the ten-minute limit.
  setModified(recent, f.clock.now().addingSeconds(-599));
  setModified(stale, f.clock.now().addingSeconds(-600));
  setModified(unreadable, f.clock.now());
  setModified(newest, f.clock.now());
  // Its real date is the current time, so only the failed lookup can be the reason for its
  // removal: an unknown age earns no grace.
  f.fileSystem->hideModificationDate(unreadable);

  auto sink = f.sink(100, 1);  // construction applies retention once
  // File 4 is the one that the count of 1 keeps, and file 1 is spared by its age. File 2 is too
  // old and file 3 has no readable date.
  EXPECT_EQ(f.names(), (std::vector<std::string>{fileName(1, earlier), fileName(4, earlier)}));

  // After each rotation the sink's own older files go; the recent foreign
  // files stay although they are older.
  for (char c : std::string("abcd")) sink->write(recordOfSize(100, c));
  flushAndWait(*sink);
  // Each record fills a file of 100 bytes, so the four writes use numbers 5 to 8. The sink's own
  // files 5 to 7 are just as recent as the foreign ones but get no grace.
  EXPECT_EQ(f.names(), (std::vector<std::string>{fileName(1, earlier), fileName(4, earlier), fileName(8)}));
  EXPECT_EQ(readAll(recent), "x\n");

  // Ten minutes later they count as stale.
  f.clock.advance(600);
  // The new file is stamped 05:29:09. File 4 was set to 05:19:09 and is now 600.223 seconds old,
  // so it goes together with file 1 and the sink's own file 8.
  sink->write(recordOfSize(100, 'e'));
  flushAndWait(*sink);
  EXPECT_EQ(f.names(), (std::vector<std::string>{"tolm-20260910-052909-09.log.jsonl"}));
}

TEST(FileLogSink, FileDeletedFromOutsideIsReplacedByTheNextLine) {
  Fixture f;
  auto sink = f.sink();
  sink->write(lineRecord("first"));
  flushAndWait(*sink);
  ASSERT_EQ(f.names(), (std::vector<std::string>{fileName(1)}));
  // On POSIX systems, appending to a file whose name was removed still succeeds. Unless the sink
  // notices that the name is gone, "second" would vanish without an error.
  std::filesystem::remove(f.directory + "/" + fileName(1));
  f.clock.advance(1);
  sink->write(lineRecord("second"));
  flushAndWait(*sink);
  // The replacement takes the next number and the current time; number 1 is not used again
  // although its name is free.
  EXPECT_EQ(f.names(), (std::vector<std::string>{"tolm-20260910-051910-02.log.jsonl"}));
  EXPECT_EQ(f.allMessages(), (std::vector<std::string>{"second"}));
}

TEST(FileLogSink, NeverWritesIntoAFileItDidNotCreate) {
  Fixture f;
  auto sink = f.sink();
  // Another process numbered a file alike in the same second.
  std::filesystem::create_directories(f.directory);
  // Planted after the sink was constructed, under exactly the name it would choose first. The sink
  // has to move on to number 2 and neither append to this file nor empty it.
  testing::writeAll(f.directory + "/" + fileName(1), "theirs\n");
  sink->write(lineRecord("ours"));
  flushAndWait(*sink);
  EXPECT_EQ(readAll(f.directory + "/" + fileName(1)), "theirs\n");
  EXPECT_EQ(readAll(f.directory + "/" + fileName(2)), lineRecord("ours").jsonLine() + "\n");
}

TEST(FileLogSink, FullDiskBuffersLinesAndReplaysThemInOrder) {
  Fixture f;
  auto sink = f.sink();
  sink->write(lineRecord("before"));
  flushAndWait(*sink);

  f.fileSystem->failAppends(std::errc::no_space_on_device);
  // The first of these fails and puts the sink into the degraded state. All three stay in memory,
  // so the disk still shows only "before".
  for (int i = 0; i < 3; ++i) sink->write(lineRecord("while-" + std::to_string(i)));
  flushAndWait(*sink);
  EXPECT_TRUE(sink->degraded());
  EXPECT_EQ(f.allMessages(), (std::vector<std::string>{"before"}));

  f.fileSystem->clearFaults();
  // Recovery needs a new line to set it off; clearing the fault alone writes nothing. The buffered
  // lines go out ahead of this one, which keeps the order.
  sink->write(lineRecord("after"));
  flushAndWait(*sink);
  EXPECT_FALSE(sink->degraded());
  const auto lines = f.allLines();
  // One line from before the fault, three buffered ones, the notice and "after" make six.
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[1], lineRecord("while-0").jsonLine());
  // The notice follows the line that failed first; its reason stays private.
  EXPECT_EQ(lines[2], R"({"ts":"2026-09-10T05:19:09.223Z","level":"error","category":"observability",)"
                      R"("message":"log file write failed; degraded to in-memory buffer",)"
                      R"("fields":{"reason":"<redacted>"}})");
  EXPECT_EQ(f.allMessages(), (std::vector<std::string>{"before", "while-0", "log file write failed; degraded to in-memory buffer",
                                                       "while-1", "while-2", "after"}));
  // Failed writes leave no empty files behind.
  EXPECT_EQ(f.names().size(), 2u);
}

TEST(FileLogSink, KeepsOnlyTheNewest200LinesWhileDegraded) {
  Fixture f;
  auto sink = f.sink();
  f.fileSystem->failCreate(std::errc::permission_denied);
  for (int i = 0; i < 250; ++i) sink->write(lineRecord(std::to_string(i)));
  flushAndWait(*sink);
  EXPECT_TRUE(sink->degraded());
  // The directory may exist or not after the failed attempts, but it must hold no file. The first
  // test also keeps names() from being asked about a missing directory.
  EXPECT_FALSE(std::filesystem::exists(f.directory) && !f.names().empty());

  f.fileSystem->clearFaults();
  sink->write(lineRecord("back"));
  flushAndWait(*sink);
  const auto messages = f.allMessages();
  ASSERT_EQ(messages.size(), 201u);
  EXPECT_EQ(messages.front(), "50");  // the notice and lines 0 to 49 gave way
  EXPECT_EQ(messages[199], "249");
  EXPECT_EQ(messages.back(), "back");
}

TEST(FileLogSink, RecoveryThatFailsMidwayKeepsTheUnwrittenLines) {
  Fixture f;
  auto sink = f.sink();
  f.fileSystem->failAppends(std::errc::no_space_on_device);
  sink->write(lineRecord("l1"));  // buffer: l1, notice
  sink->write(lineRecord("l2"));
  sink->write(lineRecord("l3"));
  flushAndWait(*sink);
  // Recovery writes l1 and the notice, then fails at l2; the new line joins the buffer.
  f.fileSystem->failAppends(std::errc::no_space_on_device, 0, 2);
  sink->write(lineRecord("l4"));
  flushAndWait(*sink);
  EXPECT_TRUE(sink->degraded());
  f.fileSystem->clearFaults();
  // The second recovery must start at l2. Lines already on disk have to leave the buffer even
  // though the recovery as a whole failed, or l1 would appear twice.
  sink->write(lineRecord("l5"));
  flushAndWait(*sink);
  // The sink never left the degraded state between the two failures, so the second one is not
  // announced again.
  EXPECT_EQ(f.allMessages(), (std::vector<std::string>{"l1", "log file write failed; degraded to in-memory buffer",
                                                       "l2", "l3", "l4", "l5"}));  // no second notice
}

TEST(FileLogSink, PartlyWrittenLineIsTakenBack) {
  Fixture f;
  auto sink = f.sink();
  sink->write(lineRecord("whole"));
  flushAndWait(*sink);
  // Unlike the other disk faults here, this one breaks off inside the line, after some of its
  // bytes have reached the file.
  f.fileSystem->failAppends(std::errc::no_space_on_device, 7);
  sink->write(lineRecord("cut"));
  flushAndWait(*sink);
  // The file is back at its length before the failed append. Left in place, the fragment would run
  // into whatever is read after it and break the rule that each file ends with a line feed.
  EXPECT_EQ(readAll(f.directory + "/" + fileName(1)), lineRecord("whole").jsonLine() + "\n");
  f.fileSystem->clearFaults();
  sink->write(lineRecord("next"));
  flushAndWait(*sink);
  // The failed file is not written again; every file ends with a whole line.
  EXPECT_EQ(f.names(), (std::vector<std::string>{fileName(1), fileName(2)}));
  EXPECT_EQ(f.allMessages(), (std::vector<std::string>{"whole", "cut", "log file write failed; degraded to in-memory buffer",
                                                       "next"}));
}

TEST(FileLogSink, DirectoryThatCannotBeCreatedDegradesUntilItCan) {
  Fixture f;
  auto sink = f.sink();
  f.fileSystem->failCreateDirectories(std::errc::permission_denied);
  sink->write(lineRecord("one"));
  flushAndWait(*sink);
  EXPECT_TRUE(sink->degraded());
  f.fileSystem->clearFaults();
  // The directory is tried again for this line, not once at construction, so a sink recovers
  // without being rebuilt.
  sink->write(lineRecord("two"));
  flushAndWait(*sink);
  EXPECT_FALSE(sink->degraded());
  EXPECT_EQ(f.allMessages(),
            (std::vector<std::string>{"one", "log file write failed; degraded to in-memory buffer", "two"}));
}

TEST(FileLogSink, ClearHistoryLeavesOnlyTheCurrentFile) {
  Fixture f;
  auto sink = f.sink(1000, 10);
  // Two records of 600 would make 1200 and pass the limit of 1000, so each gets its own file and
  // the third is current.
  for (char c : std::string("abc")) sink->write(recordOfSize(600, c));
  // Called without a flush before it, yet files 1 and 2 must go. The clearing therefore has to
  // take effect after the records queued ahead of it.
  sink->clearHistory();
  sink->write(recordOfSize(100, 'd'));  // still goes to the current file
  flushAndWait(*sink);
  EXPECT_EQ(f.names(), (std::vector<std::string>{fileName(3)}));
  // 600 bytes from before the clearing and 100 from after it: the current file was neither
  // replaced nor emptied.
  EXPECT_EQ(readAll(f.directory + "/" + fileName(3)).size(), 700u);

  Fixture none;
  auto idle = none.sink();
  std::filesystem::create_directories(none.directory);
  testing::writeAll(none.directory + "/" + fileName(1), "x\n");
  // This sink has written nothing and so has no current file to spare. All log files go, including
  // one it did not create.
  idle->clearHistory();
  flushAndWait(*idle);
  EXPECT_TRUE(none.names().empty());
}

// Holds the sink's worker inside an append for as long as it lives.
struct StalledWorker {
  std::shared_ptr<FaultFileSystem> fileSystem;
  explicit StalledWorker(std::shared_ptr<FaultFileSystem> fs, FileLogSink& sink) : fileSystem(std::move(fs)) {
    fileSystem->holdAppends();
    sink.write(lineRecord("first"));
    // Returns once the worker is inside the append. By then "first" has left the queue, so the
    // records that follow have the full bound to themselves and the counts below are exact.
    EXPECT_TRUE(fileSystem->waitForHeldAppend(std::chrono::seconds(120)));
  }
  // Releasing in the destructor is why the tests wrap this object in a block of its own. A
  // flushAndWait inside that block would wait for a worker that cannot move.
  ~StalledWorker() { fileSystem->releaseAppends(); }
};

// A flood of 200,000 records while the disk was slow grew the worker's queue
// without limit. It holds 10,000 now; the rest are dropped, counted, and the
// file says where.
TEST(FileLogSink, AFloodIsBoundedAndWhatIsDroppedIsCounted) {
  Fixture f;
  // The size limit is far above what the test writes, so no rotation or retention can remove lines
  // and spoil the count.
  auto sink = f.sink(500'000'000, 3);
  constexpr int kFlood = 200'000;
  {
    StalledWorker stalled(f.fileSystem, *sink);
    for (int i = 0; i < kFlood; ++i) sink->write(lineRecord(std::to_string(i)));
  }
  flushAndWait(*sink);  // the queue drains, and the count goes out with the flush
  sink->write(lineRecord("after"));
  flushAndWait(*sink);
  const std::vector<std::string> lines = f.allLines();
  const std::size_t queued = FileLogSink::applicationMaxQueuedRecords;
  ASSERT_EQ(lines.size(), queued + 3);  // "first", the queued ones, the notice, "after"
  // "first" has index 0, so index 10,000 is the last queued record, number 9999. A full queue
  // turns away the newest records, whereas the buffer of a degraded sink gives up the oldest.
  EXPECT_EQ(support::parseJson(lines[queued])["message"], "9999");
  const support::Json notice = support::parseJson(lines[queued + 1]);
  EXPECT_EQ(notice["level"], "error");
  EXPECT_EQ(notice["category"], "observability");
  EXPECT_EQ(notice["message"], "log queue full; records dropped");
  // 200,000 sent less 10,000 queued gives 190,000, written as a string like other field values.
  EXPECT_EQ(notice["fields"]["dropped"], std::to_string(kFlood - queued));
  EXPECT_EQ(support::parseJson(lines.back())["message"], "after");
  EXPECT_EQ(sink->droppedRecords(), static_cast<std::uint64_t>(kFlood) - queued);
}

// The same bounds by count and by size, and where the count is reported
// when no record follows the drops.
TEST(FileLogSink, QueueBoundsByCountAndBytes) {
  struct Case {
    const char* what;
    std::size_t maxRecords;
    std::size_t maxBytes;
    std::size_t messageBytes;
    // How many of the 20 records get through, not counting "first". By bytes, six records of about
    // 3,300 make 19,800 and a seventh would pass 20,000. In the last case a single record exceeds
    // the bound, but an empty queue still takes it; otherwise such a record could never be logged.
    std::size_t kept;
  } cases[] = {
      {"by count", 5, std::size_t{1} << 30, 10, 5},
      {"by bytes", 1000, 20'000, 3'000, 6},   // about 3,300 bytes each
      {"one record over the byte bound alone", 1000, 1'000, 3'000, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Fixture f;
    auto sink = std::make_unique<FileLogSink>(
        f.directory, 500'000'000, 3,
        FileLogSink::Options{f.fileSystem, f.clock.function(), f.counter, c.maxRecords, c.maxBytes});
    {
      StalledWorker stalled(f.fileSystem, *sink);
      for (int i = 0; i < 20; ++i) sink->write(lineRecord(std::to_string(i) + std::string(c.messageBytes, 'x')));
    }
    flushAndWait(*sink);  // the count goes out with the flush
    const std::vector<std::string> lines = f.allLines();
    // The two extra lines are "first" and the notice.
    ASSERT_EQ(lines.size(), c.kept + 2);
    EXPECT_EQ(support::parseJson(lines.back())["fields"]["dropped"], std::to_string(20 - c.kept));
    EXPECT_EQ(sink->droppedRecords(), 20 - c.kept);
    // The queue has room again.
    sink->write(lineRecord("later"));
    flushAndWait(*sink);
    EXPECT_EQ(f.allMessages().back(), "later");
    // Only "later" was added. A second notice would show that the count had been reported twice.
    EXPECT_EQ(f.allLines().size(), c.kept + 3);
  }
}

// A planted name with the largest number made every rotation fail: the
// numbering had nowhere to go.
TEST(FileLogSink, NamesNoSinkWritesNeitherStopTheNumberingNorGetDeleted) {
  // The flag says whether a sink could have produced the name. Those marked false have a number
  // above 999,999,999, a sign, wrong padding, or a stamp that is no real date, such as month 13
  // with day 40.
  const std::pair<const char*, bool> cases[] = {
      {"tolm-20260910-051909-9223372036854775807.log.jsonl", false},
      {"tolm-20260910-051909-1000000000.log.jsonl", false},
      {"tolm-20260910-051909-012.log.jsonl", false},
      {"tolm-20260910-051909-+12.log.jsonl", false},
      {"tolm-20260910-051909-2.log.jsonl", false},
      {"tolm-x-y-12.log.jsonl", false},
      {"tolm-99999999-999999-12.log.jsonl", false},
      {"tolm-20261340-051909-12.log.jsonl", false},
      {"tolm-20260910-051909-999999999.log.jsonl", true},
      {"tolm-20260910-051909-12.log.jsonl", true},
  };
  for (const auto& [planted, writable] : cases) {
    SCOPED_TRACE(planted);
    // All of these names parse, so the pointer may be followed. Parsing is the looser check and
    // writable() the stricter one.
    EXPECT_EQ(LogFileName::parse(planted)->writable(), writable);
    Fixture f;
    std::filesystem::create_directories(f.directory);
    const std::string plantedPath = f.directory + "/" + planted;
    testing::writeAll(plantedPath, "planted\n");
    auto sink = f.sink(100, 1);
    for (char c : std::string("abcd")) sink->write(recordOfSize(100, c));  // three rotations in one second
    flushAndWait(*sink);
    EXPECT_FALSE(sink->degraded());
    EXPECT_EQ(f.allLines().size(), 2u);  // the sink's newest file (retention took its older ones), the planted one
    // A writable number is continued: 12 leads to 13. After 999,999,999 the numbering starts over,
    // as the remainder is 0 and the result 1. Names that are not writable are ignored, so the sink
    // starts at 1. Three rotations later the newest file is `first + 3`.
    const std::int64_t first = writable ? (LogFileName::parse(planted)->sequence % 999'999'999) + 1 : 1;
    EXPECT_TRUE(std::filesystem::exists(f.directory + "/" + fileName(first + 3)));
    if (!writable) {
      // Clearing would remove any other log file here, so this shows that names outside the sink's
      // own pattern are left alone even then.
      sink->clearHistory();
      flushAndWait(*sink);
      EXPECT_EQ(readAll(plantedPath), "planted\n");
    }
  }
}

TEST(FileLogSink, CurrentFilesListsLogFilesOldestFirst) {
  Fixture f;
  auto sink = f.sink(100, 10);
  EXPECT_TRUE(sink->currentFiles().empty());  // no directory yet
  std::filesystem::create_directories(f.directory);
  for (const char* name : {"tolm-20260910-051909-100.log.jsonl", "tolm-20250101-000000-05.log.jsonl",
                           "tolm-20260910-051909-9.log.jsonl", "tolm-2026--0910-051909-01.log.jsonl", "other.log"}) {
    testing::writeAll(f.directory + "/" + name, "");
  }
  // Sorted as text, 100 would come before 9; the numbers are compared as numbers. The result holds
  // full paths, and it includes the unpadded 9, which a sink would not write itself.
  EXPECT_EQ(sink->currentFiles(), (std::vector<std::string>{f.directory + "/tolm-20250101-000000-05.log.jsonl",
                                                            f.directory + "/tolm-20260910-051909-9.log.jsonl",
                                                            f.directory + "/tolm-20260910-051909-100.log.jsonl"}));
}

TEST(FileLogSink, LinesFromManyThreadsArriveWholeAndInEachThreadsOrder) {
  Fixture f;
  // Files are small so that many rotations fall between the writes, and 1000 may be kept so that
  // retention removes none of the 1600 lines.
  auto sink = f.sink(4096, 1000);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&sink, t] {
      for (int i = 0; i < 200; ++i) sink->write(lineRecord(std::to_string(t) + ":" + std::to_string(i)));
    });
  }
  for (auto& thread : threads) thread.join();
  flushAndWait(*sink);
  std::map<int, int> next;
  for (const std::string& message : f.allMessages()) {
    const int t = std::stoi(message);
    // Each thread's numbers must run on from 0 without a gap, which catches lost, repeated and
    // swapped lines alike. How the threads interleave is left open.
    EXPECT_EQ(std::stoi(message.substr(message.find(':') + 1)), next[t]++);
  }
  EXPECT_EQ(next.size(), 8u);
  for (const auto& [t, count] : next) EXPECT_EQ(count, 200);
}

TEST(FileLogSink, DestroyingTheSinkWritesWhatWasQueued) {
  Fixture f;
  {
    auto sink = f.sink();
    // No flush follows. The destructor at the end of the block has to write out the queue before
    // it returns.
    for (int i = 0; i < 50; ++i) sink->write(lineRecord(std::to_string(i)));
  }
  EXPECT_EQ(f.allMessages().size(), 50u);
}

// Two processes write the same directory at once, rotating often: every line
// must arrive whole, exactly once, and no file may be shared or clobbered.
TEST(FileLogSink, TwoProcessesShareOneDirectory) {
  Fixture f;
  constexpr int kLines = 1500;
  std::vector<pid_t> children;
  for (const char* tag : {"A", "B"}) {
    const std::string count = std::to_string(kLines);
    std::vector<std::string> args = {VARN_LOG_WRITER_HELPER, f.directory, tag, count, "2048"};
    std::vector<char*> argv;
    // These pointers lead into the strings of `args`, which must stay unchanged until posix_spawn
    // has returned. The list has to end with a null pointer.
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    ASSERT_EQ(::posix_spawn(&pid, VARN_LOG_WRITER_HELPER, nullptr, nullptr, argv.data(), environ), 0);
    children.push_back(pid);
  }
  // Waiting starts only after both children are running; waiting inside the first loop would run
  // them one after the other.
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    // A crash or an error code in a helper stops the test here, before its missing lines are
    // mistaken for a fault in sharing the directory.
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  std::map<std::string, std::set<int>> seen;
  std::map<std::string, std::set<std::string>> filesOf;
  for (const std::string& name : f.names()) {
    ASSERT_TRUE(LogFileName::parse(name)) << name;
    const std::string content = readAll(f.directory + "/" + name);
    ASSERT_TRUE(content.empty() || content.back() == '\n') << name;
    for (const std::string& line : splitLines(content)) {
      const support::Json parsed = support::parseJson(line);  // throws on a torn line
      const std::string tag = parsed["category"];
      const std::string message = parsed["message"];
      // The message starts with the line's number, followed by a space. The insertion reports
      // false when that number was already seen for the tag.
      EXPECT_TRUE(seen[tag].insert(std::stoi(message.substr(0, message.find(' ')))).second) << "duplicate";
      filesOf[name].insert(tag);
    }
  }
  // With duplicates ruled out above, a full set means that no line was lost, neither in a
  // collision of names nor to the other process's retention.
  EXPECT_EQ(seen["A"].size(), static_cast<std::size_t>(kLines));
  EXPECT_EQ(seen["B"].size(), static_cast<std::size_t>(kLines));
  for (const auto& [name, tags] : filesOf) EXPECT_EQ(tags.size(), 1u) << name << " holds lines of both";
}

}  // namespace file_log_sink_test
}  // namespace varn::observability
