#pragma once
// Field tables: how a record names its JSON fields without including the JSON
// library. A record lists its fields once in a static `jsonFields()`:
//
//   struct AgentSummary {
//     std::string id;
//     std::optional<std::string> model;
//     AgentStatus status = AgentStatus::unknown;
//     friend bool operator==(const AgentSummary&, const AgentSummary&) = default;
//     template <class S = AgentSummary>
//     static auto jsonFields() {
//       return support::FieldTable{support::field("id", &S::id),
//                                  support::field("model", &S::model),  // optional: left out when absent
//                                  support::defaulted("status", &S::status, AgentStatus::unknown)};
//     }
//   };
//
// support/json_codec.h turns such a table into encode and decode. A case struct
// of a payload enumeration lists its payload the same way (labels as keys).
//
// The table is a template whose parameter is the record itself: its type is
// then built only where a codec or a comparison calls it, not in every unit
// that includes the record's header (a plain static function's body is
// compiled at once, table and all).

#include <cstddef>
#include <optional>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

namespace varn::support {

enum class FieldPolicy {
  standard,                     // required; for std::optional members: left out when absent, missing/null read as absent
  nullWhenAbsent,               // std::optional members only: written as null when absent
  defaultWhenMissing,           // a missing key or null reads as the fallback; a wrong value still fails
  defaultWhenMissingOrInvalid,  // a missing, null or unreadable value reads as the fallback
};

// One entry of a field table. Plain fields carry no fallback, so a table of
// them holds trivially copyable values: building one costs nothing at run time
// and generates almost no code where it is used.
template <class T, class M>
struct JsonField {
  using Record = T;
  using Member = M;
  std::string_view key;
  M T::*member;
  FieldPolicy policy;
};

// A field with a fallback value (`defaulted`, `lenient`).
template <class T, class M>
struct JsonDefaultedField : JsonField<T, M> {
  M fallback;
};

template <class T, class M>
JsonField<T, M> field(std::string_view key, M T::*member) {
  return {key, member, FieldPolicy::standard};
}

template <class T, class M>
JsonField<T, M> nullableField(std::string_view key, M T::*member) {
  return {key, member, FieldPolicy::nullWhenAbsent};
}

template <class T, class M, class V>
JsonDefaultedField<T, M> defaulted(std::string_view key, M T::*member, V fallback) {
  return {{key, member, FieldPolicy::defaultWhenMissing}, M(std::move(fallback))};
}

template <class T, class M, class V>
JsonDefaultedField<T, M> lenient(std::string_view key, M T::*member, V fallback) {
  return {{key, member, FieldPolicy::defaultWhenMissingOrInvalid}, M(std::move(fallback))};
}

// A record's field table: its fields in order, built with
// `FieldTable{field(...), ...}`; `applyFields(fn, table)` calls `fn` with
// every field. A class of its own rather than a std::tuple: every unit that
// includes a record's header builds the table's type while parsing it, and
// std::tuple's constructors and their constraints took about 40 % of the time
// to parse the domain's headers. An aggregate, so that no constructor is
// generated for each table: `FieldTable{field(...), ...}` fills its slots in
// place.
namespace detail {

template <std::size_t I, class F>
struct FieldSlot {
  F field;
};

template <class Indices, class... F>
struct FieldSlots;

template <std::size_t... I, class... F>
struct FieldSlots<std::index_sequence<I...>, F...> : FieldSlot<I, F>... {
  template <class Fn>
  decltype(auto) apply(Fn&& fn) const {
    return std::forward<Fn>(fn)(static_cast<const FieldSlot<I, F>&>(*this).field...);
  }
};

}  // namespace detail

template <class... F>
struct FieldTable : detail::FieldSlots<std::index_sequence_for<F...>, F...> {};

template <class... F>
FieldTable(F...) -> FieldTable<F...>;

template <class Fn, class... F>
decltype(auto) applyFields(Fn&& fn, const FieldTable<F...>& table) {
  return table.apply(std::forward<Fn>(fn));
}

// A table still written as a std::tuple{...} names the rule in its error.
template <class Fn, class... F>
void applyFields(Fn&&, const std::tuple<F...>&) {
  static_assert(sizeof(Fn) == 0, "a field table is support::FieldTable{...}, not std::tuple{...}");
}

template <class T>
concept JsonRecord = requires { T::jsonFields(); };

template <class T>
concept JsonCase = requires { T::kCaseName; };

}  // namespace varn::support
