/*
 * Reads typed members out of a decoded JSON object and converts such objects from and to plain
 * support::Json. The keyed readers find the value through `member` and then ask it for one kind,
 * so a missing key and a value of another kind give the caller the same empty result. Returned
 * pointers point into the object passed in and hold only while that entry exists unchanged.
 */
#include "bridges/paseo/wire/paseo_raw_json.h"
#include "support/json_library.h"
#include "support/whole_number.h"

#include <cmath>

namespace varn::paseo {

namespace json {

std::optional<std::int64_t> integral(const PaseoRawJSON& value) noexcept { return value.integral(); }

std::optional<std::int64_t> wholeNumber(const PaseoRawJSON& value) noexcept {
  return value.integral(support::Int64Range::nonNegative);
}

std::optional<std::int64_t> integral(const support::Json& value) noexcept {
  return support::wholeInt64(value, support::Int64Range::open);
}

const PaseoRawJSON* member(const PaseoJsonObject& object, std::string_view key) noexcept {
  const auto found = object.find(key);
  return found == object.end() ? nullptr : &found->second;
}

const std::string* string(const PaseoJsonObject& object, std::string_view key) noexcept {
  const PaseoRawJSON* value = member(object, key);
  return value ? value->stringValue() : nullptr;
}

// Copies the text, so the result may outlive `object`, unlike the pointer from `string`.
std::optional<std::string> optionalString(const PaseoJsonObject& object, std::string_view key) {
  const std::string* value = string(object, key);
  if (!value) return std::nullopt;
  return *value;
}

// An empty string that is present wins over `fallback`.
std::string stringOr(const PaseoJsonObject& object, std::string_view key, std::string_view fallback) {
  const std::string* value = string(object, key);
  return value ? *value : std::string(fallback);
}

std::optional<bool> boolean(const PaseoJsonObject& object, std::string_view key) noexcept {
  const PaseoRawJSON* value = member(object, key);
  return value ? value->boolValue() : std::nullopt;
}

const PaseoJsonObject* object(const PaseoJsonObject& object, std::string_view key) noexcept {
  const PaseoRawJSON* value = member(object, key);
  return value ? value->objectValue() : nullptr;
}

const PaseoRawJSON::Array* array(const PaseoJsonObject& object, std::string_view key) noexcept {
  const PaseoRawJSON* value = member(object, key);
  return value ? value->arrayValue() : nullptr;
}

std::optional<std::int64_t> integral(const PaseoJsonObject& object, std::string_view key) noexcept {
  const PaseoRawJSON* value = member(object, key);
  return value ? integral(*value) : std::nullopt;
}

bool isNullMember(const PaseoJsonObject& object, std::string_view key) noexcept {
  const PaseoRawJSON* value = member(object, key);
  return value && value->isNull();
}

// A member holding null counts as present: for {"a":null} both this and `isNullMember` are true
// for "a", for {} both are false.
bool has(const PaseoJsonObject& object, std::string_view key) noexcept { return member(object, key) != nullptr; }

// A value that is no object gives an empty map, which the caller can't tell from {}.
PaseoJsonObject objectFromJson(const support::Json& json) {
  PaseoJsonObject members;
  if (!json.is_object()) return members;
  for (const auto& [key, value] : json.items()) members.emplace(key, PaseoRawJSON::fromJson(value));
  return members;
}

support::Json plainObject(const PaseoJsonObject& object) {
  // Starts as an object because a default Json is null, and an empty map must come out as {}.
  support::Json out = support::Json::object();
  for (const auto& [key, value] : object) out[key] = value.plainValue();
  return out;
}

}  // namespace json

}  // namespace varn::paseo
