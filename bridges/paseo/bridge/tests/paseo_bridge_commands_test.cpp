/*
 * Checks how commands become daemon requests and which receipt or error comes back. Permission
 * tests first put a request among an agent's pending permissions, then answer it and compare the
 * receipt with what the scripted daemon resolved and recorded. Message tests send attachments or
 * text at the edge of a limit and look at both the outcome and whether a request reached the
 * daemon. Time is the fixture's clock, so a wait ends only when a test advances it or the daemon
 * replies.
 */
#include <gtest/gtest.h>

#include "bridges/paseo/bridge/tests/bridge_test_support.h"
#include "bridges/paseo/wire/paseo_errors.h"
#include "bridges/paseo/wire/paseo_wire_codec.h"
#include "domain/input_attachment.h"
#include "support/uuid.h"

namespace varn::paseo {
namespace paseo_bridge_commands_test {

using namespace bridge_test_support;
using domain::ReceiptState;

// The permission `id` of agent a1, of `kind`, with actions given as (id, behavior).
Json permission(const std::string& id, const std::string& kind,
                std::vector<std::pair<std::string, std::string>> actions) {
  // The action id doubles as its label; the behavior is what the answer's allow or deny is derived
  // from.
  Json list = Json::array();
  for (const auto& [action, behavior] : actions) {
    list.push_back(Json{{"id", action}, {"label", action}, {"behavior", behavior}});
  }
  return Json{{"id", id}, {"name", kind == "plan" ? "DodivPlanApproval" : "DodivBash"},
              {"kind", kind}, {"provider", "dodiv"}, {"actions", list}};
}

// Replaces the whole pending list. An empty list is therefore how the daemon shows that a request
// was resolved.
Json agentWith(std::vector<Json> pending) {
  Json agent = dm::agent("a1");
  agent["pendingPermissions"] = std::move(pending);
  return agent;
}

// Puts `request` among a1's pending permissions and waits until the sync state knows it.
bool pending(BridgeFixture& f, const Json& request) {
  // The pushed agent carries this request alone, so a request made pending by an earlier call is
  // dropped.
  if (!pushAgent(f, agentWith({request}))) return false;
  const std::shared_ptr<PaseoSyncState> state = f.bridge->syncState();
  return f.run(state->permission(request["id"])).has_value();
}

// The plan_approval item that records the decision on plan-1.
Json planItem(bool approved) {
  // Tied to the permission by callId "plan-1"; metadata.approved holds the decision. The timeline
  // reply puts it after the user message, which makes it the newest item.
  return Json{{"seqStart", 5},
              {"seqEnd", 5},
              {"turnId", "t1"},
              {"item",
               {{"type", "tool_call"},
                {"name", "plan_approval"},
                {"callId", "plan-1"},
                {"status", "completed"},
                {"detail", {{"type", "plan"}, {"text", "The plan"}}},
                {"metadata", {{"approved", approved}}}}}};
}

// Runs the send to its end, so it suits answers that finish without the clock moving. The case
// that waits for a timeout starts its send by hand instead.
domain::CommandReceipt answer(BridgeFixture& f, const std::string& requestID, const std::string& actionID) {
  domain::DomainCommand command = domain::RespondToPermissionCommand{requestID, actionID};
  return f.run(f.bridge->send(std::move(command)));
}

TEST(PaseoBridgeCommands, APlanDecisionCountsOnceTheDaemonResolvesAndRecordsIt) {
  struct Case {
    const char* name;
    std::string action;
    bool resolves;                  // the daemon drops the request from the agent's pending list
    std::optional<bool> recorded;   // the decision of the newest plan_approval item
    ReceiptState expected;
  };
  // The receipt is final only where action and record agree: implement with true is accepted,
  // dismiss with false is rejected. A contradicting or absent record leaves the decision pending,
  // although the daemon dropped the request.
  const std::vector<Case> cases = {
      {"implemented and recorded", "implement", true, true, ReceiptState::accepted},
      {"implemented, recorded as refused", "implement", true, false, ReceiptState::pending},
      {"dismissed and recorded", "dismiss", true, false, ReceiptState::rejected},
      {"dismissed, recorded as approved", "dismiss", true, true, ReceiptState::pending},
      {"resolved without a record", "implement", true, std::nullopt, ReceiptState::pending},
  };
  for (const Case& c : cases) {
    // A new fixture for each row keeps the request lists apart, so at(0) below is this row's own
    // request.
    BridgeFixture f;
    f.connect();
    ASSERT_TRUE(pending(f, permission("plan-1", "plan", {{"implement", "allow"}, {"dismiss", "deny"}}))) << c.name;
    // The daemon confirms a decision through an agent update whose pending list no longer holds
    // plan-1, not through a direct reply.
    f.daemon.respond("agent_permission_response", [&](const Json&) -> std::vector<Json> {
      if (!c.resolves) return {};
      Json resolved = agentWith({});
      resolved["title"] = "resolved";
      return {Json{{"type", "agent_update"}, {"payload", {{"kind", "upsert"}, {"agent", resolved}}}}};
    });
    f.daemon.respond("fetch_agent_timeline_request", [&](const Json& request) -> std::vector<Json> {
      std::vector<Json> entries{dm::textEntry(1, "user_message", "plan it")};
      // With no recorded decision the timeline holds just the user message, which is the row
      // "resolved without a record".
      if (c.recorded) entries.push_back(planItem(*c.recorded));
      Json reply = Json{{"type", "fetch_agent_timeline_response"},
                        {"payload",
                         {{"requestId", request["requestId"]}, {"agentId", "a1"}, {"epoch", "e1"}, {"entries", entries}}}};
      return {reply};
    });
    EXPECT_EQ(answer(f, "plan-1", c.action).state, c.expected) << c.name;
    const Json sent = f.daemon.sessionRequests("agent_permission_response").at(0);
    EXPECT_EQ(sent["response"]["behavior"], c.action == "implement" ? "allow" : "deny") << c.name;
    EXPECT_EQ(sent["response"]["selectedActionId"], c.action) << c.name;
    // The record is looked for at the end of the timeline, in its last 50 entries.
    const Json tail = f.daemon.sessionRequests("fetch_agent_timeline_request").at(0);
    EXPECT_EQ(tail["direction"], "tail") << c.name;
    EXPECT_EQ(tail["limit"], 50) << c.name;
  }

  // Without a resolution within 4 s the decision stays pending, and the
  // timeline is not read.
  BridgeFixture f;
  f.connect();
  ASSERT_TRUE(pending(f, permission("plan-1", "plan", {{"implement", "allow"}})));
  domain::DomainCommand command = domain::RespondToPermissionCommand{"plan-1", "implement"};
  // Started rather than run, because nothing answers this request and the send cannot finish
  // before the clock moves.
  auto waiting = f.start(f.bridge->send(std::move(command)));
  ASSERT_TRUE(f.awaitRequests("agent_permission_response", 1));
  // Lets the send reach its wait before the clock moves. A deadline set after the advance would
  // lie later than 4 s from the start, and the last millisecond would not reach it.
  f.pump();
  f.clock->advance(std::chrono::seconds(4) - 1ms);
  f.pump();
  EXPECT_FALSE(waiting.isDone());
  f.clock->advance(1ms);
  ASSERT_TRUE(f.runUntil([&] { return waiting.isDone(); }));
  // Running out of time is no error: the answer was sent, its effect is just unknown.
  EXPECT_EQ(support::testing::finishedValue(f.ioc, waiting).state, ReceiptState::pending);
  EXPECT_TRUE(f.daemon.sessionRequests("fetch_agent_timeline_request").empty());
}

TEST(PaseoBridgeCommands, APermissionAnswerNamesItsActionAndBehavior) {
  BridgeFixture f;
  f.connect();
  // A daemon behavior other than "deny" (here "neutral") is answered with
  // "allow", as the daemon reads every answer that is not a denial.
  ASSERT_TRUE(pending(f, permission("p1", "tool", {{"allow", "allow"}, {"deny", "deny"}, {"always", "allow"},
                                                  {"later", "neutral"}})));
  struct Case {
    std::string action;
    std::string behavior;
    // The action id expected in the answer, or nullopt where the answer names none. "allow" and
    // "deny" are told by the behavior alone; "always" shares the behavior "allow" and needs its id
    // to differ from it.
    std::optional<std::string> selected;
  };
  const std::vector<Case> cases = {{"allow", "allow", std::nullopt},
                                   {"deny", "deny", std::nullopt},
                                   {"always", "allow", "always"},
                                   {"later", "allow", "later"}};
  for (std::size_t i = 0; i < cases.size(); ++i) {
    // The receipt comes without moving the clock, so an ordinary tool answer does not wait for a
    // resolution as a plan decision does.
    EXPECT_EQ(answer(f, "p1", cases[i].action).state, ReceiptState::pending) << cases[i].action;
    // The daemon never resolves p1 here, so it stays pending and takes four answers. They pile up
    // in one list, hence i + 1.
    ASSERT_TRUE(f.awaitRequests("agent_permission_response", i + 1));
    const Json sent = f.daemon.sessionRequests("agent_permission_response").at(i);
    EXPECT_EQ(sent["requestId"], "p1");
    EXPECT_EQ(sent["response"]["behavior"], cases[i].behavior) << cases[i].action;
    // A missing key reads as null, which is what an unset selection is compared with.
    EXPECT_EQ(sent["response"].value("selectedActionId", Json()), cases[i].selected ? Json(*cases[i].selected) : Json())
        << cases[i].action;
  }
  // An unknown request gives a stale receipt, while an unknown action on a known request, tried
  // next, fails with an error.
  EXPECT_EQ(answer(f, "gone", "allow").state, ReceiptState::stale);
  domain::DomainCommand missing = domain::RespondToPermissionCommand{"p1", "never"};
  auto unknown = f.start(f.bridge->send(std::move(missing)));
  ASSERT_TRUE(f.runUntil([&] { return unknown.isDone(); }));
  EXPECT_EQ(detailOf(f.failure(unknown)), "permission_action_unavailable");

  // A plan answered with an action other than "implement" or "dismiss" is no
  // plan decision: pending at once, without reading the timeline.
  ASSERT_TRUE(pending(f, permission("plan-2", "plan", {{"approve", "allow"}})));
  // With plan-2 alone pending, an empty timeline request list shows that the plan kind by itself
  // does not start the read; the action decides it.
  EXPECT_EQ(answer(f, "plan-2", "approve").state, ReceiptState::pending);
  EXPECT_TRUE(f.daemon.sessionRequests("fetch_agent_timeline_request").empty());
}

// What a message sends, for the attachments it carries.
struct Sent {
  // Holds its default value when the send failed or did not finish, so failure has to be looked at
  // as well.
  domain::CommandReceipt receipt;
  std::exception_ptr failure;
  // The request this message put on the wire, or nullopt if it was refused before sending.
  std::optional<Json> request;
};

// Turns an exception into a field of the result, so one call can show both the error and that
// nothing was sent. A send that never finishes gives an empty Sent, with neither failure nor
// request.
Sent sendMessage(BridgeFixture& f, std::vector<domain::PreparedImagePayload> attachments, std::string messageID = "m1",
                 std::string text = "look") {
  const std::size_t before = f.daemon.sessionRequests("send_agent_message_request").size();
  domain::DomainCommand command = domain::SendMessageCommand{"a1", std::move(text), std::move(attachments), std::move(messageID)};
  auto sending = f.start(f.bridge->send(std::move(command)));
  Sent out;
  if (!f.runUntil([&] { return sending.isDone(); })) return out;
  try {
    out.receipt = support::testing::finishedValue(f.ioc, sending);
  } catch (...) {
    out.failure = std::current_exception();
  }
  const std::vector<Json> sent = f.daemon.sessionRequests("send_agent_message_request");
  // The daemon keeps earlier requests too. Without the count taken before, a refused message would
  // pick up the request of the message before it.
  if (sent.size() > before) out.request = sent.back();
  return out;
}

// Echoes the request and agent ids, so the reply belongs to the message it accepts.
void acceptMessages(BridgeFixture& f) {
  f.daemon.respond("send_agent_message_request", [](const Json& request) -> std::vector<Json> {
    return {Json{{"type", "send_agent_message_response"},
                 {"payload", {{"requestId", request["requestId"]}, {"agentId", request["agentId"]}, {"accepted", true}}}}};
  });
}

domain::PreparedImagePayload image(const std::string& bytes, const std::string& mimeType) {
  return domain::PreparedImageInline{support::Bytes(bytes.begin(), bytes.end()), mimeType, "attachment-" + bytes};
}

// Takes the bytes as they are, without checking them, so empty, oversized and malformed text
// reaches the bridge's own checks.
domain::PreparedImagePayload forkContext(const std::string& text) {
  return domain::PreparedImagePaseoForkContext{support::Bytes(text.begin(), text.end())};
}

TEST(PaseoBridgeCommands, AMessageCarriesItsImagesAndAtMostOneForkContext) {
  BridgeFixture f;
  acceptMessages(f);
  f.connect();
  const Sent images = sendMessage(f, {image("ab", "image/png"), image("cd", "image/jpeg")});
  EXPECT_EQ(images.receipt.state, ReceiptState::accepted);
  ASSERT_TRUE(images.request.has_value());
  // The image bytes travel as base64 text, in the order in which they were attached.
  EXPECT_EQ((*images.request)["images"], Json::parse(R"([{"data":"YWI=","mimeType":"image/png"},)"
                                                     R"({"data":"Y2Q=","mimeType":"image/jpeg"}])"));
  EXPECT_TRUE(images.request->value("requestId", "").starts_with("send-"));

  // The "creation:" message id matters: a fork context on the ordinary id "m3" is refused below.
  const Sent forked = sendMessage(f, {forkContext("the story so far")}, "creation:op1");
  ASSERT_TRUE(forked.request.has_value());
  EXPECT_EQ((*forked.request)["attachments"][0]["text"], "the story so far");
  // Exactly 65536 bytes still pass; the refused list below has the same text one byte longer.
  EXPECT_EQ(sendMessage(f, {forkContext(std::string(65536, 'x'))}, "creation:op2").receipt.state, ReceiptState::accepted);

  struct Case {
    const char* name;
    std::vector<domain::PreparedImagePayload> attachments;
    std::string messageID;
  };
  // One unacceptable attachment refuses the whole message, as in the first row, where the inline
  // image beside the reference is not sent either.
  const std::vector<Case> refused = {
      {"an image by reference", {image("ab", "image/png"), domain::PreparedImageReference{}}, "m2"},
      {"a fork context on an ordinary message", {forkContext("story")}, "m3"},
      {"a fork context over 65536 bytes", {forkContext(std::string(65537, 'x'))}, "creation:op3"},
      {"two fork contexts", {forkContext("one"), forkContext("two")}, "creation:op4"},
      {"an empty fork context", {forkContext("")}, "creation:op5"},
      {"a fork context that is no UTF-8", {forkContext("\xff\xfe")}, "creation:op6"},
  };
  for (const Case& c : refused) {
    const Sent sent = sendMessage(f, c.attachments, c.messageID);
    EXPECT_TRUE(failedWith(sent.failure, domain::AttachmentPreparationError::incomplete)) << c.name;
    EXPECT_FALSE(sent.request.has_value()) << c.name;
  }
}

TEST(PaseoBridgeCommands, AMessageUpToTheEncodedLimitIsSentAndOneByteMoreIsNot) {
  constexpr std::int64_t kLimit = 2048;
  BridgeFixture f;
  // The limit belongs to the remade bridge, so this comes before connecting. A small limit keeps
  // the texts short.
  f.remake(domain::SyncBudgetPolicy::production, kLimit);
  acceptMessages(f);
  f.connect();
  // The request as it will be encoded; its request id has a fixed length.
  const auto encodedLength = [](const std::string& text) {
    const PaseoOutboundSession request(outbound::SendMessage{"send-" + support::Uuid::random().text(), "a1", text, "m1", {}, std::nullopt});
    // Measures the complete encoded session message, envelope and ids included, because the limit
    // applies to that and not to the text alone.
    return static_cast<std::int64_t>(PaseoWireCodec::encode(client_message::Session{request}).size());
  };
  // An "x" needs no escaping and adds exactly one byte, so the free space equals the number of
  // letters. If the empty message took 200 bytes, 1848 letters would fill the 2048.
  const std::string fits(static_cast<std::size_t>(kLimit - encodedLength("")), 'x');
  ASSERT_EQ(encodedLength(fits), kLimit);
  EXPECT_EQ(sendMessage(f, {}, "m1", fits).receipt.state, ReceiptState::accepted);
  // One more letter makes 2049 bytes, and the message fails before anything is sent.
  const Sent over = sendMessage(f, {}, "m1", fits + "x");
  EXPECT_TRUE(failedWith(over.failure, domain::AttachmentPreparationError::tooLarge));
  EXPECT_FALSE(over.request.has_value());
}

}  // namespace paseo_bridge_commands_test
}  // namespace varn::paseo
