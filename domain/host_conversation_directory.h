#pragma once
// The home-list view of one host's conversations, cut by ecosystem: which
// conversations exist, whether the list is complete, pending approvals,
// standing attention items with the messages and turns they point at, and
// recent turn completions.
//
// A group is used in two forms: the full form the store builds (`approvals`
// and `attention` present) and the summary form sent to phones (`completions`
// and `pendingApprovalCount` present instead).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "domain/agent_summary.h"
#include "domain/attention_fact.h"
#include "domain/attention_issue.h"
#include "domain/chat_message.h"
#include "domain/chat_turn.h"
#include "domain/conversation_head.h"
#include "domain/value_semantics.h"
#include "support/date.h"
#include "support/json_fields.h"
#include "support/json_hooks.h"

namespace varn::domain {

// The directory's parts stand at namespace scope, so that a header which only
// names them (the store's) can declare them without this one; their usual
// names are `HostConversationDirectory::Attention`, `::Completion` and `::Group`.

struct ConversationDirectoryAttention {
  std::vector<AttentionFact> facts;    // approval facts excluded
  std::vector<ChatMessage> messages;   // the messages those facts target
  std::vector<ChatTurn> turns;         // the completed turns reply facts name
  std::vector<AttentionIssue> issues;  // approval issues excluded

  friend bool operator==(const ConversationDirectoryAttention& a, const ConversationDirectoryAttention& b);
  template <class S = ConversationDirectoryAttention>
  static auto jsonFields() {
    return support::FieldTable{support::field("facts", &S::facts), support::field("messages", &S::messages),
                               support::field("turns", &S::turns), support::field("issues", &S::issues)};
  }
};

// One finished turn that deserves a "done" mark.
struct ConversationDirectoryCompletion {
  std::string agentID;
  std::string epoch;  // the generation of the attention source that reported it
  std::string turnID;
  support::Date occurredAt;

  friend bool operator==(const ConversationDirectoryCompletion& a, const ConversationDirectoryCompletion& b);
  template <class S = ConversationDirectoryCompletion>
  static auto jsonFields() {
    return support::FieldTable{support::field("agentID", &S::agentID), support::field("epoch", &S::epoch),
                               support::field("turnID", &S::turnID), support::field("occurredAt", &S::occurredAt)};
  }
};

struct ConversationDirectoryGroup {
  // Most live completions a group reports.
  static constexpr std::size_t kMaxLiveCompletions = 32;

  std::string ecosystem;  // "happy", "paseo", "herdr" or "opencode"
  std::vector<AgentSummary> agents;
  bool complete = false;
  std::optional<std::vector<ConversationPermissions>> approvals;
  std::optional<ConversationDirectoryAttention> attention;
  std::optional<std::vector<ConversationDirectoryCompletion>> completions;
  std::optional<std::int64_t> pendingApprovalCount;

  // The live, current, unresolved new completions of listed conversations
  // whose completed turn is known, oldest first, at most the latest 32.
  // Derived from `attention` and `agents`; `completions` is not read.
  std::vector<ConversationDirectoryCompletion> liveCompletions() const;

  friend bool operator==(const ConversationDirectoryGroup& a, const ConversationDirectoryGroup& b);
  template <class S = ConversationDirectoryGroup>
  static auto jsonFields() {
    return support::FieldTable{support::field("ecosystem", &S::ecosystem),
                               support::field("agents", &S::agents),
                               support::field("complete", &S::complete),
                               support::field("approvals", &S::approvals),
                               support::field("attention", &S::attention),
                               support::field("completions", &S::completions),
                               support::field("pendingApprovalCount", &S::pendingApprovalCount)};
  }
};

struct HostConversationDirectory {
  using Attention = ConversationDirectoryAttention;
  using Completion = ConversationDirectoryCompletion;
  using Group = ConversationDirectoryGroup;

  std::vector<Group> groups;

  // Every group is complete (true without groups).
  bool complete() const;

  friend bool operator==(const HostConversationDirectory& a, const HostConversationDirectory& b);
  template <class Self = HostConversationDirectory>
  static auto jsonFields() { return support::FieldTable{support::field("groups", &Self::groups)}; }
};

VARN_DECLARE_JSON(HostConversationDirectory::Attention)
VARN_DECLARE_JSON(HostConversationDirectory::Group)
VARN_DECLARE_JSON(HostConversationDirectory)

}  // namespace varn::domain

VARN_DOMAIN_HASH(varn::domain::HostConversationDirectory::Completion)
