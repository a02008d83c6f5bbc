#pragma once
// The vocabulary in which the conversation store tells everything downstream
// how a host's conversation state changed. A change carries whole records as
// they now stand, never patches of them.
//
// JSON: an object with one key, the case name, holding the payload under its
// labels ("_0" for an unlabelled one). Sets (`complete`,
// `wireDirectorySnapshot`) are arrays in no particular order, read with
// repeats collapsed; lists (`removed`, `permissionsResolved`) keep order and
// repeats.

#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "domain/agent_summary.h"
#include "domain/attention_fact.h"
#include "domain/attention_issue.h"
#include "domain/chat_message.h"
#include "domain/chat_turn.h"
#include "domain/connection_state.h"
#include "domain/history_replacement.h"
#include "domain/permission_request.h"
#include "domain/step_group.h"
#include "domain/sync_cursor.h"
#include "domain/synchronization_issue.h"
#include "domain/thread_control_state.h"
#include "domain/transcript_vocabulary.h"
#include "domain/value_semantics.h"
#include "support/json_fields.h"
#include "support/json_hooks.h"

namespace varn::domain {

namespace directory_change {
struct Complete {
  static constexpr std::string_view kCaseName = "complete";
  TextSet agentIDs;  // the agent ids the complete listing holds
  static auto jsonFields() { return support::FieldTable{support::field("agentIDs", &Complete::agentIDs)}; }
};
struct Removed {
  static constexpr std::string_view kCaseName = "removed";
  std::vector<std::string> agentIDs;  // conversations that left the directory
  static auto jsonFields() { return support::FieldTable{support::field("agentIDs", &Removed::agentIDs)}; }
};
}  // namespace directory_change

struct DirectoryChange {
  using Value = std::variant<directory_change::Complete, directory_change::Removed>;
  Value value;

  static DirectoryChange complete(TextSet agentIDs) { return {directory_change::Complete{std::move(agentIDs)}}; }
  static DirectoryChange removed(std::vector<std::string> agentIDs) {
    return {directory_change::Removed{std::move(agentIDs)}};
  }

