#pragma once
// The rule that decides a hello presenting a stored pairing nonce: complete a
// pairing through the review nonce (while its window is open) or through the
// pending nonce, refuse it because the review nonce is closed or was
// rejected, or treat it as none of these. Pure functions over values the
// caller reads from the key store and the clock.

#include <functional>
#include <optional>
#include <string_view>
#include <variant>
#include <vector>

#include "support/bytes.h"
#include "support/date.h"

namespace varn::connector {

// The hello carries the review nonce while the review window is open.
struct ReviewHelloUseReview {
  static constexpr std::string_view kCaseName = "useReview";
  support::Bytes presented;
  friend bool operator==(const ReviewHelloUseReview&, const ReviewHelloUseReview&) = default;
};
// The hello matches the pending pairing nonce.
struct ReviewHelloUsePending {
  static constexpr std::string_view kCaseName = "usePending";
  support::Bytes presented;
  friend bool operator==(const ReviewHelloUsePending&, const ReviewHelloUsePending&) = default;
};
// The nonce was rejected, or it is the review nonce and its window is closed
// (or has no deadline).
struct ReviewHelloClosed {
  static constexpr std::string_view kCaseName = "closed";
  friend bool operator==(const ReviewHelloClosed&, const ReviewHelloClosed&) = default;
};
// Neither the review nonce nor the pending nonce.
struct ReviewHelloNotReview {
  static constexpr std::string_view kCaseName = "notReview";
  friend bool operator==(const ReviewHelloNotReview&, const ReviewHelloNotReview&) = default;
};
using ReviewHelloDecision =
    std::variant<ReviewHelloUseReview, ReviewHelloUsePending, ReviewHelloClosed, ReviewHelloNotReview>;

namespace ReviewHello {

// First rule that applies: a rejected nonce is closed; the review nonce is
// used while `now` is strictly before its deadline, else closed; the pending
// nonce is used; anything else is not a review hello. Bytes compare exactly.
ReviewHelloDecision decide(const support::Bytes& presented, const std::optional<support::Bytes>& review,
                           const std::optional<support::Date>& deadline, const std::optional<support::Bytes>& pending,
                           const std::vector<support::Bytes>& rejected, support::Date now);

// Runs `clearPending` once for `usePending`; nothing for the other decisions
// (`clearReview` is accepted and never run).
void apply(const ReviewHelloDecision& decision, const std::function<void()>& clearPending,
           const std::function<void()>& clearReview);

}  // namespace ReviewHello
}  // namespace varn::connector
