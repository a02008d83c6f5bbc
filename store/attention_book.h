#pragma once
// The conversation store's attention state: the facts it accepted (one per
// source), the attention issues it holds, and the permission request each
// current, unresolved approval fact refers to.
//
// A fact is taken only if it agrees with what the store holds (its agent,
// host, turn and message); else the book keeps an attention issue giving the
// reason. The book changes only itself and tells the store what to publish;
// it never fails. Not thread-safe: the store keeps it on its own strand.

#include <unordered_map>
#include <vector>

#include "domain/agent_summary.h"
#include "domain/attention_fact.h"
#include "domain/attention_issue.h"
#include "domain/chat_message.h"
#include "domain/chat_turn.h"
#include "domain/permission_request.h"
#include "store/domain_vocabulary.h"
#include "store/message_list.h"

namespace varn::domain {
struct HostDescriptor;
}  // namespace varn::domain

namespace varn::store {

class LocalMessageIndex;

// What facts are checked against: the store's snapshot lists and its hosts
// (a store that knows no hosts yet checks a fact's host through its agent only).
struct AttentionContext {
  const std::vector<AgentSummary>& agents;
  const std::vector<HostDescriptor>& hosts;
  const std::vector<ChatTurn>& turns;
  const MessageList& messages;
  const std::vector<PermissionRequest>& permissions;
  // When given (in step with `messages`), messages are found through it.
  const LocalMessageIndex* messageIndex = nullptr;
};

// What one call of `acceptAttentionFacts` asks the store to do, in this order.
struct AttentionFactsOutcome {
  std::vector<AttentionFact> accepted;  // publish `attentionFactsChanged` with these when not empty
  bool issuesChanged = false;           // then publish `attentionIssuesChanged` with the whole list
  bool rejected = false;                // a fact was refused with a code other than `orderUnavailable`
};

class AttentionBook {
 public:
  using PermissionFactRequests = std::unordered_map<AttentionSourceReference, PermissionRequest>;

  // Checks each fact in order and keeps those that fit; see the outcome.
  AttentionFactsOutcome acceptAttentionFacts(const std::vector<AttentionFact>& facts, const AttentionContext& context);
  // Each issue replaces those of its key, kind and object id and goes to the
  // end of the list. True when the list changed (publish
  // `attentionIssuesChanged` with the whole list).
  bool acceptAttentionIssues(const std::vector<AttentionIssue>& issues);

  const std::vector<AttentionFact>& attentionFacts() const { return attentionFacts_; }
  const std::vector<AttentionIssue>& attentionIssues() const { return attentionIssues_; }
  const PermissionFactRequests& permissionFactRequests() const { return permissionFactRequests_; }

  friend bool operator==(const AttentionBook&, const AttentionBook&) = default;

 private:
  std::vector<AttentionFact> attentionFacts_;
  std::vector<AttentionIssue> attentionIssues_;
  PermissionFactRequests permissionFactRequests_;
};

}  // namespace varn::store
