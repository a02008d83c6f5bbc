#include "support/actor.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/async_stream.h"
#include "support/clock.h"
#include "support/task_strand.h"
#include "support/tests/async_test_support.h"

namespace varn::support {
namespace actor_test {

using namespace std::chrono_literals;
using testing::endedByCancellation;
using testing::finishedValue;
using testing::pump;

// Withdrawals that wait for an approval (a sleep on the clock) between the
// balance check and the debit, so two callers interleave across the await.
class Account : public Actor {
 public:
  Account(const Executor& executor, Clock& clock, int balance) : Actor(executor), clock_(clock), balance_(balance) {}

  Task<bool> withdraw(std::string who, int amount) {
    return onStrand([this, who, amount]() -> Task<bool> {
      EXPECT_TRUE(runningInThisActor());
      log_.push_back(who + " checks");
      if (balance_ < amount) co_return false;
      co_await clock_.sleep(1s);  // other calls run here
      EXPECT_TRUE(runningInThisActor());
      if (balance_ < amount) {  // re-checked: the state may have changed
        log_.push_back(who + " refused");
        co_return false;
      }
      balance_ -= amount;
      log_.push_back(who + " paid");
      co_return true;
    });
  }

  Task<int> balance() {
    return onStrand([this]() -> Task<int> { co_return balance_; });
  }

  // Calls its own public method from the strand: runs inline.
  Task<int> withdrawAllAndReport(std::string who) {
    return onStrand([this, who]() -> Task<int> {
      const int before = co_await balance();
      co_await withdraw(who, before);
      co_return co_await balance();
    });
  }

  Task<void> fail() {
    return onStrand([]() -> Task<void> {
      throw std::runtime_error("declined");
      co_return;
    });
  }

  // A call with a value whose body throws after an await.
  Task<int> failAfterASleep() {
    return onStrand([this]() -> Task<int> {
      co_await clock_.sleep(1s);
      throw std::runtime_error("declined later");
    });
  }

  // Sleeps on the strand; records what the sleep ended with.
  Task<void> hold() {
    return onStrand([this]() -> Task<void> {
      try {
        co_await clock_.sleep(1h);
        log_.push_back("hold woke");
      } catch (const std::exception& e) {
        log_.push_back(isCancellation(e) ? "hold cancelled" : "hold failed");
        throw;
      }
    });
  }

  // A body that is no coroutine: its work before it hands back a task runs
  // on the strand too.
  Task<bool> checkedBeforeAwaiting() {
    return onStrand([this] {
      const bool onStrand = runningInThisActor();
      log_.push_back("checked");
      return answer(onStrand);
    });
  }

  // A call whose body is a coroutine of the account's own, made before the
  // hop: it begins on the strand. A negative amount fails after a sleep.
  Task<int> deposit(int amount) { return onStrand(depositing(amount)); }

  void postNote(std::string note) {
    post([this, note] {
      EXPECT_TRUE(runningInThisActor());
      log_.push_back(note);
    });
  }

  static Task<bool> answer(bool value) { co_return value; }

  Task<int> depositing(int amount) {
    log_.push_back(runningInThisActor() ? "deposit begins on the strand" : "deposit begins elsewhere");
    if (amount < 0) {
      co_await clock_.sleep(1s);
      throw std::runtime_error("negative deposit");
    }
    balance_ += amount;
    co_return balance_;
  }

  // Strand-only; read by the tests once everything has run.
  const std::vector<std::string>& log() const { return log_; }

