/*
 * Lets a test drive a scheduler step by step and read what it did from a list of strings. The
 * fixture owns the executor, clock, sink and scheduler, and work moves on when the test pumps or
 * advances it. The record builders give bodies and callbacks that append tagged names to a shared
 * log, so the order of entries shows the order of execution. Gates hold bodies in the running
 * state, and a per-thread registry of them lets the fixture's destructor release those still
 * waiting.
 */
#pragma once
// Helpers for the scheduling tests: a scheduler on a hand-polled io_context and
// a manual clock, records built from a few values, bodies that wait for the
// test, and a log sink that keeps what it is given.

#include <boost/asio/io_context.hpp>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "connector/scheduling/transport_scheduler.h"
#include "observability/log_store.h"
#include "support/async_stream.h"
#include "support/clock.h"
#include "support/task_handle.h"
#include "support/tests/async_test_support.h"

namespace varn::connector::scheduling_testing {

using namespace std::chrono_literals;
using support::Instant;
using support::Task;
using support::Uuid;

class RecordingSink : public observability::LogSink {
 public:
  void write(const observability::LogRecord& record) override {
    std::lock_guard guard(mutex_);
    records_.push_back(record);
  }
  void flush(observability::FlushCompletion done) override { done(); }

  std::vector<observability::LogRecord> records() const {
    // The copy is made under the lock, so `withEvent` can walk its result without holding the
    // mutex while `write` adds more.
    std::lock_guard guard(mutex_);
    return records_;
  }
  std::vector<observability::LogRecord> withEvent(const std::string& event) const {
    std::vector<observability::LogRecord> found;
    for (const auto& record : records()) {
      if (record.event == event) found.push_back(record);
    }
    return found;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<observability::LogRecord> records_;
};

inline std::string fieldText(const observability::LogRecord& record, const std::string& key) {
  const auto it = record.fields.find(key);
  // A missing key gives a marker text, so the comparison in a test fails readably; a field that
  // holds something other than a `PublicValue` makes `std::get` throw.
  if (it == record.fields.end()) return "<absent>";
  return std::get<observability::PublicValue>(it->second).text;
}

// Something that bodies wait for until the test opens it; any number may
// wait. Opening before a wait lets the wait pass at once. A cancelled waiter
// stops waiting. `openAll` opens every gate of the thread, so that a test's
// fixture can let waiting bodies end before the test's objects go.
class Gate {
 public:
  Gate() { registry().push_back(shared_); }
  static void openAll() {
    // The list is taken out before any gate opens, so gates registered meanwhile go into a fresh
    // list. The entries are weak, and one whose state is already gone is skipped.
    auto gates = std::move(registry());
    registry().clear();
    for (const auto& weak : gates) {
      if (auto shared = weak.lock()) open(*shared);
    }
  }
  void open() const { open(*shared_); }
  Task<void> wait() const {
    // The coroutine frame keeps its own reference, so the state outlives the `Gate` object while a
    // body is suspended here.
    const auto shared = shared_;
    auto [stream, continuation] = support::makeAsyncStream<bool>(support::StreamBuffering::unbounded());
    {
      std::lock_guard guard(shared->mutex);
      // Checking the flag and joining the waiters happen under one lock; otherwise an `open`
      // between the two would be missed and the body would wait for good. The lock ends before the
      // `co_await`, so it is not held while suspended.
      if (shared->opened) co_return;
      shared->waiters.push_back(continuation);
    }
    const auto value = co_await stream.next();
    (void)value;
  }

 private:
  struct Shared {
    std::mutex mutex;
    // Goes from false to true once and never back, so a gate cannot be reused to block a second
    // time.
    bool opened = false;
    std::vector<support::StreamContinuation<bool>> waiters;
  };
  static void open(Shared& shared) {
    std::vector<support::StreamContinuation<bool>> waiters;
    {
      std::lock_guard guard(shared.mutex);
      shared.opened = true;
      // Swapping empties the list, so a second `open` wakes nobody twice. The yields come after
      // the lock is released, so whatever they resume may use the gate again.
      waiters.swap(shared.waiters);
    }
    for (const auto& waiter : waiters) waiter.yield(true);
  }
  static std::vector<std::weak_ptr<Shared>>& registry() {
    // One list per thread: a gate has to be created on the thread that destroys the fixture, or
    // `openAll` will not find it.
    thread_local std::vector<std::weak_ptr<Shared>> gates;
    return gates;
  }
  std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
};

struct SchedulerFixture {
  explicit SchedulerFixture(SchedulingPolicy policy = SchedulingPolicy::production())
      : scheduler(policy, clock, ioc.get_executor(), sink) {}
  // Bodies still waiting end before the scheduler and the clock go.
  ~SchedulerFixture() {
    // Opening only makes the bodies ready; the pump after it is what lets them run to their end
    // while the members still exist.
    Gate::openAll();
    pump();
  }

