#pragma once
// The loose JSON value through which every message of the Paseo daemon is
// read (support/loose_json.h), and the readers of its objects. A text of the
// daemon is read up to 32 MiB (daemon frames are capped by the link at the
// same size), any JSON value at its top level.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "support/json_fwd.h"
#include "support/loose_json.h"

namespace varn::paseo {

using PaseoRawJSON = support::LooseJson;

// How a text of the daemon is read.
inline constexpr PaseoRawJSON::ParseOptions kDaemonText{.maxTextBytes = 32 * 1024 * 1024};

using PaseoJsonObject = PaseoRawJSON::Object;

// Readers of daemon objects, shared by every Paseo decoder. A key counts only
// when its value has exactly the kind asked for; anything else is no value.
namespace json {

// Finite, without fraction and strictly between -2^63 and 2^63.
std::optional<std::int64_t> integral(const PaseoRawJSON& value) noexcept;
// Finite, without fraction, at least 0 (negative zero reads 0) and below 2^63.
std::optional<std::int64_t> wholeNumber(const PaseoRawJSON& value) noexcept;
// The same rules for a plain JSON number (an integer token, or a double).
std::optional<std::int64_t> integral(const support::Json& value) noexcept;

const PaseoRawJSON* member(const PaseoJsonObject& object, std::string_view key) noexcept;
const std::string* string(const PaseoJsonObject& object, std::string_view key) noexcept;
std::optional<std::string> optionalString(const PaseoJsonObject& object, std::string_view key);
std::string stringOr(const PaseoJsonObject& object, std::string_view key, std::string_view fallback);
std::optional<bool> boolean(const PaseoJsonObject& object, std::string_view key) noexcept;
const PaseoJsonObject* object(const PaseoJsonObject& object, std::string_view key) noexcept;
const PaseoRawJSON::Array* array(const PaseoJsonObject& object, std::string_view key) noexcept;
std::optional<std::int64_t> integral(const PaseoJsonObject& object, std::string_view key) noexcept;
// The key is present and holds JSON null.
bool isNullMember(const PaseoJsonObject& object, std::string_view key) noexcept;
bool has(const PaseoJsonObject& object, std::string_view key) noexcept;

// A plain object's members as raw values.
PaseoJsonObject objectFromJson(const support::Json& json);
// An object's members as a plain JSON object.
support::Json plainObject(const PaseoJsonObject& object);

}  // namespace json

}  // namespace varn::paseo
