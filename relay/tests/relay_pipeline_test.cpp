// The scheduling parts of the relay client on a manual clock, without
// sockets: keyed mailbox work, the read pipeline, and the recovery session's
// resumption and foreground backup with scripted attempts.

#include <gtest/gtest.h>

#include <deque>
#include <set>

#include <boost/asio/io_context.hpp>

#include "net/callback_completion.h"
#include "net/url_transport_error.h"
#include "relay/relay_http_recovery_session.h"
#include "relay/relay_mailbox_work.h"
#include "relay/relay_read_pipeline.h"
#include "relay/relay_task_group.h"
#include "relay/relay_transport_error.h"
#include "support/task_handle.h"

namespace varn::relay {
namespace relay_pipeline_test {

using namespace std::chrono_literals;
using support::Task;
using support::Uuid;
using Claim = RelayReadChannel::Claim;
using Gate = net::CallbackCompletion<std::monostate>;

// Single-threaded ground for the tests: coroutines run only inside poll(), and time moves only
// through advance(), so each test decides exactly when work may proceed.
struct SchedulingTest : ::testing::Test {
  boost::asio::io_context ioc;
  std::shared_ptr<support::ManualClock> clock = std::make_shared<support::ManualClock>();
  std::vector<std::string> log;

  // An io_context that has run out of work is stopped, and a stopped context runs nothing on the
  // next poll, hence the restart before each round.
  void poll() {
    for (int i = 0; i < 5; ++i) {
      ioc.restart();
      ioc.poll();
    }
  }
  // The first poll lets coroutines that are ready reach their sleeps at the old time. Without it a
  // sleep would begin after the jump and end that much too late. The second poll runs whatever the
  // jump woke.
  void advance(support::Duration by) {
    poll();
    clock->advance(by);
    poll();
  }
  // A gate may be opened before its waiter arrives: the mailbox test opens a2's gate before a2 has
  // started, and a2 later passes straight through.
  static void open(const std::shared_ptr<Gate>& gate) {
    gate->claim(std::monostate{});
    gate->deliver();
  }
  // Runs what is still ready while the context, the clock and the log exist. Members of derived
  // fixtures are already destroyed when this body runs.
  ~SchedulingTest() override { poll(); }
};

// --- keyed mailbox work ---

struct MailboxWorkTest : SchedulingTest {
  // Base members are constructed first, so the context exists when its executor is taken here.
  RelayDiscardingTaskGroup group{ioc.get_executor()};
  std::shared_ptr<RelayMailboxWork<std::string>> work = RelayMailboxWork<std::string>::make();

