/*
 * Checks the bridge's controls for an agent: fork contexts, approval modes, questions, the stored
 * thread and interrupts. Responders on the scripted daemon build replies from the request they
 * get, and a test alters one part of a reply to see it refused. Several cases concern a link that
 * is absent, lost or being closed while an operation runs. Calls expected to fail are started and
 * driven to their end, so that the error can be read.
 */
#include <gtest/gtest.h>

#include "bridges/paseo/bridge/tests/bridge_test_support.h"
#include "bridges/paseo/wire/paseo_errors.h"
#include "domain/paseo_plan_exit.h"
#include "domain/transcript_vocabulary.h"

namespace varn::paseo {
namespace paseo_bridge_controls_test {

using namespace bridge_test_support;

// Repeats the request's ids and boundary, which makes the reply a matching one unless the caller
// changes it. The attachment is present even beside an error, so a refusal then comes from the
// error field.
Json forkContextReply(const Json& request, Json error = nullptr) {
  return Json{{"type", "agent.fork_context.response"},
              {"payload",
               {{"requestId", request["requestId"]},
                {"agentId", request["agentId"]},
                {"boundaryCursor", request["boundaryCursor"]},
                {"itemCount", 4},
                {"error", std::move(error)},
                {"attachment",
                 {{"type", "text"}, {"mimeType", "text/plain"}, {"contextKind", "chat_history"}, {"text", "the story so far"}}}}}};
}

TEST(PaseoBridgeControls, AForkContextIsCheckedAgainstItsRequest) {
  BridgeFixture f;
  f.daemon.respond("agent.fork_context.request", [](const Json& request) -> std::vector<Json> {
    return {forkContextReply(request)};
  });
  f.connect();
  const domain::PaseoForkContext context = f.run(f.bridge->forkContext("a1", domain::TranscriptCoordinate{"e1", 7}));
  EXPECT_EQ(context.text, "the story so far");
  EXPECT_EQ(context.itemCount, 4);
  const Json sent = f.daemon.sessionRequests("agent.fork_context.request").at(0);
  // The coordinate's epoch and sequence become the cursor the daemon is asked for, and the reply
  // has to name the same one.
  EXPECT_EQ(sent["boundaryCursor"], (Json{{"epoch", "e1"}, {"seq", 7}}));

  // A position the daemon no longer has.
  f.daemon.respond("agent.fork_context.request", [](const Json& request) -> std::vector<Json> {
    // The reply matches its request in everything else and still carries a text, yet the error
    // wins and no context is returned.
    return {forkContextReply(request, "Selected timeline position is no longer available.")};
  });
  auto gone = f.start(f.bridge->forkContext("a1", domain::TranscriptCoordinate{"e1", 7}));
  ASSERT_TRUE(f.runUntil([&] { return gone.isDone(); }));
  EXPECT_TRUE(failedWith(f.failure(gone), domain::TranscriptSyncError::invalidCursor));

  // A reply for another boundary.
  f.daemon.respond("agent.fork_context.request", [](const Json& request) -> std::vector<Json> {
    Json reply = forkContextReply(request);
    // The request asked for sequence 7. Request id and agent still match, so the boundary is the
    // one thing left to tell that the text belongs elsewhere.
    reply["payload"]["boundaryCursor"]["seq"] = 8;
    return {reply};
  });
  auto other = f.start(f.bridge->forkContext("a1", domain::TranscriptCoordinate{"e1", 7}));
  ASSERT_TRUE(f.runUntil([&] { return other.isDone(); }));
  EXPECT_TRUE(failedWith(f.failure(other), domain::TranscriptSyncError::identityConflict));
}

TEST(PaseoBridgeControls, AForkContextNeedsTheBridgeOnline) {
  BridgeFixture f;
  // The fixture is never connected here, and the call fails by itself without the clock moving.
  auto offline = f.start(f.bridge->forkContext("a1", domain::TranscriptCoordinate{"e1", 7}));
  ASSERT_TRUE(f.runUntil([&] { return offline.isDone(); }));
  EXPECT_TRUE(failedWith(f.failure(offline), PaseoBridgeError::notConnected));
}

TEST(PaseoBridgeControls, AForkContextWhoseLinkDropsFailsAndItsLateReplySettlesNothing) {
  BridgeFixture f;
  std::optional<Json> held;
  f.daemon.respond("agent.fork_context.request", [&](const Json& request) -> std::vector<Json> {
    // Keeps the request for later and sends no reply, which leaves the call open until the link
    // drops.
    held = request;
    return {};
  });
  f.connect();
  auto fork = f.start(f.bridge->forkContext("a1", domain::TranscriptCoordinate{"e1", 7}));
  // The request must have reached the daemon before the link drops; otherwise there would be no
  // late reply to build from it.
  ASSERT_TRUE(f.runUntil([&] { return held.has_value(); }));
  f.daemon.dropLinks();
  ASSERT_TRUE(f.runUntil([&] { return fork.isDone(); }));
  EXPECT_TRUE(failedWith(f.failure(fork), PaseoBridgeError::notConnected));

  // On the link the supervision opens next, the old request's reply answers
  // nothing, and a new request is answered by its own reply.
  const double firstDelay = domain::SyncBudgetPolicy::production.reconnectDelay(1);
  // Moves just past the first reconnect delay; the added millisecond covers what the cast from
  // fractional seconds may cut off.
  f.clock->advance(std::chrono::duration_cast<support::Duration>(std::chrono::duration<double>(firstDelay)) + 1ms);
  ASSERT_TRUE(f.runUntil([&] { return f.bridge->state() == domain::ConnectionState::online; }));
  // Pushed before the new request is made. It names the same agent and boundary as that request,
  // so a match on those alone would take the old reply for the new one.
  f.daemon.push(forkContextReply(*held));
  f.daemon.respond("agent.fork_context.request", [](const Json& request) -> std::vector<Json> {
    return {forkContextReply(request)};
  });
  EXPECT_EQ(f.run(f.bridge->forkContext("a1", domain::TranscriptCoordinate{"e1", 7})).itemCount, 4);
}

TEST(PaseoBridgeControls, ApprovalModesComeFromTheAgentAndSwitchThroughConfigApply) {
  BridgeFixture f;
  Json agent = dm::agent("a1");
  agent["availableModes"] = Json::array({Json{{"id", "default"}, {"label", "Default"}, {"colorTier", "safe"}},
                                         Json{{"id", "yolo"}, {"label", "Yolo"}, {"colorTier", "weird"}, {"isUnattended", true}}});
  agent["currentModeId"] = "default";
  agent["defaultModeId"] = "default";
  // The agent list is set before bootstrap, which is what loads the modes the queries below
  // return.
  f.daemon.setAgents({agent});
  f.connect();
  f.run(f.bridge->bootstrap());

  const std::vector<domain::ApprovalMode> modes = f.run(f.bridge->approvalModes("a1"));
  ASSERT_EQ(modes.size(), 2u);
  EXPECT_EQ(modes[0].colorTier, domain::ApprovalColorTier::safe);
  EXPECT_EQ(modes[1].colorTier, domain::ApprovalColorTier::other);
  EXPECT_TRUE(modes[1].isUnattended);
  EXPECT_EQ(f.run(f.bridge->currentApprovalModeID("a1")), "default");
  EXPECT_EQ(f.run(f.bridge->defaultApprovalModeID("a1")), "default");

  // The responder holds this by reference, so changing it later turns the next reply into a
  // refusal without a new responder.
  bool accept = true;
  f.daemon.respond("agent.config.apply.request", [&](const Json& request) -> std::vector<Json> {
    Json payload{{"requestId", request["requestId"]}, {"agentId", request["agentId"]}, {"accepted", accept}};
    if (!accept) payload["error"] = "not now";
    return {Json{{"type", "agent.config.apply.response"}, {"payload", payload}}};
  });
  const domain::ApprovalApplyOutcome accepted = f.run(f.bridge->applyApprovalMode("a1", "yolo"));
  EXPECT_TRUE(std::holds_alternative<domain::ApprovalApplyAccepted>(accepted));
  // The whole config is compared: it carries the mode and no other setting.
  EXPECT_EQ(f.daemon.sessionRequests("agent.config.apply.request").at(0)["config"], (Json{{"modeId", "yolo"}}));
  accept = false;
  const domain::ApprovalApplyOutcome rejected = f.run(f.bridge->applyApprovalMode("a1", "yolo"));
  ASSERT_TRUE(std::holds_alternative<domain::ApprovalApplyRejected>(rejected));
  // A refusal is an ordinary outcome, not an exception, and its reason is the daemon's error text.
  EXPECT_EQ(std::get<domain::ApprovalApplyRejected>(rejected).reason, "not now");
}

TEST(PaseoBridgeControls, AQuestionIsAnsweredOnlyWhileItIsPending) {
  BridgeFixture f;
  f.connect();
  const std::optional<domain::PermissionRequest> question = pendingQuestion(f);
  ASSERT_TRUE(question.has_value());

  // A copy that differs in its id alone, so the stale receipt comes from the lookup and not from
  // the question's content.
  domain::PermissionRequest unknown = *question;
  unknown.id = "q2";
  EXPECT_EQ(f.run(f.bridge->respondToQuestion(unknown, {{"x", {"A"}}})), domain::ReceiptState::stale);

  EXPECT_EQ(f.run(f.bridge->respondToQuestion(*question, {{"x", {"A"}}})), domain::ReceiptState::pending);
  ASSERT_TRUE(f.awaitRequests("agent_permission_response", 1));
  // The first answer the daemon ever got is for q1, which also shows that the stale answer for q2
  // was not sent.
  const Json sent = f.daemon.sessionRequests("agent_permission_response").at(0);
  EXPECT_EQ(sent["requestId"], "q1");
  EXPECT_EQ(sent["agentId"], "a1");
  // Answering a question goes out as an allowed permission, with the chosen answers inside
  // updatedInput.
  EXPECT_EQ(sent["response"]["behavior"], "allow");
  EXPECT_TRUE(sent["response"]["updatedInput"]["answers"].is_object());
}

TEST(PaseoBridgeControls, TheDodivThreadOfAnAgentIsReadFromItsRecord) {
  BridgeFixture f;
  // The workspace is read from the record's cwd and the native id from persistence.sessionId,
  // which has to be a UUID to come back as one.
  f.daemon.respond("fetch_agent_request", [](const Json& request) -> std::vector<Json> {
    return {Json{{"type", "fetch_agent_response"},
                 {"payload",
                  {{"requestId", request["requestId"]},
                   {"agent",
                    {{"id", request["agentId"]},
                     {"provider", "dodiv"},
                     {"cwd", "/work/a1"},
                     {"persistence", {{"sessionId", "E621E1F8-C36C-495A-93FC-0C247A3E6E5F"}}}}}}}}};
  });
  f.connect();
  const std::optional<domain::PaseoDodivThread> thread = f.run(f.bridge->dodivThread("a1"));
  ASSERT_TRUE(thread.has_value());
  EXPECT_EQ(thread->workspace, "/work/a1");
  EXPECT_EQ(thread->nativeID.text(), "E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
}

TEST(PaseoBridgeControls, AnInterruptCommandIsSentWithoutWaiting) {
  BridgeFixture f;
  f.connect();
  const domain::CommandReceipt receipt = f.run(f.bridge->send(domain::InterruptCommand{"a1"}));
  // No responder is set for the cancel request, so a send that waited for a reply would not finish
  // here. Pending says it was sent, not that the agent stopped.
  EXPECT_EQ(receipt.state, domain::ReceiptState::pending);
  ASSERT_TRUE(f.awaitRequests("cancel_agent_request", 1));
}

// A question answer reads the connection epoch, then asks the sync state; a
// disconnect that runs meanwhile ends that connection, and the answer is
// stale without being sent.
TEST(PaseoBridgeControls, AQuestionAnswerAcrossTheEndOfItsLinkIsStale) {
  BridgeFixture f;
  f.connect();
  const std::optional<domain::PermissionRequest> question = pendingQuestion(f);
  ASSERT_TRUE(question.has_value());
  // Started before the disconnect, so that it begins on the live connection; the loop is then
  // driven for both together.
  auto answer = f.start(f.bridge->respondToQuestion(*question, {{"x", {"A"}}}));
  auto disconnect = f.start(f.bridge->disconnect());
  ASSERT_TRUE(f.runUntil([&] { return answer.isDone() && disconnect.isDone(); }));
  EXPECT_EQ(support::testing::finishedValue(f.ioc, answer), domain::ReceiptState::stale);
  // The stale receipt alone would not show this: the daemon must not have received an answer that
  // the caller is told had no effect.
  EXPECT_TRUE(f.daemon.sessionRequests("agent_permission_response").empty());
}

}  // namespace paseo_bridge_controls_test
}  // namespace varn::paseo
