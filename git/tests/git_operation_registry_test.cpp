/*
 * Drives the operation registry through requests, resumes, cancels, acknowledgements, detaches and
 * revocations, and compares what it writes as text. Everything runs on one io_context and a
 * hand-moved clock: pump() runs what is ready and advance() moves time first, so time limits and
 * back-off are checked to the millisecond without waiting. A RouteLog plays the receiving end and
 * may confirm, fail or hold a write, while a WorkControl plays the work and finishes when the test
 * yields a result. A job's events are numbered from 0: accepted, checkingRepository, possibly
 * running, then encodingResult, data and a terminal event.
 */
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <deque>

#include "git/git_operation_registry.h"
#include "support/async_stream.h"
#include "support/task_handle.h"
#include "support/tests/async_test_support.h"

namespace varn::git {
namespace git_operation_registry_test {

namespace Wire = pairing::BusinessOperationWire;
using namespace std::chrono_literals;
using Route = GitOperationRegistry::Route;
using Work = GitOperationRegistry::Work;
using WorkResult = GitOperationRegistry::WorkResult;
using Failure = Wire::Failure;
using support::Task;
using support::Uuid;

// The largest sequence number; adding one would wrap to 0.
const std::uint32_t kMaxSeq = std::numeric_limits<std::uint32_t>::max();

// Gives "<seq> <name>" plus a detail where there is one: "4 data:3" is a chunk of three bytes, "7
// completed:8" a total of eight. An event without a sequence number starts with "-". The update
// holds one alternative at a time, so at most one detail is added.
std::string describe(const Wire::Event& event) {
  std::string text = (event.seq ? std::to_string(*event.seq) : std::string("-")) + " ";
  text += Wire::name(event.update);
  if (const auto* data = std::get_if<Wire::DataUpdate>(&event.update)) text += ":" + std::to_string(data->chunk.size());
  if (const auto* done = std::get_if<Wire::CompletedUpdate>(&event.update)) text += ":" + std::to_string(done->byteCount);
  if (const auto* r = std::get_if<Wire::RejectedUpdate>(&event.update)) text += ":" + std::string(support::rawValue(r->reason));
  if (const auto* f = std::get_if<Wire::FailedUpdate>(&event.update)) text += ":" + std::string(support::rawValue(f->reason));
  return text;
}

// What one route was asked to write, one string per write; answers true unless
// told otherwise, or waits for the test when holding.
struct RouteLog {
  std::vector<std::string> writes;
  std::deque<bool> answers;  // the next writes' results; true when empty
  bool hold = false;
  std::deque<support::StreamContinuation<bool>> held;  // writes waiting for the test

  // Empties the log as it reads it, so each expectation covers just the writes since the previous
  // take().
  std::vector<std::string> take() { return std::exchange(writes, {}); }
  // Every event written, in order, whatever the batches.
  std::vector<std::string> events() {
    std::vector<std::string> all;
    for (const std::string& write : take()) {
      std::size_t start = 0;
      for (;;) {
        const std::size_t comma = write.find(", ", start);
        // For "2 running, 3 running" the separator is found at 9, which gives "2 running" and a
        // new start at 11; the next search finds none, and substr with npos takes the rest.
        all.push_back(write.substr(start, comma == std::string::npos ? comma : comma - start));
        if (comma == std::string::npos) break;
        start = comma + 2;
      }
    }
    return all;
  }
  // Answers the oldest held write. There must be one, as front() on an empty deque is undefined.
  void release(bool written) {
    held.front().yield(written);
    held.pop_front();
  }
};

// A work the test finishes by hand; it notices cancellation.
struct WorkControl {
  WorkControl() {
    // Unbounded, so that a result yielded before the work starts to wait is kept for it.
    auto [s, c] = support::makeAsyncStream<WorkResult>(support::StreamBuffering::unbounded());
    stream = std::make_shared<support::AsyncStream<WorkResult>>(std::move(s));
    finish = c;
  }
  std::shared_ptr<support::AsyncStream<WorkResult>> stream;
  support::StreamContinuation<WorkResult> finish;
  // Both flags are set when the work's wait ends, so neither changes before the coroutine has
  // resumed.
  bool cancelled = false;
  bool returned = false;
};

class RegistryTest : public ::testing::Test {
 protected:
  // The default id is drawn anew at each call, so two calls of route(log) are two routes that
  // share a log. A test that has to speak as the same route must keep the Route object.
  Route route(const std::shared_ptr<RouteLog>& log, bool acknowledgesOnWrite = true, int maximumBatch = 8,
              Uuid id = Uuid::random()) {
    // The captured log lives in the closure and not in the coroutine frame, so the function has to
    // outlive every write it started.
    return Route(id, acknowledgesOnWrite, maximumBatch, [log](std::vector<Wire::Event> events) -> Task<bool> {
      std::string line;
      for (const Wire::Event& event : events) line += (line.empty() ? "" : ", ") + describe(event);
      log->writes.push_back(line);
      // Read when a write starts: clearing hold later lets new writes through but does not answer
      // those already held.
      if (log->hold) {
        auto [stream, continuation] = support::makeAsyncStream<bool>(support::StreamBuffering::unbounded());
        log->held.push_back(continuation);
        const std::optional<bool> answer = co_await stream.next();
        // A stream that ends without an answer counts as a failed write.
        co_return answer.value_or(false);
      }
      bool answer = true;
      if (!log->answers.empty()) {
        answer = log->answers.front();
        log->answers.pop_front();
      }
      co_return answer;
    });
  }

