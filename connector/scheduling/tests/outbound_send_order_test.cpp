// The outbound send order: lanes served round-robin, priority picks with
// burst limits, one write at a time, and retirement by leg generation.

#include <gtest/gtest.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>

#include <mutex>
#include <thread>

#include "connector/scheduling/outbound_send_order.h"
#include "connector/scheduling/tests/scheduling_test_support.h"

namespace outbound_send_order_test {

using namespace varn::connector;
using namespace varn::connector::scheduling_testing;
using Priority = OutboundSendOrder::Priority;

struct Fixture {
  Fixture() : order(OutboundSendOrder::make(ioc.get_executor(), clock, 2, 4)) {}

  // A job whose write records `name` and, when a gate is given, waits for it.
  OutboundSendOrder::Job job(const Uuid& conn, Priority priority, std::string name,
                             std::optional<std::uint64_t> leg = std::nullopt, std::shared_ptr<Gate> gate = nullptr,
                             std::int64_t bytes = 0) {
    OutboundSendOrder::Job j;
    j.connectionID = conn;
    j.priority = priority;
    j.legGeneration = leg;
    j.plaintextBytes = bytes;
    j.onAbandon = [log = log, name] { log->push_back("abandon:" + name); };
    j.operation = [log = log, name, gate]() -> Task<void> {
      log->push_back(name);
      if (gate) co_await gate->wait();
      log->push_back("done:" + name);
    };
    return j;
  }
  std::vector<std::string> writes() const {
    std::vector<std::string> names;
    for (const auto& entry : *log) {
      if (entry.rfind("done:", 0) != 0 && entry.rfind("abandon:", 0) != 0) names.push_back(entry);
    }
    return names;
  }
  std::size_t pump() { return varn::support::testing::pump(ioc); }

