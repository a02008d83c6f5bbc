/*
 * Turns untrusted bytes into JSON values and reads strings and whole numbers from them, reporting
 * unsuitable input as an empty result instead of an exception. The two number readers differ on
 * purpose: 1.0 passes wholeUInt32 but not integerToken.
 */
#include "pairing/wire_json.h"

#include <cmath>

namespace varn::pairing::wire {

std::optional<Json> parseJsonValue(support::ByteView bytes) {
  try {
    return support::parseJson(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  } catch (const support::DecodeError&) {
    return std::nullopt;
  }
}

std::optional<Json> parseJsonObject(support::ByteView bytes) {
  auto value = parseJsonValue(bytes);
  if (!value || !value->is_object()) return std::nullopt;
  return value;
}

const std::string* stringMember(const Json& object, std::string_view key) {
  const auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return nullptr;
  // Points into the object, so it must not be used after the object is changed or destroyed.
  return &it->get_ref<const std::string&>();
}

std::optional<std::uint32_t> wholeUInt32(const Json& value) {
  double number = 0;
  // Unsigned comes first because the library's is_number_integer is also true for unsigned values;
  // reading a huge one as signed could turn it negative.
  if (value.is_number_unsigned()) {
    const auto v = value.get<std::uint64_t>();
    if (v > UINT32_MAX) return std::nullopt;
    return static_cast<std::uint32_t>(v);
  }
  if (value.is_number_integer()) {
    const auto v = value.get<std::int64_t>();
    if (v < 0 || v > UINT32_MAX) return std::nullopt;
    return static_cast<std::uint32_t>(v);
  }
  if (!value.is_number_float()) return std::nullopt;
  number = value.get<double>();
  // The negated comparison also refuses NaN. The range check must precede the cast, which is
  // undefined for values that do not fit.
  if (!(number >= 0) || number > 4294967295.0 || std::trunc(number) != number) return std::nullopt;
  return static_cast<std::uint32_t>(number);
}

std::optional<std::int64_t> integerToken(const Json& value) {
  if (value.is_number_integer() && !value.is_number_unsigned()) return value.get<std::int64_t>();
  if (value.is_number_unsigned()) {
    const auto v = value.get<std::uint64_t>();
    if (v > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
    return static_cast<std::int64_t>(v);
  }
  return std::nullopt;
}

}  // namespace varn::pairing::wire