  // A job that logs its start and its end, and waits for its gate between them.
  RelayMailboxWork<std::string>::Run job(std::string name, std::shared_ptr<Gate> gate) {
    // The coroutine reads this, name and gate from the closure object, not from its own frame, so
    // the Run has to stay alive until its task has ended.
    return [this, name, gate]() -> Task<void> {
      log.push_back(name + " start");
      // A cancellation is thrown out of this wait, so a cancelled job leaves a start without an
      // end in the log.
      co_await gate->wait();
      log.push_back(name + " end");
    };
  }
};

// Three jobs share the key "k", one has its own key and one has none. Each job stands still at its
// gate, so the log shows which jobs were allowed to start together.
TEST_F(MailboxWorkTest, JobsOfOneKeyRunOneAfterAnotherAndOthersAtOnce) {
  std::vector<std::shared_ptr<Gate>> gates;
  for (int i = 0; i < 5; ++i) gates.push_back(std::make_shared<Gate>());
  EXPECT_TRUE(work->enqueue(std::string("k"), group, job("a1", gates[0])));
  EXPECT_TRUE(work->enqueue(std::string("k"), group, job("a2", gates[1])));
  EXPECT_TRUE(work->enqueue(std::string("k"), group, job("a3", gates[2])));
  EXPECT_TRUE(work->enqueue(std::string("other"), group, job("b", gates[3])));
  EXPECT_TRUE(work->enqueue(std::nullopt, group, job("free", gates[4])));
  poll();
  EXPECT_EQ(log, (std::vector<std::string>{"a1 start", "b start", "free start"}));
  open(gates[1]);  // a2's gate: a2 still waits for a1
  poll();
  EXPECT_EQ(log.size(), 3u);
  // One opening moves the chain by two jobs: a1 ends, a2 starts and passes its already open gate,
  // and a3 starts and stops at its own.
  open(gates[0]);
  poll();
  EXPECT_EQ(
      log, (std::vector<std::string>{"a1 start", "b start", "free start", "a1 end", "a2 start", "a2 end", "a3 start"}));
  // "k" (a3) and "other" (b) are pending. The keyless job is running too but is not counted.
  EXPECT_EQ(work->pendingKeys(), 2u);
  // With the last jobs finished the keys must disappear as well, otherwise the map of keys would
  // grow with each new mailbox.
  for (int i : {2, 3, 4}) open(gates[i]);
  poll();
  EXPECT_EQ(work->pendingKeys(), 0u);
  EXPECT_EQ(group.running(), 0u);
}

TEST_F(MailboxWorkTest, ACancelledGroupSkipsWaitingJobsAndRefusesNewOnes) {
  auto first = std::make_shared<Gate>();
  work->enqueue(std::string("k"), group, job("first", first));
  // This gate is never opened. If the second job were started despite the cancellation, its start
  // would show in the log.
  work->enqueue(std::string("k"), group, job("second", std::make_shared<Gate>()));
  poll();
  group.cancelAll();
  poll();
  // The second woke, skipped its work and finished; the first saw the cancellation.
  EXPECT_EQ(log, (std::vector<std::string>{"first start"}));
  EXPECT_EQ(group.running(), 0u);
  EXPECT_EQ(work->pendingKeys(), 0u);
  // A refused job must leave no entry behind: a key whose job never runs would have nothing to
  // remove it, so pendingKeys is checked again below.
  EXPECT_FALSE(work->enqueue(std::string("k"), group, job("late", std::make_shared<Gate>())));
  poll();
  EXPECT_EQ(work->pendingKeys(), 0u);
  EXPECT_EQ(log.size(), 1u);
}

// --- the read pipeline ---

struct ReadPipelineTest : SchedulingTest {
  // Handed out front to back, one for each poll. Once the queue is empty, the next poll answers
  // Stop.
  std::deque<RelayReadPipeline::Poll> polls;
  // The lease passed to each poll, including the poll that answers Stop, so its size is also the
  // number of polls so far.
  std::vector<std::optional<Uuid>> leasesSeen;
  std::shared_ptr<Gate> endGate;  // when set, the poll after the last delivery waits for it
  // Keyed by the claim's device. A device without a gate is handled without waiting.
  std::map<std::string, std::shared_ptr<Gate>> handlerGates;
  bool done = false;

  // The device doubles as the claim's label in the log and as the key for its gate. A remaining of
  // nullopt makes the read unbudgeted, which is different from 0ms, a budget already used up.
  static Claim claim(std::string name, Uuid lease, std::optional<std::chrono::milliseconds> remaining) {
    Claim made;
    made.operation = Uuid::random();
    made.device = std::move(name);
    made.lease = lease;
    made.remaining = remaining;
    return made;
  }

  // Starts the pipeline with scripted polls and a handler that logs. Without a key function each
  // claim gets nullopt as its key, so no claim waits for another.
  void run(std::function<std::optional<std::string>(const Claim&)> key = {}) {
    RelayReadPipeline::PollFunction poll = [this](std::optional<Uuid> last) -> Task<RelayReadPipeline::Poll> {
      leasesSeen.push_back(last);
      if (polls.empty()) {
        // Holding the last poll open keeps the loop alive, so a test can watch handlers, deadlines
        // or cancellation before Stop ends it.
        if (endGate) co_await endGate->wait();
        co_return RelayReadPipeline::Stop{};
      }
      auto next = polls.front();
      polls.pop_front();
      co_return next;
    };
    RelayReadPipeline::SerialKey serial = key ? key : [](const Claim&) { return std::optional<std::string>(); };
    RelayReadPipeline::Handle handle = [this](Claim claim, std::optional<support::Instant>) -> Task<void> {
      log.push_back(claim.device + " start");
      try {
        // operator[] adds a null pointer for an unknown device, which tests as false. The local
        // copy shares ownership of the gate during the wait.
        if (auto gate = handlerGates[claim.device]) co_await gate->wait();
      } catch (...) {
        // The cancellation is logged and passed on, so that the pipeline sees the handler end as
        // cancelled and not as completed.
        log.push_back(claim.device + " cancelled");
        throw;
      }
      log.push_back(claim.device + " end");
    };
    // done is set only when run() returns normally; an exception out of the pipeline would leave
    // it false.
    handle_ = support::spawn(ioc.get_executor(), [this, poll, serial, handle]() -> Task<void> {
      co_await RelayReadPipeline::run(clock, poll, serial, handle);
      done = true;
    });
  }

