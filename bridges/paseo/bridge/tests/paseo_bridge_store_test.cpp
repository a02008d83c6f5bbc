// The bridge with the conversation store attached, as the connector attaches
// it, and host-testing/'s contract scenarios against the bridge and the
// scripted daemon.

#include <gtest/gtest.h>

#include "bridges/paseo/bridge/tests/bridge_test_support.h"
#include "host-testing/contract_scenarios.h"
#include "store/tolm_store.h"

namespace varn::paseo {
namespace paseo_bridge_store_test {

using namespace bridge_test_support;
using domain::ConnectionState;
namespace cs = host_testing::ContractScenarios;

struct StoredBridge : BridgeFixture {
  std::shared_ptr<store::TolmStore> store = store::TolmStore::make(ioc.get_executor(), clock, 600s);

  StoredBridge() {
    daemon.setAgents({dm::agent("a1"), dm::agent("a2")});
    daemon.setTimeline("a1", "e1", {dm::textEntry(1, "user_message", "hello")});
    connect();
    drive(store->attach(*domain::HostSession::of(bridge)));
    settle();
  }
  ~StoredBridge() { drive(store->detach()); }

  // Runs `task` over real sockets while the manual clock moves in 10 ms steps.
  template <class T>
  T drive(Task<T> task) {
    auto handle = start(std::move(task));
    const auto deadline = std::chrono::steady_clock::now() + 120s;
    while (!handle.isDone() && std::chrono::steady_clock::now() < deadline) {
      for (int i = 0; i < 20 && !handle.isDone(); ++i) {
        ioc.restart();
        ioc.run_one_for(1ms);
      }
      if (!handle.isDone()) clock->advance(10ms);
    }
    if (!handle.isDone()) throw std::runtime_error("the task did not finish in time");
    return support::testing::finishedValue(ioc, handle);
  }
  void settle() {
    for (int step = 0; step < 20; ++step) {
      runUntil([] { return true; });
      for (int i = 0; i < 20; ++i) {
        ioc.restart();
        ioc.run_one_for(1ms);
      }
      clock->advance(10ms);
    }
  }

