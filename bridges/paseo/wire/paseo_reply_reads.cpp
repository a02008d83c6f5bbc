/*
 * Looks up keys in plain JSON replies and hands back borrowed pointers into them, valid while the
 * reply lives unchanged. The keyed readers go through `member`, so a reply that is no object acts
 * like one without the key.
 */
#include "bridges/paseo/wire/paseo_reply_reads.h"
#include "support/json_library.h"

namespace varn::paseo::reply {

using support::Json;

const Json* member(const Json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  const auto found = object.find(key);
  return found == object.end() ? nullptr : &*found;
}

const std::string* string(const Json& object, std::string_view key) {
  const Json* value = member(object, key);
  return value && value->is_string() ? &value->get_ref<const std::string&>() : nullptr;
}

// Only length counts: a string of spaces is returned.
const std::string* nonEmptyString(const Json& object, std::string_view key) {
  const std::string* value = string(object, key);
  return value && !value->empty() ? value : nullptr;
}

const Json* object(const Json& object, std::string_view key) {
  const Json* value = member(object, key);
  return value && value->is_object() ? value : nullptr;
}

// One element of another kind rejects the whole array, so [{}, 3] gives null, while an empty array
// is returned as it is.
const Json* arrayOfObjects(const Json* value) {
  if (!value || !value->is_array()) return nullptr;
  for (const Json& element : *value) {
    if (!element.is_object()) return nullptr;
  }
  return value;
}

bool isNull(const Json& object, std::string_view key) {
  const Json* value = member(object, key);
  return value && value->is_null();
}

bool hasNonNull(const Json& object, std::string_view key) {
  const Json* value = member(object, key);
  return value && !value->is_null();
}

// The exact opposite of `hasNonNull`. Unlike `isNull`, it is also true for a missing key.
bool absentOrNull(const Json& object, std::string_view key) {
  const Json* value = member(object, key);
  return !value || value->is_null();
}

// No conversion takes place: a numeric 7 does not echo "7".
bool echoes(const Json& object, std::string_view requestId) {
  const std::string* echoed = string(object, "requestId");
  return echoed && *echoed == requestId;
}

}  // namespace varn::paseo::reply