  VARN_DOMAIN_RECORD(DirectoryChange)
  DirectoryChange(Value value);  // NOLINT: a case converts
  friend bool operator==(const DirectoryChange& a, const DirectoryChange& b);
};

VARN_DECLARE_JSON(DirectoryChange)

namespace change {
struct MessagesUpserted {
  static constexpr std::string_view kCaseName = "messagesUpserted";
  std::vector<ChatMessage> messages;
  MessageSource source = MessageSource::live;
  static auto jsonFields() {
    return support::FieldTable{support::field("_0", &MessagesUpserted::messages), support::field("source", &MessagesUpserted::source)};
  }
};
struct HistoryReplaced {
  static constexpr std::string_view kCaseName = "historyReplaced";
  TranscriptHistoryReplacement replacement;
  static auto jsonFields() { return support::FieldTable{support::field("_0", &HistoryReplaced::replacement)}; }
};
struct TurnChanged {
  static constexpr std::string_view kCaseName = "turnChanged";
  ChatTurn turn;
  static auto jsonFields() { return support::FieldTable{support::field("_0", &TurnChanged::turn)}; }
};
struct AttentionFactsChanged {
  static constexpr std::string_view kCaseName = "attentionFactsChanged";
  std::vector<AttentionFact> facts;  // only the newly accepted facts
  static auto jsonFields() { return support::FieldTable{support::field("_0", &AttentionFactsChanged::facts)}; }
};
struct AttentionIssuesChanged {
  static constexpr std::string_view kCaseName = "attentionIssuesChanged";
  std::vector<AttentionIssue> issues;  // the complete current list
  static auto jsonFields() { return support::FieldTable{support::field("_0", &AttentionIssuesChanged::issues)}; }
};
struct PermissionsAdded {
  static constexpr std::string_view kCaseName = "permissionsAdded";
  std::vector<PermissionRequest> requests;
  static auto jsonFields() { return support::FieldTable{support::field("_0", &PermissionsAdded::requests)}; }
};
struct PermissionsResolved {
  static constexpr std::string_view kCaseName = "permissionsResolved";
  std::vector<std::string> ids;
  static auto jsonFields() { return support::FieldTable{support::field("ids", &PermissionsResolved::ids)}; }
};
struct AgentsChanged {
  static constexpr std::string_view kCaseName = "agentsChanged";
  std::vector<AgentSummary> agents;
  static auto jsonFields() { return support::FieldTable{support::field("_0", &AgentsChanged::agents)}; }
};
struct DirectoryChanged {
  static constexpr std::string_view kCaseName = "directoryChanged";
  DirectoryChange change;
  static auto jsonFields() { return support::FieldTable{support::field("_0", &DirectoryChanged::change)}; }
};
struct WireDirectorySnapshot {
  static constexpr std::string_view kCaseName = "wireDirectorySnapshot";
  TextSet agentIDs;
  static auto jsonFields() { return support::FieldTable{support::field("agentIDs", &WireDirectorySnapshot::agentIDs)}; }
};
struct CursorAdvanced {
  static constexpr std::string_view kCaseName = "cursorAdvanced";
  SyncCursor cursor;
  static auto jsonFields() { return support::FieldTable{support::field("_0", &CursorAdvanced::cursor)}; }
};
struct ConnectionChanged {
  static constexpr std::string_view kCaseName = "connectionChanged";
  ConnectionState state = ConnectionState::idle;
  static auto jsonFields() { return support::FieldTable{support::field("_0", &ConnectionChanged::state)}; }
};
struct SyncIssuesChanged {
  static constexpr std::string_view kCaseName = "syncIssuesChanged";
  std::vector<SynchronizationIssue> issues;
  static auto jsonFields() { return support::FieldTable{support::field("_0", &SyncIssuesChanged::issues)}; }
};
struct ControlChanged {
  static constexpr std::string_view kCaseName = "controlChanged";
  std::string agentID;
  ThreadControlState state;
  static auto jsonFields() {
    return support::FieldTable{support::field("agentID", &ControlChanged::agentID), support::field("state", &ControlChanged::state)};
  }
};
struct StepGroupsChanged {
  static constexpr std::string_view kCaseName = "stepGroupsChanged";
  std::vector<StepGroup> groups;
  static auto jsonFields() { return support::FieldTable{support::field("_0", &StepGroupsChanged::groups)}; }
};
struct LocalMessageRetracted {
  static constexpr std::string_view kCaseName = "localMessageRetracted";
  std::string messageID;
  static auto jsonFields() { return support::FieldTable{support::field("messageID", &LocalMessageRetracted::messageID)}; }
};
}  // namespace change

struct TolmChange {
  using Value = std::variant<change::MessagesUpserted, change::HistoryReplaced, change::TurnChanged,
                             change::AttentionFactsChanged, change::AttentionIssuesChanged, change::PermissionsAdded,
                             change::PermissionsResolved, change::AgentsChanged, change::DirectoryChanged,
                             change::WireDirectorySnapshot, change::CursorAdvanced, change::ConnectionChanged,
                             change::SyncIssuesChanged, change::ControlChanged, change::StepGroupsChanged,
                             change::LocalMessageRetracted>;
  Value value;

  template <class Case>
    requires std::is_constructible_v<Value, Case&&> && (!std::is_same_v<std::decay_t<Case>, TolmChange>)
  TolmChange(Case&& c) : value(std::forward<Case>(c)) {}  // NOLINT: a case converts to a change

  template <class Case>
  const Case* as() const {
    return std::get_if<Case>(&value);
  }
  std::string_view caseName() const {
    return std::visit([](const auto& c) { return std::string_view(c.kCaseName); }, value);
  }

  VARN_DOMAIN_RECORD(TolmChange)
  friend bool operator==(const TolmChange& a, const TolmChange& b);
};

VARN_DECLARE_JSON(TolmChange)

}  // namespace varn::domain
