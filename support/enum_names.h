#pragma once
// Names of enumeration cases.
//
// An enumeration names its cases once, in a table found by argument-dependent
// lookup: a constexpr function `varnEnumNames(E)` in the enumeration's own
// namespace (or a friend, for an enumeration nested in a class). The names are
// the raw values written to JSON and the codes written to logs and wires; they
// are listed, never derived, so a raw value may differ from the C++ name:
//
//   enum class ReceiptState { pending, accepted };
//   VARN_ENUM_NAMES(ReceiptState, pending, accepted)        // names = C++ names
//
//   enum class Tier { standard, priorityTier };
//   constexpr auto varnEnumNames(Tier) {                    // listed raw values
//     return varn::support::makeEnumNames<Tier>("Tier", {{Tier::standard, "default"},
//                                                        {Tier::priorityTier, "priority"}});
//   }

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>
#include <type_traits>

namespace varn::support {

template <class E>
struct EnumEntry {
  E value;
  std::string_view raw;
};

template <class E, std::size_t N>
struct EnumNames {
  std::string_view typeName;
  std::array<EnumEntry<E>, N> entries;
};

template <class E, std::size_t N>
constexpr EnumNames<E, N> makeEnumNames(std::string_view typeName, const EnumEntry<E> (&entries)[N]) {
  EnumNames<E, N> names{typeName, {}};
  for (std::size_t i = 0; i < N; ++i) names.entries[i] = entries[i];
  return names;
}

template <class E>
concept NamedEnum = std::is_enum_v<E> && requires(E e) { varnEnumNames(e); };

template <NamedEnum E>
constexpr auto enumNames() {
  return varnEnumNames(E{});
}

template <NamedEnum E>
constexpr std::string_view enumTypeName() {
  return enumNames<E>().typeName;
}

// Every case, in table order.
template <NamedEnum E>
constexpr auto allCases() {
  constexpr auto names = enumNames<E>();
  std::array<E, names.entries.size()> cases{};
  for (std::size_t i = 0; i < cases.size(); ++i) cases[i] = names.entries[i].value;
  return cases;
}

// The raw value (wire and log name) of a case; empty for a value outside the table.
template <NamedEnum E>
constexpr std::string_view rawValue(E value) {
  for (const auto& entry : enumNames<E>().entries) {
    if (entry.value == value) return entry.raw;
  }
  return {};
}

// The case whose raw value is exactly `raw` (letter case included).
template <NamedEnum E>
constexpr std::optional<E> enumFromRaw(std::string_view raw) {
  for (const auto& entry : enumNames<E>().entries) {
    if (entry.raw == raw) return entry.value;
  }
  return std::nullopt;
}

}  // namespace varn::support

// --- preprocessor helpers -------------------------------------------------

#define VARN_PP_PARENS ()
#define VARN_PP_EXPAND(...) VARN_PP_EXPAND3(VARN_PP_EXPAND3(VARN_PP_EXPAND3(VARN_PP_EXPAND3(__VA_ARGS__))))
#define VARN_PP_EXPAND3(...) VARN_PP_EXPAND2(VARN_PP_EXPAND2(VARN_PP_EXPAND2(VARN_PP_EXPAND2(__VA_ARGS__))))
#define VARN_PP_EXPAND2(...) VARN_PP_EXPAND1(VARN_PP_EXPAND1(VARN_PP_EXPAND1(VARN_PP_EXPAND1(__VA_ARGS__))))
#define VARN_PP_EXPAND1(...) __VA_ARGS__
#define VARN_PP_FOR_EACH(macro, ...) __VA_OPT__(VARN_PP_EXPAND(VARN_PP_FOR_EACH_HELPER(macro, __VA_ARGS__)))
#define VARN_PP_FOR_EACH_HELPER(macro, a1, ...) \
  macro(a1) __VA_OPT__(VARN_PP_FOR_EACH_AGAIN VARN_PP_PARENS(macro, __VA_ARGS__))
#define VARN_PP_FOR_EACH_AGAIN() VARN_PP_FOR_EACH_HELPER
#define VARN_PP_ENUM_ENTRY(x) {x, #x},

// Names the cases of `Name` after their C++ names. Use at namespace scope.
#define VARN_ENUM_NAMES(Name, ...)                                                   \
  [[maybe_unused]] constexpr auto varnEnumNames(Name) {                              \
    using enum Name;                                                                 \
    return ::varn::support::makeEnumNames<Name>(#Name, {VARN_PP_FOR_EACH(VARN_PP_ENUM_ENTRY, __VA_ARGS__)}); \
  }

// The same for an enumeration declared inside a class.
#define VARN_ENUM_NAMES_IN_CLASS(Name, ...)                                          \
  friend constexpr auto varnEnumNames(Name) {                                        \
    using enum Name;                                                                 \
    return ::varn::support::makeEnumNames<Name>(#Name, {VARN_PP_FOR_EACH(VARN_PP_ENUM_ENTRY, __VA_ARGS__)}); \
  }

// Declares `enum class Name { cases... }` and names its cases after themselves.
#define VARN_ENUM(Name, ...)       \
  enum class Name { __VA_ARGS__ }; \
  VARN_ENUM_NAMES(Name, __VA_ARGS__)
