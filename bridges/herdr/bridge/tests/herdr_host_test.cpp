// The read-only herdr host against the scripted herdr: listing and
// subscribing, status events, layout reseeds, herdr closing the events
// socket, refused commands, and the store through the contract scenarios.

#include <gtest/gtest.h>

#include "bridges/herdr/bridge/herdr_client.h"
#include "bridges/herdr/bridge/herdr_host_connection.h"
#include "bridges/herdr/bridge/tests/herdr_test_support.h"
#include "domain/connection_state.h"
#include "domain/sync_event.h"
#include "domain/tolm_snapshot.h"
#include "host-testing/contract_scenarios.h"
#include "store/tolm_store.h"
#include "support/json_library.h"

namespace varn::herdr {
namespace herdr_host_test {

using namespace herdr_test_support;
using domain::ConnectionState;
using support::Task;
namespace se = domain::sync_event;
namespace cs = host_testing::ContractScenarios;

// Couples a host under test to the scripted herdr and records every state and event it reports.
// Nothing arrives by itself: both lists grow only while a test runs the io_context.
struct Host : Harness {
  std::shared_ptr<HerdrHostConnection> host;
  std::vector<ConnectionState> states;
  std::vector<domain::SyncEvent> events;
  // Done once the event stream has ended, which lets a test tell a closed stream from a quiet one.
  support::TaskHandle<void> reading;