 private:
  Clock& clock_;
  int balance_;
  std::vector<std::string> log_;
};

TEST(Actor, CallersInterleaveAcrossAwaitsAndStateIsRecheckedAfterwards) {
  boost::asio::io_context ioc;
  ManualClock clock;
  Account account(ioc.get_executor(), clock, 100);
  auto a = spawn(ioc.get_executor(), [&]() { return account.withdraw("a", 80); });
  auto b = spawn(ioc.get_executor(), [&]() { return account.withdraw("b", 60); });
  pump(ioc);
  EXPECT_FALSE(account.runningInThisActor());
  EXPECT_EQ(clock.pendingSleepers(), 2u);  // both passed the first check
  clock.advance(1s);
  EXPECT_TRUE(finishedValue(ioc, a));
  EXPECT_FALSE(finishedValue(ioc, b));
  EXPECT_EQ(account.log(), (std::vector<std::string>{"a checks", "b checks", "a paid", "b refused"}));
  auto balance = spawn(ioc.get_executor(), [&]() { return account.balance(); });
  EXPECT_EQ(finishedValue(ioc, balance), 20);
}

TEST(Actor, CallsFromTheStrandRunInlineAndExceptionsReachTheCaller) {
  boost::asio::io_context ioc;
  ManualClock clock;
  Account account(ioc.get_executor(), clock, 30);
  auto report = spawn(ioc.get_executor(), [&]() { return account.withdrawAllAndReport("c"); });
  pump(ioc);
  clock.advance(1s);
  EXPECT_EQ(finishedValue(ioc, report), 0);
  auto failing = spawn(ioc.get_executor(), [&]() { return account.fail(); });
  EXPECT_THROW(finishedValue(ioc, failing), std::runtime_error);
  auto failingLater = spawn(ioc.get_executor(), [&]() { return account.failAfterASleep(); });
  pump(ioc);
  clock.advance(1s);
  EXPECT_THROW(finishedValue(ioc, failingLater), std::runtime_error);
}

// A body that ends without awaiting anything resumes its caller on a later
// turn: what was queued before (another task's step) runs first, as when the
// body awaits; for a caller on the io_context itself and on a task's strand
// of either kind (the engine's tasks run on such strands).
TEST(Actor, ABodyThatEndsAtOnceResumesItsCallerOnALaterTurn) {
  boost::asio::io_context ioc;
  const Executor plain = ioc.get_executor();
  const Executor wrapped = boost::asio::make_strand(plain);
  for (const Executor& callerExecutor : {plain, taskStrand(plain), taskStrand(wrapped)}) {
    ManualClock clock;
    Account account(plain, clock, 5);
    std::vector<std::string> order;
    auto caller = spawn(callerExecutor, [&]() -> Task<int> {
      boost::asio::post(ioc, [&] { order.push_back("queued"); });
      const int balance = co_await account.balance();
      order.push_back("resumed");
      co_return balance;
    });
    EXPECT_EQ(finishedValue(ioc, caller), 5);
    EXPECT_EQ(order, (std::vector<std::string>{"queued", "resumed"}));
  }
}

// From the actor's own strand a call runs in place instead: a body that ends
// at once (with a value, or throwing from a call without one) resumes its
// caller in the same turn, before what was queued; over either kind of base.
TEST(Actor, ACallFromItsOwnStrandResumesItsCallerInTheSameTurn) {
  boost::asio::io_context ioc;
  const Executor plain = ioc.get_executor();
  for (const Executor& base : {plain, Executor(boost::asio::make_strand(plain))}) {
    ManualClock clock;
    Account account(base, clock, 5);
    std::vector<std::string> order;
    auto caller = spawn(account.executor(), [&]() -> Task<int> {
      boost::asio::post(ioc, [&] { order.push_back("queued"); });
      const int balance = co_await account.balance();
      order.push_back("value resumed");
      try {
        co_await account.fail();
      } catch (const std::runtime_error&) {
        order.push_back("void resumed");
      }
      co_return balance;
    });
    EXPECT_EQ(finishedValue(ioc, caller), 5);
    EXPECT_EQ(order, (std::vector<std::string>{"value resumed", "void resumed", "queued"}));
  }
}

TEST(Actor, ABodyThatIsNoCoroutineStartsOnTheStrand) {
  boost::asio::io_context ioc;
  ManualClock clock;
  Account account(ioc.get_executor(), clock, 0);
  auto checked = spawn(ioc.get_executor(), [&]() { return account.checkedBeforeAwaiting(); });
  EXPECT_TRUE(finishedValue(ioc, checked));
  EXPECT_EQ(account.log(), std::vector<std::string>{"checked"});
}

// A call's task made before it hops has not begun: it begins on the strand,
// and answers, fails, is cancelled and resumes its caller as a body's task
// does; from the strand itself it runs inline.
TEST(Actor, ATaskMadeBeforeTheCallBeginsOnTheStrand) {
  boost::asio::io_context ioc;
  ManualClock clock;
  Account account(ioc.get_executor(), clock, 5);
  std::vector<std::string> order;
  auto caller = spawn(ioc.get_executor(), [&]() -> Task<int> {
    Task<int> call = account.deposit(10);
    order.push_back(account.log().empty() ? "made" : "begun when made");
    boost::asio::post(ioc, [&] { order.push_back("queued"); });
    const int balance = co_await std::move(call);
    order.push_back("resumed");
    co_return balance;
  });
  EXPECT_EQ(finishedValue(ioc, caller), 15);
  EXPECT_EQ(order, (std::vector<std::string>{"made", "queued", "resumed"}));
  auto inlined = spawn(account.executor(), [&]() { return account.deposit(1); });
  EXPECT_EQ(finishedValue(ioc, inlined), 16);
  auto failing = spawn(ioc.get_executor(), [&]() { return account.deposit(-1); });
  pump(ioc);
  clock.advance(1s);
  EXPECT_THROW(finishedValue(ioc, failing), std::runtime_error);
  auto cancelled = spawn(ioc.get_executor(), [&]() { return account.deposit(-1); });
  pump(ioc);
  EXPECT_EQ(clock.pendingSleepers(), 1u);
  cancelled.cancel();
  EXPECT_TRUE(endedByCancellation(ioc, cancelled));
  EXPECT_EQ(clock.pendingSleepers(), 0u);
  EXPECT_EQ(account.log(), std::vector<std::string>(4, "deposit begins on the strand"));
}

TEST(Actor, CancellingTheCallerCancelsTheCallOnTheStrand) {
  boost::asio::io_context ioc;
  ManualClock clock;
  Account account(ioc.get_executor(), clock, 0);
  auto caller = spawn(ioc.get_executor(), [&]() { return account.hold(); });
  pump(ioc);
  EXPECT_EQ(clock.pendingSleepers(), 1u);
  caller.cancel();
  EXPECT_TRUE(endedByCancellation(ioc, caller));
  EXPECT_EQ(clock.pendingSleepers(), 0u);
  EXPECT_EQ(account.log(), std::vector<std::string>{"hold cancelled"});
}

TEST(Actor, ACancellationThatArrivesAsTheCallEndsIsHarmless) {
  // The cancellation is posted; the call ends before it is delivered.
  boost::asio::io_context ioc;
  ManualClock clock;
  Account account(ioc.get_executor(), clock, 0);
  auto caller = spawn(ioc.get_executor(), [&]() { return account.hold(); });
  pump(ioc);
  caller.cancel();
  clock.advance(1h);
  pump(ioc);
  EXPECT_TRUE(caller.isDone());
  EXPECT_EQ(account.log(), std::vector<std::string>{"hold woke"});
}

// The strand is made over the io_context's own executor when that is the
// base, else over the base as given; either way calls and posted work run on
// it, and work outside it goes to the base.
TEST(Actor, RunsOnItsStrandOverEitherKindOfBase) {
  boost::asio::io_context ioc;
  const Executor plain = ioc.get_executor();
  const Executor wrapped = boost::asio::make_strand(plain);
  for (const Executor& base : {plain, wrapped}) {
    ManualClock clock;
    Account account(base, clock, 30);
    EXPECT_EQ(account.baseExecutor(), base);
    EXPECT_NE(account.executor(), base);
    auto report = spawn(plain, [&]() { return account.withdrawAllAndReport("c"); });
    pump(ioc);
    account.postNote("posted");  // runs while the call sleeps
    pump(ioc);
    clock.advance(1s);
    EXPECT_EQ(finishedValue(ioc, report), 0);
    EXPECT_EQ(account.log(), (std::vector<std::string>{"c checks", "posted", "c paid"}));
  }
}

TEST(Actor, PostedWorkRunsOnTheStrandInOrder) {
  boost::asio::io_context ioc;
  ManualClock clock;
  Account account(ioc.get_executor(), clock, 0);
  account.postNote("one");
  account.postNote("two");
  EXPECT_TRUE(account.log().empty());
  pump(ioc);
  EXPECT_EQ(account.log(), (std::vector<std::string>{"one", "two"}));
}

// A counter with two steps per call (one per bump), split by an await; callers
// on four threads.
// A step outside the strand would overlap another one or lose an update.
class Tally : public Actor {
 public:
  explicit Tally(const Executor& executor) : Actor(executor) {}
  Task<void> increment() {
    return onStrand([this]() -> Task<void> {
      enter();
      ++value_;
      leave();
      co_await boost::asio::post(boost::asio::use_awaitable);  // resumes on the strand
      enter();
      ++value_;
      leave();
    });
  }
  // One step, after an await or at once.
  Task<void> bump(bool suspend) {
    return onStrand([this, suspend]() -> Task<void> {
      if (suspend) co_await boost::asio::post(boost::asio::use_awaitable);
      enter();
      ++value_;
      leave();
    });
  }
  int value() const { return value_; }
  bool overlapped() const { return overlapped_; }

