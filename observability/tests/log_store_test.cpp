/*
 * Follows records from a Logger through a LogStore to its sinks and checks which ones arrive and
 * in what order, then does the same for flushes, which pass from sink to sink by completion
 * callbacks. Small sinks defined here record calls, hold a flush open or block a write, so that a
 * test decides when the next step happens. Tests that call LogStore::setDefault change state
 * shared by the whole process and install their own store before logging. The threaded ones check
 * that replacing that store during a write neither loses the record nor frees the store too early.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <latch>
#include <thread>

#include "observability/log_store.h"
#include "observability/logger.h"
#include "observability/tests/test_support.h"
#include "support/json_codec.h"

namespace varn::observability {
namespace log_store_test {

using testing::sampleDate;

// With the time fixed by sampleDate(), a record built twice renders to the same line, which the
// ring test relies on when it compares a stored line with a fresh one.
LogRecord lineRecord(std::string message, LogLevel level = LogLevel::info) {
  return LogRecord{sampleDate(), level, "test", std::move(message), std::nullopt, std::nullopt, std::nullopt, {}};
}

std::string messageOf(const std::string& line) { return support::parseJson(line)["message"]; }

// Works on a snapshot, so the result keeps the sink's order, oldest line first.
std::vector<std::string> messages(const MemoryLogSink& sink) {
  std::vector<std::string> result;
  for (const std::string& line : sink.snapshot()) result.push_back(messageOf(line));
  return result;
}

// Records which sink saw which record, in one shared order.
struct Journal {
  // Guards add. The tests read and clear entries without it, which holds because they write to a
  // journal from a single thread.
  std::mutex mutex;
  std::vector<std::string> entries;
  void add(std::string entry) {
    std::lock_guard lock(mutex);
    entries.push_back(std::move(entry));
  }
};

class RecordingSink final : public LogSink {
 public:
  // The journal is held by reference and shared between sinks, so it has to outlive the last call
  // to any of them.
  RecordingSink(std::string name, Journal& journal) : name_(std::move(name)), journal_(journal) {}
  void write(const LogRecord& record) override { journal_.add(name_ + ":" + record.message); }
  void flush(FlushCompletion done) override {
    journal_.add(name_ + ":flush");
    // Completes before returning, so a chain of flushes runs straight on through this sink on the
    // caller's stack.
    done();
  }

 private:
  std::string name_;
  Journal& journal_;
};

// A sink whose flush completes only when the test says so.
class HeldFlushSink final : public LogSink {
 public:
  explicit HeldFlushSink(Journal& journal) : journal_(journal) {}
  void write(const LogRecord&) override {}
  void flush(FlushCompletion done) override {
    journal_.add("held:flush");
    // There is room for one completion: a second flush before complete() would replace the first,
    // whose caller would then never hear back.
    pending_ = std::move(done);
  }
  void complete() {
    journal_.add("held:done");
    // The member is emptied before the callback runs, so waiting() is already false inside it and
    // a flush started from there would be kept. Call this only while a flush is waiting.
    std::exchange(pending_, nullptr)();
  }
  bool waiting() const { return static_cast<bool>(pending_); }

 private:
  Journal& journal_;
  FlushCompletion pending_;
};

// This test must see the store as the process starts it (each test runs in its
// own process under CTest).
TEST(DefaultLogStore, BeforeSetupKeepsTheLast200LinesOfEveryLevel) {
  const std::shared_ptr<LogStore> store = LogStore::current();
  EXPECT_EQ(store->minimumLevel(), LogLevel::debug);
  ASSERT_EQ(store->sinks().size(), 1u);
  // The raw pointer stays valid because store, held for the whole test, shares ownership of the
  // sink.
  auto* ring = dynamic_cast<MemoryLogSink*>(store->sinks()[0].get());
  ASSERT_NE(ring, nullptr);
  EXPECT_EQ(ring->capacity(), 200u);

  const Logger log{"test"};
  // 201 messages go into 200 places: "1" is pushed out and "2" is the oldest left. Logging at
  // debug, the lowest level, shows that nothing is filtered yet.
  for (int i = 1; i <= 201; ++i) log.debug(std::to_string(i));
  const std::vector<std::string> held = messages(*ring);
  ASSERT_EQ(held.size(), 200u);
  EXPECT_EQ(held.front(), "2");
  EXPECT_EQ(held.back(), "201");
}

TEST(MemoryLogSink, RingKeepsTheNewestLinesOldestFirst) {
  MemoryLogSink empty(3);
  EXPECT_TRUE(empty.snapshot().empty());

  MemoryLogSink two(3);
  for (const char* m : {"1", "2"}) two.write(lineRecord(m));
  EXPECT_EQ(messages(two), (std::vector<std::string>{"1", "2"}));

  // Five writes into three places push out two lines, and the snapshot must begin with the oldest
  // one left, "3", not with the place written last.
  MemoryLogSink five(3);
  for (const char* m : {"1", "2", "3", "4", "5"}) five.write(lineRecord(m));
  EXPECT_EQ(messages(five), (std::vector<std::string>{"3", "4", "5"}));

  // Lines are stored exactly as rendered, without a terminator.
  EXPECT_EQ(five.snapshot().back(), lineRecord("5").jsonLine());
}

TEST(MemoryLogSink, ConcurrentWritersLeaveWholeLines) {
  // There is room for all 8 * 250 = 2000 lines, so a missing one means a lost write and not a line
  // pushed out by the ring.
  MemoryLogSink ring(8 * 250);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    // t is captured by value, since the loop changes it while the thread runs. ring can go by
    // reference because all threads are joined before it is read or destroyed.
    threads.emplace_back([&ring, t] {
      for (int i = 0; i < 250; ++i) ring.write(lineRecord(std::to_string(t) + "-" + std::to_string(i)));
    });
  }
  for (auto& thread : threads) thread.join();
  // operator[] starts each writer's counter at 0. The writers may interleave freely, but the
  // numbers of one writer must come as 0, 1, 2 and so on.
  std::map<int, int> nextPerThread;
  const auto lines = ring.snapshot();
  ASSERT_EQ(lines.size(), 2000u);
  for (const std::string& line : lines) {
    const std::string message = messageOf(line);
    const int t = std::stoi(message.substr(0, message.find('-')));
    const int i = std::stoi(message.substr(message.find('-') + 1));
    EXPECT_EQ(i, nextPerThread[t]++);  // each writer's lines stay in its order
  }
}

TEST(LogStore, DropsRecordsBelowTheMinimumAndWritesTheRestToEverySinkInOrder) {
  Journal journal;
  auto first = std::make_shared<RecordingSink>("first", journal);
  auto second = std::make_shared<RecordingSink>("second", journal);
  // Both sinks get one record before the next is handled, so the journal alternates between first
  // and second. The debug record is below info and reaches neither.
  const LogStore info({first, second}, LogLevel::info);
  info.write(lineRecord("dropped", LogLevel::debug));
  info.write(lineRecord("kept", LogLevel::info));
  info.write(lineRecord("fault", LogLevel::fault));
  EXPECT_EQ(journal.entries,
            (std::vector<std::string>{"first:kept", "second:kept", "first:fault", "second:fault"}));

  journal.entries.clear();
  // The minimum is inclusive: a debug record passes a store whose minimum is debug.
  const LogStore debug({first}, LogLevel::debug);
  debug.write(lineRecord("low", LogLevel::debug));
  EXPECT_EQ(journal.entries, (std::vector<std::string>{"first:low"}));
}

TEST(CompositeSink, HandsTheSameRecordToEachSinkInOrder) {
  Journal journal;
  auto memory = std::make_shared<MemoryLogSink>(10);
  auto recorder = std::make_shared<RecordingSink>("file", journal);
  CompositeSink composite({memory, recorder});
  composite.write(lineRecord("one", LogLevel::debug));  // no level check of its own
  EXPECT_EQ(messages(*memory), (std::vector<std::string>{"one"}));
  EXPECT_EQ(journal.entries, (std::vector<std::string>{"file:one"}));
}

TEST(LogStore, FlushRunsSinkFlushesOneAfterAnotherAndReturnsAfterTheLast) {
  Journal journal;
  auto held = std::make_shared<HeldFlushSink>(journal);
  auto after = std::make_shared<RecordingSink>("after", journal);
  // The held sink sits second inside a composite, so the wait has to reach across the nesting:
  // after may not be flushed until the composite's own flush has completed.
  auto composite = std::make_shared<CompositeSink>(
      std::vector<std::shared_ptr<LogSink>>{std::make_shared<MemoryLogSink>(4), held});
  const LogStore store({composite, after}, LogLevel::debug);

  bool done = false;
  // flush returns here with done still false: it starts the chain and leaves the rest to
  // callbacks. The captured bool needs no lock, as everything runs on this thread.
  store.flush([&] { done = true; });
  EXPECT_TRUE(held->waiting());
  EXPECT_FALSE(done);
  EXPECT_EQ(journal.entries, (std::vector<std::string>{"held:flush"}));  // the next sink waits its turn

  // complete() runs the rest of the chain before it returns, the flush of after and then the
  // callback, so done can be checked without waiting.
  held->complete();
  EXPECT_TRUE(done);
  EXPECT_EQ(journal.entries, (std::vector<std::string>{"held:flush", "held:done", "after:flush"}));
}

TEST(LogStore, ReplacingTheDefaultDuringAWriteNeitherLosesNorBlocksIt) {
  // The old store's sink holds the writer inside `write` until the default
  // has been replaced.
  class GateSink final : public LogSink {
   public:
    // The gate is good for one write: counting a latch below zero is undefined, and get_future
    // throws when called a second time.
    std::latch entered{1};
    std::promise<void> release;
    std::vector<std::string> seen;
    void write(const LogRecord& record) override {
      entered.count_down();
      release.get_future().wait();
      // Filled by the writer thread and read by the test after join, so it needs no lock.
      seen.push_back(record.message);
    }
    void flush(FlushCompletion done) override { done(); }
  };
  auto gate = std::make_shared<GateSink>();
  LogStore::setDefault(std::make_shared<LogStore>(std::vector<std::shared_ptr<LogSink>>{gate}, LogLevel::debug));

  std::thread writer([] { Logger{"test"}.info("in flight"); });
  // Without this wait the replacement could come first, and "in flight" would go to the new store.
  gate->entered.wait();
  auto replacement = std::make_shared<MemoryLogSink>(4);
  LogStore::setDefault(
      std::make_shared<LogStore>(std::vector<std::shared_ptr<LogSink>>{replacement}, LogLevel::debug));
  Logger{"test"}.info("after");  // goes to the new store while the old write is still running
  // Must come before join: the writer stays blocked in the gate until the promise is set.
  gate->release.set_value();
  writer.join();

  EXPECT_EQ(gate->seen, (std::vector<std::string>{"in flight"}));
  EXPECT_EQ(messages(*replacement), (std::vector<std::string>{"after"}));
}

// Loggers reach the default store without a reference count: a replaced
// store must stay alive while a write that read it is under way, and go as
// soon as none is.
TEST(LogStore, AReplacedDefaultLivesUntilItsLastWriteReturns) {
  class GateSink final : public LogSink {
   public:
    std::latch entered{1};
    std::promise<void> release;
    void write(const LogRecord&) override {
      entered.count_down();
      release.get_future().wait();
    }
    void flush(FlushCompletion done) override { done(); }
  };
  auto gate = std::make_shared<GateSink>();
  // It stands after the gate in the list, so its line shows that a store replaced in the middle of
  // a write still serves its remaining sinks.
  auto counted = std::make_shared<MemoryLogSink>(4);
  auto old = std::make_shared<LogStore>(std::vector<std::shared_ptr<LogSink>>{gate, counted}, LogLevel::debug);
  const std::weak_ptr<LogStore> watched = old;
  // Moved, not copied: a shared_ptr left in the test would keep the store alive, and watched could
  // not expire.
  LogStore::setDefault(std::move(old));
  std::thread writer([] { Logger{"test"}.info("in flight"); });
  gate->entered.wait();
  LogStore::setDefault(std::make_shared<LogStore>(std::vector<std::shared_ptr<LogSink>>{}, LogLevel::debug));
  EXPECT_FALSE(watched.expired());  // the writer is still inside it
  gate->release.set_value();
  writer.join();
  EXPECT_TRUE(watched.expired());   // the writer's last step let it go
  EXPECT_EQ(messages(*counted), (std::vector<std::string>{"in flight"}));

  // With no write under way the replaced store goes at once.
  auto idle = std::make_shared<LogStore>(std::vector<std::shared_ptr<LogSink>>{}, LogLevel::debug);
  const std::weak_ptr<LogStore> idleWatched = idle;
  LogStore::setDefault(std::move(idle));
  LogStore::setDefault(std::make_shared<LogStore>(std::vector<std::shared_ptr<LogSink>>{}, LogLevel::debug));
  EXPECT_TRUE(idleWatched.expired());
}

// Eight threads log while the default store keeps changing: every record
// reaches exactly one store, whole, and every replaced store is let go.
TEST(LogStore, ThreadsLogWhileTheDefaultKeepsChanging) {
  class CountingSink final : public LogSink {
   public:
    explicit CountingSink(std::atomic<int>& count) : count_(count) {}
    void write(const LogRecord& record) override {
      if (record.message == "record") count_.fetch_add(1);
    }
    void flush(FlushCompletion done) override { done(); }

   private:
    std::atomic<int>& count_;
  };
  // Atomic because several threads add to it at once, and through the sinks of different stores.
  std::atomic<int> count{0};
  const auto makeStore = [&count](LogLevel level) {
    return std::make_shared<LogStore>(std::vector<std::shared_ptr<LogSink>>{std::make_shared<CountingSink>(count)},
                                      level);
  };
  LogStore::setDefault(makeStore(LogLevel::info));
  constexpr int kThreads = 8;
  constexpr int kRecords = 2000;
  std::atomic<bool> done{false};
  // changer alone touches this vector until it is joined, and this thread reads it afterwards, so
  // no lock is needed.
  std::vector<std::weak_ptr<LogStore>> replaced;
  std::thread changer([&] {
    while (!done.load()) {
      auto store = makeStore(LogLevel::info);
      // Taken while store still owns the object. After the move below, store is null and a
      // weak_ptr made from it would count as expired without proving anything.
      replaced.push_back(store);
      LogStore::setDefault(std::move(store));
    }
  });
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([] {
      const Logger log{"test"};
      for (int i = 0; i < kRecords; ++i) {
        log.info("record");
        log.debug("filtered");
      }
    });
  }
  for (auto& thread : threads) thread.join();
  // Set after the loggers have ended, so the default keeps changing for as long as they write.
  done.store(true);
  changer.join();
  // 8 * 2000 = 16000: a lost record makes the sum smaller, and one handed to two stores makes it
  // larger.
  EXPECT_EQ(count.load(), kThreads * kRecords);
  LogStore::setDefault(makeStore(LogLevel::info));  // lets go of what the last writes left
  for (const auto& store : replaced) EXPECT_TRUE(store.expired());
}

TEST(LogStore, TheLevelCheckFollowsTheDefaultStore) {
  for (const LogLevel level : support::allCases<LogLevel>()) {
    LogStore::setDefault(std::make_shared<LogStore>(std::vector<std::shared_ptr<LogSink>>{}, level));
    for (const LogLevel asked : support::allCases<LogLevel>()) {
      // With the minimum at warning, debug and info are refused while warning, error and fault are
      // accepted. The stores have no sinks, so the answer cannot depend on them.
      EXPECT_EQ(LogStore::defaultAccepts(asked), asked >= level) << support::rawValue(asked);
    }
  }
  // Without a store the initial one, which keeps every level, comes back.
  LogStore::setDefault(nullptr);
  EXPECT_TRUE(LogStore::defaultAccepts(LogLevel::debug));
  EXPECT_EQ(LogStore::current()->minimumLevel(), LogLevel::debug);
}

TEST(Logger, StampsRecordsWithTheStoresTimeAndItsOwnCategory) {
  Journal journal;
  auto memory = std::make_shared<MemoryLogSink>(10);
  // The third argument is the store's clock; with a fixed one the lines below can be compared
  // whole.
  LogStore::setDefault(std::make_shared<LogStore>(std::vector<std::shared_ptr<LogSink>>{memory}, LogLevel::info,
                                                  [] { return sampleDate(); }));
  const Logger log{"host.connection"};
  log.debug("hidden");
  log.debug("hidden too", "host-7", {{"host", public_("mac")}});
  log.info("plain");
  log.warning("warned", "host-7", {{"host", public_("mac")}, {"token", private_("t0k")}});
  // A braced list keeps a map's meaning: the first entry of a key wins.
  log.error("e", std::nullopt, {{"b", public_("1")}, {"a", public_("2")}, {"b", public_("3")}});
  LogFields kept{{"k", public_("v")}};
  log.fault("f", std::nullopt, kept);
  const auto lines = memory->snapshot();
  // Six calls leave four lines: both debug calls fall below the info minimum, the one with fields
  // included. The assert also guards the indexing that follows.
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0],
            R"({"ts":"2026-09-10T05:19:09.223Z","level":"info","category":"host.connection","message":"plain"})");
  EXPECT_EQ(lines[1],
            R"({"ts":"2026-09-10T05:19:09.223Z","level":"warning","category":"host.connection","message":"warned",)"
            R"("corr":"host-7","fields":{"host":"mac","token":"<redacted>"}})");
  EXPECT_EQ(support::parseJson(lines[2])["level"], "error");
  // Searched in the raw line because the order matters here: a comes before b, and b holds "1",
  // its first value.
  EXPECT_NE(lines[2].find(R"("fields":{"a":"2","b":"1"})"), std::string::npos) << lines[2];
  EXPECT_EQ(support::parseJson(lines[3])["level"], "fault");
  EXPECT_NE(lines[3].find(R"("fields":{"k":"v"})"), std::string::npos) << lines[3];
}

TEST(LogStore, DebugLoggingArgumentLowersTheLevel) {
  EXPECT_EQ(LogStore::minimumLevelForArguments({"app", "--kiv-debug-logging"}), LogLevel::debug);
  EXPECT_EQ(LogStore::minimumLevelForArguments({"app"}), LogLevel::info);
  // The argument must match whole and in the same case: with "=1" added or in capitals it leaves
  // the level at info.
  EXPECT_EQ(LogStore::minimumLevelForArguments({"--kiv-debug-logging=1", "--KIV-DEBUG-LOGGING"}), LogLevel::info);
}

TEST(TolmLog, FlushDefaultWaitsForTheDefaultStore) {
  Journal journal;
  auto held = std::make_shared<HeldFlushSink>(journal);
  LogStore::setDefault(std::make_shared<LogStore>(std::vector<std::shared_ptr<LogSink>>{held}, LogLevel::debug));
  bool done = false;
  // flushDefault returns while the sink still holds its flush; it is the callback that waits, not
  // the call.
  TolmLog::flushDefault([&] { done = true; });
  EXPECT_FALSE(done);
  held->complete();
  EXPECT_TRUE(done);
}

}  // namespace log_store_test
}  // namespace varn::observability