  boost::asio::io_context ioc;
  std::shared_ptr<varn::support::ManualClock> clock = std::make_shared<varn::support::ManualClock>();
  std::shared_ptr<std::vector<std::string>> log = newLog();
  std::shared_ptr<OutboundSendOrder> order;
};

struct PickCase {
  std::string name;
  std::vector<std::pair<Priority, std::string>> jobs;  // one lane, queued together
  std::vector<std::string> picks;
};

TEST(OutboundSendOrder, PicksWithinALane) {
  using P = Priority;
  const std::vector<PickCase> cases = {
      {"control yields one turn after its burst",
       {{P::control, "c1"}, {P::control, "c2"}, {P::control, "c3"}, {P::state, "s1"}},
       {"c1", "c2", "s1", "c3"}},
      {"state gets a turn after four responses",
       {{P::state, "s1"}, {P::response, "r1"}, {P::response, "r2"}, {P::response, "r3"}, {P::response, "r4"},
        {P::response, "r5"}, {P::response, "r6"}},
       {"r1", "r2", "r3", "r4", "s1", "r5", "r6"}},
      {"only control runs without pause",
       {{P::control, "c1"}, {P::control, "c2"}, {P::control, "c3"}, {P::control, "c4"}},
       {"c1", "c2", "c3", "c4"}},
      {"control first, responses before state",
       {{P::state, "s1"}, {P::response, "r1"}, {P::control, "c1"}},
       {"c1", "r1", "s1"}},
  };
  for (const auto& c : cases) {
    Fixture f;
    const Uuid conn = Uuid::random();
    std::vector<OutboundSendOrder::Job> jobs;
    for (const auto& [priority, name] : c.jobs) jobs.push_back(f.job(conn, priority, name));
    f.order->enqueue(std::move(jobs));
    f.pump();
    EXPECT_EQ(f.writes(), c.picks) << c.name;
  }
}

TEST(OutboundSendOrder, LanesAreServedRoundRobinOneWriteAtATime) {
  Fixture f;
  const Uuid a = Uuid::random(), b = Uuid::random();
  auto gate = std::make_shared<Gate>();
  std::vector<OutboundSendOrder::Job> jobs;
  jobs.push_back(f.job(a, Priority::response, "a1", std::nullopt, gate));
  for (int i = 2; i <= 5; ++i) jobs.push_back(f.job(a, Priority::response, "a" + std::to_string(i)));
  for (int i = 1; i <= 5; ++i) jobs.push_back(f.job(b, Priority::response, "b" + std::to_string(i)));
  f.order->enqueue(std::move(jobs));
  f.pump();
  EXPECT_EQ(*f.log, std::vector<std::string>{"a1"});  // the next write waits for the one in flight
  gate->open();
  f.pump();
  EXPECT_EQ(f.writes(), (std::vector<std::string>{"a1", "b1", "a2", "b2", "a3", "b3", "a4", "b4", "a5", "b5"}));
}

// A lane that emptied is kept for the next connection that needs one: it
// must pick as a fresh lane does, whichever connection takes it.
TEST(OutboundSendOrder, ALaneThatEmptiedPicksAsAFreshOneForTheNextConnection) {
  Fixture f;
  const Uuid a = Uuid::random(), b = Uuid::random();
  f.order->enqueue({f.job(a, Priority::control, "a1"), f.job(a, Priority::control, "a2")});
  f.pump();
  for (const Uuid& conn : {b, a}) {
    const std::string n = conn == a ? "a" : "b";
    f.log->clear();
    f.order->enqueue({f.job(conn, Priority::control, n + "c1"), f.job(conn, Priority::control, n + "c2"),
                      f.job(conn, Priority::control, n + "c3"), f.job(conn, Priority::state, n + "s1")});
    f.pump();
    EXPECT_EQ(f.writes(), (std::vector<std::string>{n + "c1", n + "c2", n + "s1", n + "c3"})) << n;
  }
}

TEST(OutboundSendOrder, SendBatchReturnsWhenEveryJobCompleted) {
  Fixture f;
  const Uuid conn = Uuid::random();
  bool empty = false, done = false;
  varn::support::spawn(f.ioc.get_executor(), [&]() -> Task<void> {
    co_await f.order->sendBatch({});
    empty = true;
  });
  f.pump();
  EXPECT_TRUE(empty);
  EXPECT_TRUE(f.log->empty());
  auto gate = std::make_shared<Gate>();
  std::vector<OutboundSendOrder::Job> jobs;
  jobs.push_back(f.job(conn, Priority::response, "w1"));
  jobs.push_back(f.job(conn, Priority::response, "w2", std::nullopt, gate));
  varn::support::spawn(f.ioc.get_executor(), [&, jobs = std::move(jobs)]() mutable -> Task<void> {
    co_await f.order->sendBatch(std::move(jobs));
    done = true;
  });
  f.pump();
  EXPECT_FALSE(done);
  gate->open();
  f.pump();
  EXPECT_TRUE(done);
}

TEST(OutboundSendOrder, RetirementAbandonsQueuedWorkOfOldGenerationsAndReportsIt) {
  Fixture f;
  const Uuid a = Uuid::random(), b = Uuid::random();
  auto gate = std::make_shared<Gate>();
  std::vector<OutboundSendOrder::Job> jobs;
  jobs.push_back(f.job(a, Priority::control, "inflight", 5, gate, 1));
  jobs.push_back(f.job(a, Priority::response, "a5", 5, nullptr, 10));
  jobs.push_back(f.job(b, Priority::state, "b4", 4, nullptr, 20));
  jobs.push_back(f.job(b, Priority::response, "b6", 6, nullptr, 40));
  jobs.push_back(f.job(a, Priority::response, "forever", std::nullopt, nullptr, 80));
  f.order->enqueue(std::move(jobs));
  f.pump();
  f.clock->advance(std::chrono::milliseconds(1500));
  std::optional<OutboundSendOrder::Retirement> report;
  varn::support::spawn(f.ioc.get_executor(), [&]() -> Task<void> { report = co_await f.order->retire(5); });
  f.pump();
  ASSERT_TRUE(report);
  EXPECT_EQ(report->queuedCount, 2);
  EXPECT_EQ(report->knownQueuedBytes, 30);
  EXPECT_EQ(report->oldestQueuedMs, 1500);
  EXPECT_EQ(report->inFlightPriority, Priority::control);
  // The released flight no longer holds up the queue: the rest was written
  // while its operation still runs; each abandoned job was told once.
  EXPECT_EQ(std::count(f.log->begin(), f.log->end(), "abandon:a5"), 1);
  EXPECT_EQ(std::count(f.log->begin(), f.log->end(), "abandon:b4"), 1);
  EXPECT_EQ(f.writes(), (std::vector<std::string>{"inflight", "b6", "forever"}));

  // The watermark never goes down; a job for a retired generation queued later
  // is abandoned when reached; a job without a generation is never retired.
  varn::support::spawn(f.ioc.get_executor(), [&]() -> Task<void> { report = co_await f.order->retire(3); });
  f.pump();
  EXPECT_EQ(report->queuedCount, 0);
  EXPECT_EQ(report->oldestQueuedMs, std::nullopt);
  std::vector<OutboundSendOrder::Job> later;
  later.push_back(f.job(a, Priority::response, "late5", 5));
  later.push_back(f.job(a, Priority::response, "free"));
  bool batchDone = false;
  varn::support::spawn(f.ioc.get_executor(), [&, later = std::move(later)]() mutable -> Task<void> {
    co_await f.order->sendBatch(std::move(later));
    batchDone = true;
  });
  f.pump();
  EXPECT_TRUE(batchDone);
  EXPECT_EQ(f.log->back(), "done:free");
  EXPECT_EQ(std::count(f.log->begin(), f.log->end(), "abandon:late5"), 1);
  gate->open();
  f.pump();
}

// The drain starts on a later turn than the enqueue: a retirement its caller
// asks for right after the enqueue still finds every work queued, and
// abandons them all (none is taken into flight first).
TEST(OutboundSendOrder, ARetirementRightAfterAnEnqueueFindsItsWorksQueued) {
  Fixture f;
  const Uuid conn = Uuid::random();
  std::optional<OutboundSendOrder::Retirement> report;
  varn::support::spawn(f.ioc.get_executor(), [&]() -> Task<void> {
    f.order->enqueue({f.job(conn, Priority::response, "r1", 1), f.job(conn, Priority::control, "c1", 1)});
    report = co_await f.order->retire(1);
  });
  f.pump();
  ASSERT_TRUE(report);
  EXPECT_EQ(report->queuedCount, 2);
  EXPECT_EQ(report->inFlightPriority, std::nullopt);
  EXPECT_EQ(*f.log, (std::vector<std::string>{"abandon:r1", "abandon:c1"}));
}

// Jobs handed over one at a time and in lists alike: a retirement asked
// right after finds them all queued, and otherwise they are written in the
// order their caller handed them over.
TEST(OutboundSendOrder, SubmittedAndEnqueuedJobsKeepTheirCallersOrder) {
  Fixture f;
  const Uuid conn = Uuid::random();
  auto handOver = [&](std::optional<std::uint64_t> leg) {
    f.order->submit(f.job(conn, Priority::response, "a", leg));
    f.order->enqueue({f.job(conn, Priority::response, "b", leg), f.job(conn, Priority::response, "c", leg)});
    f.order->submit(f.job(conn, Priority::response, "d", leg));
    f.order->enqueue({f.job(conn, Priority::response, "e", leg)});
    f.order->submit(f.job(conn, Priority::response, "f", leg));
  };
  std::optional<OutboundSendOrder::Retirement> report;
  varn::support::spawn(f.ioc.get_executor(), [&]() -> Task<void> {
    handOver(1);
    report = co_await f.order->retire(1);
  });
  f.pump();
  ASSERT_TRUE(report);
  EXPECT_EQ(report->queuedCount, 6);
  EXPECT_EQ(report->inFlightPriority, std::nullopt);
  EXPECT_EQ(*f.log, (std::vector<std::string>{"abandon:a", "abandon:b", "abandon:c", "abandon:d", "abandon:e",
                                              "abandon:f"}));
  f.log->clear();
  handOver(std::nullopt);
  f.pump();
  EXPECT_EQ(f.writes(), (std::vector<std::string>{"a", "b", "c", "d", "e", "f"}));
}

TEST(OutboundSendOrder, AbandonedJobsOfALaneAreToldInQueueOrder) {
  Fixture f;
  const Uuid conn = Uuid::random();
  auto gate = std::make_shared<Gate>();
  std::vector<OutboundSendOrder::Job> jobs;
  jobs.push_back(f.job(conn, Priority::control, "busy", std::nullopt, gate));
  jobs.push_back(f.job(conn, Priority::state, "s1", 1));
  jobs.push_back(f.job(conn, Priority::response, "r1", 1));
  jobs.push_back(f.job(conn, Priority::control, "c1", 1));
  f.order->enqueue(std::move(jobs));
  f.pump();
  varn::support::spawn(f.ioc.get_executor(), [&]() -> Task<void> { co_await f.order->retire(1); });
  f.pump();
  EXPECT_EQ(*f.log, (std::vector<std::string>{"busy", "abandon:s1", "abandon:r1", "abandon:c1"}));
  gate->open();
  f.pump();
}

TEST(OutboundSendOrder, ARetiredFlightCompletesItsBatchOnceAndTheNextWriteStarts) {
  Fixture f;
  const Uuid conn = Uuid::random();
  auto gate = std::make_shared<Gate>();
  int completions = 0;
  std::vector<OutboundSendOrder::Job> first;
  first.push_back(f.job(conn, Priority::response, "old", 1, gate));
  varn::support::spawn(f.ioc.get_executor(), [&, first = std::move(first)]() mutable -> Task<void> {
    co_await f.order->sendBatch(std::move(first));
    ++completions;
  });
  f.pump();
  f.order->submit(f.job(conn, Priority::response, "new", 2));
  f.pump();
  EXPECT_EQ(f.writes(), std::vector<std::string>{"old"});
  varn::support::spawn(f.ioc.get_executor(), [&]() -> Task<void> { co_await f.order->retire(1); });
  f.pump();
  EXPECT_EQ(completions, 1);  // complete at once
  EXPECT_EQ(f.writes(), (std::vector<std::string>{"old", "new"}));  // before the old write returned
  gate->open();
  f.pump();
  EXPECT_EQ(completions, 1);  // not counted again when it returns
  EXPECT_EQ(f.log->back(), "done:old");
}

// A write starts on a later turn of its own strand, never inside the send
// order's section that picked it: a call it made into the order there would
// run in the middle of the pick. That holds for the first write of a drain
// and for the ones picked when a write's end reaches the order (entered from
// the writes' strand when it is free).
TEST(OutboundSendOrder, AWriteStartsOutsideTheOrdersStrand) {
  Fixture f;
  std::vector<bool> insideOrder;
  const Uuid conn = Uuid::random();
  std::vector<OutboundSendOrder::Job> jobs;
  for (int i = 0; i < 3; ++i) {
    OutboundSendOrder::Job job = f.job(conn, Priority::response, "w");
    job.operation = [&f, &insideOrder]() -> Task<void> {
      insideOrder.push_back(f.order->runningInThisActor());
      co_return;
    };
    jobs.push_back(std::move(job));
  }
  f.order->enqueue(std::move(jobs));
  f.pump();
  EXPECT_EQ(insideOrder, (std::vector<bool>{false, false, false}));
}

// A hand-over's take starts from a turn of the writes' strand that takes and
// picks in the order's strand in place when it is free; when the order is
// busy (here with a turn of its own queued before the take's turn enters)
// the take and the pick run there later and the write still starts, in
// order, as do the writes handed over after it.
TEST(OutboundSendOrder, ADrainThatFindsTheOrderBusyStillStartsItsWrite) {
  Fixture f;
  const Uuid conn = Uuid::random();
  bool orderTurnRan = false;
  f.order->submit(f.job(conn, Priority::response, "a"));
  boost::asio::post(f.order->strand(), [&] { orderTurnRan = true; });
  ASSERT_EQ(f.ioc.run_one(), 1u);  // the take's turn, which finds the order's strand taken
  EXPECT_FALSE(orderTurnRan);
  EXPECT_TRUE(f.log->empty());
  f.order->submit(f.job(conn, Priority::response, "b"));
  f.pump();
  EXPECT_TRUE(orderTurnRan);
  EXPECT_EQ(*f.log, (std::vector<std::string>{"a", "done:a", "b", "done:b"}));
}

// A write picked with nothing waiting behind it and no batch counting it
// ends without telling the order at once; what the order does next takes
// that end up first: a retirement finds no write in flight, and a job handed
// over afterwards is written (or abandoned, when its generation was
// retired), as a job handed to an idle order is.
TEST(OutboundSendOrder, AWriteThatEndedOnAnIdleOrderIsNoLongerInFlight) {
  for (const bool retireNext : {true, false}) {
    SCOPED_TRACE(retireNext ? "a retirement next" : "a hand-over next");
    Fixture f;
    const Uuid conn = Uuid::random();
    f.order->submit(f.job(conn, Priority::response, "a", 1));
    f.pump();
    ASSERT_EQ(*f.log, (std::vector<std::string>{"a", "done:a"}));
    if (retireNext) {
      std::optional<OutboundSendOrder::Retirement> report;
      varn::support::spawn(f.ioc.get_executor(), [&]() -> Task<void> { report = co_await f.order->retire(1); });
      f.pump();
      ASSERT_TRUE(report);
      EXPECT_EQ(*report, OutboundSendOrder::Retirement{});
      f.order->submit(f.job(conn, Priority::response, "late", 1));
      f.pump();
      EXPECT_EQ(f.log->back(), "abandon:late");
    } else {
      f.order->submit(f.job(conn, Priority::response, "b", 1));
      f.pump();
    }
    f.order->submit(f.job(conn, Priority::response, "c"));
    f.pump();
    EXPECT_EQ(f.writes(), retireNext ? (std::vector<std::string>{"a", "c"})
                                     : (std::vector<std::string>{"a", "b", "c"}));
  }
}

// On two threads, with a caller handing jobs over while earlier writes end
// (some of them on an order with nothing queued): every job is written once,
// in the caller's order, and none waits for an end that nobody reports.
TEST(OutboundSendOrder, JobsHandedOverWhileWritesEndOnOtherThreadsAreAllWritten) {
  constexpr int kJobs = 3000;
  boost::asio::io_context ioc;
  auto guard = boost::asio::make_work_guard(ioc);
  auto order = OutboundSendOrder::make(ioc.get_executor(), std::make_shared<varn::support::ManualClock>(), 2, 4);
  std::mutex mutex;
  std::vector<int> written;
  std::vector<std::thread> threads;
  for (int t = 0; t < 2; ++t) threads.emplace_back([&ioc] { ioc.run(); });
  const Uuid conn = Uuid::random();
  for (int i = 0; i < kJobs; ++i) {
    OutboundSendOrder::Job job;
    job.connectionID = conn;
    job.onAbandon = [] { ADD_FAILURE() << "nothing is retired here"; };
    job.operation = [&mutex, &written, i]() -> Task<void> {
      const std::lock_guard lock(mutex);
      written.push_back(i);
      co_return;
    };
    order->submit(std::move(job));
    if (i % 7 == 0) std::this_thread::yield();  // lets the order go idle now and then
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  auto count = [&] {
    const std::lock_guard lock(mutex);
    return written.size();
  };
  while (count() < static_cast<std::size_t>(kJobs) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  order.reset();
  guard.reset();
  for (auto& thread : threads) thread.join();
  std::vector<int> expected(kJobs);
  for (int i = 0; i < kJobs; ++i) expected[static_cast<std::size_t>(i)] = i;
  EXPECT_EQ(written, expected);
}

// The writes run on tasks that wait for the next write between them; a
// waiting one keeps the executor busy only while writes may come: a
// retirement ends it, and so does the order's end. Writes after a
// retirement still run, in order.
TEST(OutboundSendOrder, WaitingWriteTasksEndWithARetirementAndWithTheOrder) {
  Fixture f;
  const Uuid conn = Uuid::random();
  f.order->submit(f.job(conn, Priority::response, "a", 1));
  f.order->submit(f.job(conn, Priority::response, "b", 1));
  f.pump();
  EXPECT_FALSE(f.ioc.stopped()) << "a task waits for the next write";
  varn::support::spawn(f.ioc.get_executor(), [&]() -> Task<void> { co_await f.order->retire(1); });
  f.pump();
  EXPECT_TRUE(f.ioc.stopped()) << "nothing left to keep the executor busy";
  f.order->submit(f.job(conn, Priority::response, "c", 2));
  f.order->submit(f.job(conn, Priority::response, "d"));
  f.pump();
  EXPECT_EQ(*f.log, (std::vector<std::string>{"a", "done:a", "b", "done:b", "c", "done:c", "d", "done:d"}));
  EXPECT_FALSE(f.ioc.stopped());
  f.order.reset();
  f.pump();
  EXPECT_TRUE(f.ioc.stopped());
}

}  // namespace outbound_send_order_test
