// Request deadlines and cancels over the LAN road: timeout answers of queued
// and running requests, the exact deadline instant, a hung handler, cancels
// of queued and running creations and the cancel fan.

#include <gtest/gtest.h>

#include "connector/engine/cancel_fans.h"
#include "connector/engine/components/connector_transports.h"
#include "connector/engine/contracts/creation_options.h"
#include "connector/engine/creation_bindings.h"
#include "connector/ingress/tests/ingress_road.h"
#include "support/date.h"

namespace deadlines_and_cancels_test {

using namespace ingress_road;
using observability::LogLevel;

// A message to the agent `agent`; its command id is "send-" + agent.
std::string command(const std::string& agent) {
  // The agent is spliced into the JSON unescaped, so it must hold no quotes, backslashes or
  // control characters; the same goes for the operation ids below.
  return R"({"command":{"case":"sendMessage","agentID":")" + agent + R"(","text":"hi"},"eco":"happy","v":1})";
}

// Every creation names the same project, "proj", so a second one queues behind the first while
// that is still running.
std::string creation(const std::string& operationID) {
  return R"({"v":1,"kind":"threadCreate","eco":"paseo","operationID":")" + operationID +
         R"(","selection":{"mode":"local","projectID":"proj"}})";
}

std::string cancelOf(const std::string& operationID) {
  return R"({"v":1,"kind":"threadCancel","eco":"paseo","operationID":")" + operationID + R"("})";
}

// Holds every handler call until `open` is set, counting on the manual clock.
void holdCalls(IngressRoad& road, std::shared_ptr<bool> open) {
  EngineCore* core = &road.core();
  // The hook is shared with the handler calls, so it is only replaced under the table's mutex.
  std::lock_guard lock(road.table->mutex);
  // A held call looks at the flag again only after each 100 ms of manual time. Setting `open`
  // alone therefore releases nothing: a test must also advance the clock by at least 100 ms. If
  // the flag is already set, the call does not wait at all.
  road.table->hook = [core, open](Call) -> support::Task<void> {
    while (!*open) co_await core->clock().sleep(std::chrono::milliseconds(100));
  };
}

// A creation "op1" whose handler is held until `open` is set.
void startHeldCreation(IngressRoad& road, Device& device, const std::shared_ptr<bool>& open) {
  // The hook has to be in place before the frame is sent, or the creation could run to its end
  // unheld.
  holdCalls(road, open);
  road.sendSealed(device, creation("op1"), 1);
  // Returning only once the handler was entered makes sure a later cancel meets a running
  // creation, not a queued one.
  road.road.waitUntil([&] { return road.calls().size() == 1; });
}

// Installs the source that cancels of running paseo creations are passed to. Tests bind it before
// they start the creation.
void bindCreationSource(IngressRoad& road, std::shared_ptr<CreationSourcing> source) {
  road.core().creation().with([&](CreationBox& box) { box.creationRegistrations[Ecosystem::paseo].source = source; });
}

std::vector<observability::LogRecord> expiries(IngressRoad& road) {
  return road.harness().log->withEvent("businessRequestExpired");
}

