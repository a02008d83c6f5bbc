#pragma once
// The outer layer of the Paseo daemon protocol: every WebSocket text message
// holds one JSON object. Inbound, a `PaseoServerEnvelope` ("type", and the
// loose "message" and "payload"); outbound, one `PaseoClientMessage` (the
// hello, a session request, a ping) written compactly with keys sorted at
// every depth and "/" escaped as "\/". The eight session requests are
// `PaseoOutboundSession`; the byte forms are in bridges/paseo/WIRE.md.
// Pure functions; any thread.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "bridges/paseo/wire/paseo_inbound_session.h"
#include "bridges/paseo/wire/paseo_raw_json.h"
#include "support/json_fwd.h"

namespace varn::paseo {

struct PaseoServerEnvelope {
  std::string type;
  std::optional<PaseoRawJSON> message;  // absent when missing or null
  std::optional<PaseoRawJSON> payload;  // absent when missing or null
};

// The client's hello: its id, "mobile", protocol 1 and the app version.
struct PaseoHello {
  std::string clientId;
  std::string clientType = "mobile";
  std::int64_t protocolVersion = 1;
  std::optional<std::string> appVersion;

  PaseoHello(std::string clientId, std::optional<std::string> appVersion)
      : clientId(std::move(clientId)), appVersion(std::move(appVersion)) {}
};

enum class PaseoTimelineDirection { tail, after, before };
std::string_view rawValue(PaseoTimelineDirection direction);
std::optional<PaseoTimelineDirection> timelineDirectionFromRaw(std::string_view raw);

namespace outbound {

struct FetchAgents {
  std::string requestId;
};
struct SendMessage {
  std::string requestId;
  std::string agentId;
  std::string text;
  std::optional<std::string> messageId;
  std::vector<std::map<std::string, std::string>> images;  // each written as one object of strings
  std::optional<std::string> forkContext;
};
struct RespondPermission {
  std::string agentId;
  std::string requestId;  // the permission request answered
  std::string behavior;
  std::optional<std::string> selectedActionId;
};
struct RespondQuestion {
  std::string agentId;
  std::string requestId;  // the permission request answered
  std::map<std::string, std::string> answers;
};
struct FetchTimeline {
  std::string requestId;
  std::string agentId;
  std::string direction;
  std::optional<std::string> cursorOpaque;  // "epoch:seq"; a text that is not one sends no cursor
  std::optional<std::int64_t> limit;
};
struct ListProviderSubagents {
  std::string requestId;
  std::string parentAgentId;
};
struct CancelAgent {
  std::string agentId;
};
struct ConfigApplyMode {
  std::string modeId;
};
struct ConfigApplyThinking {
  std::string thinkingOptionId;
};
struct ConfigApply {
  std::string requestId;
  std::string agentId;
  std::variant<ConfigApplyMode, ConfigApplyThinking> change;
};

}  // namespace outbound

struct PaseoOutboundSession {
  using Value = std::variant<outbound::FetchAgents, outbound::SendMessage, outbound::RespondPermission,
                             outbound::RespondQuestion, outbound::FetchTimeline, outbound::ListProviderSubagents,
                             outbound::CancelAgent, outbound::ConfigApply>;
  Value value;

  template <class Case>
    requires std::is_constructible_v<Value, Case&&> && (!std::is_same_v<std::decay_t<Case>, PaseoOutboundSession>)
  PaseoOutboundSession(Case&& c) : value(std::forward<Case>(c)) {}  // NOLINT: a case converts to a request

  // The request's "type".
  std::string_view type() const;
  // The "requestId" a reply echoes: for `FetchAgents`, `SendMessage`,
  // `FetchTimeline` and `ConfigApply`. None for the kinds sent without
  // waiting for a reply (`CancelAgent`, `ListProviderSubagents`, whose reply
  // the sync state matches itself, and the two answers, whose id names the
  // permission request rather than this message).
  std::optional<std::string> replyRequestId() const;
  // The object written under "message".
  support::Json toJson() const;
};

namespace client_message {
struct Hello {
  PaseoHello hello;
};
struct Session {
  PaseoOutboundSession session;
};
struct Ping {};
}  // namespace client_message

struct PaseoClientMessage {
  using Value = std::variant<client_message::Hello, client_message::Session, client_message::Ping>;
  Value value;

  template <class Case>
    requires std::is_constructible_v<Value, Case&&> && (!std::is_same_v<std::decay_t<Case>, PaseoClientMessage>)
  PaseoClientMessage(Case&& c) : value(std::forward<Case>(c)) {}  // NOLINT: a case converts to a message
};

// The epoch and sequence number of a cursor text "epoch:seq": cut once at the
// first colon after a non-empty piece (leading colons skipped), the second
// piece a decimal integer; no value otherwise.
std::optional<std::pair<std::string, std::int64_t>> parseTimelineCursor(std::string_view cursor);

namespace PaseoWireCodec {

// Inbound texts longer than this are not read (the link refuses them first).
inline constexpr std::size_t kMaxInboundTextBytes = kDaemonText.maxTextBytes;

// Compact JSON, keys sorted at every depth, "/" written "\/".
std::string writeText(const support::Json& value);

// The text of one client message. Throws only for a value JSON cannot hold.
std::string encode(const PaseoClientMessage& message);

// The envelope of one inbound text; no value for text that is not an object
// with a string "type".
std::optional<PaseoServerEnvelope> decodeEnvelope(std::string_view text);

struct Inbound {
  PaseoServerEnvelope envelope;
  std::optional<PaseoInboundSession> session;  // for a "session" envelope with a message
};
std::optional<Inbound> parseInbound(std::string_view text);

}  // namespace PaseoWireCodec

}  // namespace varn::paseo
