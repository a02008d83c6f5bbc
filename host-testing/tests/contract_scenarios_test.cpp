/*
 * Runs the contract scenarios against a store attached to the fake host, then checks two further
 * things: that replayed feed events are not applied, and that a broken guarantee is reported with
 * its exact text. `HostedStore` builds the pair and supplies the closures that the scenarios call.
 * Store and host share a manual clock, and time passes only when a helper advances it, so each
 * wait has to be driven from outside while its task runs. The first test is one long sequence in
 * which the message counts build on the steps before.
 */
#include "host-testing/contract_scenarios.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "store/tests/tolm_store_fixture.h"

namespace varn::host_testing {
namespace contract_scenarios_test {

using namespace store::testing;
using support::Task;
namespace cs = ContractScenarios;

// A store attached to the fake host, as a bridge would attach it.
struct HostedStore : StoreFixture {
  std::shared_ptr<FakeTolmHost> host;

  // The host gets the fixture's own clock, so its pauses end when `settle` or `drive` advances
  // time. The agent a1 is added to whatever snapshot the test passes, since the closures below
  // count that agent's messages.
  explicit HostedStore(TolmSnapshot initial = {}) {
    initial.agents.push_back(agent("a1"));
    host = FakeTolmHost::make(hostDescriptor(), std::move(initial), {}, {}, HostCapabilities::structuredPermissions,
                              clock);
    sync(store->attach(*HostSession::of(host)));
    settle();
  }
  // Detaches in the derived destructor, while the base fixture's loop and clock still exist to run
  // the work.
  ~HostedStore() { sync(store->detach()); }

  // Polls and moves the clock in 10 ms steps until `handle` is done (at most 10 s).
  template <class T>
  void drive(const support::TaskHandle<T>& handle) {
    // The second check keeps the clock from moving on once the task is done. The limit of 10 s is
    // twice the scenarios' wait deadline, so a wait that fails times out by itself before the loop
    // gives up.
    for (int step = 0; step < 1000 && !handle.isDone(); ++step) {
      pump();
      if (handle.isDone()) break;
      clock->advance(10ms);
    }
    pump();
  }
  void settle() {
    // Five steps move the clock by 50 ms in all, with the loop polled around each step so that
    // work woken by one step can run before the next.
    for (int step = 0; step < 5; ++step) {
      pump();
      clock->advance(10ms);
    }
    pump();
  }
  template <class T>
  T run(Task<T> task) {
    auto handle = support::spawn(ioc.get_executor(), std::move(task));
    drive(handle);
    return support::testing::finishedValue(ioc, handle);
  }

