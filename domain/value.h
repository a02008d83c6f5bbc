#pragma once
// Value semantics shared by the domain's records.
//
// Text in the domain compares canonically: two texts are equal when their NFC
// forms are equal, with no case folding and no trimming (support/text.h), and
// hash alike then. A record compares and hashes every field in order; an
// absent optional equals only an absent one; lists compare element by element;
// a payload enumeration (`std::variant`) compares its case, then the payload.
//
// A record lists its fields once with VARN_VALUE_FIELDS, which gives it
// `operator==` by these rules:
//
//   struct ConversationKey {
//     std::string hostID;
//     std::string agentID;
//     VARN_VALUE_FIELDS(ConversationKey, hostID, agentID)
//   };
//   VARN_VALUE_HASH(varn::domain::ConversationKey)   // at global scope: std::hash
//
// `TextSet` and `TextMap` are the ordered set and map of texts that treat
// canonically equivalent texts as one key.
//
// Thread-safety: pure functions of their arguments.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "support/date.h"
#include "support/text.h"

namespace varn::domain {

using support::Date;

// A set of texts, canonically equivalent texts being one member.
using TextSet = std::set<std::string, support::CanonicalLess>;

// A map keyed by text, canonically equivalent keys being one key.
template <class V>
using TextMap = std::map<std::string, V, support::CanonicalLess>;

// Canonical equality of two texts.
inline bool sameText(std::string_view a, std::string_view b) { return support::canonicalEquals(a, b); }

namespace value_detail {

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

template <class T>
struct IsVector : std::false_type {};
template <class T, class A>
struct IsVector<std::vector<T, A>> : std::true_type {};

template <class T>
struct IsVariant : std::false_type {};
template <class... Ts>
struct IsVariant<std::variant<Ts...>> : std::true_type {};

template <class T>
struct IsOrderedContainer : std::false_type {};
template <class K, class C, class A>
struct IsOrderedContainer<std::set<K, C, A>> : std::true_type {};
template <class K, class V, class C, class A>
struct IsOrderedContainer<std::map<K, V, C, A>> : std::true_type {};

template <class T>
struct IsTuple : std::false_type {};
template <class... Ts>
struct IsTuple<std::tuple<Ts...>> : std::true_type {};

template <class T>
concept HasValueFields = requires(const T& t) { t.valueFields(); };

inline void combine(std::size_t& seed, std::size_t h) {
  seed ^= h + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
}

}  // namespace value_detail

template <class T>
bool sameValue(const T& a, const T& b);

template <class T>
std::size_t valueHash(const T& value);

namespace value_detail {

template <class Tuple, std::size_t... I>
bool sameTuple(const Tuple& a, const Tuple& b, std::index_sequence<I...>) {
  return (sameValue(std::get<I>(a), std::get<I>(b)) && ...);
}

template <class First, class Second>
bool samePair(const std::pair<First, Second>& a, const std::pair<First, Second>& b) {
  return sameValue(a.first, b.first) && sameValue(a.second, b.second);
}

}  // namespace value_detail

// Equality by the domain's rules (see the top of this file).
template <class T>
bool sameValue(const T& a, const T& b) {
  using namespace value_detail;
  if constexpr (std::is_same_v<T, std::string>) {
    return support::canonicalEquals(a, b);
  } else if constexpr (IsOptional<T>::value) {
    if (a.has_value() != b.has_value()) return false;
    return !a.has_value() || sameValue(*a, *b);
  } else if constexpr (IsVector<T>::value) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
      if (!sameValue(a[i], b[i])) return false;
    }
    return true;
  } else if constexpr (IsOrderedContainer<T>::value) {
    // Both sides are sorted by the same order, so members pair up in turn.
    if (a.size() != b.size()) return false;
    auto ib = b.begin();
    for (auto ia = a.begin(); ia != a.end(); ++ia, ++ib) {
      if constexpr (requires { ia->first; }) {
        if (!samePair(*ia, *ib)) return false;
      } else {
        if (!sameValue(*ia, *ib)) return false;
      }
    }
    return true;
  } else if constexpr (IsVariant<T>::value) {
    if (a.index() != b.index()) return false;
    return std::visit(
        [&](const auto& left) {
          using Case = std::remove_cvref_t<decltype(left)>;
          return sameValue(left, std::get<Case>(b));
        },
        a);
  } else if constexpr (IsTuple<T>::value) {
    return sameTuple(a, b, std::make_index_sequence<std::tuple_size_v<T>>{});
  } else if constexpr (HasValueFields<T>) {
    return sameValue(a.valueFields(), b.valueFields());
  } else if constexpr (std::is_empty_v<T>) {
    return true;
  } else {
    return a == b;
  }
}

// A hash that agrees with `sameValue`.
template <class T>
std::size_t valueHash(const T& value) {
  using namespace value_detail;
  if constexpr (std::is_same_v<T, std::string>) {
    return support::canonicalHash(value);
  } else if constexpr (IsOptional<T>::value) {
    if (!value.has_value()) return 0x51ed270b;
    std::size_t seed = 1;
    combine(seed, valueHash(*value));
    return seed;
  } else if constexpr (IsVector<T>::value || IsOrderedContainer<T>::value) {
    std::size_t seed = value.size();
    for (const auto& element : value) {
      if constexpr (requires { element.first; }) {
        combine(seed, valueHash(element.first));
        combine(seed, valueHash(element.second));
      } else {
        combine(seed, valueHash(element));
      }
    }
    return seed;
  } else if constexpr (IsVariant<T>::value) {
    std::size_t seed = value.index();
    std::visit([&](const auto& c) { combine(seed, valueHash(c)); }, value);
    return seed;
  } else if constexpr (IsTuple<T>::value) {
    std::size_t seed = 0;
    std::apply([&](const auto&... fields) { (combine(seed, valueHash(fields)), ...); }, value);
    return seed;
  } else if constexpr (HasValueFields<T>) {
    return valueHash(value.valueFields());
  } else if constexpr (std::is_empty_v<T>) {
    return 0;
  } else if constexpr (std::is_same_v<T, Date>) {
    return std::hash<double>{}(value.secondsSince2001);
  } else if constexpr (std::is_enum_v<T>) {
    return std::hash<std::underlying_type_t<T>>{}(static_cast<std::underlying_type_t<T>>(value));
  } else {
    return std::hash<T>{}(value);
  }
}

// Hash functor for unordered containers of domain values.
struct ValueHash {
  template <class T>
  std::size_t operator()(const T& value) const {
    return valueHash(value);
  }
};

}  // namespace varn::domain

// Lists a record's fields (in order) and gives it `operator==` by `sameValue`.
#define VARN_VALUE_FIELDS(Type, ...)                                                         \
  auto valueFields() const { return std::tie(__VA_ARGS__); }                                 \
  friend bool operator==(const Type& a, const Type& b) {                                     \
    return ::varn::domain::sameValue(a.valueFields(), b.valueFields());                      \
  }

// A payload-free case of a payload enumeration: all values are equal.
#define VARN_VALUE_EMPTY(Type) \
  friend bool operator==(const Type&, const Type&) { return true; }

// Declares std::hash for a domain value by `valueHash`. Use at global scope.
#define VARN_VALUE_HASH(Type)                                       \
  template <>                                                       \
  struct std::hash<Type> {                                          \
    std::size_t operator()(const Type& value) const {               \
      return ::varn::domain::valueHash(value);                      \
    }                                                               \
  };
