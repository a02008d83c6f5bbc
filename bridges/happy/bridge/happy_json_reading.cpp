/*
 * Turns raw bytes into JSON values without throwing for malformed text, and writes values back as
 * bytes.
 */
#include "bridges/happy/bridge/happy_json_reading.h"

namespace varn::happy::json_reading {

std::optional<support::Json> parse(support::ByteView bytes) {
  // Not JSON is the caller's "not this kind".
  return support::tryDecode(
      [&] { return support::parseJson(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size())); });
}

std::optional<support::Json> parseObject(support::ByteView bytes) {
  std::optional<support::Json> value = parse(bytes);
  // Valid JSON of another kind, such as "[1]" or "3", is refused like malformed text.
  if (!value || !value->is_object()) return std::nullopt;
  return value;
}

support::Bytes sortedBytes(const support::Json& value) { return support::toBytes(support::writeJson(value)); }

}  // namespace varn::happy::json_reading
