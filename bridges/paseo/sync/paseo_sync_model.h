#pragma once
// The Paseo model of one host: what turns the daemon's inbound session
// messages into the domain's sync events. Per agent: its newest record; the
// assistant text, reasoning and tool calls still being streamed; the turn
// and permission bookkeeping; the agent's epoch and last
// applied sequence number; for the whole connection, the requests waiting for
// their replies and the provider subagent index.
//
// `PaseoSyncModel` is synchronous and not thread-safe: `PaseoSyncState`
// (paseo_sync_state.h) runs it on an actor's strand. Nothing here throws on
// the daemon's input: inconsistent input is reported in the returned events
// (`synchronizationFailed`, attention issues), stale or repeated input is
// dropped. Ids come from the daemon's own, so one message seen live, in its
// history record and in a replay keeps a single id (bridges/paseo/WIRE.md).

#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "bridges/paseo/sync/paseo_provider_subagent_index.h"
#include "bridges/paseo/wire/paseo_inbound_session.h"
#include "domain/sync_budget.h"
#include "domain/sync_event.h"
#include "domain/tolm_snapshot.h"
#include "support/clock.h"

namespace varn::paseo {

// The answer a parked request gets: the message that answers it, or an error.
struct PaseoSessionReply {
  std::optional<PaseoInboundSession> session;
  std::exception_ptr error;
};
// Resumes one parked request; called at most once, from the model's strand.
using PaseoSessionWaiter = std::function<void(PaseoSessionReply)>;

// A page of an agent's timeline, in the form the bridge passes on.
struct PaseoTimelinePage {
  std::vector<PaseoTimelineEntry> entries;
  std::vector<domain::ChatMessage> messages;
  bool hasNewer = false;
  std::string epoch;
  PaseoTimelinePaging paging;
};

// The identifiers the Paseo transcript is built from; the row ids are
// domain/paseo_row_id.h's, with the epoch as their scope.
namespace PaseoIdentity {
// len(agent) ":" agent ":" len(epoch) ":" epoch, lengths in UTF-8 bytes.
std::string messageScope(std::string_view agentID, std::string_view epoch);
// "p:" scope ":seq:" (a sequence number is appended).
std::string seqIdentityPrefix(std::string_view agentID, std::string_view epoch);
// "p:" scope ":id:" providerID.
std::string messageIdentity(std::string_view agentID, std::string_view epoch, std::string_view providerID);
// "p-live:" scope ":" seq: the record of one live stream message.
std::string liveRecordID(std::string_view agentID, std::string_view epoch, std::int64_t seq);
}  // namespace PaseoIdentity

class PaseoSyncModel {
 public:
  // History repair chains: pages a chain may wait, its lifetime, its size.
  static constexpr std::int64_t kDenialChainPages = 4;
  static constexpr support::Duration kDenialChainLifetime = std::chrono::seconds(120);
  static constexpr std::size_t kMaxPendingDenials = 16;
  static constexpr std::size_t kMaxDenialChains = 16;

  // `clock` must outlive the model.
  PaseoSyncModel(std::string hostID, const domain::SyncBudgetPolicy& budget, support::Clock& clock);

  // --- requests ---
  // Parks `waiter` under the request id (replacing one parked there); a
  // request that is not a project directory read is a private agent read.
  void registerRequest(const std::string& requestId, PaseoSessionWaiter waiter, bool projectDirectory);
  // Resumes the request parked under the id with the message (an `RpcError`
  // fails it with `rpcFailure`); nothing when none is parked.
  void fulfill(const std::string& requestId, const PaseoInboundSession& message);
  // Forgets the request parked under the id without resuming it (its caller
  // gave up).
  void abandon(const std::string& requestId);
  // Fails every parked request with `error` and forgets the connection's
  // lookups and repair chains.
  void failAllPending(std::exception_ptr error);
  // An agent read of one page (the request carries a "page"): its reply
  // names some agents, not the directory, and is merged into it instead of
  // replacing it. Forgotten once its reply is translated, or by its caller
  // when no reply comes.
  void notePagedDirectoryRead(const std::string& requestId);
  void forgetPagedDirectoryRead(const std::string& requestId);
  std::size_t pendingCount() const { return pendingRequests_.size(); }

  // --- translation ---
  // The events of one inbound message, in order; `sourceConnection` is the
  // number of the link connection that delivered it.
  std::vector<domain::SyncEvent> translate(const PaseoInboundSession& message,
                                           std::optional<std::int64_t> sourceConnection);
  void setEpoch(const std::string& agentID, const std::string& epoch);
  std::optional<std::string> beginProviderSubagentLookup(const std::string& agentID, const std::string& epoch,
                                                         std::int64_t connection);