// Both commands are sent at the same manual instant T, so both deadlines fall on T + 30 s. The
// first advance stops at T + 29.9 s to show that nothing fires early, and the second lands on T +
// 30.0 s to show that the deadline itself already counts as elapsed.
TEST(RequestDeadlines, QueuedAndRunningCommandsGetTheirReceiptsAtExactlyThirtySeconds) {
  IngressRoad road;
  Device& a = road.startWithDevice();
  auto open = std::make_shared<bool>(false);
  holdCalls(road, open);
  road.sendSealed(a, command("c1"), 1);  // runs and is held
  road.sendSealed(a, command("c2"), 2);  // waits behind it (same "cmd:" key)
  road.road.waitUntil([&] { return road.calls().size() == 1; });
  road.harness().advance(std::chrono::milliseconds(29'900));
  EXPECT_TRUE(expiries(road).empty());
  road.harness().advance(std::chrono::milliseconds(100));  // exactly enqueuedAt + 30 s
  road.road.waitUntil([&] { return a.opened().size() == 2; });
  // Read after both advances, so this is the deadline instant. The receipts carry it as
  // submittedAt, not the time at which the commands were sent.
  const std::string at = support::formatIso8601(road.core().now());
  std::vector<std::string> receipts = a.opened();
  // The order in which the two receipts are written is not part of the contract here, so they are
  // sorted; c1 then comes before c2 by command id.
  std::sort(receipts.begin(), receipts.end());
  // c1 had already started, so its outcome is still open: pending, with no resolvedAt. c2 never
  // started, so its receipt is final: expired, and resolved at that same instant.
  EXPECT_EQ(receipts, (std::vector<std::string>{
                          R"({"commandID":"send-c1","eco":"happy","kind":"commandReceipt","resolvedAt":null,"state":"pending","submittedAt":")" +
                              at + R"(","v":2})",
                          R"({"commandID":"send-c2","eco":"happy","kind":"commandReceipt","resolvedAt":")" + at +
                              R"(","state":"expired","submittedAt":")" + at + R"(","v":2})"}));
  std::vector<std::string> stages;
  for (const auto& record : expiries(road)) {
    stages.push_back(fieldOf(record, "stage"));
    EXPECT_EQ(record.level, LogLevel::warning);
    EXPECT_EQ(record.message, "request deadline elapsed");
    // An expired command is correlated by the first 12 characters of its connection id.
    EXPECT_EQ(record.corr, a.session.connID.text().substr(0, 12));
    EXPECT_EQ(fieldOf(record, "kind"), "sendMessage");
    EXPECT_EQ(fieldOf(record, "legGeneration"), std::to_string(road.road.generation()));
  }
  std::sort(stages.begin(), stages.end());
  EXPECT_EQ(stages, (std::vector<std::string>{"queued", "running"}));
  // The held handler's own late answer is not written.
  *open = true;
  // Wakes the held handler from its 100 ms sleep so that it sees the flag and finishes. The opened
  // count must stay at two, since c1 was already answered by its timeout receipt.
  road.harness().advance(std::chrono::milliseconds(100));
  road.road.settle();
  EXPECT_EQ(a.opened().size(), 2u);
  EXPECT_EQ(road.calls().size(), 1u);  // c2 never ran
  EXPECT_EQ(road.retainedAfterSettle(), 0);
}

// No hook is set, so the handler answers at once. Passing the 30 s mark by one second must then
// add neither an expiry record nor a second answer.
TEST(RequestDeadlines, AReplyClaimedBeforeTheDeadlineIsWrittenAndNothingExpires) {
  IngressRoad road;
  Device& a = road.startWithDevice();
  road.sendSealed(a, command("c1"), 1);
  road.road.waitUntil([&] { return a.opened().size() == 1; });
  road.harness().advance(std::chrono::seconds(31));
  road.road.settle();
  EXPECT_TRUE(expiries(road).empty());
  EXPECT_EQ(a.opened(), (std::vector<std::string>{R"({"answer":"handleCommandRequest"})"}));
}

TEST(RequestDeadlines, EachKindGetsItsOwnTimeoutAnswerOrOnlyTheRecord) {
  struct Case {
    std::string plaintext;
    std::string kind;     // of the record
    std::string answer;   // empty: none
  };
  // A kind without a timeout answer of its own leaves only the log record, and frames logged as
  // "other" include one with no kind at all. The lookup's answer echoes its remoteID, and both
  // creation queries report "unknown" instead of claiming a result.
  const std::vector<Case> cases = {
      {R"({"v":1,"kind":"threadCatalog","eco":"happy","requestID":"r1"})", "threadCatalog",
       R"({"kind":"threadCatalogBusy","requestID":"r1"})"},
      {R"({"v":1,"kind":"historyPage","eco":"happy","requestID":"r2","agentID":"a1","request":{"agentID":"a1"}})",
       "historyPage", ""},
      {R"({"v":1,"kind":"appStateChanged","state":"foreground"})", "other", ""},
      {R"({"v":1,"eco":"happy"})", "other", ""},
      {R"({"v":1,"kind":"threadLookup","eco":"paseo","operationID":"op9","remoteID":"rm"})", "threadLookup",
       R"({"eco":"paseo","kind":"threadCreateResult","operationID":"op9","result":{"case":"unknown","remoteID":"rm"},"v":2})"},
      {R"({"v":1,"kind":"threadCreationStatus","eco":"paseo","operationID":"op8"})", "threadCreationStatus",
       R"({"eco":"paseo","kind":"threadCreationStatusResponse","operationID":"op8","status":{"operationID":"op8","phase":"unknown","supportsIdempotentStart":false},"v":2})"},
  };
  // Each case gets a fresh road, so the single expiry record and the zero retained bytes belong to
  // that case alone.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.plaintext);
    IngressRoad road;
    road.start();
    // Not marked ready: the frame waits in its ingress queue until it expires.
    Device& a = road.road.addDevice();
    road.sendSealed(a, c.plaintext, 1);
    road.harness().advance(std::chrono::seconds(30));
    road.road.settle();
    auto records = expiries(road);
    // This must be an ASSERT, because records[0] is read next and an empty vector would make that
    // undefined.
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(fieldOf(records[0], "kind"), c.kind);
    EXPECT_EQ(fieldOf(records[0], "stage"), "queued");
    if (c.answer.empty()) {
      EXPECT_TRUE(a.opened().empty());
    } else {
      road.road.waitUntil([&] { return a.opened().size() == 1; });
      EXPECT_EQ(a.opened(), (std::vector<std::string>{c.answer}));
    }
    // An expired frame never reaches a handler, and the bytes held for it while it was queued are
    // given back.
    EXPECT_TRUE(road.calls().empty());
    EXPECT_EQ(road.road.retainedBytes(), 0);
  }
}

