/*
 * Maps one presented nonce to a decision through checks in a fixed order, then lets the caller's
 * callback act on that decision; nothing is kept between calls.
 */
#include "connector/scheduling/review_hello.h"

#include <algorithm>

namespace varn::connector::ReviewHello {

ReviewHelloDecision decide(const support::Bytes& presented, const std::optional<support::Bytes>& review,
                           const std::optional<support::Date>& deadline, const std::optional<support::Bytes>& pending,
                           const std::vector<support::Bytes>& rejected, support::Date now) {
  // Comes before the other matches, so a nonce both rejected and pending is closed.
  if (std::find(rejected.begin(), rejected.end(), presented) != rejected.end()) return ReviewHelloClosed{};
  if (review && *review == presented) {
    // A missing deadline, or `now` equal to it, falls through to closed and never reaches the
    // pending check.
    if (deadline && now < *deadline) return ReviewHelloUseReview{presented};
    return ReviewHelloClosed{};
  }
  if (pending && *pending == presented) return ReviewHelloUsePending{presented};
  return ReviewHelloNotReview{};
}

void apply(const ReviewHelloDecision& decision, const std::function<void()>& clearPending,
           const std::function<void()>& /*clearReview*/) {
  if (std::holds_alternative<ReviewHelloUsePending>(decision) && clearPending) clearPending();
}

}  // namespace varn::connector::ReviewHello
