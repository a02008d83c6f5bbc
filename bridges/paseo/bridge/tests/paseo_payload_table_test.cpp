#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "bridges/paseo/bridge/paseo_payload_table.h"

namespace varn::paseo {
namespace paseo_payload_table_test {

PaseoPendingPayload waiter(std::shared_ptr<PaseoBudgetOwner> owner = nullptr) {
  auto [replies, continuation] = support::makeAsyncStream<PaseoPayloadReply>(support::StreamBuffering::oldest(1));
  return PaseoPendingPayload{std::move(owner), continuation};
}

// A creation is watched while a request that started it still tracks it:
// only the last such request to expire hands its operation back.
TEST(PaseoPayloadTable, ACreationEndsWithTheLastStartThatTracksIt) {
  PaseoPayloadTable table(8);
  table.track("r1", "op1", true);
  table.track("r2", "op1", true);
  table.track("r3", "op1", false);  // a subscription, not a start
  table.track("r4", "op2", true);
  EXPECT_EQ(table.tracking("op1"), (std::vector<std::string>{"r1", "r2", "r3"}));
  EXPECT_EQ(table.expireStart("r1"), std::nullopt);  // r2 still tracks op1
  EXPECT_TRUE(table.startTracks("op1"));
  EXPECT_EQ(table.expireStart("r3"), std::nullopt);  // not a start: nothing expires
  EXPECT_EQ(table.expireStart("r2"), std::optional<std::string>("op1"));
  EXPECT_FALSE(table.startTracks("op1"));
  EXPECT_EQ(table.expireStart("r2"), std::nullopt);  // once
  EXPECT_EQ(table.creation("r3"), (std::optional<std::pair<std::string, bool>>{{"op1", false}}));
  EXPECT_EQ(table.creation("r4"), (std::optional<std::pair<std::string, bool>>{{"op2", true}}));
}

// Waiters and tracked creations each stay within the capacity; an id that
// waits or tracks a creation is not admitted again; a budgeted waiter is
// taken only by its owner, which is then finished.
TEST(PaseoPayloadTable, AdmissionKeepsTheBoundsAndTheOwners) {
  PaseoPayloadTable table(1);
  ASSERT_TRUE(table.admit("r1", waiter()));
  EXPECT_FALSE(table.admit("r2", waiter()));  // one waiter at most
  table.track("r1", "op1", true);
  EXPECT_TRUE(table.settle("r1", true).has_value());  // answered; the creation still tracked
  EXPECT_FALSE(table.admit("r1", waiter()));            // the id tracks a creation
  EXPECT_FALSE(table.admit("r2", waiter()));            // one tracked creation at most
  EXPECT_FALSE(table.settle("r1", false).has_value());  // no waiter left, and the tracking goes
  EXPECT_EQ(table.creation("r1"), std::nullopt);

  const auto owner = std::make_shared<PaseoBudgetOwner>();
  ASSERT_TRUE(table.admit("r2", waiter(owner)));
  EXPECT_FALSE(table.waits("r2", nullptr));
  EXPECT_FALSE(table.take("r2", std::make_shared<PaseoBudgetOwner>()).has_value());
  EXPECT_TRUE(table.waits("r2", owner));
  EXPECT_FALSE(owner->finished);
  EXPECT_TRUE(table.take("r2", owner).has_value());
  EXPECT_TRUE(owner->finished);
  EXPECT_TRUE(table.takeAll(true).empty());
}

}  // namespace paseo_payload_table_test
}  // namespace varn::paseo
