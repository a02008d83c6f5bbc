#pragma once
// How the connector describes a control payload it could not read, and its
// one rule for the "type" token it copies into records: 1 to 32 ASCII
// letters, digits or "_", anything else "opaque". Pure functions; thread-safe.

#include <optional>
#include <string>
#include <string_view>

#include "support/bytes.h"

namespace varn::connector {

struct ControlPayloadShape {
  // "notJSON", "notObject", "stringMap" (every value a string, the empty
  // object included) or "mixedValues".
  std::string shape;
  // The object's "type" when it is a string: itself when it is a token,
  // else "opaque"; none without a string "type".
  std::optional<std::string> type;
  friend bool operator==(const ControlPayloadShape&, const ControlPayloadShape&) = default;
};

ControlPayloadShape controlPayloadShape(support::ByteView payload);

// The token itself when it is 1 to 32 ASCII letters, digits or "_"; else "opaque".
std::string controlTypeToken(std::string_view type);

}  // namespace varn::connector
