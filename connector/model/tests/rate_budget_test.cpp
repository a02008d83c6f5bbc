// The rate budget of what a session's peer can cause.

#include <gtest/gtest.h>

#include "connector/model/rate_budget.h"

namespace rate_budget_test {

using namespace varn::connector;
using namespace std::chrono_literals;

TEST(RateBudget, ABurstThenOnePerIntervalWithWhatWasHeldBackCounted) {
  RateBudget budget(3, 1s);
  std::chrono::nanoseconds now = 500s;
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(budget.admit(now)) << i;
  for (int i = 0; i < 100; ++i) EXPECT_FALSE(budget.admit(now));
  EXPECT_EQ(budget.takeHeldBack(), 100);
  EXPECT_EQ(budget.takeHeldBack(), 0);
  // Part of an interval gives nothing; a whole one gives one event.
  EXPECT_FALSE(budget.admit(now + 999ms));
  EXPECT_TRUE(budget.admit(now + 1s));
  EXPECT_FALSE(budget.admit(now + 1500ms));
  EXPECT_TRUE(budget.admit(now + 2s));
  // A long quiet spell fills the budget up to its burst, no further.
  now += 1h;
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(budget.admit(now)) << i;
  EXPECT_FALSE(budget.admit(now));
  EXPECT_EQ(budget.takeHeldBack(), 3);
  // A clock that reads earlier than the last refill gives nothing back.
  EXPECT_FALSE(budget.admit(now - 10s));
}

}  // namespace rate_budget_test