  support::TaskHandle<void> handle_;
};

TEST_F(ReadPipelineTest, StopFirstHandlesNothing) {
  run();
  poll();
  EXPECT_TRUE(done);
  EXPECT_TRUE(log.empty());
}

// r2 repeats the lease of r1 and is dropped. r3 brings lease b in between, so r4 may use a again.
// Four deliveries and the Stop make five polls, each given the lease of the budgeted delivery
// before it.
TEST_F(ReadPipelineTest, ARepeatedBudgetedLeaseIsDroppedUntilAnotherCameBetween) {
  const Uuid a = Uuid::random();
  const Uuid b = Uuid::random();
  polls = {RelayReadPipeline::Delivery{claim("r1", a, 5s)}, RelayReadPipeline::Delivery{claim("r2", a, 5s)},
           RelayReadPipeline::Delivery{claim("r3", b, 5s)}, RelayReadPipeline::Delivery{claim("r4", a, 5s)}};
  run();
  poll();
  EXPECT_TRUE(done);
  EXPECT_EQ(log, (std::vector<std::string>{"r1 start", "r1 end", "r3 start", "r3 end", "r4 start", "r4 end"}));
  EXPECT_EQ(leasesSeen, (std::vector<std::optional<Uuid>>{std::nullopt, a, a, b, a}));
}

TEST_F(ReadPipelineTest, AnUnbudgetedReadIsHandledInTheLoopBeforeTheNextPoll) {
  const Uuid a = Uuid::random();
  handlerGates["slow"] = std::make_shared<Gate>();
  // The budgeted read leaves the loop free to poll again; the unbudgeted one holds the loop until
  // its handler ends.
  polls = {RelayReadPipeline::Delivery{claim("budgeted", a, 5s)},
           RelayReadPipeline::Delivery{claim("slow", Uuid::random(), std::nullopt)}};
  run();
  poll();
  EXPECT_EQ(leasesSeen.size(), 2u);  // no third poll while "slow" runs
  open(handlerGates["slow"]);
  poll();
  EXPECT_TRUE(done);
  EXPECT_EQ(leasesSeen.back(), a);  // the last budgeted lease, not the unbudgeted one
}

// All budgets count from time 0: "empty" has none, "second" ends at 3 s, "first" at 5 s and "late"
// at 10 s. The clock stops at 5 s, so "late" can still finish normally.
TEST_F(ReadPipelineTest, BudgetsAreDeadlinesAndKeysKeepOrder) {
  handlerGates["first"] = std::make_shared<Gate>();
  handlerGates["late"] = std::make_shared<Gate>();
  polls = {RelayReadPipeline::Delivery{claim("empty", Uuid::random(), 0ms)},
           RelayReadPipeline::Delivery{claim("first", Uuid::random(), 5s)},
           RelayReadPipeline::Delivery{claim("second", Uuid::random(), 3s)},
           RelayReadPipeline::Delivery{claim("late", Uuid::random(), 10s)}};
  endGate = std::make_shared<Gate>();
  // "empty", "first" and "second" share the key "k", so "second" has to wait for "first"; "late"
  // runs beside them.
  run([](const Claim& c) {
    return c.device == "late" ? std::optional<std::string>("other") : std::optional<std::string>("k");
  });
  poll();
  // Different keys run at once; "empty" had no budget left.
  EXPECT_EQ(std::set<std::string>(log.begin(), log.end()), (std::set<std::string>{"first start", "late start"}));
  advance(3s);
  EXPECT_EQ(log.size(), 2u);  // "second" waits behind "first" while its own budget runs out
  advance(2s);
  // "first" is cancelled at its deadline; "second" is never called, its deadline has passed.
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log.back(), "first cancelled");
  EXPECT_FALSE(done);
  open(handlerGates["late"]);
  poll();
  EXPECT_EQ(log.back(), "late end");
  // No handler is left, but the loop still waits in its fifth poll, and only that poll's Stop may
  // end it.
  EXPECT_FALSE(done);
  open(endGate);
  poll();
  EXPECT_TRUE(done);
}

TEST_F(ReadPipelineTest, CancellingTheLoopCancelsItsHandlersAndWaitsForThem) {
  handlerGates["a"] = std::make_shared<Gate>();
  handlerGates["b"] = std::make_shared<Gate>();
  polls = {RelayReadPipeline::Delivery{claim("a", Uuid::random(), 30s)},
           RelayReadPipeline::Delivery{claim("b", Uuid::random(), 30s)}};
  endGate = std::make_shared<Gate>();  // the loop waits in its third poll when cancelled
  run();
  poll();
  handle_.cancel();
  poll();
  // The cancelled loop returns normally: were the cancellation thrown out of run(), done would
  // still be false.
  EXPECT_TRUE(done);
  EXPECT_EQ(std::count(log.begin(), log.end(), "a cancelled") + std::count(log.begin(), log.end(), "b cancelled"), 2);
}

// --- the recovery session's resumption ---

struct ResumeTest : SchedulingTest {
  std::vector<std::function<net::HTTPResponse()>> script;  // one per attempt; the last repeats
  // Times on the manual clock. The size also selects the script step for the current attempt.
  std::vector<support::Instant> attempts;
  // Parallel to attempts, entry by entry. A test that compares the two by index has to clear both
  // together.
  std::vector<bool> foreground;

