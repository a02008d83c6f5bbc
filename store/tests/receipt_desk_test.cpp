/*
 * Runs commands and permission answers through a receipt desk and checks which receipts it holds
 * at each stage. An answer passes its check, is reserved with the writer if there is one, is sent,
 * and ends as an accepted or expired receipt under both its receipt key and its outcome id. After
 * a failed send the desk hands back the expired receipt until the host's state shows the request
 * still open. The fixture counts sends and logs writer calls in order, so a test can prove that
 * something was not sent. Time moves by hand through a manual clock.
 */
#include "store/receipt_desk.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <stdexcept>

#include "domain/attention_fact.h"
#include "domain/permission_request.h"
#include "support/task_handle.h"
#include "support/tests/async_test_support.h"

namespace varn::store {
namespace receipt_desk_test {

using support::Task;
using support::testing::finishedValue;
using support::testing::pump;

// Not derived from a standard exception, so a test can tell the writer's failure from the
// runtime_error a send throws.
struct WriterError {};

CommandReceipt accepted(std::string id) {
  return CommandReceipt{std::move(id), ReceiptState::accepted, support::Date{5}, support::Date{6}};
}

// A desk on a hand-polled io_context; the writer, when used, records what it
// is asked and can hold a receipt already.
struct Desk : ::testing::Test {
  boost::asio::io_context ioc;
  std::shared_ptr<support::ManualClock> clock = std::make_shared<support::ManualClock>(support::Date{100});
  std::vector<std::string> written;  // "reserve <key> <state>" / "finish <key> <state>"
  // What reserve hands back. Empty means the reservation is new and the send may go on; a receipt
  // here takes the place of sending.
  std::optional<CommandReceipt> durable;
  // Counts attempts, including those that throw, and is shared by the desks a test creates.
  int sends = 0;

  PermissionReceiptWriter writer() {
    PermissionReceiptWriter w;
    w.reserve = [this](std::string key, CommandReceipt pending) -> Task<std::optional<CommandReceipt>> {
      written.push_back("reserve " + key + " " + std::string(support::rawValue(pending.state)));
      co_return durable;
    };
    w.finish = [this](std::string key, CommandReceipt receipt) -> Task<void> {
      written.push_back("finish " + key + " " + std::string(support::rawValue(receipt.state)));
      co_return;
    };
    return w;
  }

  // Builds an answer to request p1 of agent a1 with no writer set; a test that wants one adds it.
  // The desk files the result under "occurrence" and under the outcome id, so tests look up both.
  ReceiptDesk::Answer answer(std::function<void()> check = [] {}, bool fails = false) {
    ReceiptDesk::Answer a;
    a.receiptKey = "occurrence";
    a.outcomeID = "respond-p1-approve";
    a.agentID = "a1";
    a.requestID = "p1";
    a.check = std::move(check);
    a.send = [this, fails]() -> Task<CommandReceipt> {
      // Counted before the throw, because a failed send may still have reached the host.
      ++sends;
      if (fails) throw std::runtime_error("host gone");
      co_return accepted("respond-p1-approve");
    };
    return a;
  }

