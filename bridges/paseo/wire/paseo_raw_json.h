#pragma once
// The loose JSON value through which every message of the Paseo daemon is
// read.
//
// Six kinds: string, number (always a double: there is no integer kind), bool,
// null, array and object. Reading never fails on content: JSON null, and
// anything that is none of the other kinds, is `null`; each accessor answers
// only for its own kind (no coercion: the string "true" is no bool, 1 is no
// bool). Whether a number is whole and in range is the readers' business
// (`json::integral`, `json::wholeNumber`).
//
// Values are immutable once built and cheap to copy: strings, arrays and
// objects sit in shared, reference-counted storage. Equality compares kind
// and payload: strings by canonical equivalence, numbers as doubles (1 equals
// 1.0, 0 equals -0), arrays in order, objects as key sets (member order is not
// kept); the hash agrees with it.
//
// Thread-safety: a value may be read from any number of threads at once.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "support/json_fwd.h"

namespace varn::paseo {

class PaseoRawJSON {
 public:
  using Array = std::vector<PaseoRawJSON>;
  using Object = std::map<std::string, PaseoRawJSON, std::less<>>;

  // The six kinds, in their declaration order (the order the hash is fed).
  enum class Kind { string, number, boolean, null, array, object };

  // The largest text `parse` reads (daemon frames are capped by the link at
  // the same size).
  static constexpr std::size_t kMaxTextBytes = 32 * 1024 * 1024;

  PaseoRawJSON() = default;  // null
  static PaseoRawJSON string(std::string value);
  static PaseoRawJSON number(double value);
  static PaseoRawJSON boolean(bool value);
  static PaseoRawJSON array(Array value);
  static PaseoRawJSON object(Object value);

  Kind kind() const noexcept;
  bool isNull() const noexcept { return kind() == Kind::null; }

  // Each answers only for its own kind.
  const std::string* stringValue() const noexcept;
  std::optional<double> doubleValue() const noexcept;
  std::optional<bool> boolValue() const noexcept;
  const Array* arrayValue() const noexcept;
  const Object* objectValue() const noexcept;

  // The whole tree as a plain JSON value: numbers as doubles, null as JSON
  // null. Never fails.
  support::Json plainValue() const;

  // The value a JSON document stands for, by the reading rules above.
  static PaseoRawJSON fromJson(const support::Json& json);
  // One JSON text; no value when the text is longer than kMaxTextBytes, is
  // not JSON, or nests deeper than support::kMaxJsonDepth.
  static std::optional<PaseoRawJSON> parse(std::string_view text);

  friend bool operator==(const PaseoRawJSON& a, const PaseoRawJSON& b);
  std::size_t hash() const noexcept;

 private:
  using Storage = std::variant<std::monostate, bool, double, std::shared_ptr<const std::string>,
                               std::shared_ptr<const Array>, std::shared_ptr<const Object>>;
  Storage storage_;
};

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

template <>
struct std::hash<varn::paseo::PaseoRawJSON> {
  std::size_t operator()(const varn::paseo::PaseoRawJSON& value) const noexcept { return value.hash(); }
};
