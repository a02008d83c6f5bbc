#pragma once
// What the opencode bridge knows of the server's state, held by the
// connection and changed only while its lock is held. Live events enter
// through `apply(event, sessionID)` and leave as sync events; snapshots pass
// through the mappers, the control reconciliation and `apply(snapshot)`, so
// neither undoes the other.
//
// Sessions are threads (agent id = session id); opencode's message and part
// ids are kept. Turns are made up: a session that turns busy opens the turn
// "octurn-<session>-<n>", idle closes it. Text and reasoning parts become
// text parts; a text that grows by an addition at its end travels as an
// append of that addition, any other change as a replacement of the whole
// text. After a snapshot the store holds the snapshot's text of each of its
// messages, not what was forwarded before: the next change of such a part
// travels whole. Subagent tool parts become subagent references, patch parts say
// which message touched which file, and session diffs become file edits on
// that message ("oc-fileedit-<position>" in its part order). Permission
// requests get the answers "once", "always" and "reject".
//
// Bounds: the per-message and per-part memory keeps the newest
// `maxTrackedMessages` messages and `maxTrackedParts` parts; older entries
// are forgotten oldest first (a forgotten part that changes again arrives as
// a new part). Nothing here throws, talks to the network or logs: a
// malformed or irrelevant event gives no sync event.

#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "bridges/opencode/wire/opencode_records.h"
#include "domain/sync_event.h"
#include "support/clock.h"

namespace varn::opencode {

class OpenCodeReducer {
 public:
  static constexpr std::size_t maxTrackedMessages = 50'000;
  static constexpr std::size_t maxTrackedParts = 200'000;

  // What a snapshot's control reconciliation decided.
  struct SnapshotControlOutcome {
    std::map<std::string, std::string> turnIDBySessionID;
    std::map<std::string, domain::ThreadControlState> controls;
    std::set<std::string> skippedSessionIDs;
  };

  // `clock` dates turns, status changes and permissions; none: the system clock.
  explicit OpenCodeReducer(std::shared_ptr<support::Clock> clock = {});

  // The sync events of one stream event attributed to `sessionID`.
  std::vector<domain::SyncEvent> apply(const OCEvent& event, const std::string& sessionID);
  // The highest new message or part id the last `apply` reached.
  const std::optional<std::string>& lastSequenceAdvance() const { return lastSequenceAdvance_; }
  // After a permission answer succeeded: the asking session's control state.
  std::vector<domain::SyncEvent> permissionReplied(const std::string& requestID);

  std::optional<domain::AgentSummary> agentSummary(const std::string& sessionID) const;
  std::optional<std::string> latestAgent(const std::string& sessionID) const;
  // Records a message's agent name for its session (no event).
  void recordAgent(const std::string& sessionID, const std::string& agent);

  // --- the snapshot side ---
  void apply(const domain::TolmSnapshot& snapshot);
  void adopt(const domain::AgentSummary& summary);
  std::uint64_t controlSequence() const { return controlSequence_; }
  SnapshotControlOutcome reconcileSnapshotControl(const std::set<std::string>& sessionIDs,
                                                  const std::set<std::string>& busySessionIDs,
                                                  const std::vector<OCPermissionRequest>& permissions,
                                                  bool statusesProven, bool permissionsProven,
                                                  std::uint64_t readMarker);

  static domain::AgentSummary mapSession(const OCSession& session, const std::string& hostID);
  static domain::ChatMessage mapMessage(const OCMessageEntry& entry, const std::optional<std::string>& turnID);
  static std::vector<domain::ChatMessage> mapSnapshotMessages(const std::vector<OCMessageEntry>& entries,
                                                              const std::string& directory);
  static std::optional<domain::MessagePart> mapPart(const OCMessagePart& part);
  static domain::PermissionRequest mapPermission(const OCPermissionRequest& request);

  // Lexicographic order of Unicode scalar values (byte order of UTF-8).
  static bool idLess(const std::string& a, const std::string& b) { return a < b; }

 private:
  struct PatchAnchor {
    std::string path;
    std::string messageID;
  };

  std::vector<domain::SyncEvent> applyMessage(const OCEvent& event, const std::string& sessionID);
  std::vector<domain::SyncEvent> applyPart(const OCEvent& event, const std::string& sessionID);
  std::vector<domain::SyncEvent> applySubagent(const OCMessagePart& part, const domain::SubagentRef& ref);
  std::vector<domain::SyncEvent> applyDiff(const OCEvent& event, const std::string& sessionID);
  std::vector<domain::SyncEvent> applyStatus(const OCEvent& event, const std::string& sessionID);
  std::vector<domain::SyncEvent> applyAgentStatus(const std::string& sessionID, domain::AgentStatus status);
  std::vector<domain::SyncEvent> applySessionInfo(const OCEvent& event, const std::string& sessionID);
  std::vector<domain::SyncEvent> applyPermission(const OCEvent& event);
  std::vector<domain::SyncEvent> openTurn(const std::string& sessionID);
  std::vector<domain::SyncEvent> closeTurn(const std::string& sessionID);
  std::string nextSyntheticTurnID(const std::string& sessionID);
  void bumpControl(const std::string& sessionID);
  void updatePatchAnchors(const std::string& sessionID, const OCMessagePart& part);
  void trackMessage(const std::string& messageID);
  void trackPart(const std::string& partID);

  std::shared_ptr<support::Clock> clock_;
  std::set<std::string> knownSessionIDs_;
  std::map<std::string, domain::AgentSummary> agentsBySessionID_;
  std::map<std::string, std::string> lastAgentBySession_;
  std::unordered_map<std::string, std::string> seenPartTexts_;
  // Parts of messages a snapshot brought since their text was last forwarded.
  std::unordered_set<std::string> partsSetBySnapshot_;
  std::unordered_map<std::string, std::vector<std::string>> partOrder_;
  std::unordered_map<std::string, std::string> shellTurnIDByMessageID_;
  std::unordered_map<std::string, domain::SubagentRef> emittedSubagentByPartID_;
  std::unordered_map<std::string, domain::MessageState> lastMessageStates_;
  std::unordered_set<std::string> knownShellMessageIDs_;
  std::optional<std::string> maxMessageID_;
  std::optional<std::string> maxPartID_;
  std::map<std::string, std::vector<PatchAnchor>> patchAnchors_;
  std::map<std::string, std::string> lastAssistantMessageID_;
  std::map<std::string, std::map<std::string, std::string>> diffFingerprints_;
  std::unordered_map<std::string, std::vector<domain::FileEditPart>> restoredFileEdits_;
  std::map<std::string, std::string> activeTurnBySessionID_;
  std::map<std::string, std::int64_t> turnCounterBySessionID_;
  std::map<std::string, std::set<std::string>> pendingPermissionIDsBySessionID_;
  std::uint64_t controlSequence_ = 0;
  std::map<std::string, std::uint64_t> controlSeqBySessionID_;
  std::optional<std::string> lastSequenceAdvance_;
  // Insertion order of the tracked messages and parts, oldest first.
  std::deque<std::string> messageOrder_;
  std::unordered_set<std::string> trackedMessages_;
  std::deque<std::string> partTrackOrder_;
  std::unordered_set<std::string> trackedParts_;
};

}  // namespace varn::opencode