  Host() {
    host = HerdrHostConnection::forLocalSocket(ioc.get_executor(), herdr.socketPath(), clock);
    // The current state is expected at once on registration: the first test finds idle in the list
    // before it has connected.
    host->setOnStateChange([this](ConnectionState state) { states.push_back(state); });
    // Reading starts before connect(), so events of the earliest moments are recorded too. The
    // lambda is mutable because it owns the stream it reads from.
    reading = support::spawn(ioc.get_executor(), [stream = host->events(), this]() mutable -> Task<void> {
      for (;;) {
        std::optional<domain::SyncEvent> event = co_await stream.next();
        if (!event) break;
        events.push_back(std::move(*event));
      }
    });
  }
  // Leaves out an "id" on purpose: a message with one counts as a response, and the host ignores
  // it.
  static std::string status(const std::string& data) {
    return R"({"event":"pane.agent_status_changed","data":)" + data + "}";
  }
  // Needs at least one recorded event, and the last must be an AgentChanged; wait for the event
  // count first.
  const domain::AgentSummary& lastAgent() const { return events.back().as<se::AgentChanged>()->agent; }
};

TEST(HerdrHost, ListsSubscribesAndFollowsStatus) {
  Host h;
  EXPECT_EQ(h.states, std::vector{ConnectionState::idle});
  // The second agent has no pane_id, so it gets neither an entry in the pane map nor a
  // subscription.
  h.herdr.setAgents({R"({"terminal_id":"a1","pane_id":"p1","title":"Claude","agent_status":"idle"})",
                     R"({"terminal_id":"a2","title":"Nowhere"})"});
  h.await(h.host->connect());
  EXPECT_EQ(h.host->state(), ConnectionState::online);
  EXPECT_EQ(h.host->agentsByPane().size(), 1u);
  const auto subscribe = h.herdr.requestsOf("events.subscribe");
  ASSERT_EQ(subscribe.size(), 1u);
  EXPECT_EQ(subscribe[0].params, R"({"subscriptions":[{"pane_id":"p1","type":"pane.agent_status_changed"}]})");
  // Listing alone puts no agents in the bootstrap and emits no event; the first event comes from
  // the status push below.
  EXPECT_TRUE(h.await(h.host->bootstrap()).agents.empty());
  EXPECT_TRUE(h.events.empty());

  h.herdr.pushEvent(Host::status(R"({"pane_id":"p1","agent_status":"WORKING"})"));
  // pushEvent only queues bytes; the context has to run before the host can read them.
  h.runUntil([&] { return h.events.size() == 1; });
  EXPECT_EQ(h.lastAgent().id, "a1");
  EXPECT_EQ(h.lastAgent().status, domain::AgentStatus::working);
  h.herdr.pushEvent(Host::status(R"({"pane_id":"p1","agent_status":"thinking"})"));
  h.runUntil([&] { return h.events.size() == 2; });
  // A status word the host does not know still yields an event, as unknown, while "WORKING" above
  // matched despite its capitals.
  EXPECT_EQ(h.lastAgent().status, domain::AgentStatus::unknown);
  // Named by agent, in another pane: that summary, stored under that pane too.
  h.herdr.pushEvent(Host::status(R"({"pane_id":"p9","agent":"a1","agent_status":"done"})"));
  h.runUntil([&] { return h.events.size() == 3; });
  EXPECT_EQ(h.lastAgent().title, "Claude");
  EXPECT_EQ(h.host->agentsByPane().size(), 2u);
  // Neither pane nor agent: a new summary, the map unchanged.
  h.herdr.pushEvent(Host::status(R"({})"));
  h.herdr.pushEvent(R"({"id":"vt-50","event":"pane.agent_status_changed","data":{}})");  // a response: ignored
  h.runUntil([&] { return h.events.size() == 4; });
  // With no agent to look up, the summary carries these placeholders for id and title.
  EXPECT_EQ(h.lastAgent().id, "?");
  EXPECT_EQ(h.lastAgent().title, "(untitled)");
  // That no fifth event comes cannot be waited for, so the context runs for a while before the
  // count is checked again.
  h.settle();
  EXPECT_EQ(h.events.size(), 4u);

  // herdr closes the events socket: offline, the streams stay open.
  h.herdr.closeConnections();
  h.runUntil([&] { return h.host->state() == ConnectionState::offline; });
  EXPECT_FALSE(h.reading.isDone());
  // Only the disconnect ends the event stream and with it the reading task; losing the socket did
  // not.
  h.await(h.host->disconnect());
  h.runUntil([&] { return h.reading.isDone(); });
}

TEST(HerdrHost, WithoutPanesItFollowsLayoutChangesAtMostOncePerInterval) {
  Host h;
  // An agent without a pane leaves nothing to subscribe to by pane, so the host asks for layout
  // changes instead.
  h.herdr.setAgents({R"({"terminal_id":"a1"})"});
  h.await(h.host->connect());
  EXPECT_EQ(h.herdr.requestsOf("events.subscribe").back().params, R"({"subscriptions":[{"type":"layout.updated"}]})");
  // Set before the push, because the layout event makes the host list the agents again and it must
  // find the new pane then.
  h.herdr.setAgents({R"({"terminal_id":"a1","pane_id":"p1"})"});
  h.herdr.pushEvent(R"({"event":"layout.updated"})");
  // Two listings: one from connect(), one from the reseed. The new subscription follows on its
  // own, hence the second wait.
  h.runUntil([&] { return h.herdr.requestsOf("agent.list").size() == 2 && h.host->state() == ConnectionState::online; });
  h.runUntil([&] { return h.herdr.requestsOf("events.subscribe").size() == 2; });
  EXPECT_EQ(h.herdr.requestsOf("events.subscribe").back().params,
            R"({"subscriptions":[{"pane_id":"p1","type":"pane.agent_status_changed"}]})");
  // The reseed replaced the events client without going offline for good.
  EXPECT_EQ(h.host->state(), ConnectionState::online);
}

TEST(HerdrHost, FailuresAndRefusals) {
  Host h;
  // Answers the listing with a number where an object holding agents belongs, so connect() fails
  // on decoding. Returning nullopt leaves other methods to the scripted answers.
  h.herdr.setHandler([](const testing::HerdrRequest& request) -> std::optional<std::string> {
    if (request.method == "agent.list") return R"({"result":5})";
    return std::nullopt;
  });
  EXPECT_THROW(h.await(h.host->connect()), HerdrError);
  EXPECT_EQ(h.host->state(), ConnectionState::offline);

  auto missing = HerdrHostConnection::forLocalSocket(h.ioc.get_executor(), "/nonexistent/herdr.sock", h.clock);
  EXPECT_THROW(h.await(missing->connect()), HerdrError);

  // Gives back the detail of the refusal. If the command goes through it returns "sent", which
  // matches none of the expected texts and so fails the comparison.
  const auto refusal = [&](domain::DomainCommand command) {
    try {
      h.await(h.host->send(std::move(command)));
    } catch (const support::Error& error) {
      EXPECT_TRUE(error.is(HerdrHostErrorCode::unsupportedCommand));
      EXPECT_EQ(std::string(error.what()), error.detail());
      return error.detail();
    }
    return std::string("sent");
  };
  // What a device is shown: "herdr command unsupported: " and why.
  EXPECT_EQ(refusal(domain::SendMessageCommand{"a", "hi", {domain::PreparedImagePayload{}}, "m"}),
            "herdr command unsupported: image attachments unsupported: herdr has no image channel (no silent "
            "text-only fallback)");
  EXPECT_EQ(refusal(domain::SendMessageCommand{"a", "hi", {}, "m"}),
            "herdr command unsupported: herdr is read-only: messages cannot be sent (type into the pane instead)");
  EXPECT_EQ(refusal(domain::RespondToPermissionCommand{"r", "once"}),
            "herdr command unsupported: herdr is read-only: permission requests cannot be answered");
  EXPECT_THROW(h.await(h.host->sendInterrupt("a", "t")), support::Error);
  // The refusals happen in the host itself: no text request ever reached herdr.
  EXPECT_TRUE(h.herdr.requestsOf("pane.send_text").empty());
}

TEST(HerdrHost, TheContractScenariosThatApplyHoldAgainstTheStore) {
  Host h;
  h.herdr.setAgents({R"({"terminal_id":"a1","pane_id":"p1"})", R"({"terminal_id":"a2","pane_id":"p2"})"});
  auto store = store::TolmStore::make(h.ioc.get_executor(), h.clock, 600s);
  // Runs a task that may wait on the manual clock, which await() would never move. Each turn runs
  // the context for 2 ms of real time and then advances the clock by 10 ms, so a wait of 1 s on
  // that clock passes in 100 turns, about 0.2 s. The 120 s bound is real time.
  const auto drive = [&](Task<void> task) {
    auto handle = h.start(std::move(task));
    const auto deadline = std::chrono::steady_clock::now() + 120s;
    while (!handle.isDone() && std::chrono::steady_clock::now() < deadline) {
      h.ioc.restart();
      h.ioc.run_for(2ms);
      if (!handle.isDone()) h.clock->advance(10ms);
    }
    h.valueOf(handle);
  };
  drive(store->attach(*domain::HostSession::of(h.host)));
  // A push goes only to connections open at that moment, so one sent before the host is online
  // would be lost.
  h.runUntil([&] { return h.host->state() == ConnectionState::online; });
  // The measure the scenarios compare: how many agents the store holds.
  const auto agents = [store]() -> Task<std::int64_t> {
    const domain::TolmSnapshot snapshot = co_await store->snapshot();
    co_return static_cast<std::int64_t>(snapshot.agents.size());
  };
  // Each call pushes the same event for the same pane, so a repeated call delivers a duplicate.
  cs::Action twice = [&h]() -> Task<void> {
    h.herdr.pushEvent(Host::status(R"({"pane_id":"p1","agent_status":"working"})"));
    co_return;
  };
  drive(cs::duplicatesAreAbsorbed(*h.clock, "herdr", twice, agents));
  cs::Action mixed = [&h]() -> Task<void> {
    h.herdr.pushEvent(Host::status(R"({"pane_id":"p2","agent_status":"idle"})"));
    h.herdr.pushEvent(Host::status(R"({"pane_id":"p1","agent_status":"done"})"));
    co_return;
  };
  // The 2 stands for a1 and a2, both of which must be in the store although p2's event comes
  // before p1's.
  drive(cs::outOfOrderArrivalConverges(*h.clock, "herdr", mixed, agents, 2));
  // No commands: every one is refused with a typed error.
  cs::Submit submit = [&h]() -> Task<std::int64_t> {
    const domain::DomainCommand command = domain::InterruptCommand{"a1"};
    co_await h.host->send(command);
    // Reached only if the send was not refused.
    co_return 0;
  };
  drive(cs::commandIdempotencyOrTypedUnsupported("herdr", false, submit));
  drive(store->detach());
}

}  // namespace herdr_host_test
}  // namespace varn::herdr
