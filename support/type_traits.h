#pragma once
// Traits over the standard vocabulary types, shared by the JSON codec and the
// domain's value semantics.

#include <optional>
#include <type_traits>
#include <variant>

namespace varn::support {

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

template <class T>
struct IsVariant : std::false_type {};
template <class... Ts>
struct IsVariant<std::variant<Ts...>> : std::true_type {};

}  // namespace varn::support
