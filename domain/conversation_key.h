#pragma once
// The key of one conversation: one agent thread on one host.
//
// `id` joins the two ids with "/" without escaping and is never parsed back,
// so two different keys can share an `id` (host "a/b" with agent "c", and host
// "a" with agent "b/c"). Where such keys must stay apart, index by the whole
// key (hashed by `std::hash<ConversationKey>`), never by `id`.
// Ids may hold any character, NUL included.

#include <string>

#include "domain/value_semantics.h"
#include "support/json_fields.h"
#include "support/json_hooks.h"

namespace varn::domain {

struct ConversationKey {
  std::string hostID;
  std::string agentID;

  // hostID + "/" + agentID.
  std::string id() const { return hostID + "/" + agentID; }

  friend bool operator==(const ConversationKey& a, const ConversationKey& b);
  template <class Self = ConversationKey>
  static auto jsonFields() {
    return support::FieldTable{support::field("hostID", &Self::hostID),
                               support::field("agentID", &Self::agentID)};
  }
};

// JSON: {"hostID": text, "agentID": text}, both required.
VARN_DECLARE_JSON(ConversationKey)

}  // namespace varn::domain

VARN_DOMAIN_HASH(varn::domain::ConversationKey)
