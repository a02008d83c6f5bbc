/*
 * Holds the field rules for each push-control action and maps requests and replies to and from
 * JSON. The decoding functions here don't call isValid, so a receiver must call it before acting
 * on a request.
 */
#include "pairing/push_control_wire.h"

#include "support/json_codec.h"

namespace varn::pairing::PushControlWire {

bool Request::isValid() const {
  if (v != currentVersion || kind != requestKind) return false;
  // An absent value fails too, so using this also makes the field required.
  const auto inRange = [](const std::optional<std::int64_t>& value, std::int64_t high) {
    return value && *value >= 1 && *value <= high;
  };
  switch (action) {
    case Action::metadata:
      return !version && !capabilityB64 && !privacy && !visibility && !observedAt;
    case Action::registration:
      // Comparing an empty optional with a text gives false, so an absent privacy is refused
      // without a test of its own.
      return inRange(version, maximumVersion) && capabilityB64 && !capabilityB64->empty() &&
             (privacy == "show" || privacy == "hide") && !visibility && !observedAt;
    case Action::clear:
      // Extra fields aren't ignored: a clear that carries privacy "hide" is invalid.
      return inRange(version, maximumVersion) && !capabilityB64 && !privacy && !visibility && !observedAt;
    case Action::visibility:
      return !version && !capabilityB64 && !privacy && visibility && inRange(observedAt, maximumObservedAt);
  }
  return false;
}

support::Json varnToJson(const Request& value, const support::JsonOptions& options) {
  return support::encodeFields(value, options);
}
void varnFromJson(const support::Json& json, Request& value, const support::JsonOptions& options) {
  support::decodeFields(json, value, options);
}
support::Json varnToJson(const Reply& value, const support::JsonOptions& options) {
  return support::encodeFields(value, options);
}
void varnFromJson(const support::Json& json, Reply& value, const support::JsonOptions& options) {
  support::decodeFields(json, value, options);
}

}  // namespace varn::pairing::PushControlWire