// The device is never ready, so the cancel waits in the queue just like the creation it names and
// does not remove it. Both time out on their own, each with an "unknown" result.
TEST(RequestDeadlines, AQueuedCreationAndCancelExpireRejected) {
  IngressRoad road;
  road.start();
  Device& a = road.road.addDevice();  // never ready
  road.sendSealed(a, creation("op1"), 1);
  road.sendSealed(a, cancelOf("op1"), 2);
  road.harness().advance(std::chrono::seconds(30));
  road.road.waitUntil([&] { return a.opened().size() == 2; });
  std::vector<std::string> answers = a.opened();
  // Sorting puts threadCancelResult ahead of threadCreateResult, whichever was written first.
  std::sort(answers.begin(), answers.end());
  EXPECT_EQ(answers, (std::vector<std::string>{
                         R"({"eco":"paseo","kind":"threadCancelResult","operationID":"op1","result":"unknown","v":2})",
                         R"({"eco":"paseo","kind":"threadCreateResult","operationID":"op1","result":{"case":"unknown"},"v":2})"}));
  auto completed = road.harness().log->withEvent("serviceCompleted");
  ASSERT_EQ(completed.size(), 2u);
  for (const auto& record : completed) {
    EXPECT_EQ(fieldOf(record, "outcome"), "rejected");
    EXPECT_EQ(record.level, LogLevel::warning);
    // These completion records are correlated by operation id, unlike the expiry records of
    // commands, which use the connection id.
    EXPECT_EQ(record.corr, "op1");
    EXPECT_EQ(fieldOf(record, "eco"), "paseo");
  }
}

TEST(RequestDeadlines, AnExpiryAfterTheSessionWasReplacedIsSilent) {
  IngressRoad road;
  road.start();
  Device& a = road.road.addDevice();
  road.sendSealed(a, command("c1"), 1);
  // A new generation under the same connection id stands for a replaced session. The queued
  // command belongs to the old generation, so its deadline must neither log nor write into the new
  // session.
  engine_fakes::EngineProbe(road.core()).editSession(a.session.connID, [&](Session& s) { s.generation = support::Uuid::random(); });
  road.harness().advance(std::chrono::seconds(30));
  road.road.settle();
  EXPECT_TRUE(expiries(road).empty());
  EXPECT_TRUE(a.opened().empty());
}

