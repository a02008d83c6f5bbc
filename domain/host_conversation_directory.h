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

struct HostConversationDirectory {
  struct Attention {
    std::vector<AttentionFact> facts;  // approval facts excluded
    std::vector<ChatMessage> messages;  // the messages those facts target
    std::vector<ChatTurn> turns;        // the completed turns reply facts name
    std::vector<AttentionIssue> issues;  // approval issues excluded

    friend bool operator==(const Attention& a, const Attention& b);
    static auto jsonFields() {
      return std::tuple{support::field("facts", &Attention::facts), support::field("messages", &Attention::messages),
                        support::field("turns", &Attention::turns), support::field("issues", &Attention::issues)};
    }
  };

  // One finished turn that deserves a "done" mark.
  struct Completion {
    std::string agentID;
    std::string epoch;  // the generation of the attention source that reported it
    std::string turnID;
    support::Date occurredAt;

    friend bool operator==(const Completion& a, const Completion& b);
    static auto jsonFields() {
      return std::tuple{support::field("agentID", &Completion::agentID), support::field("epoch", &Completion::epoch),
                        support::field("turnID", &Completion::turnID),
                        support::field("occurredAt", &Completion::occurredAt)};
    }
  };

  struct Group {
    // Most live completions a group reports.
    static constexpr std::size_t kMaxLiveCompletions = 32;

    std::string ecosystem;  // "happy", "paseo", "herdr" or "opencode"
    std::vector<AgentSummary> agents;
    bool complete = false;
    std::optional<std::vector<ConversationPermissions>> approvals;
    std::optional<Attention> attention;
    std::optional<std::vector<Completion>> completions;
    std::optional<std::int64_t> pendingApprovalCount;

    // The live, current, unresolved new completions of listed conversations
    // whose completed turn is known, oldest first, at most the latest 32.
    // Derived from `attention` and `agents`; `completions` is not read.
    std::vector<Completion> liveCompletions() const;

    friend bool operator==(const Group& a, const Group& b);
    static auto jsonFields() {
      return std::tuple{support::field("ecosystem", &Group::ecosystem),
                        support::field("agents", &Group::agents),
                        support::field("complete", &Group::complete),
                        support::field("approvals", &Group::approvals),
                        support::field("attention", &Group::attention),
                        support::field("completions", &Group::completions),
                        support::field("pendingApprovalCount", &Group::pendingApprovalCount)};
    }
  };

  std::vector<Group> groups;

  // Every group is complete (true without groups).
  bool complete() const;

  friend bool operator==(const HostConversationDirectory& a, const HostConversationDirectory& b);
  static auto jsonFields() { return std::tuple{support::field("groups", &HostConversationDirectory::groups)}; }
};

VARN_DECLARE_JSON(HostConversationDirectory::Attention)
VARN_DECLARE_JSON(HostConversationDirectory::Group)
VARN_DECLARE_JSON(HostConversationDirectory)

}  // namespace varn::domain

VARN_DOMAIN_HASH(varn::domain::HostConversationDirectory::Completion)
