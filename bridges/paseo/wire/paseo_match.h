#pragma once
// Exhaustive visits written case by case: `match(variant, [](const A&) {...},
// [](const B&) {...})` does not compile until every case has an overload
// (support/visit.h).

#include <utility>
#include <variant>

#include "support/visit.h"

namespace varn::paseo {

template <class Variant, class... Cases>
decltype(auto) match(Variant&& value, Cases&&... cases) {
  return std::visit(support::Overloaded{std::forward<Cases>(cases)...}, std::forward<Variant>(value));
}

}  // namespace varn::paseo