  Work work(const std::shared_ptr<WorkControl>& control) {
    return [control]() -> Task<WorkResult> {
      // The test never ends the stream: no value means the wait was cancelled.
      const std::optional<WorkResult> result = co_await control->stream->next();
      control->cancelled = !result;
      control->returned = true;
      // A cancelled wait still has to return something, and this value must not show up as the
      // job's outcome.
      co_return result.value_or(WorkResult{Failure::unavailable});
    };
  }

  static WorkResult parts(std::vector<std::size_t> sizes) {
    std::vector<support::Bytes> result;
    // One chunk per size: {3, 0, 5} gives three chunks, the middle one empty, with eight bytes in
    // total.
    for (std::size_t size : sizes) result.emplace_back(size, std::uint8_t{'x'});
    return result;
  }

  // Works and writes still waiting end with the registry.
  void TearDown() override {
    // The registry goes first, which cancels its work; the pump lets those coroutines end. The
    // hour then wakes whatever still sleeps on the clock, and the last pump finishes it while the
    // io_context still exists.
    registry.reset();
    pump();
    clock->advance(std::chrono::hours(1));
    pump();
  }

  void pump() { support::testing::pump(ioc); }
  void advance(support::Duration by) {
    clock->advance(by);
    pump();
  }
  void run(Task<void> task) {
    const auto handle = support::spawn(ioc.get_executor(), std::move(task));
    pump();
    // The call must finish within one pump, so it may wait neither for the work nor for a held
    // write. A failed ASSERT leaves this helper only, not the test that called it.
    ASSERT_TRUE(handle.isDone());
  }

  // The limit of 600 s is longer than these tests run, so it ends no job unless a test passes a
  // shorter one. A request without a work stands for one that cannot be served.
  void request(const Uuid& id, const std::string& device, const Route& r, std::optional<Work> w,
               std::string payload = "facts", support::Duration limit = 600s, bool authorized = true) {
    run(registry->receive(Wire::RequestCommand{id, support::toBytes(payload)}, device, r, limit,
                          [authorized] { return authorized; }, std::move(w)));
  }
  void command(Wire::Command c, const std::string& device, const Route& r) {
    run(registry->receive(std::move(c), device, r, 600s, [] { return true; }, std::nullopt));
  }

