#pragma once
// The loose JSON value the daemons' documents are read through before their
// records are (the Happy agent daemon's and the Paseo daemon's).
//
// Six kinds: string, number (always a double: there is no integer kind, and
// an integer beyond 2^53 arrives as the nearest one), bool, null, array and
// object. Reading never fails on content: JSON null, and anything that is
// none of the other kinds, is `null`; each accessor answers only for its own
// kind (no coercion: the string "true" is no bool, 1 is no bool). Whether a
// number is whole and in range is the readers' business (`integral`).
//
//   std::optional<LooseJson> body = LooseJson::parse(bytes, {.containersOnly = true});
//   if (const std::string* id = body->stringAt("id")) ...
//
// What the daemons differ in are options: whether a document's top level
// must be an object or an array, how long a text may be, and whether a whole
// number of exactly -2^63 counts.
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
#include "support/whole_number.h"

namespace varn::support {

// How a text is read (LooseJson::parse).
struct LooseJsonParseOptions {
  // Only a document whose top level is an object or an array is read.
  bool containersOnly = false;
  // The longest text read.
  std::size_t maxTextBytes = SIZE_MAX;
};

class LooseJson {
 public:
  using Array = std::vector<LooseJson>;
  using Object = std::map<std::string, LooseJson, std::less<>>;

  // The six kinds, in their declaration order (the order the hash is fed).
  enum class Kind { string, number, boolean, null, array, object };

  using ParseOptions = LooseJsonParseOptions;

  // Which whole numbers `integral` gives (support/whole_number.h).
  using IntegerRange = Int64Range;

  LooseJson() = default;  // null
  static LooseJson string(std::string value);
  static LooseJson number(double value);
  static LooseJson boolean(bool value);
  static LooseJson array(Array value);
  static LooseJson object(Object value);

  Kind kind() const noexcept;
  bool isNull() const noexcept { return kind() == Kind::null; }

  // Each answers only for its own kind.
  const std::string* stringValue() const noexcept;
  std::optional<double> doubleValue() const noexcept;
  std::optional<bool> boolValue() const noexcept;
  const Array* arrayValue() const noexcept;
  const Object* objectValue() const noexcept;
  // A finite number without fraction within `range`, as an integer.
  std::optional<std::int64_t> integral(IntegerRange range = IntegerRange::open) const noexcept;

  // The value under `key` when this is an object holding it; the typed ones
  // only when it has the kind asked for, and the fallback otherwise.
  const LooseJson* operator[](std::string_view key) const noexcept;
  const std::string* stringAt(std::string_view key) const noexcept;
  std::optional<std::string> optionalStringAt(std::string_view key) const;
  std::string stringAtOr(std::string_view key, std::string_view fallback) const;
  std::optional<bool> boolAt(std::string_view key) const noexcept;
  const Object* objectAt(std::string_view key) const noexcept;
  const Array* arrayAt(std::string_view key) const noexcept;
  std::optional<std::int64_t> integralAt(std::string_view key,
                                         IntegerRange range = IntegerRange::open) const noexcept;
  // `key` is there and holds null.
  bool isNullAt(std::string_view key) const noexcept;

  // The same readers over an object's members, for code that holds them.
  static const LooseJson* memberAt(const Object& members, std::string_view key) noexcept;
  static const std::string* stringAt(const Object& members, std::string_view key) noexcept;
  static std::optional<std::string> optionalStringAt(const Object& members, std::string_view key);
  static std::string stringAtOr(const Object& members, std::string_view key, std::string_view fallback);
  static std::optional<bool> boolAt(const Object& members, std::string_view key) noexcept;
  static const Object* objectAt(const Object& members, std::string_view key) noexcept;
  static const Array* arrayAt(const Object& members, std::string_view key) noexcept;
  static std::optional<std::int64_t> integralAt(const Object& members, std::string_view key,
                                                IntegerRange range = IntegerRange::open) noexcept;
  static bool isNullAt(const Object& members, std::string_view key) noexcept;

  // The whole tree as a plain JSON value: numbers as doubles, null as JSON
  // null. Never fails.
  Json plainValue() const;

  // An object's members as a plain JSON object.
  static Json plainObject(const Object& members);

  // The value a JSON document stands for, by the reading rules above.
  static LooseJson fromJson(const Json& json);
  // A plain object's members by the same rules; none for any other value.
  static Object membersFromJson(const Json& json);
  // One JSON text; no value when the text is longer than the options allow,
  // is not JSON, nests deeper than support::kMaxJsonDepth, or (with
  // `containersOnly`) is no object or array.
  static std::optional<LooseJson> parse(std::string_view text, const ParseOptions& options = {});

  friend bool operator==(const LooseJson& a, const LooseJson& b);
  std::size_t hash() const noexcept;

 private:
  using Storage = std::variant<std::monostate, bool, double, std::shared_ptr<const std::string>,
                               std::shared_ptr<const Array>, std::shared_ptr<const Object>>;
  Storage storage_;
};

}  // namespace varn::support

template <>
struct std::hash<varn::support::LooseJson> {
  std::size_t operator()(const varn::support::LooseJson& value) const noexcept { return value.hash(); }
};
