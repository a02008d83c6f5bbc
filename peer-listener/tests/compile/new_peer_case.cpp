// Compiled five times by CTest. As it stands it must compile: the request
// server decodes and answers every unary request and every subscription.
// With VARN_NEW_REQUEST the requests, with VARN_NEW_SUBSCRIPTION the
// subscriptions gain a case the rows do not answer; with
// VARN_UNDECODED_REQUEST and VARN_UNDECODED_SUBSCRIPTION a case the fold
// cannot decode (it names no method). None of these must compile: a
// forgotten case is a build error, not a request served by a fallback or
// refused as unknown.

#include <variant>

#include "peer-listener/kiv_case_decoding.h"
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
#ifdef VARN_UNDECODED_REQUEST
using DecodedRequests = WithCase<KivRequest, ArchiveEverything>::type;
#else
using DecodedRequests = KivRequest;
#endif
#ifdef VARN_UNDECODED_SUBSCRIPTION
using DecodedSubscriptions = WithCase<KivSubscription, ArchiveEverything>::type;
#else
using DecodedSubscriptions = KivSubscription;
#endif

Task<void> serve(const session_detail::UnaryRows& rows, const Requests& request) {
  return varn::support::visitEvery(rows, request);
}

Task<void> serve(const session_detail::SubscriptionRows& rows, const Subscriptions& subscription) {
  return varn::support::visitEvery(rows, subscription);
}

std::optional<DecodedRequests> decodeRequest(std::string_view method, const kiv_decoding::Body& body) {
  return kiv_decoding::decodeByMethod<DecodedRequests>(method, body);
}

std::optional<DecodedSubscriptions> decodeSubscription(std::string_view method, const kiv_decoding::Body& body) {
  return kiv_decoding::decodeByMethod<DecodedSubscriptions>(method, body);
}

}  // namespace new_peer_case
