/*
 * Translates between typed messages and the JSON texts exchanged with the daemon. Outgoing, encode
 * builds the outer object and, for session messages, nests the result of toJson, which takes its
 * "type" from type(); writeText then produces the text. Incoming, parseInbound has decodeEnvelope
 * check the size and outer shape, and goes on to the inner message for session envelopes. Each
 * variant is handled through match with one arm per message kind, so a new kind needs an arm in
 * type, replyRequestId and toJson alike.
 */
#include "bridges/paseo/wire/paseo_wire_codec.h"
#include "support/json_library.h"

#include "bridges/paseo/wire/paseo_text.h"
#include "bridges/paseo/wire/paseo_match.h"

namespace varn::paseo {

using support::Json;

std::string_view rawValue(PaseoTimelineDirection direction) {
  switch (direction) {
    case PaseoTimelineDirection::tail: return "tail";
    case PaseoTimelineDirection::after: return "after";
    case PaseoTimelineDirection::before: return "before";
  }
  // Reached when the value is none of the enumerators, for instance after a cast from an integer;
  // the switch itself covers the named ones.
  return "tail";
}

// The inverse of rawValue. The comparison is exact, so "Tail" or an empty text gives none instead
// of falling back to the tail.
std::optional<PaseoTimelineDirection> timelineDirectionFromRaw(std::string_view raw) {
  if (raw == "tail") return PaseoTimelineDirection::tail;
  if (raw == "after") return PaseoTimelineDirection::after;
  if (raw == "before") return PaseoTimelineDirection::before;
  return std::nullopt;
}

// Reads "epoch:seq" by cutting at the first separator after the epoch. "e1:42" gives "e1" and 42.
// "e1:x:42" fails, because the second piece is "x:42" and not a number, and "e1:" fails for having
// one piece.
std::optional<std::pair<std::string, std::int64_t>> parseTimelineCursor(std::string_view cursor) {
  const std::vector<std::string_view> pieces = splitOnceDroppingEmpty(cursor, ":");
  if (pieces.size() != 2) return std::nullopt;
  const auto seq = parseDecimal(pieces[1]);
  if (!seq) return std::nullopt;
  return std::pair<std::string, std::int64_t>{std::string(pieces[0]), *seq};
}

// Permission and question answers share one wire type; they differ in the "response" object that
// toJson writes.
std::string_view PaseoOutboundSession::type() const {
  return match(
      value, [](const outbound::FetchAgents&) { return std::string_view("fetch_agents_request"); },
      [](const outbound::SendMessage&) { return std::string_view("send_agent_message_request"); },
      [](const outbound::RespondPermission&) { return std::string_view("agent_permission_response"); },
      [](const outbound::RespondQuestion&) { return std::string_view("agent_permission_response"); },
      [](const outbound::FetchTimeline&) { return std::string_view("fetch_agent_timeline_request"); },
      [](const outbound::ListProviderSubagents&) { return std::string_view("agent.provider_subagents.list.request"); },
      [](const outbound::CancelAgent&) { return std::string_view("cancel_agent_request"); },
      [](const outbound::ConfigApply&) { return std::string_view("agent.config.apply.request"); });
}

// Gives the id under which a reply is to be matched. None does not mean that the JSON has no
// "requestId": both kinds of answer and the subagent listing write one in toJson.
std::optional<std::string> PaseoOutboundSession::replyRequestId() const {
  return match(
      value, [](const outbound::FetchAgents& m) -> std::optional<std::string> { return m.requestId; },
      [](const outbound::SendMessage& m) -> std::optional<std::string> { return m.requestId; },
      [](const outbound::RespondPermission&) -> std::optional<std::string> { return std::nullopt; },
      [](const outbound::RespondQuestion&) -> std::optional<std::string> { return std::nullopt; },
      [](const outbound::FetchTimeline& m) -> std::optional<std::string> { return m.requestId; },
      [](const outbound::ListProviderSubagents&) -> std::optional<std::string> { return std::nullopt; },
      [](const outbound::CancelAgent&) -> std::optional<std::string> { return std::nullopt; },
      [](const outbound::ConfigApply& m) -> std::optional<std::string> { return m.requestId; });
}

Json PaseoOutboundSession::toJson() const {
  Json out = Json::object();
  out["type"] = std::string(type());
  match(
      value,
      [&](const outbound::FetchAgents& m) {
        out["requestId"] = m.requestId;
        // The request id doubles as the subscription id, so one id serves both the reply and the
        // subscription.
        out["subscribe"] = Json{{"subscriptionId", m.requestId}};
      },
      [&](const outbound::SendMessage& m) {
        out["requestId"] = m.requestId;
        out["agentId"] = m.agentId;
        out["text"] = m.text;
        // Optional members are left out when unset rather than written as null; the same holds for
        // selectedActionId, limit and appVersion.
        if (m.messageId) out["messageId"] = *m.messageId;
        if (!m.images.empty()) {
          Json images = Json::array();
          for (const auto& image : m.images) {
            Json object = Json::object();
            for (const auto& [key, text] : image) object[key] = text;
            images.push_back(std::move(object));
          }
          out["images"] = std::move(images);
        }
        if (m.forkContext) {
          out["attachments"] = Json::array({Json{{"type", "text"},
                                                 {"mimeType", "text/plain"},
                                                 {"title", "Chat history"},
                                                 {"contextKind", "chat_history"},
                                                 {"text", *m.forkContext}}});
        } else {
          out["attachments"] = Json::object();
        }
      },
      [&](const outbound::RespondPermission& m) {
        out["agentId"] = m.agentId;
        out["requestId"] = m.requestId;
        Json response = Json{{"behavior", m.behavior}};
        if (m.selectedActionId) response["selectedActionId"] = *m.selectedActionId;
        out["response"] = std::move(response);
      },
      [&](const outbound::RespondQuestion& m) {
        out["agentId"] = m.agentId;
        out["requestId"] = m.requestId;
        // No answers means the question was declined and is sent as a denial. Otherwise the
        // answers travel inside "updatedInput" with the behavior "allow", so an empty answer set
        // never goes out as an approval.
        if (m.answers.empty()) {
          out["response"] = Json{{"behavior", "deny"}};
        } else {
          Json answers = Json::object();
          for (const auto& [key, text] : m.answers) answers[key] = text;
          out["response"] = Json{{"behavior", "allow"}, {"updatedInput", Json{{"answers", std::move(answers)}}}};
        }
      },
      [&](const outbound::FetchTimeline& m) {
        out["requestId"] = m.requestId;
        out["agentId"] = m.agentId;
        out["direction"] = m.direction;
        if (m.cursorOpaque) {
          // The opaque cursor is split back into its parts: "e1:42" is sent as epoch "e1" and seq
          // 42. One that does not parse is left out while the request still goes out with its
          // direction.
          if (const auto cursor = parseTimelineCursor(*m.cursorOpaque)) {
            out["cursor"] = Json{{"epoch", cursor->first}, {"seq", cursor->second}};
          }
        }
        if (m.limit) out["limit"] = *m.limit;
        out["projection"] = "projected";
      },
      [&](const outbound::ListProviderSubagents& m) {
        out["requestId"] = m.requestId;
        out["parentAgentId"] = m.parentAgentId;
      },
      [&](const outbound::CancelAgent& m) { out["agentId"] = m.agentId; },
      [&](const outbound::ConfigApply& m) {
        out["requestId"] = m.requestId;
        out["agentId"] = m.agentId;
        // A change holds one alternative, so the config object has a single key, either the mode
        // or the thinking option.
        out["config"] = match(
            m.change, [](const outbound::ConfigApplyMode& c) { return Json{{"modeId", c.modeId}}; },
            [](const outbound::ConfigApplyThinking& c) { return Json{{"thinkingOptionId", c.thinkingOptionId}}; });
      });
  return out;
}

namespace PaseoWireCodec {

// Compact output with slashes escaped, so "a/b" is written as "a\/b". A JSON parser reads both
// forms as the same string.
std::string writeText(const Json& value) {
  return support::writeJson(value, support::JsonWriteStyle{.pretty = false, .escapeSlashes = true});
}

// Each arm returns a complete outer object and writing happens once at the end, so the three
// message kinds share one text style. A session message is wrapped: its own type sits inside
// "message", while the outer type is "session".
std::string encode(const PaseoClientMessage& message) {
  const Json object = match(
      message.value,
      [](const client_message::Hello& m) {
        Json out = Json::object();
        out["type"] = "hello";
        out["clientId"] = m.hello.clientId;
        out["clientType"] = m.hello.clientType;
        out["protocolVersion"] = m.hello.protocolVersion;
        if (m.hello.appVersion) out["appVersion"] = *m.hello.appVersion;
        out["capabilities"] = Json{{"project_updates", true}, {"provider_subagents", true}};
        return out;
      },
      [](const client_message::Session& m) { return Json{{"type", "session"}, {"message", m.session.toJson()}}; },
      [](const client_message::Ping&) { return Json{{"type", "ping"}}; });
  return writeText(object);
}

std::optional<PaseoServerEnvelope> decodeEnvelope(std::string_view text) {
  // The size is checked before parsing, so an oversized text costs no parse. A text of exactly the
  // limit is accepted.
  if (text.size() > kMaxInboundTextBytes) return std::nullopt;
  const std::optional<PaseoRawJSON> parsed = PaseoRawJSON::parse(text, kDaemonText);
  // `object` and `type` point into `parsed`, which therefore has to live until the envelope is
  // filled. Each step passes null on, so bad JSON, a value that is not an object and a missing
  // type all end at the one check below.
  const PaseoJsonObject* object = parsed ? parsed->objectValue() : nullptr;
  const std::string* type = object ? PaseoRawJSON::stringAt(*object, "type") : nullptr;
  if (!type) return std::nullopt;
  PaseoServerEnvelope envelope;
  envelope.type = *type;
  // An explicit null counts as absent, so callers have one case to test instead of two.
  if (const PaseoRawJSON* message = PaseoRawJSON::memberAt(*object, "message"); message && !message->isNull()) {
    envelope.message = *message;
  }
  if (const PaseoRawJSON* payload = PaseoRawJSON::memberAt(*object, "payload"); payload && !payload->isNull()) {
    envelope.payload = *payload;
  }
  return envelope;
}

std::optional<Inbound> parseInbound(std::string_view text) {
  std::optional<PaseoServerEnvelope> envelope = decodeEnvelope(text);
  if (!envelope) return std::nullopt;
  Inbound out{std::move(*envelope), std::nullopt};
  // Session parsing is an addition to the envelope, not a condition for it. Another type, or a
  // session envelope without a message, is still returned with `session` empty. The envelope has
  // been moved into `out` by now, so it must be read from there.
  if (out.envelope.type == "session" && out.envelope.message) {
    out.session = PaseoInboundSession::parse(*out.envelope.message);
  }
  return out;
}

}  // namespace PaseoWireCodec

}  // namespace varn::paseo