  cs::Count messagesOf(std::string agentID) {
    // A lambda coroutine reads its captures from the closure object, not from its own frame, so
    // the `Count` must outlive the task it returns. Each call takes a fresh snapshot, which makes
    // it fit for polling.
    return [store = store, agentID]() -> Task<std::int64_t> {
      const TolmSnapshot snapshot = co_await store->snapshot();
      co_return std::count_if(snapshot.messages.begin(), snapshot.messages.end(),
                              [&](const ChatMessage& m) { return m.agentID == agentID; });
    };
  }
  cs::Action pushing(std::vector<SyncEvent> events) {
    // Each call pushes the whole list again; that is how one closure serves as both deliveries of
    // the duplicate scenario.
    return [host = host, events]() -> Task<void> {
      for (const SyncEvent& event : events) host->push(event);
      co_return;
    };
  }
};

TEST(ContractScenarios, TheFakeHostKeepsEveryGuarantee) {
  HostedStore s;
  // The host's fold ignores the second m1 but still yields it, so the store itself has to absorb
  // it for the count to stay at 1.
  s.run(cs::duplicatesAreAbsorbed(*s.clock, "fake", s.pushing({sync_event::MessageAppended{textAt("m1", 1)}}),
                                  s.messagesOf("a1")));

  // The m1 of the previous step is still there, so three new messages make 4.
  s.run(cs::outOfOrderArrivalConverges(*s.clock, "fake",
                                       s.pushing({sync_event::MessageAppended{textAt("m4", 4)},
                                                  sync_event::MessageAppended{textAt("m2", 2)},
                                                  sync_event::MessageAppended{textAt("m3", 3)}}),
                                       s.messagesOf("a1"), 4));
  const std::vector<ChatMessage> ordered = s.snapshot().messages;
  ASSERT_EQ(ordered.size(), 4u);
  // The count alone would accept arrival order (1, 4, 2, 3); this checks that the store put the
  // messages into position order.
  EXPECT_TRUE(std::is_sorted(ordered.begin(), ordered.end(), [](const ChatMessage& a, const ChatMessage& b) {
    return a.position->value < b.position->value;
  }));

  // A dropped connection: the host moves on while offline; a resync after
  // reconnecting brings the store level with it.
  cs::Action drop = [host = s.host]() -> Task<void> {
    // Unlike `disconnect`, this leaves the event streams open. m5 goes only into the authoritative
    // snapshot, not onto a stream, so nothing but a resync can bring it to the store.
    host->setState(ConnectionState::offline);
    TolmSnapshot moved = host->snapshot();
    moved.messages.push_back(textAt("m5", 5));
    host->setAuthoritativeSnapshot(moved);
    co_return;
  };
  cs::Check offline = [store = s.store]() -> Task<bool> {
    // Asks the store, not the host, so the scenario goes on only once the store has noticed the
    // drop.
    const ConnectionState state = co_await store->connectionState();
    co_return state == ConnectionState::offline;
  };
  cs::Action reconnect = [host = s.host, store = s.store]() -> Task<void> {
    host->setState(ConnectionState::online);
    std::shared_ptr<SyncFeed> feed = host;
    co_await store->refresh(feed, false);
  };
  s.run(cs::connectionDropRecoversViaResync(*s.clock, "fake", drop, offline, reconnect, s.messagesOf("a1"), 5));

  // A generation reset: the host's numbering restarts, and the fresh snapshot
  // replaces what seeds supplied (the seeded m0 of a1 is gone).
  s.sync(s.store->seed([] {
    TolmSnapshot seeded;
    seeded.messages.push_back(textAt("m0", 0));
    return seeded;
  }()));
  // Confirms that the seed took effect (m0 to m5). Without it, a count of 5 after the reset could
  // also mean that m0 had never been there.
  ASSERT_EQ(s.run(s.messagesOf("a1")()), 6);
  // The authoritative snapshot from the drop is still set, so a resync answers m1 to m5, which is
  // 5. The host's held snapshot has only m1 to m4.
  s.run(cs::generationResetReconciles(*s.clock, "fake", s.pushing({sync_event::SequenceReset{}}), s.messagesOf("a1"),
                                      5));

  // Commands: an answer to a permission request reaches the host once.
  s.host->push(sync_event::PermissionAdded{permission("p1")});
  s.host->push(sync_event::ControlObserved{"a1", pendingControl({"p1"})});
  // Lets the store take in both events before the answer is submitted.
  s.settle();
  cs::Submit answer = [store = s.store, host = s.host]() -> Task<std::int64_t> {
    std::shared_ptr<CommandSink> sink = host;
    const DomainCommand command = RespondToPermissionCommand{"p1", "approve"};
    // Submits a copy because the original is compared with the host's record below. The closure
    // runs once per submission; the count must be 1 after the second as well.
    co_await store->submit(DomainCommand(command), sink);
    const std::vector<DomainCommand> sent = host->recordedCommands();
    co_return std::count(sent.begin(), sent.end(), command);
  };
  s.run(cs::commandIdempotencyOrTypedUnsupported("fake", true, answer));

  // A store without a session refuses commands with its typed error.
  StoreFixture detached;
  cs::Submit refused = [store = detached.store]() -> Task<std::int64_t> {
    const DomainCommand command = SendMessageCommand{"a1", "hi", {}, "m9"};
    co_await store->submit(command);
    // Reached only if the store accepts the command, which the scenario then reports as a broken
    // guarantee.
    co_return 1;
  };
  detached.sync(cs::commandIdempotencyOrTypedUnsupported("detached", false, refused));
}

// A replaying feed, of either kind: every genuine event is applied, no
// replayed one. A feed whose positions come first replays after a repeated
// position, and its replay is dropped whole (an unversioned delta too); a
// feed whose positions follow their events repeats events the store absorbs
// by their own identity (versions, part ids), and the event after a repeated
// position is new.
TEST(ContractScenarios, EitherKindOfFeedKeepsGenuineEventsAndAppliesNoReplay) {
  using sync_event::SequenceAdvanced;
  ChatMessage reply = textAt("m1", 1, "hello");
  reply.version = at("v", 1);
  // The host's fold drops deltas and parts for a message that is not streaming, so the script
  // needs this state.
  reply.state = MessageState::streaming;
  const SyncEvent appended = sync_event::MessageAppended{reply};
  // With no version, a second " world" cannot be told from new text by the delta itself; only the
  // repeated position marks it as a replay. `worldV2` carries its own version for the other kind
  // of feed.
  const SyncEvent world = sync_event::MessageDelta{"m1", 0, TextDelta::append(" world"), std::nullopt};
  const SyncEvent worldV2 = sync_event::MessageDelta{"m1", 0, TextDelta::append(" world"), at("v", 2)};
  const SyncEvent callOne = sync_event::PartAppended{"m1", MessagePart::toolCall(toolCall("c1", "bash", ToolCallState::running))};
  const SyncEvent callTwo = sync_event::PartAppended{"m1", MessagePart::toolCall(toolCall("c2", "bash", ToolCallState::running))};
  struct Step {
    bool replayed;
    SyncEvent event;
  };
  // Both scripts hold the same genuine changes: the message, one delta and two calls. They differ
  // in the side of its event on which a position stands, and so in what a repeated position says
  // about the event after it.
  const struct {
    SyncPositionOrder order;
    std::vector<Step> script;
  } feeds[] = {
      {SyncPositionOrder::beforeEvents,
       {{false, SequenceAdvanced{"1"}}, {false, appended},
        {false, SequenceAdvanced{"2"}}, {false, world},
        {true, SequenceAdvanced{"2"}}, {true, world},
        {false, SequenceAdvanced{"3"}}, {false, callOne},
        {true, SequenceAdvanced{"3"}}, {true, callOne},
        {false, SequenceAdvanced{"4"}}, {false, callTwo}}},
      {SyncPositionOrder::afterEvents,
       {{false, appended}, {false, SequenceAdvanced{"1"}},
        {false, worldV2}, {false, SequenceAdvanced{"2"}},
        {true, worldV2}, {true, SequenceAdvanced{"2"}},
        {false, callOne}, {false, SequenceAdvanced{"3"}},
        {true, callOne}, {true, SequenceAdvanced{"3"}},
        {false, callTwo}, {false, SequenceAdvanced{"4"}}}},
  };
  for (const auto& feed : feeds) {
    SCOPED_TRACE(support::rawValue(feed.order));
    HostedStore s;
    s.host->setPositionOrder(feed.order);
    for (const Step& step : feed.script) {
      if (step.replayed) {
        // `replay` skips the fold, so the host's snapshot stays the reference for the comparison
        // at the end.
        s.host->replay(step.event);
      } else {
        s.host->push(step.event);
      }
    }
    s.settle();
    const std::vector<ChatMessage> messages = s.snapshot().messages;
    ASSERT_EQ(messages.size(), 1u);
    // The text part, c1 and c2. A replayed call that got through would make four parts, and a
    // genuine one that was dropped would leave two.
    ASSERT_EQ(messages.front().parts.size(), 3u);
    EXPECT_EQ(messages.front().parts[0].asText()->content, "hello world");
    EXPECT_EQ(messages.front().parts[1].asToolCall()->callID, "c1");
    EXPECT_EQ(messages.front().parts[2].asToolCall()->callID, "c2");
    // The host's own state never saw the replays.
    ASSERT_EQ(s.host->snapshot().messages.size(), 1u);
    EXPECT_EQ(s.host->snapshot().messages.front().parts, messages.front().parts);
  }
}

// A scenario that fails, and what it reports.
std::string failure(StoreFixture& f, Task<void> scenario) {
  auto handle = support::spawn(f.ioc.get_executor(), std::move(scenario));
  // Up to 10 s of manual time, enough for a 5 s wait to time out within the loop.
  for (int step = 0; step < 1000 && !handle.isDone(); ++step) {
    f.pump();
    f.clock->advance(10ms);
  }
  try {
    support::testing::finishedValue(f.ioc, handle);
  } catch (const ContractScenarioFailure& error) {
    return error.what();
  }
  return "passed";
}

// The number is shared by pointer, so the scenario reads changes that another closure makes
// between two polls.
cs::Count counter(std::shared_ptr<std::int64_t> value) {
  return [value]() -> Task<std::int64_t> { co_return *value; };
}

TEST(ContractScenarios, BrokenGuaranteesAreReportedWithTheirStep) {
  StoreFixture f;
  auto count = std::make_shared<std::int64_t>(0);
  cs::Action storesTwice = [count]() -> Task<void> {
    ++*count;
    co_return;
  };
  // The count is 1 after the first delivery, which satisfies the wait, and 2 after the second,
  // which is the value reported.
  EXPECT_EQ(failure(f, cs::duplicatesAreAbsorbed(*f.clock, "h", storesTwice, counter(count))),
            "[h/去重] 重复投递后计数 2，应为 1");

  cs::Action nothing = []() -> Task<void> { co_return; };
  auto never = std::make_shared<std::int64_t>(0);
  const support::Instant started = f.clock->monotonicNow();
  EXPECT_EQ(failure(f, cs::duplicatesAreAbsorbed(*f.clock, "h", nothing, counter(never))),
            "[h/去重: 首次投递实体出现] 等待超时：条件未在 5.0 seconds 内成立");
  // Shows that the wait lasted its full deadline on the manual clock, without real waiting.
  EXPECT_GE(f.clock->monotonicNow() - started, 5s);

  // The expected count is reached and then drifts.
  auto drifting = std::make_shared<std::int64_t>(0);
  // The first read gives 3 and ends the wait; every later read gives 4, so the check after the
  // settle window sees the drift.
  cs::Count drifts = [drifting]() -> Task<std::int64_t> { co_return (*drifting)++ == 0 ? 3 : 4; };
  EXPECT_EQ(failure(f, cs::outOfOrderArrivalConverges(*f.clock, "h", nothing, drifts, 3)),
            "[h/乱序] 沉降窗后计数漂移 4 ≠ 3");

  cs::Check online = []() -> Task<bool> { co_return false; };
  auto reconnected = std::make_shared<bool>(false);
  cs::Action reconnect = [reconnected]() -> Task<void> {
    *reconnected = true;
    co_return;
  };
  // `count` still holds 2 from the first case, which equals the expected recovery. The offline
  // step is therefore the one that can fail, and `reconnect` must not have run.
  EXPECT_EQ(failure(f, cs::connectionDropRecoversViaResync(*f.clock, "h", nothing, online, reconnect, counter(count), 2)),
            "[h/断线: 离线] 等待超时：条件未在 5.0 seconds 内成立");
  EXPECT_FALSE(*reconnected);

  auto ledger = std::make_shared<std::int64_t>(0);
  // Answers 1 and then 2, like a ledger that takes the repeated command as a new one.
  cs::Submit sendsAgain = [ledger]() -> Task<std::int64_t> { co_return ++*ledger; };
  EXPECT_EQ(failure(f, cs::commandIdempotencyOrTypedUnsupported("h", true, sendsAgain)),
            "[h/幂等] 重复提交后台账计数 2，应为 1（命中台账不下发）");
  cs::Submit accepts = []() -> Task<std::int64_t> { co_return 1; };
  EXPECT_EQ(failure(f, cs::commandIdempotencyOrTypedUnsupported("h", false, accepts)),
            "[h/幂等] 无指令面桥的提交必须 typed 拒绝，实际成功");
  cs::Submit fails = []() -> Task<std::int64_t> {
    throw ContractScenarioFailure("inner", "passes through");
    // Never reached, but the keyword makes the lambda a coroutine, so the error is thrown when the
    // task is awaited and not when the closure is called.
    co_return 0;
  };
  // An ordinary error would count as the expected refusal here; a `ContractScenarioFailure` must
  // come out with its own label and detail.
  EXPECT_EQ(failure(f, cs::commandIdempotencyOrTypedUnsupported("h", false, fails)), "[inner] passes through");
}

}  // namespace contract_scenarios_test
}  // namespace varn::host_testing
