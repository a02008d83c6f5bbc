// Compiled twice by CTest. As it stands it must compile: the dispatcher's
// rows answer every control action. With VARN_NEW_CASE the actions gain one
// the rows do not answer, and it must not compile: a forgotten action is a
// build error, not a request answered by some other action's code.

#include <variant>

#include "connector/control/control_internal.h"
#include "support/visit_every.h"

namespace new_control_action {

using varn::connector::ControlAction;
using varn::connector::ControlResponse;
using varn::connector::control_detail::ActionRows;

struct Shutdown {};

template <class Variant, class Case>
struct WithCase;
template <class... Cases, class Case>
struct WithCase<std::variant<Cases...>, Case> {
  using type = std::variant<Cases..., Case>;
};

#ifdef VARN_NEW_CASE
using Actions = WithCase<ControlAction, Shutdown>::type;
#else
using Actions = ControlAction;
#endif

varn::support::Task<ControlResponse> dispatch(const ActionRows& rows, const Actions& action) {
  return varn::support::visitEvery(rows, action);
}

}  // namespace new_control_action
