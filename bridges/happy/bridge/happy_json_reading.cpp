#include "bridges/happy/bridge/happy_json_reading.h"

namespace varn::happy::json_reading {

std::optional<support::Json> parse(support::ByteView bytes) {
  try {
    return support::parseJson(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  } catch (const support::DecodeError&) {
    return std::nullopt;  // not JSON: the caller's "not this kind"
  }
}

std::optional<support::Json> parseObject(support::ByteView bytes) {
  std::optional<support::Json> value = parse(bytes);
  if (!value || !value->is_object()) return std::nullopt;
  return value;
}

support::Bytes sortedBytes(const support::Json& value) { return support::toBytes(support::writeJson(value)); }

}  // namespace varn::happy::json_reading
