#pragma once
// JSON encode and decode by the project's conventions (see support/json_fwd.h).
// This header includes the JSON library: include it from .cpp files only.
//
//   Json j = encodeJson(summary, {.dateForm = DateForm::iso8601});
//   auto back = decodeJson<AgentSummary>(j, {.dateForm = DateForm::iso8601});
//   std::string text = encodeJsonText(summary);
//   auto parsed = decodeJsonText<AgentSummary>(text);   // throws DecodeError
//
// A type takes part in one of these ways, tried in this order:
// 1. ADL hooks in its namespace: `Json varnToJson(const T&, const JsonOptions&)`
//    and `void varnFromJson(const Json&, T&, const JsonOptions&)` (hand-written
//    forms, or to instantiate a record's codec once in its own .cpp);
// 2. built-in: bool, integers, floating point, std::string, `SharedText`, `Date`, `Json`,
//    named enumerations, std::optional, byte vectors (Base64), sequences, sets,
//    maps keyed by text or by a named enumeration, payload enumerations
//    (`std::variant` of case structs);
// 3. a field table (`static auto jsonFields()`, support/json_fields.h).

#include <cmath>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <variant>
#include <vector>

#include "support/date.h"
#include "support/json_fields.h"
#include "support/json_fwd.h"
#include "support/json_library.h"
#include "support/type_traits.h"

