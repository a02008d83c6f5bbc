// Command submission: messages and interrupts under the store's control view,
// permission and question answers at most once per occurrence, receipts.

#include <gtest/gtest.h>

#include "store/tests/tolm_store_fixture.h"
#include "support/tests/expect_raises.h"

namespace varn::store {
namespace tolm_store_commands_test {

using namespace testing;
using support::Task;

// A command sink whose answers a test scripts; counts what reaches it.
class ScriptedSink final : public CommandSink {
 public:
  using Answer = std::function<Task<CommandReceipt>(DomainCommand command)>;
  explicit ScriptedSink(Answer answer) : answer_(std::move(answer)) {}
  Task<CommandReceipt> send(DomainCommand command) override {
    sent.push_back(command);
    co_return co_await answer_(command);
  }
  std::vector<DomainCommand> sent;

 private:
  Answer answer_;
};

CommandReceipt accepted(const DomainCommand& command) {
  return CommandReceipt{commandID(command), ReceiptState::accepted, support::Date{1}, support::Date{2}};
}

std::shared_ptr<ScriptedSink> acceptingSink() {
  return std::make_shared<ScriptedSink>([](DomainCommand command) -> Task<CommandReceipt> { co_return accepted(command); });
}

bool refused(StoreFixture& f, Task<CommandReceipt> task, TolmError code = TolmError::controlUnavailable) {
  try {
    f.sync(std::move(task));
  } catch (const support::Error& error) {
    return error.is(code);
  }
  return false;
}

// A store attached to the fake host with agent a1, request p1 pending.
struct Answering : StoreFixture {
  std::shared_ptr<FakeTolmHost> host;

  explicit Answering(std::optional<TolmStore::PermissionReceiptWriter> writer = {}) : StoreFixture(600s, {}, writer) {
    TolmSnapshot state;
    state.agents = {agent("a1")};
    host = FakeTolmHost::make(hostDescriptor(), state, {}, {}, HostCapabilities::structuredPermissions, clock);
    sync(store->attach(*HostSession::of(host)));
    pump();
    clock->advance(FakeTolmHost::kConnectPause);
    pump();
    apply(sync_event::PermissionAdded{permission("p1")});
    apply(sync_event::ControlObserved{"a1", pendingControl({"p1"})});
  }
  ~Answering() { sync(store->detach()); }

