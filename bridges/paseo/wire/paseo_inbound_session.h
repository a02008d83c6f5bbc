#pragma once
// The session messages of the Paseo daemon, decoded: `PaseoInboundSession`,
// one case per kind the bridge tells apart. `parse` is total: a message that
// is no object or has no string "type" is `Unknown{"malformed"}`, a known
// type missing what it requires is `Unknown` with its own type, an unlisted
// type is `Unknown` with that type. Pure functions; any thread.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "bridges/paseo/wire/paseo_agent_entry.h"
#include "bridges/paseo/wire/paseo_catalog.h"
#include "bridges/paseo/wire/paseo_raw_json.h"
#include "bridges/paseo/wire/paseo_timeline.h"
#include "bridges/paseo/wire/paseo_tool_facts.h"
#include "domain/chat_message.h"

namespace varn::paseo {

namespace inbound {

struct Status {
  std::string status;
  std::optional<std::string> serverVersion;
};
struct GlobalProviderSnapshot {
  std::vector<PaseoProviderEntry> entries;
};
struct FetchAgentsResponse {
  std::string requestId;
  std::vector<PaseoAgentEntry> entries;
};
struct AgentStatus {
  std::string agentId;
  PaseoAgentEntry info;
};
struct PermissionRequest {
  std::string agentId;
  PaseoPermissionRequest request;
};
struct AgentStream {
  std::string agentId;
  std::string eventType;
  std::optional<std::string> turnId;
  std::optional<std::int64_t> seq;
  std::optional<std::string> itemType;
  std::optional<std::string> itemMessageId;
  std::optional<std::string> itemText;
  std::optional<std::map<std::string, std::int64_t>> usage;
  std::optional<PaseoCollabFields> collab;
  std::optional<PaseoToolFact> tool;
  std::optional<std::string> epoch;
  std::optional<std::string> clientMessageId;
};
struct SendMessageResponse {
  std::string requestId;
  bool accepted = false;
  std::optional<std::string> error;
};
struct ConfigApplyResponse {
  std::string requestId;
  std::string agentId;
  bool accepted = false;
  std::optional<std::string> error;
  std::optional<std::string> notice;
};
struct TimelineResponse {
  std::string requestId;
  std::string agentId;
  std::string epoch;
  std::vector<PaseoTimelineEntry> entries;
  bool hasNewer = false;
  std::int64_t maxSeq = 0;
  PaseoTimelinePaging paging;
  // Filled by the sync state before the reply reaches its request; parse
  // leaves it absent.
  std::optional<std::vector<domain::ChatMessage>> projectedMessages;
};
struct RequestPayload {
  std::string requestId;
  PaseoJsonObject payload;
};
struct ProviderSubagentList {
  std::string requestId;
  std::string parentAgentId;
  std::optional<std::vector<ProviderSubagent>> subagents;  // absent and empty differ
};
struct ProviderSubagentUpdated {
  ProviderSubagent subagent;
};
struct RpcError {
  std::string requestId;
  std::string message;
};
struct Unknown {
  std::string type;
};
struct ProjectUpdate {};

}  // namespace inbound

struct PaseoInboundSession {
  using Value = std::variant<inbound::Status, inbound::GlobalProviderSnapshot, inbound::FetchAgentsResponse,
                             inbound::AgentStatus, inbound::PermissionRequest, inbound::AgentStream,
                             inbound::SendMessageResponse, inbound::ConfigApplyResponse, inbound::TimelineResponse,
                             inbound::RequestPayload, inbound::ProviderSubagentList, inbound::ProviderSubagentUpdated,
                             inbound::RpcError, inbound::Unknown, inbound::ProjectUpdate>;
  Value value;

  template <class Case>
    requires std::is_constructible_v<Value, Case&&> && (!std::is_same_v<std::decay_t<Case>, PaseoInboundSession>)
  PaseoInboundSession(Case&& c) : value(std::forward<Case>(c)) {}  // NOLINT: a case converts to a message

  template <class Case>
  const Case* as() const {
    return std::get_if<Case>(&value);
  }

  // Subagent lists are read up to this many entries.
  static constexpr std::size_t kMaxSubagents = 512;
  // Reported versions longer than this many characters are dropped.
  static constexpr std::size_t kMaxVersionCharacters = 64;

  // The message of one session envelope.
  static PaseoInboundSession parse(const PaseoRawJSON& message);
  // The daemon's reported version when it is a plausible version text
  // (letters, numbers, ".", "_", "+", "-"; at most 64 characters).
  static std::optional<std::string> sanitizedVersion(const std::optional<std::string>& version);

  // The "requestId" of the cases that answer a request; null for the others.
  const std::string* requestId() const;
};

}  // namespace varn::paseo