  cs::Count messagesOf(std::string agentID) {
    return [store = store, agentID]() -> Task<std::int64_t> {
      const domain::TolmSnapshot snapshot = co_await store->snapshot();
      co_return std::count_if(snapshot.messages.begin(), snapshot.messages.end(),
                              [&](const domain::ChatMessage& m) { return m.agentID == agentID; });
    };
  }
  // Messages of `agentID` whose daemon message id is `daemonID`.
  cs::Count messagesWithDaemonID(std::string agentID, std::string daemonID) {
    return [store = store, agentID, suffix = ":id:" + daemonID]() -> Task<std::int64_t> {
      const domain::TolmSnapshot snapshot = co_await store->snapshot();
      co_return std::count_if(snapshot.messages.begin(), snapshot.messages.end(), [&](const domain::ChatMessage& m) {
        return m.agentID == agentID && m.id.ends_with(suffix);
      });
    };
  }
  cs::Action pushing(std::vector<Json> messages) {
    return [this, messages]() -> Task<void> {
      for (const Json& message : messages) daemon.push(message);
      co_return;
    };
  }
};

Json turnStarted(const std::string& agentId, const std::string& epoch, std::int64_t seq, const std::string& turnId) {
  return Json{{"type", "agent_stream"},
              {"payload",
               {{"agentId", agentId}, {"epoch", epoch}, {"seq", seq}, {"event", {{"type", "turn_started"}, {"turnId", turnId}}}}}};
}

TEST(PaseoBridgeStore, TheStoreTakesTheBootstrapAndTheLiveStream) {
  StoredBridge s;
  EXPECT_EQ(s.drive(s.messagesOf("a1")()), 1);
  s.daemon.push(dm::assistantStream("a1", "e1", 2, "m2", "hi there"));
  s.settle();
  EXPECT_EQ(s.drive(s.messagesOf("a1")()), 2);
  const domain::TolmSnapshot snapshot = s.drive(s.store->snapshot());
  ASSERT_EQ(snapshot.agents.size(), 2u);
  EXPECT_EQ(snapshot.agents[0].id, "a1");
}

TEST(PaseoBridgeStore, TheContractScenariosHoldAgainstTheBridge) {
  StoredBridge s;
  s.drive(cs::duplicatesAreAbsorbed(*s.clock, "paseo", s.pushing({dm::assistantStream("a1", "e1", 2, "msg2", "hi")}),
                                    s.messagesWithDaemonID("a1", "msg2")));

  // Out of order: live items without sequence numbers (the daemon sends
  // some that way) of the second agent arrive in another order than their
  // turn's; each keeps its own identity. (A sequence number going backwards
  // on one link is a failed sync the bridge reports, not an order to restore.)
  s.drive(cs::outOfOrderArrivalConverges(*s.clock, "paseo",
                                         s.pushing({dm::assistantStream("a2", "e1", std::nullopt, "msg5", "five"),
                                                    dm::assistantStream("a2", "e1", std::nullopt, "msg3", "three"),
                                                    dm::assistantStream("a2", "e1", std::nullopt, "msg4", "four")}),
                                         s.messagesOf("a2"), 3));

  // A dropped link: the daemon moves on while the bridge is away; the
  // reconnect's resync brings the store level with it.
  cs::Action drop = [&s]() -> Task<void> {
    s.daemon.setTimeline("a1", "e1",
                         {dm::textEntry(1, "user_message", "hello"), dm::textEntry(2, "assistant_message", "hi"),
                          dm::textEntry(3, "user_message", "more"), dm::textEntry(4, "assistant_message", "sure")});
    s.daemon.dropLinks();
    co_return;
  };
  cs::Check offline = [store = s.store]() -> Task<bool> {
    const ConnectionState state = co_await store->connectionState();
    co_return state == ConnectionState::offline;
  };
  cs::Action reconnect = [&s]() -> Task<void> {
    // The bridge's supervision reconnects on its own; the store resyncs on
    // the bridge's request.
    const std::shared_ptr<support::Clock> clock = s.clock;
    while (s.bridge->state() != ConnectionState::online) co_await clock->sleep(20ms);
  };
  s.drive(cs::connectionDropRecoversViaResync(*s.clock, "paseo", drop, offline, reconnect, s.messagesOf("a1"), 4));

  // A generation reset: the daemon replaces the agent's timeline with a new
  // epoch and says so on the replacement link; the connector's part, played
  // here, hands the fresh tail to the store, which retires the old epoch.
  auto [scopes, scopesContinuation] = support::makeAsyncStream<std::vector<std::string>>(support::StreamBuffering::unbounded());
  scopesContinuation.yield({"a1"});
  auto subscribed = std::make_shared<std::int64_t>(0);
  auto observing = s.start(s.bridge->observeHistoryReplacements(
      std::move(scopes), [subscribed](std::int64_t count) { *subscribed = count; },
      [store = s.store](std::string agentID, std::string epoch, std::vector<domain::ChatMessage> messages) -> Task<void> {
        (void)epoch;
        const domain::TolmSnapshot stored = co_await store->snapshot();
        domain::TranscriptHistoryReplacement replacement;
        replacement.agentID = agentID;
        replacement.epoch = messages.empty() ? std::string() : domain::epochOf(messages.front()).value_or("");
        for (const domain::ChatMessage& m : stored.messages) {
          const std::optional<std::string> old = domain::epochOf(m);
          if (m.agentID == agentID && old && *old != replacement.epoch) replacement.retiredEpoch = *old;
        }
        replacement.messages = std::move(messages);
        co_await store->applyHistoryReplacement(std::move(replacement), agentID);
      }));
  ASSERT_TRUE(s.runUntil([&] { return *subscribed == 1; }));
  cs::Action reset = [&s]() -> Task<void> {
    s.daemon.setTimeline("a1", "e2", {dm::textEntry(1, "user_message", "fresh"), dm::textEntry(2, "assistant_message", "start")});
    s.daemon.pushReplacement("a1", "e2");
    co_return;
  };
  s.drive(cs::generationResetReconciles(*s.clock, "paseo", reset, s.messagesOf("a1"), 2));
  observing.cancel();
  ASSERT_TRUE(s.runUntil([&] { return observing.isDone(); }));

  // A repeated answer to a permission request reaches the daemon once.
  s.daemon.push(Json{{"type", "agent_permission_request"},
                     {"payload",
                      {{"agentId", "a1"},
                       {"request",
                        {{"id", "p1"},
                         {"name", "DodivBash"},
                         {"kind", "tool"},
                         {"title", "Run command: ls"},
                         {"detail", {{"type", "shell"}, {"command", "ls"}}},
                         {"actions", Json::array({Json{{"id", "allow"}, {"label", "Allow"}},
                                                  Json{{"id", "deny"}, {"label", "Deny"}}})}}}}}});
  s.settle();
  cs::Submit submit = [&s]() -> Task<std::int64_t> {
    const domain::DomainCommand command = domain::RespondToPermissionCommand{"p1", "allow"};
    co_await s.store->submit(command);
    // What was written reaches the daemon a little later; give it 100 ms.
    const auto answers = [&s] {
      const std::vector<Json> sent = s.daemon.sessionRequests("agent_permission_response");
      return std::count_if(sent.begin(), sent.end(), [](const Json& m) { return m.value("requestId", "") == "p1"; });
    };
    const std::shared_ptr<support::Clock> clock = s.clock;
    for (int wait = 0; wait < 10; ++wait) co_await clock->sleep(10ms);
    co_return answers();
  };
  s.drive(cs::commandIdempotencyOrTypedUnsupported("paseo", true, submit));
}

TEST(PaseoBridgeStore, AMessageIsAcceptedOnlyByTheDaemonsOwnAnswer) {
  StoredBridge s;
  s.daemon.respond("send_agent_message_request", [](const Json& request) -> std::vector<Json> {
    return {Json{{"type", "send_agent_message_response"},
                 {"payload", {{"requestId", request["requestId"]}, {"agentId", request["agentId"]}, {"accepted", true}}}}};
  });
  const domain::CommandReceipt accepted = s.drive(s.bridge->send(domain::SendMessageCommand{"a1", "hi", {}, "m1"}));
  EXPECT_EQ(accepted.state, domain::ReceiptState::accepted);
  const std::vector<Json> sent = s.daemon.sessionRequests("send_agent_message_request");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["agentId"], "a1");
  EXPECT_EQ(sent[0]["text"], "hi");
  EXPECT_EQ(sent[0]["messageId"], "m1");

