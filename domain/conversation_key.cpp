#include "domain/conversation_key.h"

#include "support/json_hooks_impl.h"

namespace varn::domain {

VARN_DEFINE_FIELDS_JSON(ConversationKey)

// Equality and hashing, compiled here once for every file that compares these
// records.

VARN_DOMAIN_DEFINE_EQUALS(ConversationKey)

}  // namespace varn::domain

VARN_DOMAIN_DEFINE_HASH(varn::domain::ConversationKey)