TEST(RequestDeadlines, AHungHandlerIsCancelledAndFreesItsSlotAndHold) {
  IngressRoad road;
  Device& a = road.startWithDevice();
  auto open = std::make_shared<bool>(false);
  holdCalls(road, open);
  road.sendSealed(a, command("c1"), 1);
  road.road.waitUntil([&] { return road.calls().size() == 1; });
  // Two steps are needed: the first reaches the deadline, which answers c1 while its handler goes
  // on running, and the second uses up the grace period, after which the hung work is cancelled.
  // `open` is never set, so only that cancel can end c1.
  road.harness().advance(std::chrono::seconds(30));
  road.harness().advance(road.core().scheduler().policy().hungBodyGrace);
  road.road.waitUntil([&] { return road.harness().log->count("hungWorkCancelled") == 1; });
  {
    std::lock_guard lock(road.table->mutex);
    // Without the hook c2 is not held and can answer at once.
    road.table->hook = nullptr;
  }
  road.sendSealed(a, command("c2"), 2);
  // c2 shares c1's queue key, so its handler can start only if cancelling c1 really freed the
  // slot.
  road.road.waitUntil([&] { return road.calls().size() == 2; });
  road.road.waitUntil([&] { return a.opened().size() == 2; });  // c1's timeout receipt, c2's answer
  // c1's receipt dates from the deadline, before c2 was sent, so the second answer is c2's.
  EXPECT_EQ(a.opened()[1], R"({"answer":"handleCommandRequest"})");
}

// --- cancels -------------------------------------------------------------------------------

class CancellingSource final : public IdleCreationSource {
 public:
  explicit CancellingSource(std::shared_ptr<support::Clock> clock) : clock_(std::move(clock)) {}
  support::Task<domain::HostCreationCancellationResult> cancel(std::string, std::optional<std::string>) override {
    // Counted on entry, before any waiting, so a test can see that a cancel has begun while it is
    // still held.
    ++cancels;
    while (!open) co_await clock_->sleep(std::chrono::milliseconds(100));
    // A set error wins over `result`, which is then never returned.
    if (error) std::rethrow_exception(error);
    co_return result;
  }
  int cancels = 0;
  bool open = true;
  std::exception_ptr error;
  domain::HostCreationCancellationResult result = domain::HostCreationCancellationResult::canceled;

 private:
  // Has to be the road's manual clock; otherwise advancing the harness would not wake a held
  // cancel.
  std::shared_ptr<support::Clock> clock_;
};

// op2 is cancelled while it waits behind op1, so it can be removed without asking a source, and
// none is bound here. Its creation gets no answer of its own: the only two frames are the cancel
// results. "never" names no known operation and is answered "unknown".
TEST(Cancels, AQueuedCreationIsRemovedAndAnsweredCanceled) {
  IngressRoad road;
  Device& a = road.startWithDevice();
  auto open = std::make_shared<bool>(false);
  holdCalls(road, open);
  road.sendSealed(a, creation("op1"), 1);  // runs, held
  road.sendSealed(a, creation("op2"), 2);  // same project: waits
  road.road.waitUntil([&] { return road.calls().size() == 1; });
  road.sendSealed(a, cancelOf("op2"), 3);
  road.sendSealed(a, cancelOf("never"), 4);
  road.road.waitUntil([&] { return a.opened().size() == 2; });
  EXPECT_EQ(a.opened(), (std::vector<std::string>{
                            R"({"eco":"paseo","kind":"threadCancelResult","operationID":"op2","result":"canceled","v":2})",
                            R"({"eco":"paseo","kind":"threadCancelResult","operationID":"never","result":"unknown","v":2})"}));
  std::vector<std::pair<std::string, LogLevel>> outcomes;
  for (const auto& record : road.harness().log->withEvent("serviceCompleted")) {
    outcomes.emplace_back(fieldOf(record, "outcome"), record.level);
  }
  // A cancel that took effect is logged as ok at info level, one that found nothing as rejected
  // with a warning. The removed creation adds no completion record.
  EXPECT_EQ(outcomes, (std::vector<std::pair<std::string, LogLevel>>{{"ok", LogLevel::info},
                                                                     {"rejected", LogLevel::warning}}));
  *open = true;
  road.harness().advance(std::chrono::milliseconds(100));
  road.road.settle();
  EXPECT_EQ(road.entries(), (std::vector<std::string>{"handleCreationRequest"}));  // op2 never ran
  EXPECT_EQ(road.retainedAfterSettle(), 0);
}

