/*
 * Sorts incoming attention facts into accepted, refused or skipped by checking them against a
 * snapshot the caller passes in. For each fact, acceptAttentionFacts applies the file-local checks
 * in a fixed order: source identity, succession over the stored fact, origin and target kind,
 * target message, then reply; the first that fails decides the outcome. A fact that passes
 * replaces the stored one with its source id, and an approval also refreshes the permission
 * request map. acceptAttentionIssues skips these checks and touches just the issue list. Both
 * compare that list with a copy taken on entry to tell whether it changed.
 */
#include "store/attention_book.h"

#include <algorithm>

#include "domain/host_descriptor.h"
#include "store/local_message_index.h"
#include "support/text.h"

namespace varn::store {

namespace {

// The result points into `context.messages`, so it holds only while that list stays unchanged.
// Through the index an id gives a single offset, and a different agent there means a miss; the
// scan instead goes on past a message with the same id but another agent.
const ChatMessage* heldMessage(const AttentionContext& context, const std::string& id, const std::string& agentID) {
  if (context.messageIndex) {
    const auto offset = context.messageIndex->find(id);
    if (!offset || *offset >= context.messages.size()) return nullptr;
    const ChatMessage& message = context.messages[*offset];
    return textEquals(message.agentID, agentID) ? &message : nullptr;
  }
  for (const auto& message : context.messages) {
    if (textEquals(message.id, id) && textEquals(message.agentID, agentID)) return &message;
  }
  return nullptr;
}

// Empty id fields and a negative version are refused before any lookup; version 0 is valid. Agent
// and host must match in the same agent entry, so a known agent named under another host fails.
bool identityHeld(const AttentionSourceReference& source, const AttentionContext& context) {
  const auto& id = source.id;
  if (id.key.hostID.empty() || id.key.agentID.empty() || id.objectID.empty() || id.generation.empty()) return false;
  if (source.version.scope.empty() || source.version.value < 0) return false;
  const bool agentHeld = std::any_of(context.agents.begin(), context.agents.end(), [&](const AgentSummary& agent) {
    return textEquals(agent.id, id.key.agentID) && textEquals(agent.hostID, id.key.hostID);
  });
  // A store that knows no hosts (none attached yet) judges by its agents alone.
  const bool hostHeld =
      context.hosts.empty() || std::any_of(context.hosts.begin(), context.hosts.end(), [&](const HostDescriptor& host) {
        return textEquals(host.id, id.key.hostID);
      });
  return agentHeld && hostHeld;
}

// The version must match exactly: a target at version 4 fails when the held message is at 5, and
// also when it is at 3 or has none. The position is compared only if the target carries one.
bool messageTargetHeld(const AttentionFact& fact, const AttentionMessageTarget& target, const AttentionContext& context) {
  if (target.messageID.empty() || !textEquals(target.generation, fact.source.id.generation)) return false;
  if (target.version.scope.empty() || target.version.value < 0) return false;
  const ChatMessage* message = heldMessage(context, target.messageID, fact.source.id.key.agentID);
  if (!message) return false;
  if (target.position && !(message->position && *message->position == *target.position)) return false;
  return message->version && *message->version == target.version;
}

// One visible part is enough. A message with only thinking text, or with text such as a space and
// a newline, shows nothing, while a file part counts whatever its content.
bool showsReply(const ChatMessage& message) {
  return std::any_of(message.parts.begin(), message.parts.end(), [](const MessagePart& part) {
    if (const TextPart* text = part.asText()) {
      return !text->thinking && !support::trimWhitespaceAndNewlines(text->content).empty();
    }
    return part.asFile() != nullptr;
  });
}

// For a reply the source's object id is the turn id, so the fact, the completed turn and the
// message must all name the same turn.
bool replyHeld(const AttentionFact& fact, const AttentionTargetReply& reply, const AttentionContext& context) {
  const auto& id = fact.source.id;
  if (!textEquals(reply.turnID, id.objectID)) return false;
  const bool turnCompleted = std::any_of(context.turns.begin(), context.turns.end(), [&](const ChatTurn& turn) {
    return textEquals(turn.id, reply.turnID) && textEquals(turn.agentID, id.key.agentID) &&
           turn.status == TurnStatus::completed;
  });
  if (!turnCompleted) return false;
  const ChatMessage* message = heldMessage(context, reply.message.messageID, id.key.agentID);
  if (!message || !message->turnID || !textEquals(*message->turnID, reply.turnID)) return false;
  if (message->role != MessageRole::agent || message->state != MessageState::done) return false;
  return showsReply(*message);
}

}  // namespace

AttentionFactsOutcome AttentionBook::acceptAttentionFacts(const std::vector<AttentionFact>& facts,
                                                          const AttentionContext& context) {
  AttentionFactsOutcome outcome;
  const std::vector<AttentionIssue> before = attentionIssues_;
  for (const auto& fact : facts) {
    const auto& id = fact.source.id;
    auto reject = [&](AttentionIssueCode code) {
      if (AttentionIssueRules::refuse(attentionIssues_, id, code)) outcome.rejected = true;
    };
    if (!identityHeld(fact.source, context)) {
      reject(AttentionIssueCode::identityConflict);
      continue;
    }
    const auto stored = std::find_if(attentionFacts_.begin(), attentionFacts_.end(),
                                     [&](const AttentionFact& held) { return held.source.id == id; });
    if (stored != attentionFacts_.end()) {
      const AttentionSuccession succession = attentionSuccession(*stored, fact);
      if (succession == AttentionSuccession::versionConflict) {
        reject(AttentionIssueCode::versionConflict);
        continue;
      }
      // Stale facts and duplicates leave before the target checks, so a repeat of a stored fact is
      // not refused merely because its message is gone by now. Neither appears in `accepted`.
      if (succession == AttentionSuccession::stale) continue;
      if (succession == AttentionSuccession::duplicate) {
        AttentionIssueRules::acceptDuplicate(attentionIssues_, fact);
        continue;
      }
    }
    if ((fact.origin == AttentionFactOrigin::history && fact.isNewOccurrence) || targetKind(fact.target) != id.kind) {
      reject(AttentionIssueCode::identityConflict);
      continue;
    }
    if (const auto target = targetMessage(fact.target); target && !messageTargetHeld(fact, *target, context)) {
      reject(AttentionIssueCode::targetUnavailable);
      continue;
    }
    if (const auto* reply = std::get_if<AttentionTargetReply>(&fact.target); reply && !replyHeld(fact, *reply, context)) {
      reject(AttentionIssueCode::targetUnavailable);
      continue;
    }
    // Erasing before appending keeps one fact per source id and moves a renewed source to the end:
    // A1, B1 followed by A2 leaves B1, A2. `stored` is invalid from here on.
    std::erase_if(attentionFacts_, [&](const AttentionFact& held) { return held.source.id == id; });
    attentionFacts_.push_back(fact);
    if (id.kind == AttentionKind::approval) {
      // The map key is the whole source reference, version included, so the old entry is sought by
      // id; inserting alone could leave one entry per version. A resolved or no longer current
      // approval just loses its entry.
      std::erase_if(permissionFactRequests_, [&](const auto& entry) { return entry.first.id == id; });
      if (fact.validity == AttentionFactValidity::current && !fact.resolution) {
        const auto request =
            std::find_if(context.permissions.begin(), context.permissions.end(), [&](const PermissionRequest& p) {
              return textEquals(p.id, id.objectID) && textEquals(p.agentID, id.key.agentID);
            });
        // Without a matching request in the snapshot no entry is made, yet the fact is still
        // accepted.
        if (request != context.permissions.end()) permissionFactRequests_.insert_or_assign(fact.source, *request);
      }
    }
    outcome.accepted.push_back(fact);
    // Clears the source's issues, then marks a fact without a time with
    // `orderUnavailable`, which does not refuse it.
    AttentionIssueRules::accept(attentionIssues_, fact);
  }
  outcome.issuesChanged = attentionIssues_ != before;
  return outcome;
}

// Returns false when reporting leaves an equal list, in the same order, as well as for empty
// input.
bool AttentionBook::acceptAttentionIssues(const std::vector<AttentionIssue>& issues) {
  if (issues.empty()) return false;
  const std::vector<AttentionIssue> before = attentionIssues_;
  AttentionIssueRules::report(attentionIssues_, issues);
  return attentionIssues_ != before;
}

}  // namespace varn::store
