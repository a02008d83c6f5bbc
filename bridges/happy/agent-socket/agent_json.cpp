/*
 * Converts between the JSON library's tree and a variant-backed value, and gives typed reads on
 * the latter. Text enters through parse(), which hands the library's tree to the recursive
 * fromJson(); toJson() walks the other way. Numbers are held as doubles whatever their form in the
 * text. A missing key or a value of another kind reads as a null pointer or an empty optional.
 * Returned pointers lead into the value itself, so they hold only while it lives unchanged.
 */
#include "bridges/happy/agent-socket/agent_json.h"
#include "support/json_library.h"

#include <cmath>

#include "bridges/happy/agent-socket/agent_bridge_error.h"

namespace varn::happy {

// Null has to be named: a default-built variant holds its first alternative, and kind() reads
// index 0 as boolean.
AgentJSON::AgentJSON() : value_(std::monostate{}) {}
AgentJSON::AgentJSON(const AgentJSON&) = default;
AgentJSON::AgentJSON(AgentJSON&&) noexcept = default;
AgentJSON& AgentJSON::operator=(const AgentJSON&) = default;
AgentJSON& AgentJSON::operator=(AgentJSON&&) noexcept = default;
AgentJSON::~AgentJSON() = default;

AgentJSON AgentJSON::makeBool(bool value) {
  AgentJSON json;
  json.value_ = value;
  return json;
}

AgentJSON AgentJSON::makeNumber(double value) {
  AgentJSON json;
  json.value_ = value;
  return json;
}

AgentJSON AgentJSON::makeString(std::string value) {
  AgentJSON json;
  json.value_ = std::move(value);
  return json;
}

AgentJSON AgentJSON::makeArray(Array value) {
  AgentJSON json;
  json.value_ = std::move(value);
  return json;
}

AgentJSON AgentJSON::makeObject(Object value) {
  AgentJSON json;
  json.value_ = std::move(value);
  return json;
}

AgentJSON AgentJSON::fromJson(const support::Json& json) {
  switch (json.type()) {
    case support::Json::value_t::null:
      return AgentJSON();
    case support::Json::value_t::boolean:
      return makeBool(json.get<bool>());
    // The three number forms collapse into one double, exact for whole numbers up to 2^53;
    // 9007199254740993 is stored as 9007199254740992.
    case support::Json::value_t::number_integer:
    case support::Json::value_t::number_unsigned:
    case support::Json::value_t::number_float:
      return makeNumber(json.get<double>());
    case support::Json::value_t::string:
      return makeString(json.get_ref<const std::string&>());
    case support::Json::value_t::array: {
      Array array;
      array.reserve(json.size());
      for (const support::Json& element : json) array.push_back(fromJson(element));
      return makeArray(std::move(array));
    }
    case support::Json::value_t::object: {
      Object object;
      for (auto it = json.begin(); it != json.end(); ++it) object.insert_or_assign(it.key(), fromJson(it.value()));
      return makeObject(std::move(object));
    }
    case support::Json::value_t::binary:
    case support::Json::value_t::discarded:
      break;
  }
  throw AgentBridgeError::malformed("unsupported JSON value");
}

std::optional<AgentJSON> AgentJSON::parse(std::string_view bytes) {
  try {
    const support::Json json = support::parseJson(bytes);
    // A bare scalar such as 42 is valid JSON but gives the same empty result as broken text, so a
    // caller cannot tell the two apart.
    if (!json.is_object() && !json.is_array()) return std::nullopt;
    return fromJson(json);
  } catch (const support::Error&) {
    return std::nullopt;
  }
}

support::Json AgentJSON::toJson() const {
  return std::visit(
      [](const auto& v) -> support::Json {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, std::monostate>) {
          return nullptr;
        } else if constexpr (std::is_same_v<V, Array>) {
          // Started as an explicit array so that an empty one is written as [] and not as null,
          // the library's default value.
          support::Json array = support::Json::array();
          for (const AgentJSON& element : v) array.push_back(element.toJson());
          return array;
        } else if constexpr (std::is_same_v<V, Object>) {
          support::Json object = support::Json::object();
          for (const auto& [key, element] : v) object[key] = element.toJson();
          return object;
        } else {
          // Booleans, numbers and strings end here. A number leaves as a double, so an integer 5
          // that came in through fromJson() goes out as 5.0.
          return support::Json(v);
        }
      },
      value_);
}

AgentJSON::Kind AgentJSON::kind() const noexcept {
  // The indexes follow the order of the variant's alternatives; reordering those without this
  // switch would mislabel values.
  switch (value_.index()) {
    case 0: return Kind::boolean;
    case 1: return Kind::number;
    case 2: return Kind::string;
    case 3: return Kind::array;
    case 4: return Kind::object;
    default: return Kind::null;
  }
}

const AgentJSON::Object* AgentJSON::asObject() const noexcept { return std::get_if<Object>(&value_); }
const AgentJSON::Array* AgentJSON::asArray() const noexcept { return std::get_if<Array>(&value_); }
const std::string* AgentJSON::asString() const noexcept { return std::get_if<std::string>(&value_); }

std::optional<bool> AgentJSON::asBool() const noexcept {
  if (const bool* b = std::get_if<bool>(&value_)) return *b;
  return std::nullopt;
}

std::optional<double> AgentJSON::asNumber() const noexcept {
  if (const double* d = std::get_if<double>(&value_)) return *d;
  return std::nullopt;
}

std::optional<std::int64_t> AgentJSON::int64() const noexcept {
  const double* d = std::get_if<double>(&value_);
  // Only whole finite values pass: 2.0 gives 2, while 2.5, NaN and infinity give none.
  if (!d || !std::isfinite(*d) || std::trunc(*d) != *d) return std::nullopt;
  // [-2^63, 2^63): 2^63 itself (what INT64_MAX becomes as a double) is out.
  if (*d < -9223372036854775808.0 || *d >= 9223372036854775808.0) return std::nullopt;
  // The range test must stay ahead of this cast, because converting a double that does not fit is
  // undefined behaviour.
  return static_cast<std::int64_t>(*d);
}

const AgentJSON* AgentJSON::operator[](std::string_view key) const noexcept {
  const Object* object = asObject();
  if (!object) return nullptr;
  const auto it = object->find(key);
  // A key whose value is JSON null gives a pointer to a null value, which differs from the null
  // pointer of an absent key.
  return it == object->end() ? nullptr : &it->second;
}

const std::string* AgentJSON::stringAt(std::string_view key) const noexcept {
  const AgentJSON* value = (*this)[key];
  return value ? value->asString() : nullptr;
}

const AgentJSON::Object* AgentJSON::objectAt(std::string_view key) const noexcept {
  const AgentJSON* value = (*this)[key];
  return value ? value->asObject() : nullptr;
}

const AgentJSON::Array* AgentJSON::arrayAt(std::string_view key) const noexcept {
  const AgentJSON* value = (*this)[key];
  return value ? value->asArray() : nullptr;
}

std::optional<std::int64_t> AgentJSON::int64At(std::string_view key) const noexcept {
  const AgentJSON* value = (*this)[key];
  return value ? value->int64() : std::nullopt;
}

// The variant compares the kind first, then the content, so the number 1 and true differ; arrays
// and objects compare element by element.
bool operator==(const AgentJSON& a, const AgentJSON& b) { return a.value_ == b.value_; }

}  // namespace varn::happy