TEST(Cancels, ThreeCancelsOfARunningCreationShareOneEffect) {
  IngressRoad road;
  Device& a = road.startWithDevice();
  auto source = std::make_shared<CancellingSource>(road.harness().clock);
  // Keeps the first cancel's effect in flight, so that the later cancels have something to join.
  source->open = false;
  bindCreationSource(road, source);
  auto open = std::make_shared<bool>(false);
  startHeldCreation(road, a, open);
  road.sendSealed(a, cancelOf("op1"), 2);
  road.sendSealed(a, cancelOf("op1"), 3);
  road.sendSealed(a, cancelOf("op1"), 4);
  road.road.waitUntil([&] { return source->cancels == 1; });
  source->open = true;
  // The source also polls every 100 ms, so the clock must move before it sees the flag and
  // returns.
  road.harness().advance(std::chrono::milliseconds(100));
  road.road.waitUntil([&] { return a.opened().size() == 3; });
  const std::string canceled =
      R"({"eco":"paseo","kind":"threadCancelResult","operationID":"op1","result":"canceled","v":2})";
  EXPECT_EQ(a.opened(), (std::vector<std::string>{canceled, canceled, canceled}));
  // Checked again after all three answers: each cancel frame got its own reply from the one call
  // to the source.
  EXPECT_EQ(source->cancels, 1);
  *open = true;
  road.harness().advance(std::chrono::milliseconds(100));
  road.road.settle();
  // The entry that joins the cancels must be gone once the effect has finished.
  EXPECT_EQ(road.core().transports().cancelFans().size(), 0u);
}

TEST(Cancels, TheEffectsAnswerFollowsTheSource) {
  struct Case {
    bool source;
    std::exception_ptr error;
    domain::HostCreationCancellationResult result;
    std::string answer;
  };
  // The rows that throw still carry `canceled` as their result, which shows that the error decides
  // the answer: conflict becomes "unknown" and withheld becomes "rejected". With no source bound
  // the answer is "unsupported".
  const std::vector<Case> cases = {
      {false, nullptr, domain::HostCreationCancellationResult::canceled, "unsupported"},
      {true, std::make_exception_ptr(support::Error(domain::ThreadCreationError::conflict, "x")),
       domain::HostCreationCancellationResult::canceled, "unknown"},
      {true, std::make_exception_ptr(support::Error(domain::ThreadCreationError::withheld, "x")),
       domain::HostCreationCancellationResult::canceled, "rejected"},
      {true, nullptr, domain::HostCreationCancellationResult::rejected, "rejected"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    IngressRoad road;
    road.start();
    Device& a = road.addDevice();
    if (c.source) {
      // The source starts open, so the cancel is answered without moving the clock while the
      // creation itself stays held.
      auto source = std::make_shared<CancellingSource>(road.harness().clock);
      source->error = c.error;
      source->result = c.result;
      bindCreationSource(road, source);
    }
    auto open = std::make_shared<bool>(false);
    startHeldCreation(road, a, open);
    road.sendSealed(a, cancelOf("op1"), 2);
    road.road.waitUntil([&] { return a.opened().size() == 1; });
    EXPECT_EQ(a.opened()[0], R"({"eco":"paseo","kind":"threadCancelResult","operationID":"op1","result":")" +
                                 c.answer + R"(","v":2})");
    // A missing source and a thrown error each leave one record of their own event. A source that
    // simply returns `rejected` leaves neither.
    EXPECT_EQ(road.harness().log->count("creationUnsupported"), c.source ? 0u : 1u);
    EXPECT_EQ(road.harness().log->count("creationError"), c.error ? 1u : 0u);
    *open = true;
    // Lets the held creation finish before this iteration's road is destroyed.
    road.harness().advance(std::chrono::milliseconds(100));
    road.road.settle();
  }
}

// Without an operationID the frame counts as bad and gets no answer, and no handler is called. Its
// completion record still names the service, since the kind can be read even though the request
// does not decode.
TEST(Cancels, ACancelWithoutAnOperationIsACommandThatFailsToDecode) {
  IngressRoad road;
  Device& a = road.startWithDevice();
  road.sendSealed(a, R"({"v":1,"kind":"threadCancel","eco":"paseo"})", 1);
  road.road.settle();
  EXPECT_TRUE(road.calls().empty());
  EXPECT_EQ(road.stats().badFrames, 1);
  auto completed = road.harness().log->withEvent("serviceCompleted");
  ASSERT_EQ(completed.size(), 1u);
  EXPECT_EQ(fieldOf(completed[0], "service"), "threadCancel");
  EXPECT_EQ(fieldOf(completed[0], "outcome"), "badRequest");
  EXPECT_TRUE(a.opened().empty());
}

}  // namespace deadlines_and_cancels_test
