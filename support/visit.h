#pragma once
// Exhaustive visits of payload enumerations (a `std::variant` of case structs).
//
// A visitor built from one overload per case fails to compile when a case has
// no overload, so adding a case makes every such visitor decide about it:
//
//   const bool persisted = std::visit(support::Overloaded{
//       [](const change::MessagesUpserted&) { return true; },
//       [](const change::CursorAdvanced&) { return false; },
//       ...}, change.value);
//
// Where one generic lambda with an `if constexpr` chain reads better, name
// every case the chain handles, including those it ignores, and end it with
// `else static_assert(support::kUnhandledCase<C>, "...")`. Never choose
// behaviour by a variant's `index()`.

namespace varn::support {

template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

// False for every type; for the final `static_assert` of an exhaustive chain.
template <class>
inline constexpr bool kUnhandledCase = false;

}  // namespace varn::support