namespace varn::support {

class SharedText;

namespace json {

// The JSON type of a value in words, for error descriptions.
std::string_view typeDescription(const Json& value);

[[noreturn]] void throwTypeMismatch(std::string_view expected, const Json& found);

const std::string& expectString(const Json& value);
const Json::object_t& expectObject(const Json& value);
const Json::array_t& expectArray(const Json& value);
bool expectBool(const Json& value);
double expectDouble(const Json& value);
std::int64_t expectInt64(const Json& value, std::string_view typeName = "Int");
std::uint64_t expectUInt64(const Json& value, std::string_view typeName = "UInt64");

Json encodeDate(Date date, const JsonOptions& options);
Date decodeDate(const Json& value, const JsonOptions& options);
Json encodeBytes(const std::vector<std::uint8_t>& bytes);
std::vector<std::uint8_t> decodeBytes(const Json& value);

// The enumeration case whose raw value is the text of `value`; dataCorrupted otherwise.
template <NamedEnum E>
E decodeRaw(const Json& value) {
  const std::string& text = expectString(value);
  if (auto found = enumFromRaw<E>(text)) return *found;
  throw DecodeError::dataCorrupted("Cannot initialize " + std::string(enumTypeName<E>()) +
                                   " from invalid String value " + text);
}

template <class T>
concept Sequence = requires(T t) {
  typename T::value_type;
  t.push_back(std::declval<typename T::value_type>());
};

template <class T>
concept SetLike = requires(T t) {
  typename T::key_type;
  t.insert(std::declval<typename T::key_type>());
} && std::is_same_v<typename T::key_type, typename T::value_type>;

template <class T>
concept MapLike = requires {
  typename T::key_type;
  typename T::mapped_type;
};

template <class T>
concept HasEncodeHook = requires(const T& v, const JsonOptions& o) {
  { varnToJson(v, o) } -> std::same_as<Json>;
};

template <class T>
concept HasDecodeHook = requires(const Json& j, T& v, const JsonOptions& o) { varnFromJson(j, v, o); };

}  // namespace json

template <class T>
Json encodeJson(const T& value, const JsonOptions& options = {});
template <class T>
void decodeJsonInto(const Json& json, T& value, const JsonOptions& options = {});

template <class T>
T decodeJson(const Json& json, const JsonOptions& options = {}) {
  T value{};
  decodeJsonInto(json, value, options);
  return value;
}

// `decodeJson`, or no value when the JSON is not a T (a `DecodeError`), for
// input where "not of this kind" means nothing to do. Every other failure
// (a hook's own error, a lack of memory) passes on.
template <class T>
std::optional<T> tryDecodeJson(const Json& json, const JsonOptions& options = {}) {
  try {
    return decodeJson<T>(json, options);
  } catch (const DecodeError&) {
    return std::nullopt;
  }
}

// --- field tables ------------------------------------------------------------

namespace json {

// One field of a record, written by the member's type only: the code is
// generated once per member type rather than for every field of every
// record.
template <class M>
void encodeMember(Json::object_t& object, std::string_view key, FieldPolicy policy, const M& member,
                  const JsonOptions& options) {
  if constexpr (IsOptional<M>::value) {
    if (!member.has_value()) {
      if (policy == FieldPolicy::nullWhenAbsent) object.emplace(std::string(key), nullptr);
      return;
    }
    object.emplace(std::string(key), encodeJson(*member, options));
  } else {
    object.emplace(std::string(key), encodeJson(member, options));
  }
}

// One field of a record, read by the member's type only; `fallback` is the
// field's own fallback value, or null when it has none.
template <class M>
void decodeMember(const Json::object_t& object, std::string_view key, FieldPolicy policy, M& member,
                  const M* fallback, const JsonOptions& options) {
  const auto it = object.find(key);
  const bool missing = it == object.end() || it->second.is_null();
  if (missing) {
    if (fallback) {
      member = *fallback;
    } else if constexpr (IsOptional<M>::value) {
      member.reset();
    } else if (it == object.end()) {
      throw DecodeError::keyNotFound(key);
    } else {
      auto error = DecodeError::valueNotFound("value");
      error.prependKey(key);
      throw error;
    }
    return;
  }
  try {
    if constexpr (IsOptional<M>::value) {
      typename M::value_type inner{};
      decodeJsonInto(it->second, inner, options);
      member = std::move(inner);
    } else {
      decodeJsonInto(it->second, member, options);
    }
  } catch (DecodeError& error) {
    if (policy == FieldPolicy::defaultWhenMissingOrInvalid) {
      if (fallback) {
        member = *fallback;
      } else if constexpr (IsOptional<M>::value) {
        member.reset();
      }
      return;
    }
    error.prependKey(key);
    throw;
  }
}

template <class T, class M>
const M* fallbackOf(const JsonField<T, M>&) {
  return nullptr;
}
template <class T, class M>
const M* fallbackOf(const JsonDefaultedField<T, M>& field) {
  return &field.fallback;
}

}  // namespace json

template <JsonRecord T>
Json encodeFields(const T& record, const JsonOptions& options) {
  Json out = Json::object();
  auto& object = out.get_ref<Json::object_t&>();
  applyFields(
      [&](const auto&... fields) {
        (json::encodeMember(object, fields.key, fields.policy, record.*(fields.member), options), ...);
      },
      T::jsonFields());
  return out;
}

template <JsonRecord T>
void decodeFields(const Json& json, T& record, const JsonOptions& options) {
  const auto& object = json::expectObject(json);
  applyFields(
      [&](const auto&... fields) {
        (json::decodeMember(object, fields.key, fields.policy, record.*(fields.member), json::fallbackOf(fields),
                            options),
         ...);
      },
      T::jsonFields());
}

// --- payload enumerations ------------------------------------------------------

namespace json {

template <class Case>
Json encodeCasePayload(const Case& value, const JsonOptions& options) {
  if constexpr (JsonRecord<Case>) {
    return encodeFields(value, options);
  } else {
    return Json::object();
  }
}

template <class Case>
void decodeCasePayload(const Json& payload, Case& value, const JsonOptions& options) {
  if constexpr (JsonRecord<Case>) {
    decodeFields(payload, value, options);
  } else {
    (void)expectObject(payload);
    (void)options;
  }
}

template <class... Cases>
Json encodeVariant(const std::variant<Cases...>& value, const JsonOptions& options) {
  static_assert((JsonCase<Cases> && ...), "every case of a payload enumeration needs kCaseName");
  return std::visit(
      [&](const auto& c) {
        Json out = Json::object();
        out.get_ref<Json::object_t&>().emplace(std::string(c.kCaseName), encodeCasePayload(c, options));
        return out;
      },
      value);
}

template <std::size_t I = 0, class... Cases>
bool decodeVariantCase(std::string_view key, const Json& payload, std::variant<Cases...>& value,
                       const JsonOptions& options) {
  if constexpr (I == sizeof...(Cases)) {
    return false;
  } else {
    using Case = std::variant_alternative_t<I, std::variant<Cases...>>;
    if (Case::kCaseName == key) {
      Case c{};
      decodeCasePayload(payload, c, options);
      value = std::move(c);
      return true;
    }
    return decodeVariantCase<I + 1>(key, payload, value, options);
  }
}

template <class... Cases>
void decodeVariant(const Json& json, std::variant<Cases...>& value, const JsonOptions& options) {
  static_assert((JsonCase<Cases> && ...), "every case of a payload enumeration needs kCaseName");
  const auto& object = expectObject(json);
  const Json::object_t::value_type* found = nullptr;
  std::size_t count = 0;
  for (const auto& entry : object) {
    if (((Cases::kCaseName == entry.first) || ...)) {
      ++count;
      found = &entry;
    }
  }
  if (count != 1) throw DecodeError::typeMismatch("Invalid number of keys found, expected one.");
  try {
    decodeVariantCase(found->first, found->second, value, options);
  } catch (DecodeError& error) {
    error.prependKey(found->first);
    throw;
  }
}

}  // namespace json

// --- dispatch ----------------------------------------------------------------------

template <class T>
Json encodeJson(const T& value, const JsonOptions& options) {
  if constexpr (json::HasEncodeHook<T>) {
    return varnToJson(value, options);
  } else if constexpr (std::is_same_v<T, Json>) {
    return value;
  } else if constexpr (std::is_same_v<T, bool>) {
    return Json(value);
  } else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>) {
    return Json(static_cast<std::int64_t>(value));
  } else if constexpr (std::is_integral_v<T>) {
    return Json(static_cast<std::uint64_t>(value));
  } else if constexpr (std::is_floating_point_v<T>) {
    return Json(static_cast<double>(value));
  } else if constexpr (std::is_convertible_v<const T&, std::string_view>) {
    return Json(std::string(std::string_view(value)));
  } else if constexpr (std::is_same_v<T, Date>) {
    return json::encodeDate(value, options);
  } else if constexpr (NamedEnum<T>) {
    return Json(std::string(rawValue(value)));
  } else if constexpr (IsOptional<T>::value) {
    return value ? encodeJson(*value, options) : Json(nullptr);
  } else if constexpr (std::is_same_v<T, std::vector<std::uint8_t>>) {
    return json::encodeBytes(value);
  } else if constexpr (IsVariant<T>::value) {
    return json::encodeVariant(value, options);
  } else if constexpr (json::MapLike<T>) {
    Json out = Json::object();
    auto& object = out.get_ref<Json::object_t&>();
    for (const auto& [key, mapped] : value) {
      if constexpr (NamedEnum<typename T::key_type>) {
        object.emplace(std::string(rawValue(key)), encodeJson(mapped, options));
      } else {
        object.emplace(std::string(key), encodeJson(mapped, options));
      }
    }
    return out;
  } else if constexpr (json::Sequence<T> || json::SetLike<T>) {
    Json out = Json::array();
    auto& array = out.get_ref<Json::array_t&>();
    array.reserve(value.size());
    for (const auto& element : value) array.push_back(encodeJson(element, options));
    return out;
  } else if constexpr (JsonRecord<T>) {
    return encodeFields(value, options);
  } else {
    static_assert(sizeof(T) == 0, "no JSON form for this type");
  }
}

