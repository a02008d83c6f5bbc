#pragma once
// Link checks and timeline reads.
//
// "link.check": right after connecting, a device asks whether its grant is
// still in force; the answer is the bare JSON literal true, or (asked with
// `includeHostName`) an object with the host name and the capabilities
// offered. `LinkCheckResponse` reads either shape.
//
// "timeline.watch" (a subscription: the conversation's head, then one framed
// update per change) and "timeline.history" / "timeline.subagent.history"
// (one framed history page). The receiving side's checks are here; the
// documents that answer them belong to the conversation model.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "peer-protocol/message_json.h"
#include "support/json_fields.h"
#include "support/uuid.h"

namespace varn::peer_protocol {

struct LinkCheckRequest {
  static constexpr std::string_view kMethod = "link.check";
  std::string method = std::string(kMethod);
  std::optional<bool> includeHostName;
  std::optional<support::Uuid> attemptID;

  LinkCheckRequest() = default;
  LinkCheckRequest(std::optional<bool> includeHostName, std::optional<support::Uuid> attemptID)
      : includeHostName(includeHostName), attemptID(attemptID) {}

  friend bool operator==(const LinkCheckRequest&, const LinkCheckRequest&) = default;
  template <class S = LinkCheckRequest>
  static auto jsonFields() {
    return support::FieldTable{support::field("method", &S::method), support::field("includeHostName", &S::includeHostName),
                               support::field("attemptID", &S::attemptID)};
  }
};
VARN_DECLARE_JSON(LinkCheckRequest)

// Written as an object; read from a bare boolean too (then only `authorized`).
struct LinkCheckResponse {
  bool authorized = false;
  std::optional<std::string> hostName;
  std::optional<bool> attachmentUpload;
  std::optional<bool> turnArchive;

  friend bool operator==(const LinkCheckResponse&, const LinkCheckResponse&) = default;
  template <class S = LinkCheckResponse>
  static auto jsonFields() {
    return support::FieldTable{support::field("authorized", &S::authorized), support::field("hostName", &S::hostName),
                               support::field("attachmentUpload", &S::attachmentUpload),
                               support::field("turnArchive", &S::turnArchive)};
  }
};
VARN_DECLARE_JSON(LinkCheckResponse)

struct TimelineWatchRequest {
  static constexpr std::string_view kMethod = "timeline.watch";
  std::string method = std::string(kMethod);
  std::string agentID;
  std::optional<support::Uuid> attemptID;
  std::optional<bool> observesApprovalMode;
  std::optional<bool> observesServiceTier;

  TimelineWatchRequest() = default;
  TimelineWatchRequest(std::string agentID, std::optional<support::Uuid> attemptID,
                       std::optional<bool> observesApprovalMode, std::optional<bool> observesServiceTier)
      : agentID(std::move(agentID)),
        attemptID(attemptID),
        observesApprovalMode(observesApprovalMode),
        observesServiceTier(observesServiceTier) {}

  // Refuses (invalidProof) a watch of no agent.
  void checkReceived() const;
  bool watchesApprovalMode() const { return observesApprovalMode.value_or(false); }
  bool watchesServiceTier() const { return observesServiceTier.value_or(false); }

  friend bool operator==(const TimelineWatchRequest&, const TimelineWatchRequest&) = default;
  template <class S = TimelineWatchRequest>
  static auto jsonFields() {
    return support::FieldTable{support::field("method", &S::method), support::field("agentID", &S::agentID),
                               support::field("attemptID", &S::attemptID),
                               support::field("observesApprovalMode", &S::observesApprovalMode),
                               support::field("observesServiceTier", &S::observesServiceTier)};
  }
};
VARN_DECLARE_JSON(TimelineWatchRequest)

struct TimelineHistoryRequest {
  static constexpr std::string_view kMethod = "timeline.history";
  static constexpr std::string_view subagentMethod = "timeline.subagent.history";
  std::optional<std::string> parentAgentID;
  std::string method = std::string(kMethod);
  std::string agentID;
  std::optional<std::string> remoteCursor;
  std::int64_t limit = 0;
  std::optional<support::Uuid> attemptID;

  TimelineHistoryRequest() = default;
  // The method follows the parent: the subagent method with one.
  TimelineHistoryRequest(std::string agentID, std::optional<std::string> remoteCursor, std::int64_t limit,
                         std::optional<support::Uuid> attemptID, std::optional<std::string> parentAgentID)
      : parentAgentID(std::move(parentAgentID)),
        method(this->parentAgentID ? subagentMethod : kMethod),
        agentID(std::move(agentID)),
        remoteCursor(std::move(remoteCursor)),
        limit(limit),
        attemptID(attemptID) {}

  // Refuses (invalidProof) a method that disagrees with the parent, or an
  // empty parent.
  void checkReceived() const;
  // Whether the serving side can answer: an agent and a limit of at least 1.
  bool isServable() const { return !agentID.empty() && limit >= 1; }

  friend bool operator==(const TimelineHistoryRequest&, const TimelineHistoryRequest&) = default;
  template <class S = TimelineHistoryRequest>
  static auto jsonFields() {
    return support::FieldTable{support::field("parentAgentID", &S::parentAgentID),
                               support::field("method", &S::method),
                               support::field("agentID", &S::agentID),
                               support::field("remoteCursor", &S::remoteCursor),
                               support::field("limit", &S::limit),
                               support::field("attemptID", &S::attemptID)};
  }
};
VARN_DECLARE_JSON(TimelineHistoryRequest)

}  // namespace varn::peer_protocol
