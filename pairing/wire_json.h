#pragma once
// JSON helpers shared by the wires' .cpp files (this header includes the JSON
// library: include it from .cpp files only).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "support/bytes.h"
#include "support/json_fwd.h"
#include "support/json_library.h"

namespace varn::pairing::wire {

using support::Json;

// The JSON value of `bytes`; no value for invalid JSON, nesting deeper than
// the support library's limit, or out-of-range numbers.
std::optional<Json> parseJsonValue(support::ByteView bytes);

// The same, but only an object counts.
std::optional<Json> parseJsonObject(support::ByteView bytes);

// The member's string, or none when it is missing or not a string.
const std::string* stringMember(const Json& object, std::string_view key);

// A JSON number (not a boolean) that names a whole number from 0 to
// 4294967295; "1.0" counts, "1.5", -1 and 4294967296 do not.
std::optional<std::uint32_t> wholeUInt32(const Json& value);

// A JSON integer token (not a boolean, not written with a fraction or an
// exponent) and its value when it fits 64 bits signed.
std::optional<std::int64_t> integerToken(const Json& value);

}  // namespace varn::pairing::wire
