/*
 * Derives a group's recent finished turns from its attention facts and answers whether the whole
 * directory is complete. The derivation indexes the attention turns and listed agents first,
 * filters the facts against both, then sorts and trims. Nothing is cached, so each call reflects
 * the group's current fields.
 */
#include "domain/host_conversation_directory.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "support/json_hooks_impl.h"
#include "support/text.h"

namespace varn::domain {

using Completion = HostConversationDirectory::Completion;

std::vector<Completion> HostConversationDirectory::Group::liveCompletions() const {
  std::vector<Completion> result;
  if (!attention) return result;
  // An id maps to a list because turns of different agents may share it. The pointers refer into
  // `attention->turns`, which stays unchanged during this const call.
  std::unordered_map<std::string, std::vector<const ChatTurn*>, support::CanonicalHash, support::CanonicalEqual> turns;
  for (const auto& turn : attention->turns) turns[turn.id].push_back(&turn);
  std::unordered_set<std::string, support::CanonicalHash, support::CanonicalEqual> listed;
  for (const auto& agent : agents) listed.insert(agent.id);

  for (const auto& fact : attention->facts) {
    if (fact.origin != AttentionFactOrigin::live || fact.validity != AttentionFactValidity::current ||
        !fact.isNewOccurrence || fact.resolution) {
      continue;
    }
    const auto& source = fact.source.id;
    if (source.kind != AttentionKind::completed || !listed.contains(source.key.agentID)) continue;
    const auto* reply = std::get_if<AttentionTargetReply>(&fact.target);
    if (!reply || !textEquals(reply->turnID, source.objectID)) continue;
    const auto candidates = turns.find(reply->turnID);
    if (candidates == turns.end()) continue;
    const ChatTurn* matched = nullptr;
    for (const ChatTurn* turn : candidates->second) {
      // The id alone is not enough: the turn must also belong to the fact's agent and have
      // completed.
      if (textEquals(turn->agentID, source.key.agentID) && turn->status == TurnStatus::completed) {
        matched = turn;
        break;
      }
    }
    if (!matched) continue;
    // The fact's own time wins over the turn's end time; with neither, the completion cannot be
    // ordered and is dropped.
    const auto occurredAt = fact.eventAt ? fact.eventAt : matched->endedAt;
    if (!occurredAt) continue;
    result.push_back(Completion{source.key.agentID, source.generation, reply->turnID, *occurredAt});
  }
  // Ties in time fall back to agent, epoch and turn, so the order does not depend on how the facts
  // were listed.
  std::stable_sort(result.begin(), result.end(), [](const Completion& a, const Completion& b) {
    if (a.occurredAt != b.occurredAt) return a.occurredAt < b.occurredAt;
    if (!textEquals(a.agentID, b.agentID)) return textLess(a.agentID, b.agentID);
    if (!textEquals(a.epoch, b.epoch)) return textLess(a.epoch, b.epoch);
    return textLess(a.turnID, b.turnID);
  });
  // The oldest stand first, so trimming the front keeps the newest: of 40 results, the first 8 go.
  if (result.size() > kMaxLiveCompletions) {
    result.erase(result.begin(), result.end() - static_cast<std::ptrdiff_t>(kMaxLiveCompletions));
  }
  return result;
}

bool HostConversationDirectory::complete() const {
  return std::all_of(groups.begin(), groups.end(), [](const Group& group) { return group.complete; });
}

VARN_DEFINE_FIELDS_JSON(HostConversationDirectory::Attention)
VARN_DEFINE_FIELDS_JSON(HostConversationDirectory::Group)
VARN_DEFINE_FIELDS_JSON(HostConversationDirectory)

// Equality and hashing, compiled here once for every file that compares these
// records.

VARN_DOMAIN_DEFINE_EQUALS(HostConversationDirectory)
VARN_DOMAIN_DEFINE_EQUALS(HostConversationDirectory::Attention)
VARN_DOMAIN_DEFINE_EQUALS(HostConversationDirectory::Completion)
VARN_DOMAIN_DEFINE_EQUALS(HostConversationDirectory::Group)

}  // namespace varn::domain

VARN_DOMAIN_DEFINE_HASH(varn::domain::HostConversationDirectory::Completion)
