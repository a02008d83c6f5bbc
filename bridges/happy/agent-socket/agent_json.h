#pragma once
// The loose JSON value every document of the Happy agent daemon is turned
// into before its records are read. Booleans stay apart from numbers; every
// number, integral or not, is a 64-bit floating-point value (an integer
// beyond 2^53 arrives as the nearest one); objects have no key order.
//
//   std::optional<AgentJSON> body = AgentJSON::parse(bytes);   // an object or an array, else none
//   if (const AgentJSON* id = (*body)["id"]) if (auto text = id->asString()) ...
//
// Accessors answer null (or no value) for any other case; `asBool` answers
// only for a boolean, never for a number. A value, compared case and payload
// (numbers as floating-point values, objects as maps).

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "support/json_fwd.h"

namespace varn::happy {

class AgentJSON {
 public:
  enum class Kind { boolean, number, string, array, object, null };
  using Array = std::vector<AgentJSON>;
  using Object = std::map<std::string, AgentJSON, std::less<>>;

  AgentJSON();  // null
  AgentJSON(const AgentJSON&);
  AgentJSON(AgentJSON&&) noexcept;
  AgentJSON& operator=(const AgentJSON&);
  AgentJSON& operator=(AgentJSON&&) noexcept;
  ~AgentJSON();

  static AgentJSON makeBool(bool value);
  static AgentJSON makeNumber(double value);
  static AgentJSON makeString(std::string value);
  static AgentJSON makeArray(Array value);
  static AgentJSON makeObject(Object value);

  // A parsed document as a loose value. Fails with the bridge error
  // `malformed` "unsupported JSON value" for a value of no JSON kind.
  static AgentJSON fromJson(const support::Json& json);
  // Parses `bytes` as one JSON document whose top level is an object or an
  // array; no value for anything else (a bare scalar, bad JSON, nesting past
  // the parser's depth limit).
  static std::optional<AgentJSON> parse(std::string_view bytes);
  // The generic JSON value back: numbers as floating-point values.
  support::Json toJson() const;

  Kind kind() const noexcept;
  bool isNull() const noexcept { return kind() == Kind::null; }
  const Object* asObject() const noexcept;
  const Array* asArray() const noexcept;
  const std::string* asString() const noexcept;
  std::optional<bool> asBool() const noexcept;
  std::optional<double> asNumber() const noexcept;
  // An integral number in [-2^63, 2^63) as an integer; no value otherwise.
  std::optional<std::int64_t> int64() const noexcept;
  // The value under `key` when this is an object holding it.
  const AgentJSON* operator[](std::string_view key) const noexcept;

  // Typed lookups by key: the value under `key` when this is an object holding
  // it and it has the kind asked for.
  const std::string* stringAt(std::string_view key) const noexcept;
  const Object* objectAt(std::string_view key) const noexcept;
  const Array* arrayAt(std::string_view key) const noexcept;
  std::optional<std::int64_t> int64At(std::string_view key) const noexcept;

  friend bool operator==(const AgentJSON& a, const AgentJSON& b);

 private:
  std::variant<bool, double, std::string, Array, Object, std::monostate> value_;
};

}  // namespace varn::happy
