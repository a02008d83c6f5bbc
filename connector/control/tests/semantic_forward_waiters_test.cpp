// The engine's table of waiting semantic forwards: a reply completes exactly
// its own waiter, the end of a session fails that session's waiters only.
#include <gtest/gtest.h>

#include "connector/control/semantic_forward_waiters.h"

namespace semantic_forward_waiters_test {

using namespace varn;
using namespace varn::connector;

// Records outcomes in the order the waiters are called. Each waiter keeps a pointer to this
// object, so it must not be moved or destroyed while a waiter may still be called.
struct Outcomes {
  std::vector<std::pair<std::string, SemanticForwardOutcome>> seen;
  SemanticForwardWaiters::Waiter waiter(std::string name) {
    return [this, name](SemanticForwardOutcome outcome) { seen.emplace_back(name, std::move(outcome)); };
  }
};

TEST(SemanticForwardWaiters, RepliesAndSessionEndsCompleteTheirOwnWaitersOnce) {
  SemanticForwardWaiters table;
  Outcomes outcomes;
  const support::Uuid conn = support::Uuid::random();
  const support::Uuid generation = support::Uuid::random();
  // The last two share the id "a" with the first and differ from it in one other field each. All
  // four can be added only if the table compares the whole correlation, not the id alone.
  const SemanticCorrelation a{1, generation, conn, "a"};
  const SemanticCorrelation b{1, generation, conn, "b"};
  const SemanticCorrelation otherGeneration{1, support::Uuid::random(), conn, "a"};
  const SemanticCorrelation otherLeg{2, generation, conn, "a"};
  for (const auto& [c, name] : {std::pair{a, "a"}, {b, "b"}, {otherGeneration, "gen"}, {otherLeg, "leg"}}) {
    EXPECT_TRUE(table.add(c, outcomes.waiter(name)));
  }
  // A taken correlation is refused and the first waiter stays: the reply below reaches "a", and
  // "again" is never recorded.
  EXPECT_FALSE(table.add(a, outcomes.waiter("again")));

  EXPECT_FALSE(table.resolve(SemanticCorrelation{1, generation, conn, "c"}, {1}));
  EXPECT_TRUE(table.resolve(a, {7}));
  // The first reply removed the waiter, so a late second one finds none and its 8 is not recorded.
  EXPECT_FALSE(table.resolve(a, {8}));
  // Of this session only b still waits, since a was answered. It gets DeviceOffline, which makes
  // two outcomes in all, and a reply to it afterwards finds nothing.
  table.end(1, generation, conn);
  EXPECT_FALSE(table.resolve(b, {9}));
  ASSERT_EQ(outcomes.seen.size(), 2u);
  EXPECT_EQ(outcomes.seen[0].first, "a");
  EXPECT_EQ(outcomes.seen[0].second, SemanticForwardOutcome(support::Bytes{7}));
  EXPECT_EQ(outcomes.seen[1].first, "b");
  EXPECT_EQ(outcomes.seen[1].second,
            SemanticForwardOutcome(SemanticForwardFailure{semantic_forward_failure::DeviceOffline{}}));
  EXPECT_EQ(table.size(), 2u);  // the other generation's and the other leg's

  SemanticForwardWaiters empty;
  EXPECT_FALSE(empty.resolve(a, {}));
  empty.end(1, generation, conn);
  EXPECT_EQ(empty.size(), 0u);
}

}  // namespace semantic_forward_waiters_test