  // --- reads ---
  std::optional<std::string> epoch(const std::string& agentID) const;
  std::optional<PaseoAgentEntry> latestAgent(const std::string& agentID) const;
  std::optional<std::string> currentTurn(const std::string& agentID) const;
  // The transcript turn id of the agent's daemon turn `providerID`.
  std::string liveTurnIdentity(const std::string& agentID, const std::string& providerID) const;
  std::optional<domain::PermissionRequest> permission(const std::string& requestID) const;
  domain::TextSet pendingIDs(const std::string& agentID) const;

  // --- snapshots and history ---
  domain::TolmSnapshot buildSnapshot(const std::vector<PaseoAgentEntry>& entries,
                                     const domain::TextSet& messagesCoverage, bool updatePermissions);
  // The messages of `entries` (newest first), the last entry's message first.
  static std::vector<domain::ChatMessage> timelineMessages(const std::string& agentID,
                                                           const std::vector<PaseoTimelineEntry>& entries,
                                                           const std::string& epoch, support::Date now);
  std::vector<domain::ChatMessage> repairHistoryFileDenials(const std::string& agentID, const PaseoTimelinePage& page,
                                                            std::vector<domain::ChatMessage> messages,
                                                            std::int64_t connection,
                                                            const std::optional<std::string>& continuedCursor,
                                                            const std::optional<std::string>& nextCursor);
  void discardHistoryFileDenials(const std::string& agentID, std::int64_t connection);

  const PaseoProviderSubagentIndex& providerSubagents() const { return providerSubagents_; }

  // --- the denial matching of history pages (pure) ---
  struct DenialCallKey {
    std::string turnID;
    std::string callID;
    std::string toolName;
    static std::optional<DenialCallKey> of(const PaseoTimelineEntry& entry);
    friend auto operator<=>(const DenialCallKey&, const DenialCallKey&) = default;
  };
  static std::map<DenialCallKey, std::vector<PaseoTimelineEntry>> denialCallEntriesByKey(
      const std::vector<PaseoTimelineEntry>& entries);
  static std::map<DenialCallKey, PaseoTimelineEntry> toolDenialContexts(const std::vector<PaseoTimelineEntry>& entries,
                                                                        const std::string& epoch);
  static std::optional<std::int64_t> denialObservedThrough(const PaseoTimelineEntry& denial,
                                                           const PaseoTimelineEntry& call);
  // A timestamp of a timeline entry, checked strictly; none when unusable.
  static std::optional<support::Date> providerDate(std::string_view timestamp);

 private:
  struct OpenStream {
    std::string messageID;
    std::string sourceMessageID;
    std::optional<std::int64_t> startSeq;
    std::optional<std::string> turnID;
    std::optional<std::int64_t> lastSeq;
    support::Date createdAt;
    bool needsStreamingState = false;
  };
  struct OpenSubagent {
    std::string messageID;
    std::int64_t partIndex = 0;
    domain::SubagentRef ref;
  };
  struct OpenReasoning {
    std::string messageID;
    std::optional<std::string> turnID;
    std::int64_t lastSeq = 0;
    bool needsStreamingState = false;
  };
  struct TurnOccurrence {
    std::string id;
    std::optional<std::int64_t> connection;
  };
  struct FailureProof {
    std::optional<std::string> failedTurnID;
    std::optional<support::Date> runningUpdatedAt;
  };
  struct HistoryFileDenial {
    PaseoTimelineEntry entry;
    domain::ChatMessage message;
  };
  struct HistoryFileDenialChain {
    std::int64_t connection = 0;
    std::string epoch;
    std::string nextCursor;
    support::Instant expires;
    std::int64_t remainingPages = 0;
    std::map<DenialCallKey, HistoryFileDenial> pending;
  };
  using Events = std::vector<domain::SyncEvent>;
  using Projection = std::vector<std::pair<PaseoTimelineEntry, domain::ChatMessage>>;

  // paseo_sync_model.cpp: the dispatch.
  Events agentsReply(const inbound::FetchAgentsResponse& message, const PaseoInboundSession& whole);
  Events agentStatus(const inbound::AgentStatus& message);
  Events permissionRequest(const inbound::PermissionRequest& message);
  Events agentStream(const inbound::AgentStream& message, std::optional<std::int64_t> sourceConnection);
  Events requestPayload(const inbound::RequestPayload& message);
  Events subagentList(const inbound::ProviderSubagentList& message, std::optional<std::int64_t> sourceConnection);

