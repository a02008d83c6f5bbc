/*
 * Runs a `SemanticControlChannel` on a real temporary directory, with a hand-moved clock and a
 * fake host behind it. A test puts a request.json in place, runs a tick by pumping the io_context,
 * then looks at the files left, the requests the host got, the audit lines and the captured log.
 * Since the clock moves by hand, file names stamped in milliseconds can be worked out from
 * `kStartMs`. `Rig` ties these parts together and tears them down in a set order.
 */
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "observability/automation/semantic_control_channel.h"
#include "observability/log_store.h"
#include "observability/tests/test_support.h"
#include "support/clock.h"
#include "support/tests/async_test_support.h"

namespace varn::observability {
namespace semantic_control_channel_test {

using namespace std::chrono_literals;
using support::testing::pump;
using testing::directoryNames;
using testing::readAll;
using testing::TempDir;
using testing::writeAll;

// 2026-01-02T00:00:00.000Z, the tests' start of wall time.
constexpr double kStartUnix = 1767312000.0;
// The instant of `kStartUnix` in whole milliseconds, as it appears in file names. The two
// constants have to change together.
constexpr std::int64_t kStartMs = 1767312000000;

// Keeps the records of the process default store while a test runs.
class LogCapture {
 public:
  // The previous store is saved by the member initialiser, before the body replaces it. The
  // default is shared by the process, so captures may only nest: with two alive at once, the later
  // one must go first or the wrong store is put back.
  LogCapture() : previous_(LogStore::current()) {
    LogStore::setDefault(std::make_shared<LogStore>(std::vector<std::shared_ptr<LogSink>>{sink_}, LogLevel::debug));
  }
  ~LogCapture() { LogStore::setDefault(previous_); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // "level message field=value ..." for each record of the channel.
  std::vector<std::string> lines() const { return sink_->lines(); }
  // Looks for the message after a space and does not anchor its end, so a longer message with the
  // same beginning is counted as well.
  std::size_t count(const std::string& message) const {
    std::size_t n = 0;
    for (const std::string& line : lines()) n += line.find(" " + message) != std::string::npos ? 1 : 0;
    return n;
  }
  void clear() { sink_->clear(); }

 private:
  class Sink final : public LogSink {
   public:
    // Records of other categories are dropped, which lets tests compare the complete list of
    // lines. A private value is shown only as `<private>`: a test can check that it was marked so
    // without knowing the temporary path behind it.
    void write(const LogRecord& record) override {
      if (record.category != "semantic.probe") return;
      std::string line = std::string(support::rawValue(record.level)) + " " + record.message;
      for (const auto& [key, value] : record.fields) {
        const bool hidden = std::holds_alternative<PrivateValue>(value);
        line += " " + key + "=" + (hidden ? "<private>" : std::get<PublicValue>(value).text);
      }
      // `tickWithin` runs a tick on a second thread, so appending and reading need the lock. The
      // line is built beforehand, outside it.
      std::lock_guard lock(mutex_);
      lines_.push_back(std::move(line));
    }
    void flush(FlushCompletion done) override { done(); }
    std::vector<std::string> lines() const {
      std::lock_guard lock(mutex_);
      return lines_;
    }
    void clear() {
      std::lock_guard lock(mutex_);
      lines_.clear();
    }

   private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
  };

  std::shared_ptr<Sink> sink_ = std::make_shared<Sink>();
  std::shared_ptr<LogStore> previous_;
};

// The host: answers every provider protocol and keeps what it was asked.
class FakeHost final : public SemanticStateProvider,
                       public SemanticActionExecutor,
                       public UIObservationProvider,
                       public UIMotionTraceProvider {
 public:
  // The clock is kept by reference and must outlive the host; `Rig` ensures that by declaring its
  // clock first.
  explicit FakeHost(support::Clock& clock) : clock_(clock) {}

  support::Task<SemanticState> currentState() override {
    ++stateCalls;
    co_return state;
  }
  support::Task<SemanticActionResult> execute(SemanticActionRequest request) override {
    // Recorded before the hold and before the throw, so a test can see that a request arrived
    // while its execution is still suspended, and a failed run counts in `executed` too.
    executed.push_back(request);
    // Looks at the disk in the middle of execution. `controlDirectory` must therefore be set
    // before the first request, which `Rig` does in its constructor.
    requestPresentWhileExecuting = std::filesystem::exists(controlDirectory + "/request.json");
    // With no hold the coroutine never suspends here and a tick ends within one pump. With a hold,
    // the tick stays open until the test advances the clock.
    if (hold > support::Duration::zero()) co_await clock_.sleep(hold);
    if (failNext) {
      // Cleared before the throw, so exactly one execution fails and the next one succeeds.
      failNext = false;
      throw std::runtime_error("executor broke its promise");
    }
    SemanticActionResult result;
    // `answerKey` lets the result carry another key than the request, to show which of the two
    // names the answer file.
    result.idempotencyKey = answerKey.value_or(request.idempotencyKey);
    result.ok = true;
    result.detail = "did " + std::string(support::rawValue(request.action));
    co_return result;
  }
  support::Task<UIObservationSnapshot> observationSnapshot() override { co_return observation; }
  support::Task<UIMotionTrace> motionTrace() override { co_return trace; }

  SemanticState state;
  UIObservationSnapshot observation;
  UIMotionTrace trace;
  std::vector<SemanticActionRequest> executed;
  int stateCalls = 0;
  support::Duration hold{};
  bool failNext = false;
  std::optional<std::string> answerKey;
  std::string controlDirectory;
  bool requestPresentWhileExecuting = false;

 private:
  support::Clock& clock_;
};

// `probes` off leaves the two UI providers null, `hook` off makes the channel write its own audit
// file, and `limit` is the number of requests a window admits. Designated initialisers must follow
// this order, as in `{.hook = false, .limit = 1}`.
struct Options {
  bool probes = true;
  bool hook = true;
  std::int64_t limit = 100;
};

struct Rig {
  // `Rig` only names the control directory; `SemanticControlChannel::make` creates it. Tests can
  // therefore write a request there as soon as the constructor is done, but not before `make` has
  // run.
  explicit Rig(Options options = {}) {
    host->controlDirectory = directory;
    make(options);
  }
  // A loop still sleeping holds the clock, which holds its sleep: releasing
  // the channel cancels the loop, and the cancellation must run.
  ~Rig() {
    channel.reset();
    pump(ioc);
  }
  Rig(const Rig&) = delete;
  Rig& operator=(const Rig&) = delete;

