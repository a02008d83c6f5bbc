#include "domain/conversation_update.h"

#include "domain/json_hooks_impl.h"

namespace varn::domain {

support::Json varnToJson(const ConversationUpdate& value, const support::JsonOptions& options) {
  return support::json::encodeVariant(value.value, options);
}

void varnFromJson(const support::Json& json, ConversationUpdate& value, const support::JsonOptions& options) {
  support::json::decodeVariant(json, value.value, options);
}

}  // namespace varn::domain