 private:
  void enter() {
    if (inside_.exchange(true)) overlapped_ = true;
  }
  void leave() { inside_ = false; }

  int value_ = 0;
  std::atomic<bool> inside_{false};
  std::atomic<bool> overlapped_{false};
};

TEST(Actor, StrandSerialisesCallersOnManyThreads) {
  constexpr int kCallers = 8;
  constexpr int kCalls = 200;
  boost::asio::io_context ioc;
  Tally tally(ioc.get_executor());
  for (int c = 0; c < kCallers; ++c) {
    spawn(ioc.get_executor(), [&]() -> Task<void> {
      for (int i = 0; i < kCalls; ++i) co_await tally.increment();
    });
  }
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) threads.emplace_back([&] { ioc.run(); });
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(tally.value(), 2 * kCallers * kCalls);
  EXPECT_FALSE(tally.overlapped());
}

// Bodies that end at once and bodies that await, callers on strands of their
// own, four threads: each caller goes on on its own strand, and no body
// starts beside one that has not ended.
TEST(Actor, BodiesThatEndAtOnceResumeTheirCallersOnTheirOwnStrandsOneAtATime) {
  constexpr int kCallers = 8;
  constexpr int kCalls = 200;
  boost::asio::io_context ioc;
  Tally tally(ioc.get_executor());
  std::atomic<int> offStrand{0};
  for (int c = 0; c < kCallers; ++c) {
    const auto own = boost::asio::make_strand(ioc.get_executor());
    spawn(own, [&, own, c]() -> Task<void> {
      for (int i = 0; i < kCalls; ++i) {
        co_await tally.bump((i + c) % 3 == 0);
        if (!own.running_in_this_thread()) ++offStrand;
      }
    });
  }
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) threads.emplace_back([&] { ioc.run(); });
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(tally.value(), kCallers * kCalls);
  EXPECT_FALSE(tally.overlapped());
  EXPECT_EQ(offStrand, 0);
}