  void make(Options options) {
    SemanticControlChannel::Providers providers{host, host, nullptr, nullptr};
    if (options.probes) {
      providers.uiObservation = host;
      providers.uiMotionTrace = host;
    }
    SemanticControlChannel::ActionLog hook;
    // The hook captures `this`, one reason why a `Rig` must not be copied: a copy's channel would
    // go on adding its lines to the first one's `audited`.
    if (options.hook) hook = [this](const SemanticActionAuditLine& line) { audited.push_back(line); };
    channel = SemanticControlChannel::make(ioc.get_executor(), clock, directory, providers, hook, options.limit);
  }

  void request(const std::string& key, const std::string& action = "navigate") {
    // The key and action are pasted into the JSON as they are, so they must hold no quote,
    // backslash or control character. Tests of malformed requests write their text directly
    // instead.
    writeAll(directory + "/request.json",
             R"({"schema":"varn.semantic-action/v1","idempotencyKey":")" + key + R"(","action":")" + action +
                 R"(","params":{}})");
  }

  // Expects the task to finish without any time passing. A tick that has to sleep fails the
  // assertion, so tests with a held executor spawn it themselves. The ASSERT leaves only this
  // helper, not the test that called it.
  void run(support::Task<void> task) {
    auto handle = support::spawn(ioc.get_executor(), std::move(task));
    pump(ioc);
    ASSERT_TRUE(handle.isDone());
  }
  void tick() { run(channel->tick()); }

  // Advances both clocks by `by` and runs what woke.
  void advance(support::Duration by) {
    clock->advance(by);
    pump(ioc);
  }

  std::int64_t nowMs() const { return kStartMs + elapsedMs; }
  // Keeps `elapsedMs` in line with the clock. Time moved by `advance` or `setNow` alone does not
  // show in `nowMs`, so tests that use those spell out the expected stamp themselves.
  void step(std::chrono::milliseconds by) {
    elapsedMs += by.count();
    advance(by);
  }

  std::vector<std::string> files() const { return directoryNames(directory); }
  std::string path(const std::string& name) const { return directory + "/" + name; }
  SemanticActionResult result(const std::string& name) const {
    return SemanticActionResult::fromWireJSON(readAll(path(name)));
  }

