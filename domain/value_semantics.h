#pragma once
// Equality and hashing of the domain's value records, written once.
//
// Text in the domain compares by canonical equivalence: two texts are equal
// when their NFC forms are equal, and sets and maps keyed by text order them by
// the scalar values of their NFC forms. Everything else compares exactly.
//
// A record lists its fields once (`static auto jsonFields()`, or
// `static auto valueFields()` for a record without a JSON form, both built with
// support::field, both templates on the record: support/json_fields.h) and
// defines
//
//   friend bool operator==(const T& a, const T& b) { return domain::fieldsEqual(a, b); }
//
// and, when it is hashable, `VARN_DOMAIN_HASH(varn::domain::T)` at global
// scope. Hash values have no meaning outside one running process.
//
// `valueEquals` and `valueHash` work on any member type: text (canonical; a
// `std::string` or a `support::SharedText`), optionals (absent equals only
// absent; absent hashes to a marker of its own), sequences (element by
// element, in order), sets and maps (as sets and maps; the hash does not
// depend on order), payload enumerations (`std::variant`, same case and equal
// payloads; the hash starts with the case index), records with a field table,
// empty case structs, and everything else by its own == and std::hash.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "support/date.h"
#include "support/json_fields.h"
#include "support/shared_text.h"
#include "support/type_traits.h"

namespace varn::domain {

// Canonical equivalence of two texts.
bool textEquals(std::string_view a, std::string_view b);
// Equal for canonically equivalent texts.
std::size_t textHash(std::string_view text);
// Orders by the Unicode scalar values of the NFC forms.
bool textLess(std::string_view a, std::string_view b);

struct TextLess {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const { return textLess(a, b); }
};

// A set of texts: written to JSON as an array in no particular order, read with
// repeats (canonically equal texts) collapsed.
using TextSet = std::set<std::string, TextLess>;
// A map keyed by text.
template <class V>
using TextMap = std::map<std::string, V, TextLess>;

namespace detail {

template <class T>
struct IsVector : std::false_type {};
template <class T, class A>
struct IsVector<std::vector<T, A>> : std::true_type {};

template <class T>
struct IsSet : std::false_type {};
template <class K, class C, class A>
struct IsSet<std::set<K, C, A>> : std::true_type {};

template <class T>
struct IsMap : std::false_type {};
template <class K, class V, class C, class A>
struct IsMap<std::map<K, V, C, A>> : std::true_type {};

template <class T>
concept HasValueFields = requires { T::valueFields(); };

template <class T>
concept HasFieldTable = HasValueFields<T> || support::JsonRecord<T>;

template <class T>
auto fieldTable() {
  if constexpr (HasValueFields<T>) {
    return T::valueFields();
  } else {
    return T::jsonFields();
  }
}

inline void mix(std::size_t& seed, std::size_t value) {
  // 64-bit variant of the boost hash_combine step.
  seed ^= value + 0x9e3779b97f4a7c15ULL + (seed << 12) + (seed >> 4);
}

}  // namespace detail

template <class T>
bool valueEquals(const T& a, const T& b);
template <class T>
void hashInto(std::size_t& seed, const T& value);

template <class T>
std::size_t valueHash(const T& value) {
  std::size_t seed = 0;
  hashInto(seed, value);
  return seed;
}

template <class T>
bool fieldsEqual(const T& a, const T& b) {
  return support::applyFields(
      [&](const auto&... fields) { return (valueEquals(a.*(fields.member), b.*(fields.member)) && ...); },
      detail::fieldTable<T>());
}

template <class T>
std::size_t fieldsHash(const T& value) {
  std::size_t seed = 0;
  support::applyFields([&](const auto&... fields) { (hashInto(seed, value.*(fields.member)), ...); },
                       detail::fieldTable<T>());
  return seed;
}

template <class T>
bool valueEquals(const T& a, const T& b) {
  if constexpr (std::is_same_v<T, std::string>) {
    return textEquals(a, b);
  } else if constexpr (std::is_same_v<T, support::SharedText>) {
    // Two texts of one buffer read the same bytes when their lengths agree.
    return (a.size() == b.size() && a.sharesBufferWith(b)) || textEquals(a.view(), b.view());
  } else if constexpr (support::IsOptional<T>::value) {
    if (a.has_value() != b.has_value()) return false;
    return !a.has_value() || valueEquals(*a, *b);
  } else if constexpr (detail::IsVector<T>::value) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
      if (!valueEquals(a[i], b[i])) return false;
    }
    return true;
  } else if constexpr (detail::IsSet<T>::value || detail::IsMap<T>::value) {
    // Both containers are ordered by the same comparator, so equal members sit
    // at the same places.
    if (a.size() != b.size()) return false;
    auto ib = b.begin();
    for (auto ia = a.begin(); ia != a.end(); ++ia, ++ib) {
      if constexpr (detail::IsMap<T>::value) {
        if (!valueEquals(ia->first, ib->first) || !valueEquals(ia->second, ib->second)) return false;
      } else {
        if (!valueEquals(*ia, *ib)) return false;
      }
    }
    return true;
  } else if constexpr (support::IsVariant<T>::value) {
    if (a.index() != b.index()) return false;
    return std::visit(
        [&](const auto& left) {
          using Case = std::decay_t<decltype(left)>;
          return valueEquals(left, std::get<Case>(b));
        },
        a);
  } else if constexpr (detail::HasFieldTable<T>) {
    return fieldsEqual(a, b);
  } else if constexpr (std::is_empty_v<T>) {
    return true;
  } else {
    return a == b;
  }
}