  // Spawns the coroutine and drives the io_context until it ends. An exception from the body comes
  // out of this call, which is what the EXPECT_THROW checks rely on.
  template <class F>
  auto run(F body) {
    auto handle = support::spawn(ioc.get_executor(), std::move(body));
    return finishedValue(ioc, handle);
  }
};

TEST_F(Desk, APlainCommandKeepsItsReceiptOrAnExpiredOneWhenTheSendFails) {
  ReceiptDesk desk(ioc.get_executor(), clock, {}, std::nullopt);
  const CommandReceipt receipt = run([&]() -> Task<CommandReceipt> {
    co_return co_await desk.recordSend("c1", []() -> Task<CommandReceipt> { co_return accepted("c1"); });
  });
  EXPECT_EQ(receipt, accepted("c1"));
  EXPECT_EQ(*desk.find("c1"), accepted("c1"));
  EXPECT_THROW(run([&]() -> Task<void> {
                 co_await desk.recordSend("c2", []() -> Task<CommandReceipt> { throw std::runtime_error("down"); });
               }),
               std::runtime_error);
  // The failure is rethrown to the caller and also leaves a receipt, dated by the manual clock,
  // which still stands at its starting value of 100.
  EXPECT_EQ(*desk.find("c2"), failureReceipt("c2", support::Date{100}));
}

TEST_F(Desk, AFailedAnswerBlocksUntilTheHostShowsTheRequestStillOpen) {
  ReceiptDesk desk(ioc.get_executor(), clock, {}, std::nullopt);
  EXPECT_THROW(run([&]() -> Task<void> { co_await desk.answerOnce(answer([] {}, true)); }), std::runtime_error);
  EXPECT_EQ(desk.find("occurrence")->state, ReceiptState::expired);
  EXPECT_EQ(desk.find("respond-p1-approve")->state, ReceiptState::expired);

  // The host may have taken it: until its state says otherwise nothing more is sent.
  const struct {
    // None of these shows p1 open for a1: no pending set at all, an empty set, a set with another
    // request, and the right request under another agent.
    const char* agent;
    std::optional<TextSet> pending;
  } unsettling[] = {{"a1", std::nullopt}, {"a1", TextSet{}}, {"a1", TextSet{"p9"}}, {"a2", TextSet{"p1"}}};
  for (const auto& state : unsettling) {
    desk.hostStateObserved(state.agent, state.pending);
    // A blocked answer does not throw; it returns the expired receipt already held, and the send
    // count stays at 1.
    const CommandReceipt held = run([&]() -> Task<CommandReceipt> { co_return co_await desk.answerOnce(answer()); });
    EXPECT_EQ(held.state, ReceiptState::expired) << state.agent;
  }
  EXPECT_EQ(sends, 1);
  // The right agent with p1 among its pending requests settles the doubt, so the next answer is
  // sent again.
  desk.hostStateObserved("a1", TextSet{"p0", "p1"});
  EXPECT_FALSE(desk.awaitsHost("occurrence"));

  const CommandReceipt first = run([&]() -> Task<CommandReceipt> { co_return co_await desk.answerOnce(answer()); });
  const CommandReceipt again = run([&]() -> Task<CommandReceipt> { co_return co_await desk.answerOnce(answer()); });
  EXPECT_EQ(first.state, ReceiptState::accepted);
  // The second answer comes from the accepted receipt on the desk, without another send.
  EXPECT_EQ(again, first);
  EXPECT_EQ(sends, 2);  // the failed one and the first good one

  ReceiptDesk refusing(ioc.get_executor(), clock, {}, std::nullopt);
  EXPECT_THROW(run([&]() -> Task<void> {
                 // A check that throws stops the answer before anything is recorded or sent, so
                 // the key stays free and the shared send count does not move.
                 co_await refusing.answerOnce(answer([] { throw std::logic_error("not current"); }));
               }),
               std::logic_error);
  EXPECT_EQ(refusing.find("occurrence"), nullptr);
  EXPECT_EQ(sends, 2);
}

TEST_F(Desk, TheWriterReservesBeforeTheSendAndFinishesAfterIt) {
  ReceiptDesk desk(ioc.get_executor(), clock, {}, writer());
  const CommandReceipt receipt = run([&]() -> Task<CommandReceipt> {
    co_return co_await desk.answerOnce([&] {
      ReceiptDesk::Answer a = answer();
      a.writer = desk.writerFor(std::nullopt);
      return a;
    }());
  });
  EXPECT_EQ(receipt.state, ReceiptState::accepted);
  EXPECT_EQ(written, (std::vector<std::string>{"reserve occurrence pending", "finish occurrence accepted"}));

  // A receipt the writer already holds is the answer; nothing is sent.
  written.clear();
  durable = accepted("earlier");
  // A new desk with no receipts of its own, so the answer it gives can only come from the writer's
  // reserve.
  ReceiptDesk restarted(ioc.get_executor(), clock, {}, writer());
  const CommandReceipt held = run([&]() -> Task<CommandReceipt> {
    ReceiptDesk::Answer a = answer();
    a.writer = restarted.writerFor(std::nullopt);
    co_return co_await restarted.answerOnce(std::move(a));
  });
  EXPECT_EQ(held, accepted("earlier"));
  EXPECT_EQ(sends, 1);
}

TEST_F(Desk, AFailureIsRecordedOnlyOnceTheWriterHasIt) {
  support::ManualClock& time = *clock;
  bool finishFails = false;
  PermissionReceiptWriter w = writer();
  w.finish = [&](std::string key, CommandReceipt receipt) -> Task<void> {
    // Holds the writer back for one second of manual time, which opens a window where the send has
    // failed but the failure is not yet stored.
    co_await time.sleep(std::chrono::seconds(1));
    written.push_back("finish " + key + " " + std::string(support::rawValue(receipt.state)));
    if (finishFails) throw WriterError{};
  };
  for (const bool fails : {false, true}) {
    SCOPED_TRACE(fails ? "finish fails" : "finish succeeds");
    finishFails = fails;
    ReceiptDesk desk(ioc.get_executor(), clock, {}, w);
    auto sending = support::spawn(ioc.get_executor(), [&]() -> Task<void> {
      ReceiptDesk::Answer a = answer([] {}, true);
      a.writer = desk.writerFor(std::nullopt);
      co_await desk.answerOnce(std::move(a));
    });
    // Runs until the coroutine waits in the writer's sleep; without moving the clock it gets no
    // further.
    pump(ioc);
    EXPECT_EQ(desk.find("occurrence")->state, ReceiptState::pending);  // the writer has not got it yet
    EXPECT_EQ(desk.find("respond-p1-approve"), nullptr);
    clock->advance(std::chrono::seconds(1));
    if (fails) {
      EXPECT_THROW(finishedValue(ioc, sending), WriterError);  // the writer's error, in place of the send's
      EXPECT_EQ(desk.find("occurrence")->state, ReceiptState::pending);
      EXPECT_EQ(desk.find("respond-p1-approve"), nullptr);
    } else {
      EXPECT_THROW(finishedValue(ioc, sending), std::runtime_error);
      EXPECT_EQ(desk.find("occurrence")->state, ReceiptState::expired);
      EXPECT_EQ(desk.find("respond-p1-approve")->state, ReceiptState::expired);
    }
    // Either way the host's open state lets the next answer ask the writer again.
    desk.hostStateObserved("a1", TextSet{"p1"});
    // With a failed finish the pending entry is removed, so this is true for that round. With a
    // finished one the expired receipt stays on the desk although it no longer blocks.
    EXPECT_EQ(desk.find("occurrence") == nullptr, fails);
  }
}

TEST_F(Desk, AReservationGivenUpBeforeTheSendIsReleased) {
  ReceiptDesk desk(ioc.get_executor(), clock, {}, writer());
  int checks = 0;
  EXPECT_THROW(run([&]() -> Task<void> {
                 ReceiptDesk::Answer a = answer([&] {
                   // The first check passes and the reservation is written. The second throws
                   // before the send, so the desk has to finish the reservation as expired instead
                   // of leaving it pending with the writer.
                   if (++checks == 2) throw std::logic_error("the request left meanwhile");
                 });
                 a.writer = desk.writerFor(std::nullopt);
                 co_await desk.answerOnce(std::move(a));
               }),
               std::logic_error);
  // Lets work still queued on the io_context run, so the release has been written before the log
  // is compared.
  pump(ioc);
  EXPECT_EQ(desk.find("occurrence"), nullptr);
  EXPECT_EQ(written, (std::vector<std::string>{"reserve occurrence pending", "finish occurrence expired"}));
  EXPECT_EQ(sends, 0);
}

TEST(ReceiptDeskKeys, OneKeyPerOccurrence) {
  PermissionRequest request;
  request.id = "p1";
  request.agentID = "a1";
  AttentionSourceReference source;
  source.id = {{"h1", "a1"}, AttentionKind::approval, "p1", "g1"};
  AttentionSourceReference later = source;
  later.version = {"v", 9};  // the same occurrence, reported again
  AttentionSourceReference reissued = source;
  reissued.id.generation = "g2";
  // The generation is part of the key and the version is not: a repeated report maps to the same
  // receipt, while a reissued request gets a new one.
  const std::string key = ReceiptDesk::permissionKey(request, source);
  EXPECT_TRUE(key.starts_with("permission:"));
  EXPECT_EQ(ReceiptDesk::permissionKey(request, later), key);
  EXPECT_NE(ReceiptDesk::permissionKey(request, reissued), key);
  EXPECT_NE(ReceiptDesk::permissionKey(request, std::nullopt), key);
  PermissionRequest edited = request;
  edited.title = "Other";
  // Without a source there is no occurrence to name, so the request's own content has to tell two
  // requests apart; a changed title is enough.
  EXPECT_NE(ReceiptDesk::permissionKey(edited, std::nullopt), ReceiptDesk::permissionKey(request, std::nullopt));
}

}  // namespace receipt_desk_test
}  // namespace varn::store