  // The order of these members matters. Initialisers run from top to bottom, with `directory`
  // built from `temp` and `host` from `clock`; destruction runs backwards, so the log capture goes
  // last and still sees what the teardown logs.
  LogCapture logs;
  boost::asio::io_context ioc;
  std::shared_ptr<support::ManualClock> clock =
      std::make_shared<support::ManualClock>(support::Date::fromUnixSeconds(kStartUnix));
  TempDir temp;
  std::string directory = temp / "control";
  std::shared_ptr<FakeHost> host = std::make_shared<FakeHost>(*clock);
  std::vector<SemanticActionAuditLine> audited;
  std::shared_ptr<SemanticControlChannel> channel;
  std::int64_t elapsedMs = 0;
};

// Expects the key in the form used for file names, at most eight characters, and does not shorten
// it itself.
std::string resultName(std::int64_t ms, const std::string& safeKey) {
  return "result-" + std::to_string(ms) + "-" + safeKey + ".json";
}

TEST(SemanticControlChannel, AnOrdinaryActionIsExecutedAnsweredAuditedAndItsRequestRemoved) {
  Rig rig;
  EXPECT_EQ(testing::permissionBits(rig.directory), 0700u);
  rig.request("k1", "sendMessage");
  rig.tick();
  ASSERT_EQ(rig.host->executed.size(), 1u);
  EXPECT_EQ(rig.host->executed[0].action, SemanticActionKind::sendMessage);
  EXPECT_TRUE(rig.host->requestPresentWhileExecuting);  // the request goes only after its answer
  // The exact list proves two things at once: the request file is gone, and no audit file was
  // made, because the hook took the line.
  EXPECT_EQ(rig.files(), (std::vector<std::string>{resultName(kStartMs, "k1")}));
  const SemanticActionResult result = rig.result(resultName(kStartMs, "k1"));
  EXPECT_TRUE(result.ok);
  EXPECT_EQ(result.detail, "did sendMessage");
  ASSERT_EQ(rig.audited.size(), 1u);
  EXPECT_EQ(rig.audited[0].key, "k1");
  EXPECT_EQ(rig.audited[0].action, "sendMessage");
  EXPECT_TRUE(rig.audited[0].ok);
  EXPECT_EQ(rig.audited[0].ts, support::Date::fromUnixSeconds(kStartUnix));
  // The 93 bytes are the text from `Rig::request`: 80 fixed ones, 2 for "k1" and 11 for
  // "sendMessage". Changing that template changes this number.
  EXPECT_EQ(rig.logs.lines(), (std::vector<std::string>{"info request_read bytes=93"}));
}

TEST(SemanticControlChannel, ASeenKeyIsRefusedAsDuplicateWithAnAuditLineAndNoBudget) {
  Rig rig({.limit = 2});
  rig.request("k1");
  rig.tick();
  // Time has to move between the two requests, because the name of an answer is its millisecond
  // and its key: both answers for k1 would otherwise share one file.
  rig.step(5ms);
  rig.request("k1");
  rig.tick();
  EXPECT_EQ(rig.host->executed.size(), 1u);
  const SemanticActionResult duplicate = rig.result(resultName(rig.nowMs(), "k1"));
  EXPECT_FALSE(duplicate.ok);
  ASSERT_TRUE(duplicate.failure);
  EXPECT_EQ(duplicate.failure->code, SemanticFailureCode::duplicate);
  EXPECT_EQ(duplicate.failure->message, "idempotency key already consumed");
  EXPECT_EQ(duplicate.detail, std::nullopt);
  ASSERT_EQ(rig.audited.size(), 2u);
  EXPECT_FALSE(rig.audited[1].ok);
  EXPECT_EQ(rig.audited[1].failureCode, "duplicate");
  EXPECT_EQ(rig.audited[1].durationMs, std::nullopt);
  // The duplicate spent nothing of the budget of two.
  rig.step(5ms);
  rig.request("k2");
  // k1 took one of the two places. Had the duplicate taken the other, k2 would be refused here and
  // the count would stay at 1.
  rig.tick();
  EXPECT_EQ(rig.host->executed.size(), 2u);
}

TEST(SemanticControlChannel, TheBudgetRefusesWithoutConsumingAndANewWindowOpensAfterSixtySeconds) {
  Rig rig({.limit = 2});
  // The requests arrive at 0, 1 and 2 ms and the last step leaves the clock at 3 ms. That is why
  // the refusal of k3 is stamped `kStartMs + 2` and why 3 ms are taken off the long step below.
  for (const char* key : {"k1", "k2", "k3"}) {
    rig.request(key);
    rig.tick();
    rig.step(1ms);
  }
  EXPECT_EQ(rig.host->executed.size(), 2u);
  const SemanticActionResult limited = rig.result(resultName(kStartMs + 2, "k3"));
  ASSERT_TRUE(limited.failure);
  EXPECT_EQ(limited.failure->code, SemanticFailureCode::rateLimited);
  EXPECT_EQ(limited.failure->message, "semantic rate limit exceeded");
  EXPECT_EQ(rig.audited.size(), 2u);  // no audit line for the budget's refusal

  rig.step(59'999ms - 3ms);  // 59.999 s after the window opened: still inside it
  rig.request("k3");
  rig.tick();
  EXPECT_EQ(rig.host->executed.size(), 2u);
  rig.step(1ms);  // 60 s exactly: a new window
  rig.request("k3");
  rig.tick();
  // k3 was refused twice and still runs under the same key: a refusal for the rate must not spend
  // the key, or a driver could never retry it.
  ASSERT_EQ(rig.host->executed.size(), 3u);
  EXPECT_EQ(rig.host->executed[2].idempotencyKey, "k3");
}

TEST(SemanticControlChannel, SettingTheWallClockForwardOpensNoNewWindow) {
  Rig rig({.limit = 1});
  rig.request("k1");
  rig.tick();
  // `setNow` moves the wall time without letting time pass. The window is measured by elapsed
  // time, so an hour's jump opens nothing, while the file name does follow the wall time: 3600 s
  // become 3,600,000 ms in the stamp.
  rig.clock->setNow(support::Date::fromUnixSeconds(kStartUnix + 3600));
  rig.request("k2");
  rig.tick();
  EXPECT_EQ(rig.host->executed.size(), 1u);
  EXPECT_TRUE(std::filesystem::exists(rig.path(resultName(kStartMs + 3'600'000, "k2"))));
}

TEST(SemanticControlChannel, SettingTheWallClockBackHoldsNoWindowShut) {
  Rig rig({.limit = 1});
  rig.request("k1");
  rig.tick();
  // After a jump one day back, a window measured by wall time would stay shut for a day and a
  // minute. Only the 60 s that pass next may count.
  rig.clock->setNow(support::Date::fromUnixSeconds(kStartUnix - 86'400));
  rig.advance(60s);
  rig.request("k2");
  rig.tick();
  EXPECT_EQ(rig.host->executed.size(), 2u);
}

TEST(SemanticControlChannel, ABudgetBelowOneAdmitsTheFirstRequestOfEachWindow) {
  // The request that opens a window is let in before the limit is compared, so 0 and -1 behave
  // like a limit of 1: k1 runs at 0 ms, k2 is refused at 1 ms and runs at 60,000 ms.
  for (const std::int64_t limit : {0, -1}) {
    Rig rig({.limit = limit});
    rig.request("k1");
    rig.tick();
    rig.step(1ms);
    rig.request("k2");
    rig.tick();
    ASSERT_EQ(rig.host->executed.size(), 1u) << limit;
    EXPECT_EQ(rig.result(resultName(kStartMs + 1, "k2")).failure->code, SemanticFailureCode::rateLimited) << limit;
    rig.step(59'999ms);  // 60 s after the first: a new window
    rig.request("k2");
    rig.tick();
    EXPECT_EQ(rig.host->executed.size(), 2u) << limit;
  }
}

TEST(SemanticControlChannel, AnOverlongKeyIsRefusedAndLeavesNothingBehind) {
  const std::string longest(SemanticControlChannel::maxIdempotencyKeyBytes, 'a');
  // One byte too many, the last character cut in two by the bound.
  const std::string overlong = std::string(SemanticControlChannel::maxIdempotencyKeyBytes - 1, 'b') + "\xC3\xA9";
  // No hook, so that audit lines land in a file whose lines can be counted; a budget of one, so
  // that a refusal counted against it would block the next request.
  Rig rig({.hook = false, .limit = 1});
  rig.request(overlong);
  rig.tick();
  EXPECT_TRUE(rig.host->executed.empty());
  EXPECT_EQ(rig.files(), (std::vector<std::string>{resultName(kStartMs, "bbbbbbbb")}));
  const SemanticActionResult refused = rig.result(resultName(kStartMs, "bbbbbbbb"));
  EXPECT_EQ(refused.idempotencyKey, overlong.substr(0, overlong.size() - 2));
  ASSERT_TRUE(refused.failure);
  EXPECT_EQ(refused.failure->code, SemanticFailureCode::actionRejected);
  EXPECT_EQ(refused.failure->message, "idempotency key too long");
  // Not audited, not counted against the budget of one: the longest key runs.
  rig.step(1ms);
  rig.request(longest);
  rig.tick();
  ASSERT_EQ(rig.host->executed.size(), 1u);
  EXPECT_EQ(rig.host->executed[0].idempotencyKey, longest);
  EXPECT_EQ(testing::splitLines(readAll(rig.path("semantic-actions.jsonl"))).size(), 1u);
}

TEST(SemanticControlChannel, AConsumedKeyIsKeptForItsLifetime) {
  Rig rig;
  const auto send = [&](const std::string& key) {
    rig.request(key);
    rig.tick();
    return rig.host->executed.size();
  };
  send("old");
  // Stops one millisecond before the key's end. The duplicate sent there must not renew the key's
  // lifetime, or the request one millisecond later would be refused too.
  rig.step(std::chrono::duration_cast<std::chrono::milliseconds>(SemanticControlChannel::consumedKeyLifetime) - 1ms);
  EXPECT_EQ(send("old"), 1u);  // a millisecond short of its lifetime: a duplicate
  rig.step(1ms);
  EXPECT_EQ(send("old"), 2u);  // at its end: carried out again
}

TEST(SemanticControlChannel, AnswersGoAfterTheirLifetimeAndOnlyTheLatestStay) {
  // The budget is raised because the burst at the end counts on every request being carried out,
  // which the default of 100 might not allow.
  Rig rig(Options{.limit = 1000});
  const auto life = std::chrono::duration_cast<std::chrono::milliseconds>(SemanticControlChannel::answerLifetime);
  rig.request("first");
  rig.tick();
  rig.step(1s);
  rig.request("taken");
  rig.tick();
  rig.request("k3", "dumpState");
  rig.tick();
  // The driver took one of its answers itself.
  std::filesystem::remove(rig.path(resultName(kStartMs + 1000, "taken")));
  const std::string state = SemanticControlChannel::artifactFileName("state", "k3", kStartMs + 1000);
  EXPECT_EQ(rig.files(), (std::vector<std::string>{resultName(kStartMs, "first"), state}));

  // A tick a millisecond short of the first answer's lifetime leaves it.
  rig.step(life - 1s - 1ms);
  rig.tick();
  EXPECT_EQ(rig.files(), (std::vector<std::string>{resultName(kStartMs, "first"), state}));
  rig.step(1ms);
  rig.tick();
  EXPECT_EQ(rig.files(), (std::vector<std::string>{state}));
  EXPECT_EQ(rig.logs.count("answer_remove_failed"), 0u);  // the one taken was no failure
  rig.step(1s);
  rig.tick();
  EXPECT_TRUE(rig.files().empty());

  // Within the lifetime only the latest answers stay, however many came.
  const std::size_t sent = SemanticControlChannel::maxAnswers + 10;
  for (std::size_t i = 0; i < sent; ++i) {
    rig.request("n" + std::to_string(i));
    rig.tick();
    rig.step(1ms);
  }
  const std::vector<std::string> left = rig.files();
  EXPECT_EQ(left.size(), SemanticControlChannel::maxAnswers);
  // The two extra executions are "first" and "taken". k3 was a dump, which the channel answers
  // without the executor.
  EXPECT_EQ(rig.host->executed.size(), sent + 2);
  EXPECT_EQ(std::count_if(left.begin(), left.end(),
                          [&](const std::string& name) { return name.ends_with("-n" + std::to_string(sent - 1) + ".json"); }),
            1);
  EXPECT_EQ(std::count_if(left.begin(), left.end(), [](const std::string& name) { return name.ends_with("-n9.json"); }), 0);
}

TEST(ConsumedKeys, KeepsEachKeyForItsLifetimeAndOnlyTheLatestOnes) {
  const support::Instant start{};
  ConsumedKeys keys(3, 10s);
  // Fills all three places at the same instant. When d comes a second later there is no room, and
  // a goes although its ten seconds are not over.
  for (const char* key : {"a", "b", "c"}) keys.consume(key, start);
  keys.consume("d", start + 1s);  // the oldest goes for it
  EXPECT_FALSE(keys.contains("a", start + 1s));
  EXPECT_TRUE(keys.contains("b", start + 1s));
  EXPECT_TRUE(keys.contains("d", start + 1s));
  EXPECT_TRUE(keys.contains("c", start + 10s - 1ns));
  EXPECT_FALSE(keys.contains("c", start + 10s));  // b and c are past their lifetime
  // `size` is given no time, so a count of 1 shows that the `contains` call just before it dropped
  // b and c for good and did not merely report them as gone.
  EXPECT_EQ(keys.size(), 1u);
  EXPECT_TRUE(keys.contains("d", start + 10s));

  // The channel's window: its count of keys, however long they are kept.
  ConsumedKeys channel(SemanticControlChannel::maxConsumedKeys, SemanticControlChannel::consumedKeyLifetime);
  // The `<=` consumes one key more than fits. All of them carry the same instant, so dropping "0"
  // and keeping "1" shows that the order of arrival decides, not the time.
  for (std::size_t i = 0; i <= SemanticControlChannel::maxConsumedKeys; ++i) channel.consume(std::to_string(i), start);
  EXPECT_EQ(channel.size(), SemanticControlChannel::maxConsumedKeys);
  EXPECT_FALSE(channel.contains("0", start));
  EXPECT_TRUE(channel.contains("1", start));
}

// Runs `tick` on a thread of its own; when it has not ended within a wide
// bound (it waits on something), `release` lets it go before the test fails.
void tickWithin(Rig& rig, const std::function<void()>& release) {
  std::promise<void> ended;
  std::future<void> done = ended.get_future();
  // The thread uses the rig and the promise by reference, so it has to be joined before this
  // function returns, and the rig is left alone until then.
  std::thread ticking([&] {
    rig.tick();
    ended.set_value();
  });
  // This wait is in real time, unlike the rest of the tests: a tick stuck in a system call would
  // not notice the manual clock.
  const bool inTime = done.wait_for(30s) == std::future_status::ready;
  // The release must come before the join. Joining a tick that is still blocked would hang the
  // whole test run instead of failing it.
  if (!inTime) release();
  ticking.join();
  EXPECT_TRUE(inTime) << "the tick waited on the audit file";
}

TEST(SemanticControlChannel, AFifoInPlaceOfTheAuditFileIsNeverWaitedOnNorWrittenTo) {
  // The two cases need different care. Without a reader, an ordinary open for writing blocks until
  // one comes; with a reader it succeeds at once, and the line would vanish into the pipe.
  for (const bool reader : {false, true}) {
    Rig rig({.hook = false});
    const std::string audit = rig.path("semantic-actions.jsonl");
    ASSERT_EQ(::mkfifo(audit.c_str(), 0600), 0);
    // `O_NONBLOCK` lets the read end open although nobody has the FIFO open for writing, and keeps
    // the `read` below from waiting.
    int readEnd = reader ? ::open(audit.c_str(), O_RDONLY | O_NONBLOCK) : -1;
    rig.request("k1");
    // Opening the read end is what frees a writer blocked in its open. The descriptor goes into
    // `readEnd`, so the code below checks and closes it as well.
    tickWithin(rig, [&] { readEnd = ::open(audit.c_str(), O_RDONLY | O_NONBLOCK); });
    EXPECT_EQ(rig.host->executed.size(), 1u) << reader;
    EXPECT_TRUE(std::filesystem::exists(rig.path(resultName(kStartMs, "k1")))) << reader;
    if (readEnd >= 0) {
      char byte = 0;
      // Zero means that no writer has the pipe open and -1 that there is nothing to read; only a
      // result of 1 would mean that a byte arrived.
      EXPECT_LE(::read(readEnd, &byte, 1), 0) << "an audit line went into the FIFO";
      ::close(readEnd);
    }
  }
}

TEST(SemanticControlChannel, AControlDirectoryOpenedToOthersAfterTheStartIsToldOnceEachTime) {
  Rig rig;
  rig.request("k1");
  ASSERT_EQ(::chmod(rig.directory.c_str(), 0755), 0);
  rig.tick();
  rig.tick();
  EXPECT_TRUE(rig.host->executed.empty());
  // Two ticks but one line: the refusal is reported when the state is first seen, not on every
  // tick, which would fill the log once a second. The counter follows the same rule.
  EXPECT_EQ(rig.logs.lines(), (std::vector<std::string>{"warning control_directory_refused code=13 domain=generic"}));
  EXPECT_EQ(rig.channel->controlDirectoryRefusals(), 1u);

  ASSERT_EQ(::chmod(rig.directory.c_str(), 0700), 0);
  // The request stayed in place during the refusal and now runs. This good tick also arms the
  // report again, so the opening to 0770 below is told as a second refusal.
  rig.tick();
  EXPECT_EQ(rig.host->executed.size(), 1u);
  ASSERT_EQ(::chmod(rig.directory.c_str(), 0770), 0);
  rig.request("k2");
  rig.tick();
  EXPECT_EQ(rig.logs.count("control_directory_refused"), 2u);
  EXPECT_EQ(rig.channel->controlDirectoryRefusals(), 2u);
  EXPECT_EQ(rig.host->executed.size(), 1u);
}

TEST(SemanticControlChannel, DumpsWriteOnlyTheirDocumentOrARejectionWhenTheirProbeIsMissing) {
  struct Case {
    const char* action;
    bool probes;
    std::string file;  // with <ms> for the time
    std::optional<std::string> rejection;
  };
  // A dump that succeeds leaves its document as the only answer, with no result file and no audit
  // line; a rejected one is answered and audited like an action. The two UI documents carry no key
  // in their names, only the time.
  const Case cases[] = {
      {"dumpState", true, "state-<ms>-k9.json", std::nullopt},
      {"dumpState", false, "state-<ms>-k9.json", std::nullopt},  // the state needs no probe
      {"dumpUIObservation", true, "ui-state-<ms>.json", std::nullopt},
      {"dumpUIMotionTrace", true, "ui-motion-<ms>.json", std::nullopt},
      {"dumpUIObservation", false, "result-<ms>-k9.json", "ui observation probe not wired"},
      {"dumpUIMotionTrace", false, "result-<ms>-k9.json", "ui motion trace not wired"},
  };
  for (const Case& c : cases) {
    Rig rig({.probes = c.probes});
    rig.request("k9", c.action);
    rig.tick();
    std::string file = c.file;
    file.replace(file.find("<ms>"), 4, std::to_string(kStartMs));
    EXPECT_EQ(rig.files(), (std::vector<std::string>{file})) << c.action;
    EXPECT_TRUE(rig.host->executed.empty()) << c.action;
    if (c.rejection) {
      const SemanticActionResult result = rig.result(file);
      EXPECT_EQ(result.failure->code, SemanticFailureCode::actionRejected);
      EXPECT_EQ(result.failure->message, *c.rejection);
      ASSERT_EQ(rig.audited.size(), 1u) << c.action;
      EXPECT_EQ(rig.audited[0].failureCode, "action_rejected");
    } else {
      EXPECT_TRUE(rig.audited.empty()) << c.action;
    }
  }
}

TEST(SemanticControlChannel, DumpedDocumentsAreThoseTheProvidersGave) {
  Rig rig;
  // Each provider gets a value of its own. With defaults everywhere, a state document written in
  // place of the observation could go unnoticed.
  rig.host->state.route.page = SemanticRoutePage::devices;
  rig.host->observation.route.page = SemanticRoutePage::settings;
  rig.host->trace.originEpochMs = 42;
  rig.request("k1", "dumpState");
  rig.tick();
  EXPECT_EQ(readAll(rig.path("state-" + std::to_string(kStartMs) + "-k1.json")), rig.host->state.wireJSON());
  rig.step(1ms);
  rig.request("k2", "dumpUIObservation");
  rig.tick();
  EXPECT_EQ(readAll(rig.path("ui-state-" + std::to_string(kStartMs + 1) + ".json")), rig.host->observation.wireJSON());
  rig.step(1ms);
  rig.request("k3", "dumpUIMotionTrace");
  rig.tick();
  EXPECT_EQ(readAll(rig.path("ui-motion-" + std::to_string(kStartMs + 2) + ".json")), rig.host->trace.wireJSON());
  // A second dump with a spent key is a duplicate, with a result file.
  rig.step(1ms);
  rig.request("k1", "dumpState");
  rig.tick();
  // Still 1 after the second dump: the duplicate is refused before the provider is asked, so a
  // repeated request costs no new snapshot. The one audit line further down is that refusal's.
  EXPECT_EQ(rig.host->stateCalls, 1);
  EXPECT_EQ(rig.result(resultName(kStartMs + 3, "k1")).failure->code, SemanticFailureCode::duplicate);
  EXPECT_EQ(rig.audited.size(), 1u);
}

TEST(SemanticControlChannel, FileNamesKeepOnlyTheSafeCharactersOfTheKeysStart) {
  std::string heavyLetter = "c";
  // One base letter and forty marks of two bytes each make 81 bytes that count as a single
  // character, so a limit on characters alone would not keep the name short.
  for (int i = 0; i < 40; ++i) heavyLetter += "\xCC\x81";  // 81 bytes of one character
  struct Case {
    std::string key;
    std::string safe;
  };
  // The key is cut to eight characters first and filtered afterwards: "ab/cd-9xyz" becomes
  // "ab/cd-9x" and then "abcd-9x". If nothing is left the name says "key". In the row with the
  // heavy letter the d behind it is lost too, so the name ends at the character that does not fit.
  // The accented literals are split because a hex escape would swallow a digit that follows it.
  const Case cases[] = {
      {"abc", "abc"},
      {"ab/cd-9xyz", "abcd-9x"},
      {"a b/c.d?e_f-g", "abcd"},
      {"////", "key"},
      {"", "key"},
      {"../../etc", "et"},  // the first eight characters only
      {"..", "key"},
      {std::string("a\0b", 3), "ab"},
      {"\xFF\xFEzz", "zz"},
      // A letter with many marks is one character, but the name must fit.
      {"ab" + heavyLetter + "d", "ab"},
      // Eight accented letters and digits (decomposed) are eight characters.
      {"e\xCC\x81" "1u\xCC\x88" "2o\xCC\x88" "3a\xCC\x80" "4rest", "e\xCC\x81" "1u\xCC\x88" "2o\xCC\x88" "3a\xCC\x80" "4"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SemanticControlChannel::artifactFileName("result", c.key, 17), "result-17-" + c.safe + ".json") << c.key;
  }
  // The result's own key names its file.
  Rig rig;
  rig.host->answerKey = "other";
  rig.request("k1");
  rig.tick();
  EXPECT_EQ(rig.files(), (std::vector<std::string>{resultName(kStartMs, "other")}));
}

// A request that does not decode is answered once a second tick finds it
// as it was (a writer may not have finished at the first): a refusal that
// says why, under the key the text names if any, then the request goes;
// nothing of it is consumed, so the same key, fixed, runs.
TEST(SemanticControlChannel, ARequestThatDoesNotDecodeIsAnsweredWhyAndGoes) {
  // Blank but too long: the message for this row must speak of the size, so the length is checked
  // before the text is found to be empty.
  const std::string oversized = std::string(SemanticControlChannel::maxRequestBytes + 1, ' ');
  std::string deep;
  for (int i = 0; i < 600; ++i) deep += "[";
  struct Case {
    std::string name;
    std::string text;
    std::string safeKey;
    std::string why;  // the start of the refusal's message
  };
  const Case cases[] = {
      {"not JSON", "not json", "key", "request.json is no request: The given data was not valid JSON."},
      {"empty", "", "key", "request.json is empty"},
      {"blank", " \n", "key", "request.json is empty"},
      {"no idempotency key", R"({"schema":"s","action":"navigate","params":{}})", "key",
       "request.json is no request (at idempotencyKey): "},
      {"an unknown action", R"({"schema":"s","idempotencyKey":"k","action":"DumpState","params":{}})", "k",
       "request.json is no request (at action): "},
      {"no params", R"({"schema":"s","idempotencyKey":"k2","action":"navigate"})", "k2",
       "request.json is no request (at params): "},
      {"nested too deep", deep, "key", "request.json is no request: The given data was not valid JSON: nesting too deep."},
      {"too large", oversized, "key", "request.json holds 1048577 bytes, more than the 1048576 a request may"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    writeAll(rig.path("request.json"), c.text);
    rig.tick();
    EXPECT_EQ(rig.files(), (std::vector<std::string>{"request.json"})) << "not yet: its writer may not be done";
    // The second look comes a second later, so the answer's stamp of `kStartMs + 1000` proves that
    // it was written at this tick and not at the first.
    rig.step(1000ms);
    rig.tick();
    const std::string answer = resultName(kStartMs + 1000, c.safeKey);
    ASSERT_EQ(rig.files(), (std::vector<std::string>{answer}));
    const SemanticActionResult result = rig.result(answer);
    EXPECT_FALSE(result.ok);
    ASSERT_TRUE(result.failure);
    EXPECT_EQ(result.failure->code, SemanticFailureCode::actionRejected);
    EXPECT_TRUE(result.failure->message.starts_with(c.why)) << result.failure->message;
    EXPECT_TRUE(rig.audited.empty());
    // Both ticks log the failed decoding, although only the second one answers it.
    EXPECT_EQ(rig.logs.count("request_decode_failed"), 2u);
    // Nothing of it was consumed: the same key decodes and runs once fixed.
    rig.request(c.safeKey);
    rig.tick();
    EXPECT_EQ(rig.host->executed.size(), 1u);
  }
  // A file that changed between two ticks (its writer went on) is read again.
  Rig rig;
  writeAll(rig.path("request.json"), R"({"schema":"varn.semantic-action/v1","idem)");
  rig.tick();
  // The text is still incomplete but differs from what the last tick saw, so the waiting starts
  // afresh and the next tick must not answer it. The finished request after it runs at its first
  // tick.
  writeAll(rig.path("request.json"), R"({"schema":"varn.semantic-action/v1","idempotencyKey":"late")");
  rig.tick();
  EXPECT_EQ(rig.files(), (std::vector<std::string>{"request.json"}));
  rig.request("late");
  rig.tick();
  ASSERT_EQ(rig.host->executed.size(), 1u);
  EXPECT_EQ(rig.host->executed[0].idempotencyKey, "late");
}

TEST(SemanticControlChannel, AnUnreadableRequestIsReportedOnceEachTimeItShowsUp) {
  TempDir elsewhere;
  // A valid request, so that a channel which followed the link would carry it out and be caught by
  // the check on `executed`.
  writeAll(elsewhere / "secret.json", R"({"schema":"s","idempotencyKey":"k","action":"navigate","params":{}})");
  for (const char* kind : {"directory", "link"}) {
    Rig rig;
    const auto appear = [&] {
      if (std::string(kind) == "directory") {
        std::filesystem::create_directory(rig.path("request.json"));
      } else {
        std::filesystem::create_symlink(elsewhere / "secret.json", rig.path("request.json"));
      }
    };
    appear();
    rig.tick();
    rig.tick();
    EXPECT_EQ(rig.logs.lines(), (std::vector<std::string>{"warning request_visible_but_unreadable path=<private>"}))
        << kind;
    // Removes the link itself and leaves its target, so the second link leads to a valid request
    // again. The tick after it finds nothing there, and that is what allows a second report.
    std::filesystem::remove(rig.path("request.json"));
    rig.tick();
    appear();
    rig.tick();
    EXPECT_EQ(rig.logs.count("request_visible_but_unreadable"), 2u) << kind;
    EXPECT_TRUE(rig.host->executed.empty()) << kind;  // a link is never followed
  }
}

TEST(SemanticControlChannel, WithoutAHookAuditLinesAreAppendedToItsOwnFile) {
  Rig rig({.hook = false});
  rig.request("k1");
  rig.tick();
  rig.step(1ms);
  rig.request("k1");
  rig.tick();
  const std::string audit = readAll(rig.path("semantic-actions.jsonl"));
  // Compared byte for byte: keys sorted, one object to a line, a newline after the last. The
  // second stamp differs by the one millisecond stepped above.
  EXPECT_EQ(audit, R"({"action":"navigate","key":"k1","ok":true,"ts":"2026-01-02T00:00:00.000Z"})"
                   "\n"
                   R"({"action":"navigate","failureCode":"duplicate","key":"k1","ok":false,)"
                   R"("ts":"2026-01-02T00:00:00.001Z"})"
                   "\n");
  EXPECT_EQ(testing::permissionBits(rig.path("semantic-actions.jsonl")), 0600u);

  // With a hook the lines go there instead of the file, not to both. This second rig lives inside
  // the first one's lifetime, which the log capture allows because it is destroyed first.
  Rig hooked;
  hooked.request("k1");
  hooked.tick();
  EXPECT_FALSE(std::filesystem::exists(hooked.path("semantic-actions.jsonl")));
}

TEST(SemanticControlChannel, APlainFileOrALinkInPlaceOfTheDirectoryIsReplaced) {
  TempDir temp;
  TempDir elsewhere;
  writeAll(temp / "file", "x");
  std::filesystem::create_symlink(elsewhere.path(), temp / "link");
  for (const char* name : {"file", "link"}) {
    boost::asio::io_context ioc;
    const auto channel = SemanticControlChannel::make(
        ioc.get_executor(), std::make_shared<support::ManualClock>(), temp / name, {}, nullptr, 1);
    // `symlink_status` looks at the entry itself. Plain `status` would follow a link that was
    // still there and find its target, a directory, and the check would pass without any
    // replacement.
    EXPECT_TRUE(std::filesystem::is_directory(std::filesystem::symlink_status(temp / name))) << name;
    EXPECT_TRUE(std::filesystem::is_empty(temp / name)) << name;
    EXPECT_EQ(testing::permissionBits(temp / name), 0700u) << name;
  }
  EXPECT_TRUE(std::filesystem::is_directory(elsewhere.path()));  // the link's target is left alone
}

TEST(SemanticControlChannel, AnotherUsersDirectoryIsNeverReadOrWritten) {
  // As root, a directory of our own handed to another user; otherwise the
  // root directory, which no other user owns.
  TempDir temp;
  // Without root rights the test cannot give a directory away, so it uses "/", which belongs to
  // another user then. The mode is taken before the channel is made, because making it must not
  // change the permissions either.
  std::string directory = "/";
  if (::geteuid() == 0) {
    directory = temp / "foreign";
    std::filesystem::create_directory(directory);
    writeAll(directory + "/request.json", R"({"schema":"s","idempotencyKey":"k","action":"navigate","params":{}})");
    ASSERT_EQ(::chown(directory.c_str(), 65534, 65534), 0);
  }
  const unsigned modeBefore = testing::permissionBits(directory);
  // Installed before the channel is made, so a refusal logged at that point would be counted too;
  // making and ticking together may report it once.
  LogCapture logs;
  boost::asio::io_context ioc;
  support::ManualClock hostClock;
  auto host = std::make_shared<FakeHost>(hostClock);
  const auto channel = SemanticControlChannel::make(ioc.get_executor(), std::make_shared<support::ManualClock>(),
                                                    directory, {host, host, host, host}, nullptr, 10);
  auto tick = support::spawn(ioc.get_executor(), channel->tick());
  pump(ioc);
  EXPECT_TRUE(tick.isDone());
  EXPECT_TRUE(host->executed.empty());
  EXPECT_EQ(logs.count("control_directory_refused"), 1u);
  EXPECT_EQ(logs.count("request_read"), 0u);
  EXPECT_EQ(testing::permissionBits(directory), modeBefore);  // not even narrowed
  // The contents are known only for the directory this test made itself. There the request must
  // still lie alone: neither removed nor answered.
  if (::geteuid() == 0) {
    EXPECT_EQ(directoryNames(directory), (std::vector<std::string>{"request.json"}));
  }
}

TEST(SemanticControlChannel, ALoopStartsOnceTicksAtOnceAndThenEverySecondUntilStopped) {
  Rig rig;
  rig.request("k1");
  // `run` asserts that the task has ended, so `start` must return while its loop goes on. The
  // second call finds the loop running and must not begin another.
  rig.run(rig.channel->start());
  rig.run(rig.channel->start());
  EXPECT_EQ(rig.logs.count("channel_start"), 1u);
  EXPECT_EQ(rig.host->executed.size(), 1u);  // the first tick needs no wait

  rig.request("k2");
  rig.step(999ms);
  EXPECT_EQ(rig.host->executed.size(), 1u);
  rig.step(1ms);
  EXPECT_EQ(rig.host->executed.size(), 2u);

  rig.run(rig.channel->stop());
  EXPECT_EQ(rig.logs.lines().back(), "info channel_stop hadLoop=true");
  rig.request("k3");
  rig.step(5s);
  EXPECT_EQ(rig.host->executed.size(), 2u);
  EXPECT_EQ(rig.clock->pendingSleepers(), 0u);  // the loop has ended

  // A restarted loop keeps what the channel had seen.
  rig.run(rig.channel->start());
  // k3 was still lying there when the loop restarted and ran in its first tick, so this write does
  // not overwrite a waiting request.
  rig.request("k1");
  rig.step(1s);
  EXPECT_EQ(rig.host->executed.size(), 3u);  // k3, then k1 refused as a duplicate
  EXPECT_EQ(rig.host->executed[2].idempotencyKey, "k3");
}

TEST(SemanticControlChannel, StopWithoutALoopSaysSo) {
  Rig rig;
  rig.run(rig.channel->stop());
  EXPECT_EQ(rig.logs.lines(), (std::vector<std::string>{"info channel_stop hadLoop=false"}));
}

TEST(SemanticControlChannel, StoppingDuringATickLetsTheTickFinish) {
  Rig rig;
  rig.host->hold = 2s;
  rig.request("k1");
  rig.run(rig.channel->start());
  ASSERT_EQ(rig.host->executed.size(), 1u);  // the executor holds the tick
  // The loop is stopped while the executor sleeps. The sleep must not be cut short: the answer is
  // stamped 2000 ms after the start, when the hold ends, and after that no new sleep may begin.
  rig.run(rig.channel->stop());
  rig.advance(2s);
  EXPECT_EQ(rig.files(), (std::vector<std::string>{resultName(kStartMs + 2000, "k1")}));
  rig.advance(5s);
  EXPECT_EQ(rig.clock->pendingSleepers(), 0u);
}

TEST(SemanticControlChannel, ASecondReadingWhileTheFirstRunsFindsTheKeySpent) {
  Rig rig;
  rig.host->hold = 1s;
  rig.request("k1");
  // Spawned by hand because `run` would fail on a tick that does not finish. The handle is kept to
  // see when it ends.
  auto first = support::spawn(rig.ioc.get_executor(), rig.channel->tick());
  pump(rig.ioc);
  ASSERT_FALSE(first.isDone());
  rig.tick();  // a direct tick reads the same request while the first awaits
  // The key is spent before the executor is awaited. Were it spent only after the answer, this
  // second tick would carry out the same request again.
  EXPECT_EQ(rig.result(resultName(kStartMs, "k1")).failure->code, SemanticFailureCode::duplicate);
  EXPECT_FALSE(std::filesystem::exists(rig.path("request.json")));
  rig.advance(1s);
  EXPECT_TRUE(first.isDone());
  EXPECT_TRUE(rig.result(resultName(kStartMs + 1000, "k1")).ok);
  // The second tick removed the request along with its refusal, so the first one finds nothing to
  // remove when it finishes, and logs that as its last step.
  EXPECT_EQ(rig.logs.lines().back(), "error request_remove_failed code=2 domain=generic");
}

TEST(SemanticControlChannel, AFailedWriteIsLoggedAndTheKeyStaysSpent) {
  Rig rig;
  // A directory with the answer's name cannot be written as a file. The request has to go all the
  // same, or the next tick would read it again.
  std::filesystem::create_directory(rig.path(resultName(kStartMs, "k1")));  // stands where the result goes
  rig.request("k1");
  rig.tick();
  EXPECT_EQ(rig.logs.lines().back(), "error write_result_failed code=21 domain=generic");
  EXPECT_FALSE(std::filesystem::exists(rig.path("request.json")));

  // JSON has no form for NaN, so this dump fails while its text is made and not at the file. The
  // key was spent before that, which the duplicate below shows.
  rig.host->trace.events = {UIMotionTraceEvent{.t = 1, .kind = "k", .lift = std::nan("")}};
  rig.step(1ms);
  rig.request("k2", "dumpUIMotionTrace");
  rig.tick();
  EXPECT_EQ(rig.logs.lines().back(), "error write_ui_motion_failed code=0 domain=JsonWriteError");
  rig.step(1ms);
  rig.request("k2", "dumpUIMotionTrace");
  rig.tick();
  EXPECT_EQ(rig.result(resultName(kStartMs + 2, "k2")).failure->code, SemanticFailureCode::duplicate);
}

TEST(SemanticControlChannel, AnExecutorThatThrowsSpendsTheKeyAndTheLoopLivesOn) {
  Rig rig;
  rig.host->failNext = true;
  rig.request("k1");
  rig.run(rig.channel->start());
  EXPECT_EQ(rig.logs.count("action_failed"), 1u);
  EXPECT_FALSE(std::filesystem::exists(rig.path("request.json")));
  rig.request("k2");
  rig.step(1s);
  // The failed k1 counts here too, as the host records a request before it throws. That k2 ran at
  // the next tick shows that the exception did not end the loop.
  EXPECT_EQ(rig.host->executed.size(), 2u);
  rig.request("k1");
  rig.step(1s);
  EXPECT_EQ(rig.host->executed.size(), 2u);  // k1 was spent by the failed run
}

TEST(SemanticControlChannel, ReleasingTheChannelEndsItsLoop) {
  Rig rig;
  rig.run(rig.channel->start());
  EXPECT_EQ(rig.clock->pendingSleepers(), 1u);
  // Drops the rig's hold on the channel while its loop sleeps. If the sleeping loop owned the
  // channel, nothing would be destroyed, the sleeper would remain and the request below would be
  // taken.
  rig.channel.reset();
  pump(rig.ioc);
  EXPECT_EQ(rig.clock->pendingSleepers(), 0u);
  rig.request("k1");
  rig.step(2s);
  EXPECT_TRUE(std::filesystem::exists(rig.path("request.json")));
}

}  // namespace semantic_control_channel_test
}  // namespace varn::observability