  static net::HTTPResponse answer(int status, std::optional<std::string> problem = std::nullopt) {
    net::HTTPResponse response;
    response.head.status = status;
    if (problem) response.head.headers.add("X-Varn-Read-Error-Code", *problem);
    return response;
  }

  // Starts a resumption and returns its outcome, which is shared with the coroutine because that
  // usually finishes after this function has returned. It stays empty while running and then holds
  // the response or the exception.
  std::shared_ptr<std::optional<std::variant<net::HTTPResponse, std::exception_ptr>>> resume(
      double budget, bool pending, bool useForeground = false) {
    auto outcome = std::make_shared<std::optional<std::variant<net::HTTPResponse, std::exception_ptr>>>();
    RelayHTTPRecoverySession::ExchangeFunction exchange = [this](net::HTTPRequest, bool fg) -> Task<net::HTTPResponse> {
      attempts.push_back(clock->monotonicNow());
      foreground.push_back(fg);
      // The current attempt is already counted. With three steps, attempt 1 takes index 0, attempt
      // 3 index 2 and attempt 5 index 2 again. The script must not be empty, as 0 - 1 would wrap
      // around.
      const auto& step = script[std::min(attempts.size(), script.size()) - 1];
      co_return step();
    };
    support::spawn(ioc.get_executor(), [this, outcome, exchange, budget, pending, useForeground]() -> Task<void> {
      try {
        net::HTTPRequest request;
        net::HTTPResponse response =
            co_await RelayHTTPRecoverySession::resume(clock, request, budget, pending, useForeground, exchange);
        outcome->emplace(std::move(response));
      } catch (...) {
        outcome->emplace(std::current_exception());
      }
    });
    poll();
    return outcome;
  }