  std::size_t pump() { return support::testing::pump(ioc); }
  void advance(support::Duration by) {
    // The clock moves the whole step before anything is pumped, so woken coroutines already see
    // the final time. To check an instant in between, split the step, such as 9 s and then 1 s.
    clock->advance(by);
    pump();
  }
  Instant now() const { return clock->monotonicNow(); }
  void expectIndexAgrees() {
    const auto snap = scheduler.snapshot();
    EXPECT_EQ(snap.earliestDue, snap.earliestDueScanned);
  }

  // Members are built in this order and destroyed in reverse: the scheduler is made from the three
  // above it and must stay last.
  boost::asio::io_context ioc;
  std::shared_ptr<support::ManualClock> clock = std::make_shared<support::ManualClock>();
  std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
  TransportScheduler scheduler;
};

inline SchedulingPolicy withBusinessSlots(std::int64_t slots) {
  SchedulingPolicy policy;
  policy.businessSlots = slots;
  return policy;
}

// The default leg and session match those of `ingressItem`, so both describe the same leg of a
// connection.
inline IngressTicket ticketFor(const Uuid& connID, std::uint64_t leg = 1, Uuid session = Uuid{}) {
  return IngressTicket{leg, session, connID};
}

// A business record whose body appends `name` to `log` when it starts and
// then waits for `gate` (when one is given).
inline TransportScheduler::BusinessRecord business(const IngressTicket& ticket, std::string key, Instant enqueuedAt,
                                                   std::shared_ptr<std::vector<std::string>> log, std::string name,
                                                   std::shared_ptr<Gate> gate = nullptr, bool exclusive = true,
                                                   std::int64_t bytes = 0) {
  TransportScheduler::BusinessRecord record;
  record.ticket = ticket;
  record.key = std::move(key);
  record.exclusive = exclusive;
  // Taken as given, not read from the clock, so a test can place an arrival in the past or future:
  // now + 20 s moves a 30 s deadline to 50 s from now.
  record.enqueuedAt = enqueuedAt;
  record.bytes = bytes;
  // Each record gets a fresh ID; a test that needs it later must copy it before moving the record
  // into the scheduler.
  record.workID = Uuid::random();
  record.onExpire = [log, name] { log->push_back("expired:" + name); };
  record.onLiveDeadline = [log, name] { log->push_back("live:" + name); };
  // The captures live in the closure, not in the coroutine frame, so the body object has to stay
  // alive until its task ends.
  record.body = [log, name, gate](IngressBinding) -> Task<void> {
    log->push_back("start:" + name);
    if (gate) co_await gate->wait();
    log->push_back("end:" + name);
  };
  return record;
}

inline TransportScheduler::SideWork side(const IngressTicket& ticket, Instant enqueuedAt,
                                         std::shared_ptr<std::vector<std::string>> log, std::string name,
                                         std::shared_ptr<Gate> gate = nullptr, std::int64_t bytes = 0) {
  TransportScheduler::SideWork work;
  work.ticket = ticket;
  work.enqueuedAt = enqueuedAt;
  work.bytes = bytes;
  work.workID = Uuid::random();
  work.onExpire = [log, name] { log->push_back("expired:" + name); };
  work.onLiveDeadline = [log, name] { log->push_back("live:" + name); };
  work.body = [log, name, gate](IngressBinding) -> Task<void> {
    log->push_back("start:" + name);
    if (gate) co_await gate->wait();
    // Reached only when the wait returns normally; a body that leaves by an exception logs its
    // start but no end.
    log->push_back("end:" + name);
  };
  return work;
}

inline ScheduledIngress ingressItem(const Uuid& connID, Instant enqueuedAt, std::int64_t bytes = 0,
                                    std::string text = "x", Uuid session = Uuid{}) {
  ScheduledIngress item;
  item.header = pairing::RelayFrameHeader{1, pairing::RelayFrameType::data, connID, 1};
  item.plaintext = support::toBytes(text);
  item.connID = connID;
  item.sessionGeneration = session;
  item.legGeneration = 1;
  item.gap = pairing::SeqGapEventInOrder{};
  item.enqueuedAt = enqueuedAt;
  // Independent of the text: the default item carries "x" yet counts 0 bytes, so a test of byte
  // limits must pass a size.
  item.bytes = bytes;
  return item;
}

inline std::shared_ptr<std::vector<std::string>> newLog() { return std::make_shared<std::vector<std::string>>(); }

}  // namespace varn::connector::scheduling_testing