template <class T>
void hashInto(std::size_t& seed, const T& value) {
  if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, support::SharedText>) {
    detail::mix(seed, textHash(value));
  } else if constexpr (support::IsOptional<T>::value) {
    detail::mix(seed, value.has_value() ? 1 : 0);
    if (value) hashInto(seed, *value);
  } else if constexpr (detail::IsVector<T>::value) {
    detail::mix(seed, value.size());
    for (const auto& element : value) hashInto(seed, element);
  } else if constexpr (detail::IsSet<T>::value || detail::IsMap<T>::value) {
    // Independent of order.
    std::size_t sum = 0;
    for (const auto& element : value) {
      if constexpr (detail::IsMap<T>::value) {
        std::size_t entry = 0;
        hashInto(entry, element.first);
        hashInto(entry, element.second);
        sum += entry;
      } else {
        sum += valueHash(element);
      }
    }
    detail::mix(seed, value.size());
    detail::mix(seed, sum);
  } else if constexpr (support::IsVariant<T>::value) {
    detail::mix(seed, value.index());
    std::visit([&](const auto& payload) { hashInto(seed, payload); }, value);
  } else if constexpr (detail::HasFieldTable<T>) {
    detail::mix(seed, fieldsHash(value));
  } else if constexpr (std::is_empty_v<T>) {
    // A case without payload: the case index says it all.
  } else if constexpr (std::is_enum_v<T>) {
    detail::mix(seed, static_cast<std::size_t>(value));
  } else if constexpr (std::is_same_v<T, support::Date>) {
    detail::mix(seed, std::hash<double>{}(value.secondsSince2001));
  } else {
    detail::mix(seed, std::hash<T>{}(value));
  }
}

}  // namespace varn::domain

// Defines a record's `operator==` (declared as a friend in its header) in its
// own .cpp: field by field, or, for a payload enumeration wrapped in a record,
// by its `value`.
#define VARN_DOMAIN_DEFINE_EQUALS(Type) \
  bool operator==(const Type& a, const Type& b) { return ::varn::domain::fieldsEqual(a, b); }
#define VARN_DOMAIN_DEFINE_VALUE_EQUALS(Type) \
  bool operator==(const Type& a, const Type& b) { return ::varn::domain::valueEquals(a.value, b.value); }

// Declares the special members of a big record inside its definition;
// VARN_DOMAIN_DEFINE_RECORD defines them (`= default`) in its own .cpp, so the
// code that copies, moves and destroys its members is compiled once there
// instead of in every file that handles the record.
#define VARN_DOMAIN_RECORD(Type)    \
  Type();                           \
  Type(const Type&);                \
  Type(Type&&) noexcept;            \
  Type& operator=(const Type&);     \
  Type& operator=(Type&&) noexcept; \
  ~Type();
#define VARN_DOMAIN_DEFINE_RECORD(Type)                    \
  Type::Type() = default;                                  \
  Type::Type(const Type&) = default;                       \
  Type::Type(Type&&) noexcept = default;                   \
  Type& Type::operator=(const Type&) = default;            \
  Type& Type::operator=(Type&&) noexcept = default;        \
  Type::~Type() = default;

// Declares std::hash for a domain value (in its header, at global scope);
// VARN_DOMAIN_DEFINE_HASH defines it through `valueHash` in the record's own
// .cpp, so the hashing code is compiled once. A payload enumeration wrapped in
// a record (`value` holding the variant) uses VARN_DOMAIN_DEFINE_VALUE_HASH.
#define VARN_DOMAIN_HASH(Type)                                 \
  template <>                                                  \
  struct std::hash<Type> {                                     \
    std::size_t operator()(const Type& value) const noexcept;  \
  };

#define VARN_DOMAIN_DEFINE_HASH(Type)                                               \
  std::size_t std::hash<Type>::operator()(const Type& value) const noexcept {       \
    return ::varn::domain::valueHash(value);                                        \
  }

#define VARN_DOMAIN_DEFINE_VALUE_HASH(Type)                                         \
  std::size_t std::hash<Type>::operator()(const Type& value) const noexcept {       \
    return ::varn::domain::valueHash(value.value);                                  \
  }
