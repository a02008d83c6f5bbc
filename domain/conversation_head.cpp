#include "domain/conversation_head.h"

#include <unordered_set>

#include "support/json_hooks_impl.h"
#include "support/text.h"

namespace varn::domain {

bool ConversationPermissions::belongs(std::string_view agent) const {
  if (!textEquals(agentID, agent)) return false;
  for (const auto& request : requests) {
    if (!textEquals(request.agentID, agent) || request.id.empty()) return false;
  }
  std::unordered_set<std::string, support::CanonicalHash, support::CanonicalEqual> ids;
  for (const auto& request : requests) {
    if (!ids.insert(request.id).second) return false;
  }
  for (const auto& fact : facts) {
    const auto& source = fact.source.id;
    if (!textEquals(source.key.agentID, agent) || source.kind != AttentionKind::approval) return false;
  }
  return true;
}

ConversationPermissions ConversationPermissions::localized(std::string_view hostID) const {
  ConversationPermissions copy = *this;
  for (auto& fact : copy.facts) fact.source.id.key.hostID = std::string(hostID);
  return copy;
}

VARN_DEFINE_FIELDS_JSON(ConversationPermissions)
VARN_DEFINE_FIELDS_JSON(ConversationHead)

// Equality and hashing, compiled here once for every file that compares these
// records.

VARN_DOMAIN_DEFINE_EQUALS(ConversationPermissions)
VARN_DOMAIN_DEFINE_EQUALS(ConversationPermissions::Revision)
VARN_DOMAIN_DEFINE_EQUALS(ConversationRuntime)

}  // namespace varn::domain
