#pragma once
// Dispatchers whose rows are the overloads of one named visitor (each row a
// member function, support/visit.h has the lambda form): `visitEvery(rows,
// request)` does not compile while a case of the request has no row, names
// that in its diagnostic, and refuses a catch-all row, which would take a
// new case unseen.

#include <type_traits>
#include <variant>

namespace varn::support {

// Whether `Rows` has a row for every case of `Variant`.
template <class Rows, class Variant>
inline constexpr bool kRowsForEveryCase = false;
template <class Rows, class... Case>
inline constexpr bool kRowsForEveryCase<Rows, std::variant<Case...>> =
    (std::is_invocable_v<const Rows&, const Case&> && ...);

namespace visit_detail {
struct NoCaseOfAnyVariant {};
}  // namespace visit_detail

template <class Rows, class Variant>
decltype(auto) visitEvery(const Rows& rows, const Variant& value) {
  static_assert(kRowsForEveryCase<Rows, Variant>, "a case of the variant has no row in this dispatcher");
  static_assert(!std::is_invocable_v<const Rows&, const visit_detail::NoCaseOfAnyVariant&>,
                "a dispatcher's rows name every case; a catch-all row would take a new case unseen");
  return std::visit(rows, value);
}

}  // namespace varn::support
