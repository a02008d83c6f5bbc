// The hello review rule as a table of its cases.

#include <gtest/gtest.h>

#include "connector/scheduling/review_hello.h"

namespace review_hello_test {

using namespace varn::connector;
using varn::support::Bytes;
using varn::support::Date;

// The rows fix an order of precedence: a rejected nonce closes first, then a match with the review
// nonce is decided by the deadline, then a match with the pending nonce counts, and whatever is
// left is not a review.
TEST(ReviewHello, DecisionTable) {
  // `nonce` and `review` are separate objects with equal bytes, so a match has to come from
  // comparing contents.
  const Bytes nonce{1, 2, 3}, review{1, 2, 3}, pending{9, 9}, other{7};
  const Date deadline{1000};
  struct Case {
    std::string name;
    Bytes presented;
    std::optional<Bytes> review;
    std::optional<Date> deadline;
    std::optional<Bytes> pending;
    std::vector<Bytes> rejected;
    Date now;
    ReviewHelloDecision expected;
  };
  // The window is half open: with the deadline at 1000, a `now` of 999.999 still uses the review
  // nonce and 1000 closes it. A missing deadline counts as closed. In the first row `now` is 0,
  // inside the window, so only the rejected list accounts for the closed result.
  const std::vector<Case> cases = {
      {"rejected and the review nonce: closed whatever the deadline", nonce, review, deadline, std::nullopt, {other, nonce},
       Date{0}, ReviewHelloClosed{}},
      {"review nonce without a deadline", nonce, review, std::nullopt, std::nullopt, {}, Date{0}, ReviewHelloClosed{}},
      {"review nonce at the deadline", nonce, review, deadline, std::nullopt, {}, deadline, ReviewHelloClosed{}},
      {"review nonce just before it", nonce, review, deadline, std::nullopt, {}, Date{999.999},
       ReviewHelloUseReview{nonce}},
      {"review and pending alike: the review rule decides", nonce, review, deadline, nonce, {}, Date{0},
       ReviewHelloUseReview{nonce}},
      {"review and pending alike, window closed", nonce, review, deadline, nonce, {}, Date{2000}, ReviewHelloClosed{}},
      {"pending only", pending, std::nullopt, std::nullopt, pending, {}, Date{0}, ReviewHelloUsePending{pending}},
      {"pending beside another review nonce", pending, review, deadline, pending, {}, Date{0},
       ReviewHelloUsePending{pending}},
      {"nothing stored", nonce, std::nullopt, std::nullopt, std::nullopt, {}, Date{0}, ReviewHelloNotReview{}},
      {"another nonce", other, review, deadline, pending, {}, Date{0}, ReviewHelloNotReview{}},
      {"a prefix is not the nonce", Bytes{1, 2}, review, deadline, std::nullopt, {}, Date{0}, ReviewHelloNotReview{}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ReviewHello::decide(c.presented, c.review, c.deadline, c.pending, c.rejected, c.now), c.expected)
        << c.name;
  }
}

TEST(ReviewHello, ApplyClearsThePendingNonceOnlyForUsePending) {
  const std::vector<std::pair<ReviewHelloDecision, int>> cases = {
      {ReviewHelloUsePending{Bytes{1}}, 1},
      {ReviewHelloUseReview{Bytes{1}}, 0},
      {ReviewHelloClosed{}, 0},
      {ReviewHelloNotReview{}, 0},
  };
  for (const auto& [decision, expected] : cases) {
    // The counters start afresh for each decision, so an expected 1 means exactly one call, not a
    // running total.
    int pendingCleared = 0, reviewCleared = 0;
    // The callback that clears the pending nonce goes first; with the two swapped, the first row
    // would count in `reviewCleared`.
    ReviewHello::apply(decision, [&] { ++pendingCleared; }, [&] { ++reviewCleared; });
    EXPECT_EQ(pendingCleared, expected);
    EXPECT_EQ(reviewCleared, 0);
  }
}

}  // namespace review_hello_test
