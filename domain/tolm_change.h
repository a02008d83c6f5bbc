/*
 * Models a change as one of a closed set of payload structs held in a variant. TolmChange is the
 * outer wrapper; DirectoryChange is a second, smaller variant carried inside one of its cases.
 * Each payload struct brings its own case name and a table of labelled fields, which the JSON form
 * is built from. A producer fills a payload struct and lets it convert to TolmChange; a consumer
 * asks `as` for the case it handles or visits `value`. A new case needs a struct with both members
 * and an entry in `TolmChange::Value`.
 */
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

#include <optional>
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
// States the whole membership at once, so an id missing from the set is not in the listing; an
// empty set means a listing without conversations.
struct Complete {
  static constexpr std::string_view kCaseName = "complete";
  TextSet agentIDs;  // the agent ids the complete listing holds
  template <class Self = Complete>
  static auto jsonFields() { return support::FieldTable{support::field("agentIDs", &Self::agentIDs)}; }
};
// Names only the departures and says nothing about ids it does not list, unlike Complete.
struct Removed {
  static constexpr std::string_view kCaseName = "removed";
  std::vector<std::string> agentIDs;  // conversations that left the directory
  template <class Self = Removed>
  static auto jsonFields() { return support::FieldTable{support::field("agentIDs", &Self::agentIDs)}; }
};
}  // namespace directory_change

struct DirectoryChange {
  using Value = std::variant<directory_change::Complete, directory_change::Removed>;
  // A default-made Value holds its first alternative, Complete with no ids. That reads as an empty
  // listing, not as "no change", so set a case on purpose.
  Value value;

  // The braces matter: they call the constructor with the payload, leaving payload to Value as the
  // one implicit conversion. A bare `return` of the payload would need two in a row, which the
  // language does not allow.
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
  // One source covers the entire batch, so messages from different sources need separate changes.
  MessageSource source = MessageSource::live;
  template <class Self = MessagesUpserted>
  static auto jsonFields() {
    // "_0" and "source" are the JSON labels, not the member names: renaming `messages` leaves the
    // form alone, while changing a label breaks the reading of changes already written.
    return support::FieldTable{support::field("_0", &Self::messages), support::field("source", &Self::source)};
  }
};
struct HistoryReplaced {
  static constexpr std::string_view kCaseName = "historyReplaced";
  TranscriptHistoryReplacement replacement;
  template <class Self = HistoryReplaced>
  static auto jsonFields() { return support::FieldTable{support::field("_0", &Self::replacement)}; }
};
struct TurnChanged {
  static constexpr std::string_view kCaseName = "turnChanged";
  ChatTurn turn;
  template <class Self = TurnChanged>
  static auto jsonFields() { return support::FieldTable{support::field("_0", &Self::turn)}; }
};
// An increment: a receiver adds these to the facts it already has, and an empty list brings
// nothing new.
struct AttentionFactsChanged {
  static constexpr std::string_view kCaseName = "attentionFactsChanged";
  std::vector<AttentionFact> facts;  // only the newly accepted facts
  template <class Self = AttentionFactsChanged>
  static auto jsonFields() { return support::FieldTable{support::field("_0", &Self::facts)}; }
};
// A replacement, in contrast to AttentionFactsChanged: an issue absent from the list no longer
// stands, and an empty list clears them all.
struct AttentionIssuesChanged {
  static constexpr std::string_view kCaseName = "attentionIssuesChanged";
  std::vector<AttentionIssue> issues;  // the complete current list
  template <class Self = AttentionIssuesChanged>
  static auto jsonFields() { return support::FieldTable{support::field("_0", &Self::issues)}; }
};
struct PermissionsAdded {
  static constexpr std::string_view kCaseName = "permissionsAdded";
  std::vector<PermissionRequest> requests;
  template <class Self = PermissionsAdded>
  static auto jsonFields() { return support::FieldTable{support::field("_0", &Self::requests)}; }
};
// Carries ids alone, while PermissionsAdded carries whole requests, so a receiver must match them
// against requests it already knows. The label is "ids": resolving p1 reads
// {"permissionsResolved":{"ids":["p1"]}}.
struct PermissionsResolved {
  static constexpr std::string_view kCaseName = "permissionsResolved";
  std::vector<std::string> ids;
  template <class Self = PermissionsResolved>
  static auto jsonFields() { return support::FieldTable{support::field("ids", &Self::ids)}; }
};
// Carries summaries of conversations; departures travel separately, as ids in a Removed inside
// DirectoryChanged.
struct AgentsChanged {
  static constexpr std::string_view kCaseName = "agentsChanged";
  std::vector<AgentSummary> agents;
  template <class Self = AgentsChanged>
  static auto jsonFields() { return support::FieldTable{support::field("_0", &Self::agents)}; }
};
// Wraps one variant in another, so its JSON has two case names: removing a1 reads
// {"directoryChanged":{"_0":{"removed":{"agentIDs":["a1"]}}}}.
struct DirectoryChanged {
  static constexpr std::string_view kCaseName = "directoryChanged";
  DirectoryChange change;
  template <class Self = DirectoryChanged>
  static auto jsonFields() { return support::FieldTable{support::field("_0", &Self::change)}; }
};
// Has the same payload shape as `directory_change::Complete` but is a case of its own; code that
// handles one does not thereby see the other.
struct WireDirectorySnapshot {
  static constexpr std::string_view kCaseName = "wireDirectorySnapshot";
  TextSet agentIDs;
  template <class Self = WireDirectorySnapshot>
  static auto jsonFields() { return support::FieldTable{support::field("agentIDs", &Self::agentIDs)}; }
};
struct CursorAdvanced {
  static constexpr std::string_view kCaseName = "cursorAdvanced";
  SyncCursor cursor;
  template <class Self = CursorAdvanced>
  static auto jsonFields() { return support::FieldTable{support::field("_0", &Self::cursor)}; }
};
// The payload is the bare state and names no host, so a receiver must know from elsewhere whose
// connection it describes.
struct ConnectionChanged {
  static constexpr std::string_view kCaseName = "connectionChanged";
  ConnectionState state = ConnectionState::idle;
  template <class Self = ConnectionChanged>
  static auto jsonFields() { return support::FieldTable{support::field("_0", &Self::state)}; }
};
struct SyncIssuesChanged {
  static constexpr std::string_view kCaseName = "syncIssuesChanged";
  std::vector<SynchronizationIssue> issues;
  template <class Self = SyncIssuesChanged>
  static auto jsonFields() { return support::FieldTable{support::field("_0", &Self::issues)}; }
};
// The id stands beside the state because the change applies to one thread; both fields are
// labelled in the JSON, with no "_0".
struct ControlChanged {
  static constexpr std::string_view kCaseName = "controlChanged";
  std::string agentID;
  ThreadControlState state;
  template <class Self = ControlChanged>
  static auto jsonFields() {
    return support::FieldTable{support::field("agentID", &Self::agentID), support::field("state", &Self::state)};
  }
};
struct StepGroupsChanged {
  static constexpr std::string_view kCaseName = "stepGroupsChanged";
  std::vector<StepGroup> groups;
  template <class Self = StepGroupsChanged>
  static auto jsonFields() { return support::FieldTable{support::field("_0", &Self::groups)}; }
};
struct LocalMessageRetracted {
  static constexpr std::string_view kCaseName = "localMessageRetracted";
  std::string messageID;
  // The thread of the message: ids are unique only within a thread. Left out
  // of the JSON when absent (changes made before it was carried).
  std::optional<std::string> agentID = std::nullopt;
  template <class Self = LocalMessageRetracted>
  static auto jsonFields() {
    return support::FieldTable{support::field("messageID", &Self::messageID), support::field("agentID", &Self::agentID)};
  }
};
}  // namespace change