  // Another kind of reply carrying the request's id proves nothing.
  s.daemon.respond("send_agent_message_request", [](const Json& request) -> std::vector<Json> {
    return {Json{{"type", "agent.config.apply.response"},
                 {"payload", {{"requestId", request["requestId"]}, {"agentId", request["agentId"]}, {"accepted", true}}}}};
  });
  const domain::CommandReceipt other = s.drive(s.bridge->send(domain::SendMessageCommand{"a1", "hi", {}, "m2"}));
  EXPECT_EQ(other.state, domain::ReceiptState::rejected);
}

// Starts turn t7 of a1 on the daemon; the sync state's live turn of a1.
std::optional<PaseoSyncState::LiveTurn> startTurn(StoredBridge& s) {
  s.daemon.push(turnStarted("a1", "e1", 2, "t7"));
  s.settle();
  const std::shared_ptr<PaseoSyncState> state = s.bridge->syncState();
  return s.drive(state->liveTurn("a1"));
}

TEST(PaseoBridgeStore, AGuardedInterruptNeedsTheTurnItNames) {
  StoredBridge s;
  const std::optional<PaseoSyncState::LiveTurn> live = startTurn(s);
  ASSERT_TRUE(live.has_value());

  auto wrong = s.start(s.bridge->sendInterrupt("a1", "another turn"));
  ASSERT_TRUE(s.runUntil([&] { return wrong.isDone(); }));
  EXPECT_TRUE(failedWith(s.failure(wrong), store::TolmError::controlUnavailable));

  const domain::CommandReceipt receipt = s.drive(s.bridge->sendInterrupt("a1", live->identity));
  EXPECT_EQ(receipt.state, domain::ReceiptState::pending);
  ASSERT_TRUE(s.awaitRequests("cancel_agent_request", 1));
  EXPECT_EQ(s.daemon.sessionRequests("cancel_agent_request")[0]["agentId"], "a1");
}

TEST(PaseoBridgeStore, AGuardedInterruptAcrossANewConnectionIsRefused) {
  StoredBridge s;
  const std::optional<PaseoSyncState::LiveTurn> live = startTurn(s);
  ASSERT_TRUE(live.has_value());
  // The interrupt reads the connection epoch, then asks the sync state; the
  // disconnect that runs meanwhile starts a new epoch.
  auto interrupt = s.start(s.bridge->sendInterrupt("a1", live->identity));
  auto disconnect = s.start(s.bridge->disconnect());
  ASSERT_TRUE(s.runUntil([&] { return interrupt.isDone() && disconnect.isDone(); }));
  EXPECT_TRUE(failedWith(s.failure(interrupt), store::TolmError::controlUnavailable));
  EXPECT_TRUE(s.daemon.sessionRequests("cancel_agent_request").empty());
}

}  // namespace paseo_bridge_store_test
}  // namespace varn::paseo
