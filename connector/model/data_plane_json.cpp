/*
 * Parses a payload into one JSON document and gives typed, read-only access to its fields. The
 * readers rest on `member`, which finds the key, and answer absence with null or an empty
 * optional, so the caller decides whether it is an error; `requiredString` throws instead.
 * Returned pointers and references lead into the document, which must outlive them.
 */
#include "connector/model/data_plane_json.h"

#include <limits>

namespace varn::connector::DataPlaneCodec::detail {

std::optional<Json> parseDocument(support::ByteView bytes) {
  std::optional<Json> document;
  try {
    document = support::parseJson(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  } catch (const support::DecodeError&) {
    // Only a decode error becomes "no document"; other exceptions pass through.
    return std::nullopt;
  }
  if (!document->is_object() && !document->is_array()) return std::nullopt;
  return document;
}

const Json* member(const Json& object, std::string_view key) {
  // `get_ref` throws a type error on anything but an object, and `parseDocument` lets arrays
  // through, so callers test `is_object` first.
  const auto& fields = object.get_ref<const Json::object_t&>();
  const auto it = fields.find(key);
  return it == fields.end() ? nullptr : &it->second;
}

const std::string* stringMember(const Json& object, std::string_view key) {
  const Json* value = member(object, key);
  return value && value->is_string() ? &value->get_ref<const std::string&>() : nullptr;
}

std::optional<std::string> optionalString(const Json& object, std::string_view key) {
  if (const std::string* text = stringMember(object, key)) return *text;
  return std::nullopt;
}

std::optional<std::int64_t> integerValue(const Json& value) {
  // Unsigned goes first because `is_number_integer` is true for unsigned numbers too:
  // 9223372036854775808 would reach the signed read below and wrap to a negative instead of giving
  // no value.
  if (value.is_number_unsigned()) {
    const auto number = value.get<std::uint64_t>();
    if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(number);
  }
  if (value.is_number_integer()) return value.get<std::int64_t>();
  return std::nullopt;
}

std::optional<std::int64_t> integerMember(const Json& object, std::string_view key) {
  const Json* value = member(object, key);
  return value ? integerValue(*value) : std::nullopt;
}

std::optional<bool> boolMember(const Json& object, std::string_view key) {
  const Json* value = member(object, key);
  if (!value || !value->is_boolean()) return std::nullopt;
  return value->get<bool>();
}

const std::string& requiredString(const Json& object, std::string_view key) {
  const std::string* text = stringMember(object, key);
  if (!text) throw DataPlaneCodecError::badEnvelope(std::string(key));
  return *text;
}

std::optional<Ecosystem> ecosystemMember(const Json& object) {
  const std::string* raw = stringMember(object, "eco");
  return raw ? ecosystemFromRaw(*raw) : std::nullopt;
}

support::Bytes writeBytes(const Json& value) {
  const std::string text = support::writeJson(value);
  return support::Bytes(text.begin(), text.end());
}

}  // namespace varn::connector::DataPlaneCodec::detail
