/*
 * Checks the JSON text sent to the daemon, the reading of what comes back, and the labels and
 * replay form used for captured frames. Outbound requests are wrapped in a session message and
 * compared either as exact text, which fixes key order and escaping, or as a JSON value where just
 * a few fields matter. Inbound cases separate a frame that is refused outright from one whose
 * envelope is kept although its message cannot be understood.
 */
#include "bridges/paseo/wire/paseo_wire_codec.h"

#include <gtest/gtest.h>

#include "bridges/paseo/wire/paseo_capture.h"
#include "bridges/paseo/wire/tests/wire_test_support.h"
#include "support/json_codec.h"

namespace varn::paseo {
namespace paseo_wire_codec_test {

// Takes any session request and returns the full text with the outer "session" wrapper, as it
// would be sent.
std::string session(PaseoOutboundSession request) {
  return PaseoWireCodec::encode(client_message::Session{std::move(request)});
}

TEST(PaseoWireCodec, ClientMessagesAreByteExact) {
  // Keys come out in alphabetical order and without spaces; a change of serializer settings would
  // show up here.
  EXPECT_EQ(PaseoWireCodec::encode(client_message::Hello{PaseoHello("C", "0.7.0")}),
            R"({"appVersion":"0.7.0","capabilities":{"project_updates":true,"provider_subagents":true},)"
            R"("clientId":"C","clientType":"mobile","protocolVersion":1,"type":"hello"})");
  // Without an app version the key is left out, not written as null.
  EXPECT_EQ(PaseoWireCodec::encode(client_message::Hello{PaseoHello("C", std::nullopt)}).find("appVersion"),
            std::string::npos);
  EXPECT_EQ(PaseoWireCodec::encode(client_message::Ping{}), R"({"type":"ping"})");
  // The request id is used a second time as the subscription id, so one value identifies both.
  EXPECT_EQ(session(outbound::FetchAgents{"r1"}),
            R"({"message":{"requestId":"r1","subscribe":{"subscriptionId":"r1"},"type":"fetch_agents_request"},"type":"session"})");
  // The cursor text "ep1:120" is split for the wire into an epoch string and a sequence number.
  EXPECT_EQ(session(outbound::FetchTimeline{"R", "A", "before", "ep1:120", 50}),
            R"({"message":{"agentId":"A","cursor":{"epoch":"ep1","seq":120},"direction":"before","limit":50,)"
            R"("projection":"projected","requestId":"R","type":"fetch_agent_timeline_request"},"type":"session"})");
  // A slash inside a string is written as \/, which an exact comparison has to expect.
  EXPECT_EQ(session(outbound::CancelAgent{"a/b"}),
            R"({"message":{"agentId":"a\/b","type":"cancel_agent_request"},"type":"session"})");
}

TEST(PaseoWireCodec, SessionRequestShapes) {
  const auto message = [](PaseoOutboundSession request) { return request.toJson(); };
  const support::Json plain = message(outbound::SendMessage{"r", "a", "hi", std::nullopt, {}, std::nullopt});
  EXPECT_EQ(plain["attachments"], support::Json::object());
  // Absent images and an absent message id leave their keys out altogether.
  EXPECT_FALSE(plain.contains("images"));
  EXPECT_FALSE(plain.contains("messageId"));
  // The last argument, the chat history, does not join the message text: it travels as a text
  // attachment, and the images keep a list of their own.
  EXPECT_EQ(session(outbound::SendMessage{"r", "a", "hi", "creation:1", {{{"data", "QQ=="}, {"mimeType", "image/png"}}}, "ctx"}),
            R"({"message":{"agentId":"a","attachments":[{"contextKind":"chat_history","mimeType":"text\/plain",)"
            R"("text":"ctx","title":"Chat history","type":"text"}],"images":[{"data":"QQ==","mimeType":"image\/png"}],)"
            R"("messageId":"creation:1","requestId":"r","text":"hi","type":"send_agent_message_request"},"type":"session"})");
  // Having no answers means the question is declined; with answers, they are nested under
  // "updatedInput".
  EXPECT_EQ(message(outbound::RespondQuestion{"a", "p", {}})["response"], (support::Json{{"behavior", "deny"}}));
  EXPECT_EQ(message(outbound::RespondQuestion{"a", "p", {{"q", "yes"}}})["response"]["updatedInput"]["answers"]["q"], "yes");
  // With no further value given, the response holds the behavior and nothing else.
  EXPECT_EQ(message(outbound::RespondPermission{"a", "p", "allow", std::nullopt})["response"],
            (support::Json{{"behavior", "allow"}}));
  // Just the setting being changed is in "config", so the others are not sent along.
  const support::Json thinking = message(outbound::ConfigApply{"r", "a", outbound::ConfigApplyThinking{"hi"}});
  EXPECT_EQ(thinking["config"], (support::Json{{"thinkingOptionId", "hi"}}));
  // A limit that is not given is left out, while the projection is sent regardless.
  const support::Json tail = message(outbound::FetchTimeline{"r", "a", "tail", std::nullopt, std::nullopt});
  EXPECT_FALSE(tail.contains("limit"));
  EXPECT_EQ(tail["projection"], "projected");
}

TEST(PaseoWireCodec, TimelineCursorTexts) {
  using Cursor = std::optional<std::pair<std::string, std::int64_t>>;
  // A cursor is an epoch and a whole number joined by a colon. An explicit plus sign and a leading
  // colon are tolerated, so ":ep1:5" reads as ("ep1", 5). A missing number, a third part, trailing
  // letters or a value beyond 64 bits gives no cursor.
  const struct {
    const char* text;
    Cursor expected;
  } cases[] = {{"ep1:120", std::pair<std::string, std::int64_t>{"ep1", 120}},
               {"ep1:-3", std::pair<std::string, std::int64_t>{"ep1", -3}},
               {"ep1:+7", std::pair<std::string, std::int64_t>{"ep1", 7}},
               {":ep1:5", std::pair<std::string, std::int64_t>{"ep1", 5}},
               {"ep1:", std::nullopt},
               {"ep1:1:2", std::nullopt},
               {"ep1:12a", std::nullopt},
               {"ep1", std::nullopt},
               {"ep1:99999999999999999999", std::nullopt}};
  // The cursor text is added to the failure output, since the cases share this one line.
  for (const auto& c : cases) EXPECT_EQ(parseTimelineCursor(c.text), c.expected) << c.text;
}

TEST(PaseoWireCodec, EnvelopesAndInboundParsing) {
  // A null message is treated as absent: the envelope still parses, but there is no session to act
  // on.
  const auto nullMessage = PaseoWireCodec::parseInbound(R"({"type":"session","message":null})");
  ASSERT_TRUE(nullMessage);
  EXPECT_FALSE(nullMessage->envelope.message);
  EXPECT_FALSE(nullMessage->session);
  // Unfamiliar extra keys do not make a frame invalid.
  const auto pong = PaseoWireCodec::parseInbound(R"({"type":"pong","extra":1})");
  ASSERT_TRUE(pong);
  EXPECT_FALSE(pong->envelope.message);
  EXPECT_FALSE(pong->envelope.payload);
  EXPECT_FALSE(pong->session);
  // Refused in turn: no type, a type that is not a string, JSON that is no object, and text that
  // is no JSON.
  for (const char* refused : {R"({"message":{}})", R"({"type":1})", "[]", "not json"}) {
    EXPECT_FALSE(PaseoWireCodec::decodeEnvelope(refused)) << refused;
  }
  // The message has no type. It is still delivered, as Unknown with the type "malformed", so a
  // receiver can notice it instead of losing the frame silently.
  const auto malformed = PaseoWireCodec::parseInbound(R"({"type":"session","message":{"payload":{}}})");
  ASSERT_TRUE(malformed && malformed->session);
  EXPECT_EQ(malformed->session->as<inbound::Unknown>()->type, "malformed");
}

TEST(PaseoFrameLabels, RoutesClassificationAndTaxonomy) {
  // The route is the request type without its "_request" ending; an empty type falls back to a
  // general route.
  EXPECT_EQ(PaseoFrameLabels::outboundRoute("file_explorer_request"), "file_explorer");
  EXPECT_EQ(PaseoFrameLabels::outboundRoute(""), "daemon_rpc");
  const auto classified = PaseoFrameLabels::outboundClassification(
      client_message::Session{outbound::ListProviderSubagents{"r", "p"}});
  // The ids keep the order of the request's fields.
  EXPECT_EQ(classified, (PaseoFrameLabels::Classification{"session", "agent.provider_subagents.list", {"r", "p"}}));
  // A cancel request carries no request id, so its agent id is what is left to correlate by.
  EXPECT_EQ(PaseoFrameLabels::outboundClassification(client_message::Session{outbound::CancelAgent{"a"}}).correlationIDs,
            std::vector<std::string>{"a"});
  // An answer to a question is kept out of the capture, while a cancel request is not.
  EXPECT_TRUE(PaseoFrameLabels::isUncapturedMessage(client_message::Session{outbound::RespondQuestion{"a", "p", {}}}));
  EXPECT_FALSE(PaseoFrameLabels::isUncapturedMessage(client_message::Session{outbound::CancelAgent{"a"}}));
  // A known route decides by itself, whatever the second argument says. Without a route the second
  // argument decides: "pong" is no write, "session/agent_stream" is.
  EXPECT_FALSE(PaseoRouteTaxonomy::isWrite(std::string("fetch_agents"), "anything"));
  EXPECT_TRUE(PaseoRouteTaxonomy::isWrite(std::string("send_message"), "session"));
  EXPECT_FALSE(PaseoRouteTaxonomy::isWrite(std::nullopt, "pong"));
  EXPECT_TRUE(PaseoRouteTaxonomy::isWrite(std::nullopt, "session/agent_stream"));
  // Canonical form sorts the keys and escapes slashes, so equal JSON gives equal bytes; text that
  // is not JSON passes through unchanged.
  EXPECT_EQ(support::toString(PaseoFrameLabels::canonicalPayload(R"({"b":1,"a":"x/y"})")), R"({"a":"x\/y","b":1})");
  EXPECT_EQ(support::toString(PaseoFrameLabels::canonicalPayload("plain")), "plain");
}

TEST(PaseoReplayEnvelope, JsonForm) {
  // The payload is base64 in the JSON and bytes in memory: "e30=" decodes to "{}".
  const auto envelope = support::decodeJsonText<PaseoReplayEnvelope>(
      R"({"connectionEpoch":2,"kind":"session","payload":"e30=","wire":{"seq":1,"sha256":"s"},"capturedMonoNs":5,"intervalMs":1.5})");
  EXPECT_FALSE(envelope.agentID);
  EXPECT_EQ(support::toString(envelope.payload), "{}");
  // The same envelope without "intervalMs" is refused, whereas the missing agent id above was
  // accepted.
  EXPECT_THROW(support::decodeJsonText<PaseoReplayEnvelope>(
                   R"({"connectionEpoch":2,"kind":"session","payload":"e30=","wire":{"seq":1,"sha256":"s"},"capturedMonoNs":5})"),
               support::DecodeError);
  // These texts are part of the stored form. Note that one uses underscores and the other a
  // hyphen.
  EXPECT_EQ(support::encodeJsonText(PaseoTransportDirection::tolmToDaemon), R"("tolm_to_daemon")");
  EXPECT_EQ(support::encodeJsonText(PaseoCaptureStorage::rawPlaintext), R"("raw-plaintext")");
}

}  // namespace paseo_wire_codec_test
}  // namespace varn::paseo