  // Moves the clock in 50 ms steps until the outcome is in.
  template <class Outcome>
  void until(const Outcome& outcome) {
    // At most 2000 steps of 50 ms, which is 100 s of clock time and more than the largest budget
    // used here, so a resumption that never ends fails the test instead of hanging it.
    for (int i = 0; i < 2000 && !*outcome; ++i) advance(50ms);
    ASSERT_TRUE(*outcome);
  }
};

TEST_F(ResumeTest, APendingReadIsAskedAgainAfterAbout200Milliseconds) {
  script = {[] { return answer(202); }, [] { return answer(202); }, [] { return answer(200); }};
  auto outcome = resume(36, true);
  until(outcome);
  EXPECT_EQ(std::get<net::HTTPResponse>(**outcome).head.status, 200);
  ASSERT_EQ(attempts.size(), 3u);
  for (std::size_t i = 1; i < attempts.size(); ++i) {
    EXPECT_GE(attempts[i] - attempts[i - 1], 200ms);
    // The upper bound leaves room for the clock's 50 ms steps, which can make an attempt appear
    // later than it was due.
    EXPECT_LE(attempts[i] - attempts[i - 1], 350ms);
  }
  // Not pending: a 202 is the answer.
  attempts.clear();
  script = {[] { return answer(202); }};
  auto once = resume(36, false);
  EXPECT_EQ(std::get<net::HTTPResponse>(once->value()).head.status, 202);
  EXPECT_EQ(attempts.size(), 1u);
}

// Attempts fall at about 0, 0.2, 0.6 and 1.4 s. One more doubling, 1.6 s, would reach 3.0 s, the
// edge of the budget, hence four or five attempts.
TEST_F(ResumeTest, TransientAnswersRepeatWithBackOffUntilTheBudgetEnds) {
  script = {[] { return answer(500); }};
  auto outcome = resume(3, false);
  until(outcome);
  // When the budget runs out the caller gets deadlineExceeded, not the last 500.
  EXPECT_EQ(relayErrorOf(std::get<std::exception_ptr>(**outcome)), RelayError(RelayTransportError::deadlineExceeded));
  ASSERT_GE(attempts.size(), 4u);
  const std::vector<support::Duration> waits = {200ms, 400ms, 800ms};
  for (std::size_t i = 0; i < waits.size(); ++i) {
    EXPECT_GE(attempts[i + 1] - attempts[i], waits[i]);
    EXPECT_LE(attempts[i + 1] - attempts[i], waits[i] + 150ms);
  }
  EXPECT_LE(attempts.size(), 5u);

  // 404, 501, and a 503 "consumerNotPolling" of a pending read end at once; a
  // 503 without it repeats.
  for (const auto& [first, again] :
       std::vector<std::pair<net::HTTPResponse, bool>>{{answer(404), false},
                                                       {answer(501), false},
                                                       {answer(503, "consumerNotPolling"), false},
                                                       {answer(503), true},
                                                       {answer(429), true}}) {
    attempts.clear();
    // The init capture copies the response into the closure, so the script does not refer to the
    // loop's element. The 200 in second place ends a resumption that did repeat, which gives two
    // attempts instead of one.
    script = {[first = first] { return first; }, [] { return answer(200); }};
    auto ended = resume(10, true);
    until(ended);
    EXPECT_EQ(attempts.size(), again ? 2u : 1u) << first.head.status;
  }
}

// A failed connection is worth another attempt, while an invalid response ends the resumption with
// its own error and most of the budget unused.
TEST_F(ResumeTest, RetryableErrorsRepeatAndOthersEndAtOnce) {
  script = {[]() -> net::HTTPResponse { throw net::URLTransportError::url(-1004, "refused"); },
            [] { return answer(200); }};
  auto recovered = resume(10, false);
  until(recovered);
  EXPECT_EQ(attempts.size(), 2u);
  attempts.clear();
  script = {[]() -> net::HTTPResponse { throw RelayError(RelayTransportError::invalidResponse); }};
  auto failed = resume(10, false);
  until(failed);
  EXPECT_EQ(attempts.size(), 1u);
  EXPECT_EQ(relayErrorOf(std::get<std::exception_ptr>(**failed)), RelayError(RelayTransportError::invalidResponse));
}

TEST_F(ResumeTest, ForegroundExchangesRunOnlyInTheBudgetsFirstSecondsLessFour) {
  script = {[] { return answer(503); }};
  auto six = resume(6, true, true);
  until(six);
  ASSERT_GE(foreground.size(), 3u);
  for (std::size_t i = 0; i < attempts.size(); ++i) {
    // A budget of 6 s less 4 s leaves a window of 2 s from the first attempt: earlier attempts run
    // in the foreground, later ones do not.
    EXPECT_EQ(foreground[i], attempts[i] - attempts[0] < 2s) << i;
  }
  attempts.clear();
  foreground.clear();
  // 4 s less 4 s leaves no window, so even the first attempt is not a foreground one.
  auto four = resume(4, true, true);
  until(four);
  EXPECT_EQ(std::count(foreground.begin(), foreground.end(), true), 0);
}

TEST_F(ResumeTest, TheBackupStartsOnlyWithoutAHeadAndThePrimaryFailureWaitsForIt) {
  // Runs one primary against one backup with a delay of 4 s. As in resume(), the outcome stays
  // empty until the race is decided.
  const auto race = [this](RelayHTTPRecoverySession::PrimaryAttempt primary,
                           RelayHTTPRecoverySession::BackupAttempt backup) {
    auto outcome = std::make_shared<std::optional<std::variant<net::HTTPResponse, std::exception_ptr>>>();
    support::spawn(ioc.get_executor(), [this, outcome, primary, backup]() -> Task<void> {
      try {
        net::HTTPResponse response =
            co_await RelayHTTPRecoverySession::withForegroundBackup(clock, 4s, primary, backup);
        outcome->emplace(std::move(response));
      } catch (...) {
        outcome->emplace(std::current_exception());
      }
    });
    poll();
    return outcome;
  };
  int backups = 0;
  auto primaryGate = std::make_shared<Gate>();
  // A head within the delay: no backup, however long the body takes.
  auto headed = race(
      [primaryGate](RelayHTTPRecoverySession::HeadersReceived head) -> Task<net::HTTPResponse> {
        head();
        co_await primaryGate->wait();
        co_return answer(200);
      },
      [&]() -> Task<std::optional<net::HTTPResponse>> {
        ++backups;
        co_return answer(200);
      });
  // One second past the delay, with the body still outstanding: the head alone has ruled the
  // backup out.
  advance(5s);
  EXPECT_EQ(backups, 0);
  open(primaryGate);
  poll();
  EXPECT_EQ(std::get<net::HTTPResponse>(headed->value()).head.status, 200);

  // No head: the backup starts after the delay and its answer wins.
  bool primaryCancelled = false;
  auto silent = race(
      [&](RelayHTTPRecoverySession::HeadersReceived) -> Task<net::HTTPResponse> {
        // This gate is never opened, so the primary can end only by being cancelled once the
        // backup has won.
        auto never = std::make_shared<Gate>();
        try {
          co_await never->wait();
        } catch (...) {
          primaryCancelled = true;
          throw;
        }
        co_return answer(500);
      },
      []() -> Task<std::optional<net::HTTPResponse>> { co_return answer(299); });
  // The distinct status 299 shows that the answer came from the backup, since this primary would
  // answer 500.
  advance(4s);
  ASSERT_TRUE(*silent);
  EXPECT_EQ(std::get<net::HTTPResponse>(silent->value()).head.status, 299);
  EXPECT_TRUE(primaryCancelled);

  // The primary's connection breaks before the backup started: that failure, at once.
  auto broken = race(
      [](RelayHTTPRecoverySession::HeadersReceived) -> Task<net::HTTPResponse> {
        throw net::URLTransportError::url(-1005, "lost");
        // Never reached, but it makes the lambda a coroutine. Without it the lambda would throw
        // when called, not when its task is awaited.
        co_return answer(200);
      },
      []() -> Task<std::optional<net::HTTPResponse>> { co_return answer(200); });
  ASSERT_TRUE(*broken);
  EXPECT_TRUE(std::holds_alternative<std::exception_ptr>(broken->value()));

  // ... after it started: the backup's answer, or that failure when the backup yields nothing.
  for (const bool backupAnswers : {true, false}) {
    auto backupGate = std::make_shared<Gate>();
    auto late = race(
        [&clock = clock](RelayHTTPRecoverySession::HeadersReceived) -> Task<net::HTTPResponse> {
          // The primary fails at 5 s, one second after the backup's start at 4 s.
          co_await clock->sleep(5s);
          throw net::URLTransportError::url(-1005, "lost");
        },
        [backupGate, backupAnswers]() -> Task<std::optional<net::HTTPResponse>> {
          co_await backupGate->wait();
          if (!backupAnswers) co_return std::nullopt;
          co_return answer(201);
        });
    // Two moves keep the order certain: the backup is running before the failure comes due. A
    // single jump of 5 s would make both due in the same poll.
    advance(4s);
    advance(1s);  // the primary fails now, with the backup running
    // The failure is held back while the backup may still answer.
    EXPECT_FALSE(*late);
    open(backupGate);
    poll();
    ASSERT_TRUE(*late);
    if (backupAnswers) {
      EXPECT_EQ(std::get<net::HTTPResponse>(late->value()).head.status, 201);
    } else {
      EXPECT_TRUE(std::holds_alternative<std::exception_ptr>(late->value()));
    }
  }
}

}  // namespace relay_pipeline_test
}  // namespace varn::relay
