#pragma once
// The single vocabulary in which a bridge reports what changed on its host
// after the first snapshot, and records that bundle events to apply together
// and at most once. Values in memory only: no JSON form, no hashing.
//
// Each case says whether it is a content event (`kContent`: agents, messages,
// turns, steps, attention, permissions) or a control event that steers the
// feed.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "domain/agent_summary.h"
#include "domain/attention_fact.h"
#include "domain/attention_issue.h"
#include "domain/chat_message.h"
#include "domain/chat_turn.h"
#include "domain/permission_request.h"
#include "domain/step_group.h"
#include "domain/sync_cursor.h"
#include "domain/thread_control_state.h"
#include "domain/tolm_snapshot.h"
#include "domain/transcript_vocabulary.h"
#include "domain/value_semantics.h"

namespace varn::domain {

struct SyncEvent;

// Events applied in list order as one step, at most once per id; `checkpoint`
// is the feed position reached after them.
struct SyncRecord {
  std::string id;
  std::vector<SyncEvent> events;
  std::optional<SyncCursor> checkpoint;

  friend bool operator==(const SyncRecord& a, const SyncRecord& b);
};

namespace sync_event {
struct SnapshotReplaced {
  static constexpr bool kContent = false;
  TolmSnapshot snapshot;  // the host's whole state, read again
};
struct AgentChanged {
  static constexpr bool kContent = true;
  AgentSummary agent;
};
struct AgentRemoved {
  static constexpr bool kContent = true;
  std::string id;
};
struct DirectoryComplete {
  static constexpr bool kContent = true;
  TextSet agentIDs;  // every agent the host lists now; others may be pruned
};
struct MessageAppended {
  static constexpr bool kContent = true;
  ChatMessage message;  // new, or a known id that changed
};
struct MessageDelta {
  static constexpr bool kContent = true;
  std::string messageID;
  std::int64_t partIndex = 0;
  TextDelta delta;
  std::optional<TranscriptCoordinate> version;  // the revision the delta belongs to
};
struct PartAppended {
  static constexpr bool kContent = true;
  std::string messageID;
  MessagePart part;
};
struct PartStateChanged {
  static constexpr bool kContent = true;
  std::string messageID;
  std::int64_t partIndex = 0;
  ToolCallState toolState = ToolCallState::running;
  std::optional<ToolCallPart> presentation;
};
struct SubagentRefChanged {
  static constexpr bool kContent = true;
  std::string messageID;
  std::int64_t partIndex = 0;
  SubagentRef ref;
};
struct MessageStateChanged {
  static constexpr bool kContent = true;
  std::string messageID;
  MessageState state = MessageState::unknown;
};
struct TurnChanged {
  static constexpr bool kContent = true;
  ChatTurn turn;
};
struct StepChanged {
  static constexpr bool kContent = true;
  StepGroup group;
};
struct AttentionFacts {
  static constexpr bool kContent = true;
  std::vector<AttentionFact> facts;
};
struct AttentionIssues {
  static constexpr bool kContent = true;
  std::vector<AttentionIssue> issues;
};
struct PermissionAdded {
  static constexpr bool kContent = true;
  PermissionRequest request;
};
struct PermissionResolved {
  static constexpr bool kContent = true;
  std::string id;
};
struct ControlObserved {
  static constexpr bool kContent = false;
  std::string agentID;
  ThreadControlState state;
};
struct SequenceAdvanced {
  static constexpr bool kContent = false;
  std::string opaque;  // the host position passed (an event id or sequence number as text)
};
struct Record {
  static constexpr bool kContent = false;
  SyncRecord record;
};
struct SynchronizationFailed {
  static constexpr bool kContent = false;
  TranscriptSyncError code = TranscriptSyncError::identityConflict;
};
struct ResyncRequired {
  static constexpr bool kContent = false;
};
struct SequenceReset {
  static constexpr bool kContent = false;
};
}  // namespace sync_event

struct SyncEvent {
  using Value = std::variant<sync_event::SnapshotReplaced, sync_event::AgentChanged, sync_event::AgentRemoved,
                             sync_event::DirectoryComplete, sync_event::MessageAppended, sync_event::MessageDelta,
                             sync_event::PartAppended, sync_event::PartStateChanged, sync_event::SubagentRefChanged,
                             sync_event::MessageStateChanged, sync_event::TurnChanged, sync_event::StepChanged,
                             sync_event::AttentionFacts, sync_event::AttentionIssues, sync_event::PermissionAdded,
                             sync_event::PermissionResolved, sync_event::ControlObserved, sync_event::SequenceAdvanced,
                             sync_event::Record, sync_event::SynchronizationFailed, sync_event::ResyncRequired,
                             sync_event::SequenceReset>;
  Value value;

  template <class Case>
    requires std::is_constructible_v<Value, Case&&> && (!std::is_same_v<std::decay_t<Case>, SyncEvent>)
  SyncEvent(Case&& c) : value(std::forward<Case>(c)) {}  // NOLINT: a case converts to an event

  template <class Case>
  const Case* as() const {
    return std::get_if<Case>(&value);
  }
  // A content event (the case's `kContent`); the others steer the feed.
  bool isContent() const;

  VARN_DOMAIN_RECORD(SyncEvent)
  friend bool operator==(const SyncEvent& a, const SyncEvent& b);
};

}  // namespace varn::domain