  // paseo_stream_translation.cpp: live streams, turns, tools and subagents.
  Events translateAgentStream(const inbound::AgentStream& message, std::optional<std::int64_t> sourceConnection);
  void turnStarted(const inbound::AgentStream& message, std::optional<std::int64_t> sourceConnection, Events& events);
  void timelineItem(const inbound::AgentStream& message, const std::string& epoch, Events& events);
  void reasoningItem(const inbound::AgentStream& message, const std::string& epoch, Events& events);
  void userItem(const inbound::AgentStream& message, const std::string& epoch, Events& events);
  void assistantItem(const inbound::AgentStream& message, const std::string& epoch, Events& events);
  std::optional<TurnOccurrence> mintOccurrence(const std::string& agentID, const std::string& turnID,
                                               std::optional<std::int64_t> connection) const;
  Events finishTurn(const std::string& agentID, const std::optional<std::string>& turnID, domain::TurnStatus status,
                    std::optional<std::int64_t> seq, const std::string& epoch,
                    const std::optional<std::map<std::string, std::int64_t>>& usage);
  Events reconcileFailedTurn(const std::string& agentID);
  Events sweepOpenTools(const std::string& agentID, const std::string& turnID, domain::ToolCallState state);
  void rememberTurnStart(const PaseoAgentEntry& entry);
  Events toolEvents(const std::string& agentID, const std::optional<std::string>& turnID,
                    std::optional<std::int64_t> seq, const std::string& epoch, const PaseoToolFact& tool);
  Events collabItem(const inbound::AgentStream& message, const std::string& epoch);
  Events todoItem(const inbound::AgentStream& message, const std::string& epoch);
  void seedOpenSubagents(const std::string& agentID, const std::string& epoch,
                         const std::vector<PaseoTimelineEntry>& entries);

  // paseo_snapshot_mapping.cpp: agents and permissions.
  domain::AgentSummary mapAgent(const std::string& agentID, const PaseoAgentEntry& entry) const;
  domain::PermissionRequest mapPermission(const std::string& agentID, const PaseoPermissionRequest& request) const;
  domain::AttentionFact approvalFact(const domain::PermissionRequest& request, const std::string& agentID,
                                     domain::AttentionFactOrigin origin, bool terminal);
  Events reconcilePermissions(const PaseoAgentEntry& entry);

  // paseo_timeline_translation.cpp: timeline pages and history.
  Events timelineReply(const inbound::TimelineResponse& message);
  std::vector<domain::ChatMessage> historyMessages(const std::string& agentID,
                                                   const std::vector<PaseoTimelineEntry>& entries,
                                                   const std::string& epoch) const;
  Events canonicalHistoryRecord(const std::string& agentID, const std::string& epoch, const Projection& projection);

  // Shared helpers.
  support::Date now() const { return clock_->now(); }
  domain::ConversationKey key(const std::string& agentID) const { return {hostID_, agentID}; }
  std::string epochOrEmpty(const std::string& agentID) const;

  std::string hostID_;
  std::int64_t maxRecordEvents_;
  support::Clock* clock_;

  std::map<std::string, PaseoAgentEntry> latestAgents_;
  std::map<std::string, OpenStream> openStreams_;
  PaseoProviderSubagentIndex providerSubagents_;
  std::map<std::string, std::map<std::string, OpenSubagent>> openSubagents_;
  std::map<std::string, OpenReasoning> openReasoning_;
  std::map<std::string, domain::ChatMessage> openTools_;  // agent id, NUL, call id
  std::map<std::string, std::string> currentTurns_;
  std::map<std::string, TurnOccurrence> currentTurnOccurrences_;
  std::map<std::string, std::string> lastTerminalTurns_;
  std::map<std::string, std::string> lastTerminalOccurrences_;
  std::map<std::string, FailureProof> failureProofs_;
  std::map<std::string, support::Date> turnStartedAt_;
  std::map<std::string, std::map<std::string, support::Date>> recoveredTurnStarts_;
  std::set<std::string> completeTurns_;
  std::vector<domain::PermissionRequest> domainPermissions_;
  std::map<std::string, std::string> approvalGenerations_;
  std::int64_t lastApprovalVersion_ = 0;
  std::map<std::string, PaseoSessionWaiter> pendingRequests_;
  std::set<std::string> privateDirectoryReads_;
  std::set<std::string> pagedDirectoryReads_;
  std::map<std::string, std::string> epochByAgent_;
  std::map<std::string, std::int64_t> lastSeqByAgent_;
  std::map<std::string, HistoryFileDenialChain> historyFileDenials_;
};

}  // namespace varn::paseo