  boost::asio::io_context ioc;
  std::shared_ptr<support::ManualClock> clock = std::make_shared<support::ManualClock>();
  // Declared last and so destroyed first, before the clock and the io_context it uses.
  std::unique_ptr<GitOperationRegistry> registry = std::make_unique<GitOperationRegistry>(ioc.get_executor(), clock);
};

TEST_F(RegistryTest, AdmittedRequestStreamsItsResult) {
  auto log = std::make_shared<RouteLog>();
  auto control = std::make_shared<WorkControl>();
  const Uuid id = Uuid::random();
  request(id, "d1", route(log), work(control));
  // "accepted" travels alone, even on a route that takes eight at once.
  EXPECT_EQ(log->take(), (std::vector<std::string>{"0 accepted", "1 checkingRepository"}));
  // Progress is reported after 15 s without a result.
  advance(15s);
  EXPECT_EQ(log->take(), (std::vector<std::string>{"2 running"}));
  // The empty part gets a data event and a sequence number like the others, and completed carries
  // the sum 3 + 0 + 5 = 8.
  control->finish.yield(parts({3, 0, 5}));
  pump();
  EXPECT_EQ(log->take(), (std::vector<std::string>{"3 encodingResult, 4 data:3, 5 data:0, 6 data:5, 7 completed:8"}));
  // The watchdog has ended with the work.
  advance(60s);
  EXPECT_TRUE(log->take().empty());
  // No sleeper is left, so neither the progress timer nor the execution limit outlives the job.
  EXPECT_EQ(clock->pendingSleepers(), 0u);
}

TEST_F(RegistryTest, RefusalsAreSentOnceAndNotRecorded) {
  auto log = std::make_shared<RouteLog>();
  const Uuid id = Uuid::random();
  request(id, "d1", route(log), std::nullopt);
  EXPECT_EQ(log->take(), (std::vector<std::string>{"0 rejected:unavailable"}));
  // The third field is the last sequence number the client has, or none to start from the
  // beginning. The answer shows that the rejected id left no job behind.
  command(Wire::ResumeCommand{id, Uuid::random(), std::nullopt}, "d1", route(log));
  EXPECT_EQ(log->take(), (std::vector<std::string>{"- resumeUnavailable"}));
  // Not authorized: nothing at all.
  request(id, "d1", route(log), work(std::make_shared<WorkControl>()), "facts", 600s, false);
  EXPECT_TRUE(log->take().empty());
  // An action is ignored.
  command(Wire::ActionCommand{id, support::toBytes("x")}, "d1", route(log));
  EXPECT_TRUE(log->take().empty());
}

TEST_F(RegistryTest, RepeatedRequestsAndResumes) {
  auto first = std::make_shared<RouteLog>();
  auto second = std::make_shared<RouteLog>();
  auto control = std::make_shared<WorkControl>();
  const Uuid id = Uuid::random();
  // Kept in a variable so that the repeated request below arrives on the very same route.
  const Route firstRoute = route(first);
  request(id, "d1", firstRoute, work(control));
  control->finish.yield(parts({1, 2, 3}));
  pump();
  first->take();
  // Same route: nothing. Other payload: nothing. Other route: the whole stream.
  request(id, "d1", firstRoute, work(control));
  request(id, "d1", route(second), work(control), "other payload");
  EXPECT_TRUE(first->take().empty());
  EXPECT_TRUE(second->take().empty());
  // Identical id and payload on a new route act like a resume from the start: the work is not run
  // again, and the recorded events are replayed.
  request(id, "d1", route(second), work(control));
  EXPECT_EQ(second->take(),
            (std::vector<std::string>{"0 accepted", "1 checkingRepository, 2 encodingResult, 3 data:1, 4 data:2, "
                                                    "5 data:3, 6 completed:6"}));
  EXPECT_TRUE(first->take().empty());

  auto third = std::make_shared<RouteLog>();
  // Replay begins after the given number, so 2 leads to 3.
  command(Wire::ResumeCommand{id, Uuid::random(), 2}, "d1", route(third));
  EXPECT_EQ(third->take(), (std::vector<std::string>{"3 data:1, 4 data:2, 5 data:3, 6 completed:6"}));
  // The stream ends at 6, so 7 was never sent and the resume is refused. The largest number must
  // be refused as well and not wrap round to a replay from 0.
  command(Wire::ResumeCommand{id, Uuid::random(), 7}, "d1", route(third));
  EXPECT_EQ(third->take(), (std::vector<std::string>{"- resumeUnavailable"}));
  command(Wire::ResumeCommand{id, Uuid::random(), kMaxSeq}, "d1", route(third));
  EXPECT_EQ(third->take(), (std::vector<std::string>{"- resumeUnavailable"}));
  // With batches of three, accepted still travels alone and the other six events fill two writes.
  command(Wire::ResumeCommand{id, Uuid::random(), std::nullopt}, "d1", route(third, true, 3));
  EXPECT_EQ(third->take(), (std::vector<std::string>{"0 accepted", "1 checkingRepository, 2 encodingResult, 3 data:1",
                                                     "4 data:2, 5 data:3, 6 completed:6"}));
  // Another device's resume of the same id finds nothing.
  command(Wire::ResumeCommand{id, Uuid::random(), std::nullopt}, "d2", route(third));
  EXPECT_EQ(third->take(), (std::vector<std::string>{"- resumeUnavailable"}));
}

TEST_F(RegistryTest, CancelWhileRunningAndAfterCompletion) {
  auto log = std::make_shared<RouteLog>();
  auto control = std::make_shared<WorkControl>();
  const Uuid id = Uuid::random();
  const Route r = route(log);
  log->hold = true;  // keep "accepted" in flight so that updates stay pending
  request(id, "d1", r, work(control));
  command(Wire::CancelCommand{id}, "d1", r);
  command(Wire::CancelCommand{id}, "d1", r);  // adds nothing
  EXPECT_TRUE(control->cancelled);
  // hold has to be cleared before the release, or the next batch would be held too. That batch
  // begins with cancelling at 1, the number that the unsent checkingRepository had: numbering
  // stays without gaps for the receiver.
  log->hold = false;
  log->release(true);
  pump();
  // checkingRepository was still pending at the cancel and never goes out.
  EXPECT_EQ(log->take(), (std::vector<std::string>{"0 accepted", "1 cancelling, 2 cancelled"}));

  // After completion, a cancel repeats the terminal event; from another route
  // it also replays the stream.
  command(Wire::CancelCommand{id}, "d1", r);
  EXPECT_EQ(log->take(), (std::vector<std::string>{"2 cancelled"}));
  auto other = std::make_shared<RouteLog>();
  command(Wire::CancelCommand{id}, "d1", route(other));
  auto writes = other->take();
  // The repeated terminal event and the replay are separate writes whose order this test leaves
  // open, so they are sorted first.
  std::sort(writes.begin(), writes.end());
  EXPECT_EQ(writes, (std::vector<std::string>{"0 accepted", "1 cancelling, 2 cancelled", "2 cancelled"}));
}

TEST_F(RegistryTest, CancelledWorkThatReturnsPartsEndsCancelled) {
  auto log = std::make_shared<RouteLog>();
  // A work that ignores cancellation and answers anyway.
  auto finish = std::make_shared<std::optional<support::StreamContinuation<int>>>();
  Work stubborn = [finish]() -> Task<WorkResult> {
    auto [stream, continuation] = support::makeAsyncStream<int>(support::StreamBuffering::unbounded());
    *finish = continuation;
    // Without this the cancel would end the wait below, and the work could not return its parts
    // late.
    co_await boost::asio::this_coro::reset_cancellation_state(boost::asio::disable_cancellation());
    co_await stream.next();
    co_return std::vector<support::Bytes>{support::toBytes("abc")};
  };
  const Uuid id = Uuid::random();
  request(id, "d1", route(log), stubborn);
  // Takes number 2 for cancelling. The terminal event has to wait for the work to return, and then
  // gets 3.
  command(Wire::CancelCommand{id}, "d1", route(log));
  log->take();
  (*finish)->yield(1);
  pump();
  // The bytes of "abc" are dropped: there is neither encodingResult nor data after the cancel.
  EXPECT_EQ(log->take(), (std::vector<std::string>{"3 cancelled"}));
}

TEST_F(RegistryTest, ExecutionLimit) {
  auto log = std::make_shared<RouteLog>();
  auto control = std::make_shared<WorkControl>();
  const Uuid id = Uuid::random();
  // With 20 s, progress is reported at 15 s and the limit strikes 5 s later, before a second
  // report would be due at 30 s.
  request(id, "d1", route(log), work(control), "facts", 20s);
  log->take();
  advance(15s);
  EXPECT_EQ(log->take(), (std::vector<std::string>{"2 running"}));
  advance(5s);
  EXPECT_EQ(log->take(), (std::vector<std::string>{"3 failed:executionLimit"}));
  // The limit does not merely report a failure, it also stops the work.
  EXPECT_TRUE(control->cancelled);
  // A later result changes nothing.
  control->finish.yield(parts({4}));
  pump();
  EXPECT_TRUE(log->take().empty());
}

TEST_F(RegistryTest, WorkerLimits) {
  auto log = std::make_shared<RouteLog>();
  std::vector<std::shared_ptr<WorkControl>> controls;
  // Starts a job on a route of its own and returns its first write, which tells whether the job
  // was admitted. The control is kept even for a rejected job, so index 0 stays the first job of
  // d1.
  const auto start = [&](const std::string& device) {
    controls.push_back(std::make_shared<WorkControl>());
    request(Uuid::random(), device, route(log), work(controls.back()));
    const auto writes = log->take();
    return writes.empty() ? std::string() : writes.front();
  };
  EXPECT_EQ(start("d1"), "0 accepted");
  EXPECT_EQ(start("d1"), "0 accepted");
  EXPECT_EQ(start("d1"), "0 rejected:busy");  // two works of one device
  EXPECT_EQ(start("d2"), "0 accepted");
  EXPECT_EQ(start("d3"), "0 accepted");
  EXPECT_EQ(start("d4"), "0 rejected:busy");  // four works in all
  // The finished job belongs to d1, yet its place goes to d4: at that moment the limit over all
  // devices was the one that was full.
  controls[0]->finish.yield(parts({1}));
  pump();
  log->take();
  EXPECT_EQ(start("d4"), "0 accepted");
}

TEST_F(RegistryTest, RevocationDropsJobsButKeepsWorkerSlotsUntilWorksReturn) {
  auto log = std::make_shared<RouteLog>();
  // Works that do not stop when cancelled.
  std::vector<std::shared_ptr<std::optional<support::StreamContinuation<int>>>> finishes;
  // Makes works that only the test can end, and remembers a slot through which to end each one.
  const auto stubborn = [&]() -> Work {
    auto finish = std::make_shared<std::optional<support::StreamContinuation<int>>>();
    finishes.push_back(finish);
    return [finish]() -> Task<WorkResult> {
      auto [stream, continuation] = support::makeAsyncStream<int>(support::StreamBuffering::unbounded());
      *finish = continuation;
      co_await boost::asio::this_coro::reset_cancellation_state(boost::asio::disable_cancellation());
      co_await stream.next();
      co_return std::vector<support::Bytes>{};
    };
  };
  const Uuid a = Uuid::random();
  request(a, "d1", route(log), stubborn());
  request(Uuid::random(), "d1", route(log), stubborn());
  log->take();
  // Drops the jobs without telling the route anything.
  run(registry->revoke("d1"));
  EXPECT_TRUE(log->take().empty());
  command(Wire::ResumeCommand{a, Uuid::random(), std::nullopt}, "d1", route(log));
  EXPECT_EQ(log->take(), (std::vector<std::string>{"- resumeUnavailable"}));
  // d1 has no jobs left, but its two works have not returned and still fill its two places;
  // otherwise repeated revocation could exceed the worker limit.
  request(Uuid::random(), "d1", route(log), stubborn());
  EXPECT_EQ(log->take(), (std::vector<std::string>{"0 rejected:busy"}));
  for (auto& finish : finishes) {
    // The rejected third work never started, so its slot is empty and has nothing to finish.
    if (*finish) (*finish)->yield(1);
  }
  // The places become free only when the coroutines have really returned, which takes a pump.
  pump();
  request(Uuid::random(), "d1", route(log), work(std::make_shared<WorkControl>()));
  EXPECT_EQ(log->take().front(), "0 accepted");
}

TEST_F(RegistryTest, RetentionAndEviction) {
  auto log = std::make_shared<RouteLog>();
  std::vector<Uuid> ids;
  // Eight completed, fully delivered jobs of d1, one second apart.
  for (int i = 0; i < 8; ++i) {
    // Job i completes at t = i seconds, so the loop ends at t = 8 s with ids[0] as the oldest.
    auto control = std::make_shared<WorkControl>();
    ids.push_back(Uuid::random());
    request(ids.back(), "d1", route(log), work(control));
    control->finish.yield(parts({1}));
    pump();
    advance(1s);
  }
  log->take();
  // A ninth evicts the oldest; a resume of it is refused.
  auto control = std::make_shared<WorkControl>();
  // A device keeps at most eight jobs. Completed and delivered ones exist just for replay, so the
  // oldest gives way and the newcomer is not refused.
  request(Uuid::random(), "d1", route(log), work(control));
  EXPECT_EQ(log->take().front(), "0 accepted");
  auto replay = std::make_shared<RouteLog>();
  command(Wire::ResumeCommand{ids[0], Uuid::random(), std::nullopt}, "d1", route(replay));
  EXPECT_EQ(replay->take(), (std::vector<std::string>{"- resumeUnavailable"}));
  // 4 is the last number of this job: the client has everything, which is silence and not a
  // refusal.
  command(Wire::ResumeCommand{ids[1], Uuid::random(), 4}, "d1", route(replay));
  EXPECT_TRUE(replay->take().empty());  // replayed from 5: nothing after it
  // Retention: ids[1] completed at t=1 s (now 8 s); 119.9 s after, it stays.
  advance(112s + 900ms);
  command(Wire::ResumeCommand{ids[1], Uuid::random(), 3}, "d1", route(replay));
  EXPECT_EQ(replay->take(), (std::vector<std::string>{"4 completed:1"}));
  // Now t = 121 s and the job is exactly 120 s old: the end of the retention time is already
  // outside it.
  advance(100ms);
  command(Wire::ResumeCommand{ids[1], Uuid::random(), 3}, "d1", route(replay));
  EXPECT_EQ(replay->take(), (std::vector<std::string>{"- resumeUnavailable"}));
}

TEST_F(RegistryTest, NoEvictionOfJobsStillServingTheirStream) {
  auto log = std::make_shared<RouteLog>();
  auto stuck = std::make_shared<RouteLog>();
  stuck->hold = true;
  // Eight completed jobs of d1 whose events still wait behind a write in flight.
  for (int i = 0; i < 8; ++i) {
    auto control = std::make_shared<WorkControl>();
    // Each job's accepted stays held, so its later events cannot go out although the work is done.
    request(Uuid::random(), "d1", route(stuck), work(control));
    control->finish.yield(parts({1}));
    pump();
  }
  // No worker is busy at this point: the refusal comes from eight jobs that still owe events to
  // their route and may not be evicted.
  request(Uuid::random(), "d1", route(log), work(std::make_shared<WorkControl>()));
  EXPECT_EQ(log->take(), (std::vector<std::string>{"0 rejected:busy"}));
  // Once delivered they are only replay: the next request evicts one.
  stuck->hold = false;
  while (!stuck->held.empty()) stuck->release(true);
  pump();
  request(Uuid::random(), "d1", route(log), work(std::make_shared<WorkControl>()));
  EXPECT_EQ(log->take().front(), "0 accepted");
}

TEST_F(RegistryTest, GlobalEvictionTakesTheOldestReplayOnlyJob) {
  auto log = std::make_shared<RouteLog>();
  std::vector<std::pair<std::string, Uuid>> jobs;
  // Four devices with eight jobs each make 32, the most the registry keeps. The loop takes 32 s,
  // well within the retention time, so a job that is gone afterwards was evicted.
  for (int device = 0; device < 4; ++device) {
    for (int i = 0; i < 8; ++i) {
      auto control = std::make_shared<WorkControl>();
      jobs.emplace_back("d" + std::to_string(device), Uuid::random());
      request(jobs.back().second, jobs.back().first, route(log), work(control));
      control->finish.yield(parts({1}));
      pump();
      advance(1s);
    }
  }
  log->take();
  // d9 has no job of its own to give up, so the oldest of all goes, even though it belongs to d0.
  request(Uuid::random(), "d9", route(log), work(std::make_shared<WorkControl>()));
  EXPECT_EQ(log->take().front(), "0 accepted");
  command(Wire::ResumeCommand{jobs[0].second, Uuid::random(), std::nullopt}, jobs[0].first, route(log));
  EXPECT_EQ(log->take(), (std::vector<std::string>{"- resumeUnavailable"}));
  command(Wire::ResumeCommand{jobs[1].second, Uuid::random(), 3}, jobs[1].first, route(log));
  EXPECT_EQ(log->take(), (std::vector<std::string>{"4 completed:1"}));
}

TEST_F(RegistryTest, DataWindowOnARouteThatDoesNotAcknowledgeOnWrite) {
  auto log = std::make_shared<RouteLog>();
  auto control = std::make_shared<WorkControl>();
  const Uuid id = Uuid::random();
  // On such a route a written event is not yet a received one: at most two data events may be
  // unacknowledged, so the third part waits.
  const Route lane = route(log, false, 1);
  request(id, "d1", lane, work(control));
  control->finish.yield(parts({1, 2, 3}));
  pump();
  EXPECT_EQ(log->take(), (std::vector<std::string>{"0 accepted", "1 checkingRepository", "2 encodingResult",
                                                   "3 data:1", "4 data:2"}));
  // Acknowledgements outside the open range are ignored.
  command(Wire::AcknowledgeCommand{id, 9}, "d1", lane);
  command(Wire::AcknowledgeCommand{id, 3}, "d1", route(log, false, 1));  // another route
  EXPECT_TRUE(log->take().empty());
  // Acknowledging 3 leaves only 4 open and makes room for the third part. completed follows at
  // once, as it takes no room but may not overtake data.
  command(Wire::AcknowledgeCommand{id, 3}, "d1", lane);
  EXPECT_EQ(log->take(), (std::vector<std::string>{"5 data:3", "6 completed:6"}));
}

TEST_F(RegistryTest, DataWindowSpansTheRoutesJobs) {
  auto log = std::make_shared<RouteLog>();
  const Route lane = route(log, false, 4);
  auto one = std::make_shared<WorkControl>();
  auto two = std::make_shared<WorkControl>();
  const Uuid first = Uuid::random();
  request(first, "d1", lane, work(one));
  request(Uuid::random(), "d1", lane, work(two));
  // These two parts fill the route's window, although each job by itself would still be allowed
  // two.
  one->finish.yield(parts({1, 1}));
  pump();
  log->take();
  two->finish.yield(parts({2}));
  pump();
  // The second job's progress goes out; its data waits for room.
  EXPECT_EQ(log->take(), (std::vector<std::string>{"2 encodingResult"}));
  // The room freed by the first job is used by the second, whose data and terminal event now go
  // out together.
  command(Wire::AcknowledgeCommand{first, 3}, "d1", lane);
  EXPECT_EQ(log->take(), (std::vector<std::string>{"3 data:2, 4 completed:2"}));
}

TEST_F(RegistryTest, FailedWritesAreResentWithBackOff) {
  auto failing = std::make_shared<RouteLog>();
  // accepted succeeds and the next four writes fail. Once the list is used up writes succeed
  // again, so the retry after 800 ms gets through.
  failing->answers = {true, false, false, false, false};
  auto control = std::make_shared<WorkControl>();
  request(Uuid::random(), "d1", route(failing, true, 3), work(control));
  control->finish.yield(parts({1}));
  pump();
  EXPECT_EQ(failing->take(), (std::vector<std::string>{"0 accepted", "1 checkingRepository"}));
  // Each retry starts at the first unconfirmed event, after a doubling wait.
  for (const support::Duration wait : {100ms, 200ms, 400ms}) {
    // Stopping 1 ms early shows that the retry is not premature, and the last millisecond that it
    // is not late. The batch has grown since the first attempt, because events that were added
    // meanwhile join the unconfirmed one.
    advance(wait - 1ms);
    EXPECT_TRUE(failing->take().empty()) << wait.count();
    advance(1ms);
    EXPECT_EQ(failing->take(), (std::vector<std::string>{"1 checkingRepository, 2 encodingResult, 3 data:1"}));
  }
  advance(799ms);
  EXPECT_TRUE(failing->take().empty());
  advance(1ms);
  EXPECT_EQ(failing->take(),
            (std::vector<std::string>{"1 checkingRepository, 2 encodingResult, 3 data:1", "4 completed:1"}));
}

TEST_F(RegistryTest, BackOffStopsAtFiveSeconds) {
  auto failing = std::make_shared<RouteLog>();
  failing->answers = {true};
  // Twelve failures are more than the ten writes that follow accepted, so every one of them fails
  // and the wait keeps growing.
  for (int i = 0; i < 12; ++i) failing->answers.push_back(false);
  request(Uuid::random(), "d1", route(failing), work(std::make_shared<WorkControl>()));
  failing->take();
  // Doubling 3,200 ms would give 6,400 ms, but the wait stops at 5,000 ms. The progress event that
  // falls due at 15 s does not cut a wait short.
  for (const support::Duration step : {100ms, 200ms, 400ms, 800ms, 1600ms, 3200ms, 5000ms, 5000ms, 5000ms}) {
    advance(step - 1ms);
    EXPECT_TRUE(failing->take().empty()) << step.count();
    advance(1ms);
    // Only the number of writes is checked, since the progress event changes the text of the later
    // ones.
    EXPECT_EQ(failing->take().size(), 1u) << step.count();
  }
}

TEST_F(RegistryTest, WriteResultForAReplacedSubscriptionIsIgnored) {
  auto old = std::make_shared<RouteLog>();
  old->hold = true;
  auto control = std::make_shared<WorkControl>();
  const Uuid id = Uuid::random();
  request(id, "d1", route(old), work(control));
  EXPECT_EQ(old->take(), (std::vector<std::string>{"0 accepted"}));
  auto fresh = std::make_shared<RouteLog>();
  fresh->hold = true;
  // Resuming on another route replaces the first subscription while its write is still unanswered.
  command(Wire::ResumeCommand{id, Uuid::random(), std::nullopt}, "d1", route(fresh));
  EXPECT_EQ(fresh->take(), (std::vector<std::string>{"0 accepted"}));
  // The old write fails late: the new subscription keeps its write in flight.
  old->release(false);
  // Long enough for a first retry, had the late failure been charged to the new subscription. A
  // second accepted here would mean two writes in flight at once.
  advance(100ms);
  EXPECT_TRUE(fresh->take().empty());
  EXPECT_TRUE(old->take().empty());
  fresh->hold = false;
  fresh->release(true);
  pump();
  EXPECT_EQ(fresh->take(), (std::vector<std::string>{"1 checkingRepository"}));
}

TEST_F(RegistryTest, DetachLeavesTheWorkRunning) {
  auto log = std::make_shared<RouteLog>();
  auto control = std::make_shared<WorkControl>();
  const Uuid id = Uuid::random();
  const Route r = route(log);
  request(id, "d1", r, work(control));
  log->take();
  run(registry->detach(Uuid::random()));  // carries nothing
  // Ends the subscription but not the job: its events go on being recorded without a receiver.
  run(registry->detach(r.id));
  control->finish.yield(parts({2}));
  pump();
  EXPECT_TRUE(log->take().empty());
  EXPECT_FALSE(control->cancelled);
  // The client has 0 and 1, so the replay starts at 2 and includes what happened while no route
  // was attached.
  command(Wire::ResumeCommand{id, Uuid::random(), 1}, "d1", route(log));
  EXPECT_EQ(log->take(), (std::vector<std::string>{"2 encodingResult, 3 data:2, 4 completed:2"}));
}

TEST_F(RegistryTest, CancelHTTP) {
  auto log = std::make_shared<RouteLog>();
  auto control = std::make_shared<WorkControl>();
  const Uuid id = Uuid::random();
  const auto cancel = [&](const Uuid& requestID, std::optional<std::uint32_t> after, const Route& r) {
    run(registry->cancelHTTP(requestID, "d1", r, after, 120s, [] { return true; }));
  };
  request(id, "d1", route(log), work(control));
  // Two steps of 15 s give two progress events, numbered 2 and 3.
  advance(15s);
  advance(15s);
  log->take();  // seq 0 to 3 offered
  auto mailbox = std::make_shared<RouteLog>();
  // The client has seen up to 1: the mailbox first receives the two events it missed and then
  // those of the cancel itself.
  cancel(id, 1, route(mailbox));
  pump();
  // Compared as single events, since how they are split into writes does not matter here.
  EXPECT_EQ(mailbox->events(), (std::vector<std::string>{"2 running", "3 running", "4 cancelling", "5 cancelled"}));
  EXPECT_TRUE(control->cancelled);
  EXPECT_TRUE(log->take().empty());  // the first route receives no more
  // Completed: only a replay.
  cancel(id, 4, route(mailbox));
  EXPECT_EQ(mailbox->take(), (std::vector<std::string>{"5 cancelled"}));
  // Missing job, or a sequence never offered.
  cancel(Uuid::random(), 4, route(mailbox));
  // The answer is numbered one above what the client has, so it fits as the next event: after 4
  // comes 5. A client that has nothing gets a rejection at 0 instead.
  EXPECT_EQ(mailbox->take(), (std::vector<std::string>{"5 failed:unavailable"}));
  cancel(Uuid::random(), std::nullopt, route(mailbox));
  EXPECT_EQ(mailbox->take(), (std::vector<std::string>{"0 rejected:unavailable"}));
  // The job ended at 5, so 9 was never sent; the reply follows the client's number and not the
  // job's.
  cancel(id, 9, route(mailbox));
  EXPECT_EQ(mailbox->take(), (std::vector<std::string>{"10 failed:unavailable"}));
  // No sequence follows 2^32 - 1: nothing rather than a wrapped 0.
  cancel(id, kMaxSeq, route(mailbox));
  EXPECT_TRUE(mailbox->take().empty());
  // Not authorized: nothing.
  run(registry->cancelHTTP(Uuid::random(), "d1", route(mailbox), 1, 120s, [] { return false; }));
  EXPECT_TRUE(mailbox->take().empty());
}

TEST_F(RegistryTest, OneEventRouteAndAGoneRegistry) {
  std::vector<std::string> written;
  // A route built from a function for one event takes batches of one. The function refers to a
  // local of the test, so nothing may be written through it once the test body has ended.
  const Route single(Uuid::random(), true, [&written](Wire::Event event) -> Task<bool> {
    written.push_back(describe(event));
    co_return true;
  });
  EXPECT_EQ(single.maximumBatch, 1);
  auto control = std::make_shared<WorkControl>();
  request(Uuid::random(), "d1", single, work(control));
  control->finish.yield(parts({1}));
  pump();
  EXPECT_EQ(written, (std::vector<std::string>{"0 accepted", "1 checkingRepository", "2 encodingResult", "3 data:1",
                                               "4 completed:1"}));
  // Running work when the registry goes: it is cancelled, nothing is reported.
  auto log = std::make_shared<RouteLog>();
  auto orphan = std::make_shared<WorkControl>();
  request(Uuid::random(), "d1", route(log), work(orphan));
  log->take();
  // Destroying the registry cancels the work, and the pump lets the coroutine notice it.
  registry.reset();
  pump();
  EXPECT_TRUE(orphan->cancelled);
  // Long enough for several progress events, if a timer had survived the registry.
  advance(60s);
  EXPECT_TRUE(log->take().empty());
}

}  // namespace git_operation_registry_test
}  // namespace varn::git