template <class T>
void decodeJsonInto(const Json& json, T& value, const JsonOptions& options) {
  if constexpr (json::HasDecodeHook<T>) {
    varnFromJson(json, value, options);
  } else if constexpr (std::is_same_v<T, Json>) {
    value = json;
  } else if constexpr (std::is_same_v<T, bool>) {
    value = json::expectBool(json);
  } else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>) {
    const std::int64_t v = json::expectInt64(json);
    if (v < std::numeric_limits<T>::min() || v > std::numeric_limits<T>::max()) {
      throw DecodeError::dataCorrupted("Parsed JSON number <" + std::to_string(v) + "> does not fit.");
    }
    value = static_cast<T>(v);
  } else if constexpr (std::is_integral_v<T>) {
    const std::uint64_t v = json::expectUInt64(json);
    if (v > std::numeric_limits<T>::max()) {
      throw DecodeError::dataCorrupted("Parsed JSON number <" + std::to_string(v) + "> does not fit.");
    }
    value = static_cast<T>(v);
  } else if constexpr (std::is_floating_point_v<T>) {
    value = static_cast<T>(json::expectDouble(json));
  } else if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, SharedText>) {
    value = json::expectString(json);
  } else if constexpr (std::is_same_v<T, Date>) {
    value = json::decodeDate(json, options);
  } else if constexpr (NamedEnum<T>) {
    value = json::decodeRaw<T>(json);
  } else if constexpr (IsOptional<T>::value) {
    if (json.is_null()) {
      value.reset();
    } else {
      typename T::value_type inner{};
      decodeJsonInto(json, inner, options);
      value = std::move(inner);
    }
  } else if constexpr (std::is_same_v<T, std::vector<std::uint8_t>>) {
    value = json::decodeBytes(json);
  } else if constexpr (IsVariant<T>::value) {
    json::decodeVariant(json, value, options);
  } else if constexpr (json::MapLike<T>) {
    value.clear();
    for (const auto& [key, mapped] : json::expectObject(json)) {
      try {
        typename T::mapped_type element{};
        decodeJsonInto(mapped, element, options);
        if constexpr (NamedEnum<typename T::key_type>) {
          auto k = enumFromRaw<typename T::key_type>(key);
          if (!k) throw DecodeError::dataCorrupted("Unknown key " + key);
          value.emplace(*k, std::move(element));
        } else {
          value.emplace(key, std::move(element));
        }
      } catch (DecodeError& error) {
        error.prependKey(key);
        throw;
      }
    }
  } else if constexpr (json::Sequence<T> || json::SetLike<T>) {
    value.clear();
    const auto& array = json::expectArray(json);
    if constexpr (requires { value.reserve(std::size_t{}); }) value.reserve(array.size());
    for (std::size_t i = 0; i < array.size(); ++i) {
      try {
        typename T::value_type element{};
        decodeJsonInto(array[i], element, options);
        if constexpr (json::Sequence<T>) {
          value.push_back(std::move(element));
        } else {
          value.insert(std::move(element));
        }
      } catch (DecodeError& error) {
        error.prependIndex(i);
        throw;
      }
    }
  } else if constexpr (JsonRecord<T>) {
    decodeFields(json, value, options);
  } else {
    static_assert(sizeof(T) == 0, "no JSON form for this type");
  }
}

// --- text --------------------------------------------------------------------------

template <class T>
std::string encodeJsonText(const T& value, const JsonOptions& options = {}, const JsonWriteStyle& style = {}) {
  return writeJson(encodeJson(value, options), style);
}

template <class T>
T decodeJsonText(std::string_view text, const JsonOptions& options = {}) {
  return decodeJson<T>(parseJson(text), options);
}

}  // namespace varn::support