// An actor handing out a stream (a move-only result) and publishing after a
// sleep: the pieces together, as a subsystem uses them.
class Feed : public Actor {
 public:
  Feed(const Executor& executor, Clock& clock) : Actor(executor), clock_(clock) {}

  Task<AsyncStream<int>> subscribe() {
    return onStrand([this]() -> Task<AsyncStream<int>> {
      auto [stream, continuation] = makeAsyncStream<int>(StreamBuffering::newest(1));
      subscribers_.push_back(continuation);
      co_return std::move(stream);
    });
  }

  Task<void> publishLater(int value) {
    return onStrand([this, value]() -> Task<void> {
      co_await clock_.sleep(1s);
      for (auto& subscriber : subscribers_) subscriber.yield(value);
    });
  }

 private:
  Clock& clock_;
  std::vector<StreamContinuation<int>> subscribers_;
};

TEST(Actor, HandsOutStreamsAndPublishesAfterASleep) {
  boost::asio::io_context ioc;
  ManualClock clock;
  Feed feed(ioc.get_executor(), clock);
  auto reader = spawn(ioc.get_executor(), [&]() -> Task<std::optional<int>> {
    auto stream = co_await feed.subscribe();
    co_await feed.publishLater(7);
    co_return co_await stream.next();
  });
  pump(ioc);
  EXPECT_EQ(clock.pendingSleepers(), 1u);
  clock.advance(1s);
  EXPECT_EQ(finishedValue(ioc, reader), 7);
}

}  // namespace actor_test
}  // namespace varn::support
