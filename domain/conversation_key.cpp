#include "domain/conversation_key.h"

#include "domain/json_hooks_impl.h"

namespace varn::domain {

VARN_DEFINE_FIELDS_JSON(ConversationKey)

}  // namespace varn::domain