// Holds exactly one case at a time. The list of alternatives is closed, and a visitor over `value`
// must compile for each of them.
struct TolmChange {
  using Value = std::variant<change::MessagesUpserted, change::HistoryReplaced, change::TurnChanged,
                             change::AttentionFactsChanged, change::AttentionIssuesChanged, change::PermissionsAdded,
                             change::PermissionsResolved, change::AgentsChanged, change::DirectoryChanged,
                             change::WireDirectorySnapshot, change::CursorAdvanced, change::ConnectionChanged,
                             change::SyncIssuesChanged, change::ControlChanged, change::StepGroupsChanged,
                             change::LocalMessageRetracted>;
  // A default-made Value is MessagesUpserted with no messages and source `live`, because that
  // alternative comes first; reordering the list would change this.
  Value value;

  // Accepts whatever the variant can be built from, moving from temporaries and copying from named
  // objects. The second condition keeps a TolmChange itself out of this template, leaving copies
  // and moves to the ordinary constructors.
  template <class Case>
    requires std::is_constructible_v<Value, Case&&> && (!std::is_same_v<std::decay_t<Case>, TolmChange>)
  TolmChange(Case&& c) : value(std::forward<Case>(c)) {}  // NOLINT: a case converts to a change

  // Returns null when the change holds another case. The pointer refers into this change, so it
  // must not be used after the change is destroyed or assigned a new case. `Case` has to be one of
  // the listed alternatives, or the call does not compile.
  template <class Case>
  const Case* as() const {
    return std::get_if<Case>(&value);
  }
  // The view points at a string literal of the payload type, so it stays valid after the change is
  // gone; a ControlChanged gives "controlChanged".
  std::string_view caseName() const {
    // One generic lambda serves all alternatives, which is why a payload struct without
    // `kCaseName` fails to compile here.
    return std::visit([](const auto& c) { return std::string_view(c.kCaseName); }, value);
  }

  VARN_DOMAIN_RECORD(TolmChange)
  friend bool operator==(const TolmChange& a, const TolmChange& b);
};

VARN_DECLARE_JSON(TolmChange)

}  // namespace varn::domain