  Task<CommandReceipt> answer(std::shared_ptr<CommandSink> sink, std::string action = "approve") {
    return store->submit(RespondToPermissionCommand{"p1", std::move(action)}, std::move(sink));
  }
};

TEST(TolmStoreCommands, MessagesNeedAnIdleThreadAndFailuresLeaveAnExpiredReceipt) {
  StoreFixture f;
  EXPECT_TRUE(refused(f, f.store->submit(SendMessageCommand{"a1", "hi", {}, "m1"}), TolmError::notAttached));

  auto sink = acceptingSink();
  const auto send = [&] { return f.store->submit(SendMessageCommand{"a1", "hi", {}, "m1"}, sink); };
  EXPECT_TRUE(refused(f, send()));  // no control state
  for (const ThreadControlState& busy : {ThreadControlState{TextSet{}, std::nullopt}, ThreadControlState{std::nullopt, TextSet{}},
                                         ThreadControlState{TextSet{"t1"}, TextSet{}}, pendingControl({"p1"})}) {
    f.sync(f.store->detach());  // forget the controls
    f.apply(sync_event::ControlObserved{"a1", busy});
    EXPECT_TRUE(refused(f, send()));
  }
  f.sync(f.store->detach());
  f.apply(sync_event::ControlObserved{"a1", idleControl()});
  EXPECT_EQ(f.sync(send()).state, ReceiptState::accepted);
  EXPECT_TRUE(refused(f, f.store->submit(InterruptCommand{"a1"}, sink)));  // interrupts have their own road
  EXPECT_EQ(sink->sent.size(), 1u);

  auto failing = std::make_shared<ScriptedSink>([](DomainCommand) -> Task<CommandReceipt> {
    throw std::runtime_error("host gone");
    co_return CommandReceipt{};
  });
  try {
    f.sync(f.store->submit(SendMessageCommand{"a1", "again", {}, "m2"}, failing));
    ADD_FAILURE() << "no error";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "host gone");
  }
  const CommandReceipt failed = f.sync(f.store->receipts()).at("send-a1");
  EXPECT_EQ(failed.state, ReceiptState::expired);
  EXPECT_EQ(failed.resolvedAt, std::nullopt);
}

TEST(TolmStoreCommands, InterruptsNameTheAgentsCurrentTurn) {
  StoreFixture f;
  auto sink = acceptingSink();
  f.apply(sync_event::TurnChanged{turn("old", TurnStatus::active)});
  f.apply(sync_event::TurnChanged{turn("latest", TurnStatus::active)});
  EXPECT_EQ(f.sync(f.store->submitInterrupt("a1", "latest", sink)).commandID, "interrupt-a1");  // no control needed
  EXPECT_TRUE(refused(f, f.store->submitInterrupt("a1", "old", sink)));

  // No active turn in the snapshot: only the control state can confirm.
  f.apply(sync_event::TurnChanged{turn("old", TurnStatus::completed)});
  f.apply(sync_event::TurnChanged{turn("latest", TurnStatus::completed)});
  EXPECT_TRUE(refused(f, f.store->submitInterrupt("a1", "elsewhere", sink)));
  ThreadControlState running;
  const std::string occurrence = ChatTurn::paseoOccurrenceID("paseo-turn:n", support::Uuid::random());
  running.activeTurnIDs = TextSet{"elsewhere", occurrence};
  f.apply(sync_event::ControlObserved{"a1", running});
  EXPECT_EQ(f.sync(f.store->submitInterrupt("a1", "elsewhere", sink)).state, ReceiptState::accepted);
  EXPECT_TRUE(refused(f, f.store->submitInterrupt("a1", occurrence, sink)));
  EXPECT_EQ(sink->sent, (std::vector<DomainCommand>{InterruptCommand{"a1"}, InterruptCommand{"a1"}}));
}

TEST(TolmStoreCommands, AnAnswerReachesTheHostOncePerOccurrence) {
  Answering f;
  // A second answer while the first is on its way gets the pending receipt.
  auto slow = std::make_shared<ScriptedSink>([clock = f.clock](DomainCommand command) -> Task<CommandReceipt> {
    co_await clock->sleep(1s);
    co_return accepted(command);
  });
  auto first = f.start(f.answer(slow));
  EXPECT_EQ(f.sync(f.answer(slow, "deny")).state, ReceiptState::pending);
  f.clock->advance(1s);
  EXPECT_EQ(support::testing::finishedValue(f.ioc, first).state, ReceiptState::accepted);
  // Later answers, with any action, get the stored receipt.
  EXPECT_EQ(f.sync(f.answer(slow, "deny")).commandID, "respond-p1-approve");
  EXPECT_EQ(slow->sent.size(), 1u);
  const auto book = f.sync(f.store->receipts());
  EXPECT_TRUE(book.contains("respond-p1-approve"));
  EXPECT_FALSE(book.contains("respond-p1-deny"));
  // Filed under the key of the request's JSON form: no approval fact names it.
  const PermissionRequest request = permission("p1");
  EXPECT_EQ(f.sync(f.store->permissionReceipt(request, std::nullopt))->commandID, "respond-p1-approve");

  // Once the request has left, a repeated answer gets the earlier outcome; an unknown one is refused.
  f.apply(sync_event::PermissionResolved{"p1"});
  EXPECT_EQ(f.sync(f.answer(slow)).state, ReceiptState::accepted);
  EXPECT_TRUE(refused(f, f.answer(slow, "deny")));
}

TEST(TolmStoreCommands, AFailedOrAbandonedAnswerLeavesTheApprovalAnswerable) {
  // Without a writer: the failed send is recorded as expired. The host may
  // have taken it, so it blocks until the host shows the request still open.
  Answering f;
  auto failing = std::make_shared<ScriptedSink>([](DomainCommand) -> Task<CommandReceipt> {
    throw std::runtime_error("transport down");
    co_return CommandReceipt{};
  });
  EXPECT_THROW(f.sync(f.answer(failing)), std::runtime_error);
  EXPECT_EQ(f.sync(f.store->receipts()).at("respond-p1-approve").state, ReceiptState::expired);
  auto sink = acceptingSink();
  EXPECT_EQ(f.sync(f.answer(sink)).state, ReceiptState::expired);
  EXPECT_TRUE(sink->sent.empty());
  f.apply(sync_event::ControlObserved{"a1", pendingControl({"p1"})});
  EXPECT_EQ(f.sync(f.answer(sink)).state, ReceiptState::accepted);
  EXPECT_EQ(f.sync(f.answer(sink)).state, ReceiptState::accepted);  // a sent answer still guards
  EXPECT_EQ(sink->sent.size(), 1u);
}

// A durable receipt store for the writer tests.
struct Ledger {
  std::map<std::string, CommandReceipt> stored;
  std::shared_ptr<support::ManualClock> clock;
  bool slowReserve = false;
  bool failReserve = false;
  int finishes = 0;

