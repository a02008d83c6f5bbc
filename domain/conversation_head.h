#pragma once
// Enough to open one conversation without loading all of its history: the
// latest messages and turns, the approval view (pending permission requests
// with their approval facts), running turns, step groups, summary, and the
// history replacements that concern it.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "domain/agent_summary.h"
#include "domain/attention_fact.h"
#include "domain/chat_message.h"
#include "domain/chat_turn.h"
#include "domain/history_replacement.h"
#include "domain/permission_request.h"
#include "domain/step_group.h"
#include "domain/value_semantics.h"
#include "support/json_fields.h"
#include "support/json_hooks.h"
#include "support/uuid.h"

namespace varn::domain {

// The approval view of one conversation, stamped by its producer.
//
// Receivers order successive views of one conversation by revision only: with
// the same source a greater sequence supersedes and a smaller or equal one is
// stale; a view from another source supersedes and retires the stored view's
// source for that conversation; a view without revision is taken only while
// nothing is stored. A producer that publishes an unchanged view keeps its
// revision.
struct ConversationPermissions {
  struct Revision {
    support::Uuid source;        // the producer instance (a store's generation id)
    std::uint64_t sequence = 0;  // raised by one for each changed view the producer publishes

    friend bool operator==(const Revision& a, const Revision& b);
    template <class Self = Revision>
    static auto jsonFields() {
      return support::FieldTable{support::field("source", &Self::source), support::field("sequence", &Self::sequence)};
    }
  };

  std::string agentID;
  std::vector<PermissionRequest> requests;
  std::vector<AttentionFact> facts;  // approval facts of this conversation
  std::optional<Revision> revision;

  // Well formed for that conversation: this agent's view, every request of the
  // agent with a non-empty id and no id twice, every fact an approval fact of
  // the same conversation.
  bool belongs(std::string_view agentID) const;

  // A copy whose facts name `hostID` as their key's host.
  ConversationPermissions localized(std::string_view hostID) const;

  friend bool operator==(const ConversationPermissions& a, const ConversationPermissions& b);
  template <class S = ConversationPermissions>
  static auto jsonFields() {
    return support::FieldTable{support::field("agentID", &S::agentID), support::field("requests", &S::requests),
                               support::field("facts", &S::facts), support::field("revision", &S::revision)};
  }
};

VARN_DECLARE_JSON(ConversationPermissions)

// Which turns of one conversation are running.
struct ConversationRuntime {
  std::string agentID;
  TextSet activeTurnIDs;

  friend bool operator==(const ConversationRuntime& a, const ConversationRuntime& b);
  template <class Self = ConversationRuntime>
  static auto jsonFields() {
    return support::FieldTable{support::field("agentID", &Self::agentID),
                               support::field("activeTurnIDs", &Self::activeTurnIDs)};
  }
};

// No equality: copied as a value.
struct ConversationHead {
  std::vector<ChatMessage> messages;  // the most recent, in the producer's transcript order
  std::vector<ChatTurn> turns;
  std::optional<ConversationPermissions> permissions;
  std::optional<ConversationRuntime> runtime;
  std::optional<std::vector<StepGroup>> stepGroups;
  std::optional<AgentSummary> agent;
  // Assigned by the producer after building the head.
  std::optional<std::vector<TranscriptHistoryReplacement>> historyReplacements;

  template <class S = ConversationHead>
  static auto jsonFields() {
    return support::FieldTable{support::field("messages", &S::messages),
                               support::field("turns", &S::turns),
                               support::field("permissions", &S::permissions),
                               support::field("runtime", &S::runtime),
                               support::field("stepGroups", &S::stepGroups),
                               support::field("agent", &S::agent),
                               support::field("historyReplacements", &S::historyReplacements)};
  }
};

VARN_DECLARE_JSON(ConversationHead)

}  // namespace varn::domain
