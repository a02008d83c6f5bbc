/*
 * Follows the life of the bridge's link to a daemon: hello, refusal, timeout, loss, reconnection
 * and release. The tests watch it from both ends, through the bridge's state and events and
 * through the hellos, messages and open links the daemon counts. Operations expected to fail or
 * wait are started, then driven until done, and the fixture's clock is moved by hand to reach a
 * deadline.
 */
#include <gtest/gtest.h>

#include "bridges/paseo/bridge/tests/bridge_test_support.h"
#include "bridges/paseo/wire/paseo_errors.h"

namespace varn::paseo {
namespace paseo_bridge_connection_test {

using namespace bridge_test_support;
using domain::ConnectionState;
namespace se = domain::sync_event;

TEST(PaseoBridgeConnection, SaysHelloAndGoesOnlineOnTheServerInfo) {
  BridgeFixture f;  // the kernel's socket tables vouch for the daemon's listener
  std::vector<ConnectionState> states;
  // Set before connecting so that no change is missed; the first state it reports is idle.
  f.bridge->setOnStateChange([&](ConnectionState state) { states.push_back(state); });
  f.connect();

  ASSERT_EQ(f.daemon.hellos(), 1u);
  const Json& hello = f.daemon.received().front();
  EXPECT_EQ(hello["type"], "hello");
  EXPECT_EQ(hello["clientId"], f.bridge->clientId());
  EXPECT_EQ(hello["clientType"], "mobile");
  EXPECT_EQ(hello["protocolVersion"], 1);
  EXPECT_EQ(hello["appVersion"], "0.7.0");
  // Compared as a whole, so an added or removed capability fails here too.
  EXPECT_EQ(hello["capabilities"], (Json{{"project_updates", true}, {"provider_subagents", true}}));
  EXPECT_EQ(f.bridge->serverVersion(), "0.7.0");
  EXPECT_EQ(states, (std::vector<ConnectionState>{ConnectionState::idle, ConnectionState::connecting,
                                                  ConnectionState::online}));
}

TEST(PaseoBridgeConnection, AListenerOfAnotherUserIsRefusedBeforeTheHello) {
  // The ownership answer is fixed to false while the daemon stays as usual, so the refusal can
  // come from that answer alone.
  BridgeFixture f(std::make_shared<FixedOwnership>(false));
  auto connecting = f.start(f.bridge->connect());
  ASSERT_TRUE(f.runUntil([&] { return connecting.isDone(); }));
  EXPECT_TRUE(failedWith(f.failure(connecting), PaseoBridgeError::untrustedListener));
  EXPECT_EQ(f.bridge->state(), ConnectionState::offline);
  EXPECT_TRUE(f.daemon.received().empty());
}

TEST(PaseoBridgeConnection, AnUnansweredHelloTimesOutAfterEightSeconds) {
  BridgeFixture f;
  f.daemon.holdHello(true);
  auto connecting = f.start(f.bridge->connect());
  // The hello has to arrive first; the silence after it is what is being timed.
  ASSERT_TRUE(f.runUntil([&] { return f.daemon.hellos() == 1; }));
  f.clock->advance(7s);
  // Gives work that is due after 7 s a chance to run. Without it, the check that connecting is
  // still open would prove nothing.
  f.pump();
  EXPECT_FALSE(connecting.isDone());
  f.clock->advance(1s);
  ASSERT_TRUE(f.runUntil([&] { return connecting.isDone(); }));
  EXPECT_TRUE(failedWith(f.failure(connecting), PaseoBridgeError::helloTimeout));
  EXPECT_NE(f.bridge->state(), ConnectionState::online);
}

TEST(PaseoBridgeConnection, ALostLinkGoesOfflineAsksForAResyncAndReconnects) {
  BridgeFixture f;
  f.connect();
  // Subscribed before the link drops, so that the resync request caused by the loss is counted.
  Collected events = collect(f);
  f.daemon.dropLinks();
  ASSERT_TRUE(f.runUntil([&] { return f.bridge->state() == ConnectionState::offline; }));
  EXPECT_EQ(events.count<se::ResyncRequired>(), 1u);

  // The supervision waits its first delay on the clock, then says hello again;
  // the new hello's reply asks the subscribers for one more resync.
  const double firstDelay = domain::SyncBudgetPolicy::production.reconnectDelay(1);
  // The delay is a number of seconds as a double, and the cast may cut off a fraction. The extra
  // millisecond makes sure the deadline is passed.
  f.clock->advance(std::chrono::duration_cast<support::Duration>(std::chrono::duration<double>(firstDelay)) + 1ms);
  ASSERT_TRUE(f.runUntil([&] { return f.bridge->state() == ConnectionState::online; }));
  // Counted across links: one hello for the first connection and one for the reconnection.
  EXPECT_EQ(f.daemon.hellos(), 2u);
  ASSERT_TRUE(f.runUntil([&] { return events.count<se::ResyncRequired>() == 2; }));
}

TEST(PaseoBridgeConnection, ADaemonOfAnotherMinorVersionIsReported) {
  BridgeFixture f;
  // The version reaches the bridge in the reply to its hello, so it is set before connecting.
  f.daemon.setServerVersion("0.9.1");
  std::vector<std::pair<std::string, std::string>> skews;
  f.bridge->setOnDaemonVersionSkew([&](std::string observed, std::string pinned) { skews.emplace_back(observed, pinned); });
  f.connect();
  ASSERT_EQ(skews.size(), 1u);
  EXPECT_EQ(skews[0], (std::pair<std::string, std::string>{"0.9.1", "0.7.0"}));
  // A different minor number is a skew, while 0.7.9 against 0.7.0 differs in the patch alone. A
  // version that cannot be read as numbers, or is absent, is not reported.
  EXPECT_TRUE(PaseoBridge::isVersionSkew("0.8.0", "0.7.0"));
  EXPECT_FALSE(PaseoBridge::isVersionSkew("0.7.9", "0.7.0"));
  EXPECT_FALSE(PaseoBridge::isVersionSkew("nightly", "0.7.0"));
  EXPECT_FALSE(PaseoBridge::isVersionSkew(std::nullopt, "0.7.0"));
}

TEST(PaseoBridgeConnection, AfterDisconnectAndConnectPushesReachSubscribersAgain) {
  BridgeFixture f;
  f.connect();
  f.run(f.bridge->disconnect());
  EXPECT_EQ(f.bridge->state(), ConnectionState::offline);
  f.connect();
  // Subscribes on the second connection; the record must arrive although the first one was ended
  // on purpose.
  Collected events = collect(f);
  f.daemon.push(dm::assistantStream("a1", "e1", 4, "m1", "hello"));
  ASSERT_TRUE(f.runUntil([&] { return events.count<se::Record>() == 1; }));
}

TEST(PaseoBridgeConnection, AnEndpointThatIsNoWebSocketIsRefused) {
  BridgeFixture f(nullptr, "http://127.0.0.1:1/ws");
  auto connecting = f.start(f.bridge->connect());
  ASSERT_TRUE(f.runUntil([&] { return connecting.isDone(); }));
  // The error names the URL rather than a failed connection, so the http address is turned down
  // for its form.
  EXPECT_TRUE(failedWith(f.failure(connecting), PaseoBridgeError::invalidURL));
}

TEST(PaseoBridgeConnection, ReleasingTheBridgeClosesItsLink) {
  BridgeFixture f;
  f.connect();
  ASSERT_EQ(f.daemon.openLinks(), 1u);
  f.bridge.reset();
  // The close is seen from the daemon's side and needs the loop to run, so it is awaited rather
  // than checked at once.
  ASSERT_TRUE(f.runUntil([&] { return f.daemon.openLinks() == 0; }));
}

TEST(PaseoBridgeConnection, AnInboundMessageOverThirtyTwoMebibytesDropsTheLink) {
  BridgeFixture f;
  f.connect();
  Collected events = collect(f);
  // Head and tail form a complete session message around the filler, so its size is what sets it
  // apart, not broken JSON.
  const std::string head = R"({"type":"session","message":{"type":"note","payload":{"blob":")";
  const std::string tail = R"("}}})";
  const std::size_t size = PaseoBridge::kMaxInboundMessageBytes + 1;
  // The filler is the target size less head and tail, so the message is exactly one byte over the
  // limit.
  f.daemon.pushText(head + std::string(size - head.size() - tail.size(), 'x') + tail);
  ASSERT_TRUE(f.runUntil([&] { return f.bridge->state() == ConnectionState::offline; }));
  EXPECT_EQ(events.count<se::ResyncRequired>(), 1u);
}

}  // namespace paseo_bridge_connection_test
}  // namespace varn::paseo