  TolmStore::PermissionReceiptWriter writer() {
    return {[this](std::string key, CommandReceipt pending) -> Task<std::optional<CommandReceipt>> {
              if (slowReserve) co_await clock->sleep(1s);
              if (failReserve) throw std::runtime_error("disk full");
              if (const auto it = stored.find(key); it != stored.end()) co_return it->second;
              stored[key] = pending;
              co_return std::nullopt;
            },
            [this](std::string key, CommandReceipt receipt) -> Task<void> {
              ++finishes;
              stored[key] = receipt;
              co_return;
            }};
  }
};

TEST(TolmStoreCommands, WithAWriterAnAbandonedReservationIsReleased) {
  Ledger ledger;
  Answering f(ledger.writer());
  ledger.clock = f.clock;
  auto sink = acceptingSink();

  // The caller goes away while the reservation is written: nothing is kept.
  ledger.slowReserve = true;
  auto cancelled = f.start(f.answer(sink));
  cancelled.cancel();
  EXPECT_TRUE(support::testing::endedByCancellation(f.ioc, cancelled));
  EXPECT_TRUE(sink->sent.empty());
  EXPECT_TRUE(f.sync(f.store->receipts()).empty());

  // The session changes while the reservation is written.
  auto replaced = f.start(f.answer(sink));
  f.sync(f.store->detach());
  f.sync(f.store->attach(*HostSession::of(f.host)));
  f.clock->advance(1s);
  f.pump();
  ASSERT_EQ(ledger.stored.size(), 1u);
  EXPECT_EQ(ledger.stored.begin()->second.state, ReceiptState::expired);  // the reservation was released
  EXPECT_RAISES(TolmError::controlUnavailable, {
    support::testing::finishedValue(f.ioc, replaced);
  }) << "sent across a session change";
  EXPECT_TRUE(sink->sent.empty());

  // A later answer goes through and is finished durably.
  ledger.slowReserve = false;
  f.apply(sync_event::ControlObserved{"a1", pendingControl({"p1"})});
  EXPECT_EQ(f.sync(f.answer(sink)).state, ReceiptState::accepted);
  EXPECT_EQ(sink->sent.size(), 1u);
  EXPECT_EQ(ledger.stored.begin()->second.state, ReceiptState::accepted);
}

TEST(TolmStoreCommands, TheWritersAnswerDecides) {
  // A failing reservation: the error reaches the caller and nothing is kept.
  Ledger failing;
  failing.failReserve = true;
  Answering f(failing.writer());
  auto sink = acceptingSink();
  EXPECT_THROW(f.sync(f.answer(sink)), std::runtime_error);
  EXPECT_TRUE(f.sync(f.store->receipts()).empty());
  EXPECT_TRUE(sink->sent.empty());

  // A receipt the writer holds from before a restart is the answer; nothing is sent.
  Ledger first;
  Answering g(first.writer());
  EXPECT_EQ(g.sync(g.answer(acceptingSink())).state, ReceiptState::accepted);
  EXPECT_EQ(first.finishes, 1);
  Ledger restarted;
  restarted.stored = first.stored;
  Answering after(restarted.writer());
  auto unused = acceptingSink();
  EXPECT_EQ(after.sync(after.answer(unused)), first.stored.begin()->second);
  EXPECT_TRUE(unused->sent.empty());

  // A sink answer that is still pending is recorded, not finished.
  Ledger pendingLedger;
  Answering h(pendingLedger.writer());
  auto pendingSink = std::make_shared<ScriptedSink>([](DomainCommand command) -> Task<CommandReceipt> {
    co_return CommandReceipt{commandID(command), ReceiptState::pending, support::Date{1}, std::nullopt};
  });
  EXPECT_EQ(h.sync(h.answer(pendingSink)).state, ReceiptState::pending);
  EXPECT_EQ(pendingLedger.finishes, 0);
  EXPECT_TRUE(h.sync(h.store->receipts()).contains("respond-p1-approve"));
}

TEST(TolmStoreCommands, AnswersWithASourceAreKeyedByTheOccurrence) {
  Answering f;
  AttentionFact fact = approvalFact("p", "g7");
  f.apply(sync_event::PermissionAdded{permission("p")});
  f.apply(sync_event::ControlObserved{"a1", pendingControl({"p", "p1"})});
  f.apply(sync_event::AttentionFacts{{fact}});
  const PermissionRequest request = permission("p");
  EXPECT_TRUE(f.sync(f.store->permissionIsCurrent(request, ConversationKey{"h1", "a1"}, fact.source)));
  EXPECT_FALSE(f.sync(f.store->permissionIsCurrent(request, ConversationKey{"h1", "a1"}, std::nullopt)));

  auto sink = acceptingSink();
  EXPECT_EQ(f.sync(f.store->submitPermission(request, ConversationKey{"h1", "a1"}, fact.source, request.actions[0]))
                .state,
            ReceiptState::accepted);
  // SHA-256 of "2:h12:a11:p2:g7": host, agent, object and generation, each after its byte count.
  EXPECT_TRUE(f.sync(f.store->receipts())
                  .contains("permission:f70f27597bb2e0ed090716a3c54459412e41eed3049a73a317442875fadd9fd4"));

  // An action the request does not offer, or a second current fact, is refused.
  EXPECT_TRUE(refused(f, f.store->submitPermission(request, ConversationKey{"h1", "a1"}, fact.source,
                                                   PermissionAction{"maybe", "Maybe", PermissionActionStyle::neutral})));
  f.apply(sync_event::AttentionFacts{{approvalFact("p", "g8")}});
  EXPECT_TRUE(refused(f, f.store->submit(RespondToPermissionCommand{"p", "approve"}, sink)));
}

TEST(TolmStoreCommands, QuestionAnswersAndTheirReceipts) {
  Answering f;
  PermissionRequest question = permission("q");
  question.kind = PermissionKind::question;
  PermissionQuestion asked;
  asked.id = "q1";
  asked.header = "Color";
  asked.prompt = "Which?";
  asked.options = {{"Red", std::nullopt}, {"Blue", std::nullopt}};
  question.questions = std::vector<PermissionQuestion>{asked};
  f.apply(sync_event::PermissionAdded{question});
  f.apply(sync_event::ControlObserved{"a1", pendingControl({"q", "p1"})});
  AttentionFact fact = approvalFact("q");
  f.apply(sync_event::AttentionFacts{{fact}});

  const support::Uuid operation = support::Uuid::random();
  std::vector<std::string> sent;
  TolmStore::QuestionSend send = [&sent](std::string operationID) -> Task<CommandReceipt> {
    sent.push_back(operationID);
    co_return CommandReceipt{operationID, ReceiptState::pending, support::Date{1}, std::nullopt};
  };
  EXPECT_TRUE(refused(f, f.store->submitQuestion(question, fact.source, operation, {{"q1", {"Green", "Red"}}},
                                                  std::nullopt, send)));
  EXPECT_EQ(f.sync(f.store->submitQuestion(question, fact.source, operation, {{"q1", {"Red"}}}, std::nullopt, send))
                .state,
            ReceiptState::pending);
  EXPECT_EQ(sent, std::vector<std::string>{operation.text()});

  // The loaded receipt is the book's when it holds one.
  TolmStore::QuestionLoad load = [](std::string) -> Task<std::optional<CommandReceipt>> { co_return std::nullopt; };
  EXPECT_EQ(f.sync(f.store->loadQuestionReceipt(question, fact.source, load))->commandID, operation.text());
  // Releasing a pending question receipt forgets both entries.
  TolmStore::QuestionRelease release = [](std::string, std::string) -> Task<bool> { co_return true; };
  EXPECT_FALSE(f.sync(f.store->releaseQuestionReceipt(question, fact.source, support::Uuid::random(), release)));
  EXPECT_TRUE(f.sync(f.store->releaseQuestionReceipt(question, fact.source, operation, release)));
  EXPECT_FALSE(f.sync(f.store->receipts()).contains(operation.text()));
}

}  // namespace tolm_store_commands_test
}  // namespace varn::store
