#pragma once
// JSON conventions, the light half: what a record's header needs to declare its
// JSON form without pulling in the JSON library. The codec itself is in
// support/json_codec.h; include that only from .cpp files.
//
// The rules every document follows unless its own format says otherwise:
// - A record is an object keyed by its field names. Absent optional fields
//   are not written; a missing key and null both read as absent. Unknown
//   keys are skipped. The whole record fails (`DecodeError`) if any required
//   key is absent, any value's JSON type is wrong, or a nested record fails.
// - An enumeration with raw values is written as its raw value and read by
//   exact match (support/enum_names.h).
// - An enumeration with payloads is a `std::variant` of one struct per case,
//   each with `static constexpr std::string_view kCaseName`. Written form: an
//   object whose single key is the case name, mapping to the payload under
//   its labels ("_0", "_1" for unlabelled ones), or {} when the case has none.
//   A reader counts only keys that name cases; any count but one is the type
//   mismatch "Invalid number of keys found, expected one."
// - A point in time (`Date`) is written in the document's `DateForm`.
// - Bytes (`std::vector<std::uint8_t>`) are standard Base64 text with padding.
// - Integers and floating-point numbers stay distinct tokens; unsigned 64-bit
//   values round-trip exactly.

#include <nlohmann/json_fwd.hpp>

#include <string>
#include <string_view>
#include <vector>

#include "support/enum_names.h"
#include "support/error.h"

namespace varn::support {

using Json = nlohmann::json;

// How a document writes a `Date`.
enum class DateForm {
  secondsSince2001,     // a number: seconds since 2001-01-01T00:00:00Z, shortest round-trip decimal
  iso8601,              // "2024-05-01T12:34:56Z" (whole seconds; reading refuses a fraction)
  iso8601Milliseconds,  // "2024-05-01T12:34:56.789Z" (reading takes exactly this form)
};
VARN_ENUM_NAMES(DateForm, secondsSince2001, iso8601, iso8601Milliseconds)

// Options that belong to the document being written or read.
struct JsonOptions {
  DateForm dateForm = DateForm::secondsSince2001;
};

// How a document is laid out as text. Keys are always written in ascending
// byte order.
struct JsonWriteStyle {
  bool pretty = false;         // two-space indent, "key" : value
  bool escapeSlashes = false;  // "/" as "\/"
};

VARN_ENUM(DecodeErrorKind, keyNotFound, valueNotFound, typeMismatch, dataCorrupted)

// The one failure of JSON reading. `path` names where it happened, outermost
// first ("agents", "[3]", "status").
class DecodeError : public Error {
 public:
  DecodeError(DecodeErrorKind kind, std::string description);

  static DecodeError keyNotFound(std::string_view key);
  static DecodeError valueNotFound(std::string_view expectedType);
  static DecodeError typeMismatch(std::string description);
  static DecodeError dataCorrupted(std::string description);

  DecodeErrorKind kind() const noexcept { return kind_; }
  const std::vector<std::string>& path() const noexcept { return path_; }
  const std::string& description() const noexcept { return description_; }
  // "agents[3].status"
  std::string pathText() const;

  // Called by containers while the error travels outwards.
  void prependKey(std::string_view key);
  void prependIndex(std::size_t index);

 private:
  void refreshDetail();

  DecodeErrorKind kind_;
  std::string description_;
  std::vector<std::string> path_;
};

// Writing failures: a number that JSON cannot hold (NaN, infinity).
VARN_ENUM(JsonWriteError, invalidValue)

// Compact (or pretty) text of a JSON value, keys sorted. Text values that are
// not valid UTF-8 are written with U+FFFD in place of the invalid bytes.
// Throws `Error(JsonWriteError::invalidValue)` for a non-finite number.
std::string writeJson(const Json& value, const JsonWriteStyle& style = {});

// Maximum nesting of arrays and objects that `parseJson` accepts.
inline constexpr std::size_t kMaxJsonDepth = 512;

// Parses one JSON text (RFC 8259; surrounding white space allowed). Throws
// `DecodeError` (dataCorrupted) for anything else, including nesting deeper
// than `kMaxJsonDepth` and numbers out of range.
Json parseJson(std::string_view text);

// Writes a number as the original platform does: integers as integers; a
// floating-point value as its shortest round-trip decimal, without a ".0" for
// integral values below 2^53, with an exponent ("1e-05", "1e+16") below 1e-4
// or from 2^53 up.
std::string formatJsonDouble(double value);

}  // namespace varn::support
