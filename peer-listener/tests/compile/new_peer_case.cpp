// Compiled three times by CTest. As it stands it must compile: the request
// server's rows answer every unary request and every subscription. With
// VARN_NEW_REQUEST the requests, with VARN_NEW_SUBSCRIPTION the
// subscriptions gain a case the rows do not answer, and it must not compile:
// a forgotten case is a build error, not a request served by a fallback.

#include <variant>

#include "peer-listener/kiv_session_state.h"
#include "support/visit_every.h"

namespace new_peer_case {

using namespace varn::peer_listener;

struct ArchiveEverything {};

template <class Variant, class Case>
struct WithCase;
template <class... Cases, class Case>
struct WithCase<std::variant<Cases...>, Case> {
  using type = std::variant<Cases..., Case>;
};

#ifdef VARN_NEW_REQUEST
using Requests = WithCase<KivRequest, ArchiveEverything>::type;
#else
using Requests = KivRequest;
#endif
#ifdef VARN_NEW_SUBSCRIPTION
using Subscriptions = WithCase<KivSubscription, ArchiveEverything>::type;
#else
using Subscriptions = KivSubscription;
#endif

Task<void> serve(const session_detail::UnaryRows& rows, const Requests& request) {
  return varn::support::visitEvery(rows, request);
}

Task<void> serve(const session_detail::SubscriptionRows& rows, const Subscriptions& subscription) {
  return varn::support::visitEvery(rows, subscription);
}

}  // namespace new_peer_case
