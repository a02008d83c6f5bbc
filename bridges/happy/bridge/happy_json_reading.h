#pragma once
// Reading the loose JSON documents of the Happy service: a value of the wrong
// type counts as absent. Private to the bridge library.

#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "support/bytes.h"
#include "support/json_fwd.h"
#include "support/json_library.h"
#include "support/whole_number.h"

namespace varn::happy::json_reading {

inline const support::Json* member(const support::Json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  const auto found = object.find(key);
  return found == object.end() ? nullptr : &*found;
}
inline const support::Json* objectAt(const support::Json& object, std::string_view key) {
  const support::Json* value = member(object, key);
  return value != nullptr && value->is_object() ? value : nullptr;
}
inline std::optional<std::string> stringAt(const support::Json& object, std::string_view key) {
  const support::Json* value = member(object, key);
  if (value == nullptr || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}
inline std::optional<bool> boolAt(const support::Json& object, std::string_view key) {
  const support::Json* value = member(object, key);
  if (value == nullptr || !value->is_boolean()) return std::nullopt;
  return value->get<bool>();
}
// An integer (an integral floating-point number counts) within int64.
inline std::optional<std::int64_t> intAt(const support::Json& object, std::string_view key) {
  const support::Json* value = member(object, key);
  return value == nullptr ? std::nullopt : support::wholeInt64(*value);
}
// Any JSON number as a double.
inline std::optional<double> numberAt(const support::Json& object, std::string_view key) {
  const support::Json* value = member(object, key);
  if (value == nullptr || !value->is_number()) return std::nullopt;
  return value->get<double>();
}

// Parses bytes as one JSON text; none for text that is not JSON.
std::optional<support::Json> parse(support::ByteView bytes);
// Parses bytes that must hold a JSON object; none otherwise.
std::optional<support::Json> parseObject(support::ByteView bytes);
// Compact JSON with sorted keys, as bytes.
support::Bytes sortedBytes(const support::Json& value);

}  // namespace varn::happy::json_reading
