/*
 * Labels the bridge's traffic for an outside capture tool and defines the comparisons and JSON
 * hooks of the captured records. Outgoing messages get a kind, a route and correlation ids from
 * `outboundClassification`, while `outboundRoute` names a route from the raw session type alone.
 * The route then decides in `PaseoRouteTaxonomy` whether the frame counts as a write. Received
 * frames take the other path: `agentID` names the agent concerned and `canonicalPayload`
 * normalises the text. The functions keep no state between calls.
 */
#include "bridges/paseo/wire/paseo_capture.h"
#include "support/json_library.h"

#include <array>

#include "bridges/paseo/wire/paseo_match.h"
#include "support/json_hooks_impl.h"

namespace varn::paseo {

// Each defaulted comparison goes member by member, so a field added to one of these structs takes
// part in equality without a change here.
bool operator==(const PaseoWireReference& a, const PaseoWireReference& b) = default;
bool operator==(const PaseoTransportFrame& a, const PaseoTransportFrame& b) = default;
bool operator==(const PaseoDecodedTrace& a, const PaseoDecodedTrace& b) = default;
bool operator==(const PaseoReplayEnvelope& a, const PaseoReplayEnvelope& b) = default;

// Pairs with VARN_DECLARE_JSON in the header. Just these two types have a `jsonFields()` table;
// the transport frame and the decoded trace have none.
VARN_DEFINE_FIELDS_JSON(PaseoWireReference)
VARN_DEFINE_FIELDS_JSON(PaseoReplayEnvelope)

namespace PaseoRouteTaxonomy {

// An allow list matched by exact text: a route that is not listed, "daemon_rpc" included, counts
// as a write. A new reading route must therefore be added here, or `isWrite` reports it as
// writing.
bool isReadOnly(std::string_view route) {
  static constexpr std::array<std::string_view, 7> kReadOnly = {"hello",
                                                                "ping",
                                                                "fetch_agents",
                                                                "fetch_timeline",
                                                                "file_explorer",
                                                                "agent.provider_subagents.list",
                                                                "agent.provider_subagents.timeline.get"};
  for (const std::string_view readOnly : kReadOnly) {
    if (readOnly == route) return true;
  }
  return false;
}

// A present route decides alone and the kind is ignored: "cancel_agent" with kind "session" is a
// write, "fetch_agents" with the same kind is not. An unknown kind without a route counts as a
// write, the cautious answer.
bool isWrite(const std::optional<std::string>& route, std::string_view kind) {
  if (route) return !isReadOnly(*route);
  return !(kind == "hello" || kind == "ping" || kind == "pong" || kind == "session");
}

}  // namespace PaseoRouteTaxonomy

namespace PaseoFrameLabels {

// The names returned for the reading requests must stay spelled as in `isReadOnly`, which compares
// them as text. "fetch_agent_timeline_request" becomes "fetch_timeline", which is read-only; an
// unlisted type becomes "daemon_rpc", which is not.
std::string outboundRoute(std::string_view sessionType) {
  if (sessionType == "fetch_agents_request") return "fetch_agents";
  if (sessionType == "fetch_agent_timeline_request") return "fetch_timeline";
  if (sessionType == "agent.provider_subagents.list.request") return "agent.provider_subagents.list";
  if (sessionType == "agent.provider_subagents.timeline.get.request") return "agent.provider_subagents.timeline.get";
  if (sessionType == "file_explorer_request") return "file_explorer";
  if (sessionType == "send_agent_message_request") return "send_message";
  if (sessionType == "agent_permission_response") return "respond_permission";
  if (sessionType == "cancel_agent_request") return "cancel_agent";
  return "daemon_rpc";
}

// Works on the typed message, not on its wire text. Hello and ping carry neither a route nor
// correlation ids.
Classification outboundClassification(const PaseoClientMessage& message) {
  return match(
      message.value, [](const client_message::Hello&) { return Classification{"hello", std::nullopt, {}}; },
      [](const client_message::Ping&) { return Classification{"ping", std::nullopt, {}}; },
      [](const client_message::Session& m) {
        // The correlation ids keep a fixed order, the request id first and the agent id after it.
        // Fetching agents has just the request id, cancelling has just the agent id.
        return match(
            m.session.value,
            [](const outbound::FetchAgents& s) { return Classification{"session", "fetch_agents", {s.requestId}}; },
            [](const outbound::SendMessage& s) {
              return Classification{"session", "send_message", {s.requestId, s.agentId}};
            },
            [](const outbound::RespondPermission& s) {
              return Classification{"session", "respond_permission", {s.requestId, s.agentId}};
            },
            [](const outbound::RespondQuestion& s) {
              // An answered question shares the route of an answered permission, so the route
              // alone cannot tell the two apart.
              return Classification{"session", "respond_permission", {s.requestId, s.agentId}};
            },
            [](const outbound::FetchTimeline& s) {
              return Classification{"session", "fetch_timeline", {s.requestId, s.agentId}};
            },
            [](const outbound::ListProviderSubagents& s) {
              return Classification{"session", "agent.provider_subagents.list", {s.requestId, s.parentAgentId}};
            },
            [](const outbound::CancelAgent& s) { return Classification{"session", "cancel_agent", {s.agentId}}; },
            [](const outbound::ConfigApply& s) {
              return Classification{"session", "config_apply", {s.requestId, s.agentId}};
            });
      });
}

// Looks inside session messages only, so hello and ping give false. A sent message is held back
// just when its fork context is present.
bool isUncapturedMessage(const PaseoClientMessage& message) {
  const auto* session = std::get_if<client_message::Session>(&message.value);
  if (!session) return false;
  if (std::holds_alternative<outbound::RespondQuestion>(session->session.value)) return true;
  const auto* send = std::get_if<outbound::SendMessage>(&session->session.value);
  return send && send->forkContext.has_value();
}

// The explicit `Agent` return type gives the lambdas one common result; without it some would
// return `nullopt_t` and others a string. A result can hold an empty string, because
// `PaseoInboundSession::parse` fills in "" when some messages lack their agent id.
std::optional<std::string> agentID(const PaseoInboundSession& session) {
  using namespace inbound;
  using Agent = std::optional<std::string>;
  return match(
      session.value, [](const Status&) -> Agent { return std::nullopt; },
      [](const GlobalProviderSnapshot&) -> Agent { return std::nullopt; },
      [](const FetchAgentsResponse&) -> Agent { return std::nullopt; },
      [](const AgentStatus& m) -> Agent { return m.agentId; },
      [](const PermissionRequest& m) -> Agent { return m.agentId; },
      [](const AgentStream& m) -> Agent { return m.agentId; },
      [](const SendMessageResponse&) -> Agent { return std::nullopt; },
      [](const ConfigApplyResponse&) -> Agent { return std::nullopt; },
      [](const TimelineResponse& m) -> Agent { return m.agentId; },
      [](const RequestPayload& m) -> Agent { return PaseoRawJSON::optionalStringAt(m.payload, "agentId"); },
      [](const ProviderSubagentList& m) -> Agent { return m.parentAgentId; },
      [](const ProviderSubagentUpdated& m) -> Agent { return m.subagent.parentAgentID; },
      [](const RpcError&) -> Agent { return std::nullopt; }, [](const Unknown&) -> Agent { return std::nullopt; },
      [](const ProjectUpdate&) -> Agent { return std::nullopt; });
}

// Two frames that differ just in key order or spacing give the same bytes. A bare JSON value such
// as 42 parses but is neither object nor array, so it falls through to the last line and keeps its
// own text.
support::Bytes canonicalPayload(std::string_view text) {
  try {
    const support::Json parsed = support::parseJson(text);
    if (parsed.is_object() || parsed.is_array()) return support::toBytes(PaseoWireCodec::writeText(parsed));
  } catch (const std::exception&) {
    // not JSON, or a value the writer refuses: the text's own bytes
  }
  return support::toBytes(text);
}

}  // namespace PaseoFrameLabels

}  // namespace varn::paseo
