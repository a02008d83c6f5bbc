// Admission of lane frames on the real road: hello, budget request, reads
// against the caps and budgets, and every refusal.

#include <gtest/gtest.h>

#include "connector/engine/engine_state.h"
#include "connector/lane/serving/tests/lane_device.h"
#include "pairing/agent_model_lane_wire.h"

namespace lane_admission_test {

using namespace lane_device;
namespace LaneWire = pairing::AgentModelLaneWire;

const std::string helloID = "6F9619FF-8B86-4011-B42D-00C04FC964FF";

std::string hello(bool businessOperations = false) {
  return textOf(LaneWire::hello(*support::Uuid::parse(helloID), businessOperations));
}

TEST(LaneAdmission, TheHelloIsAnsweredWithTheReadBudgetDocument) {
  LaneRoad r;
  Device& device = r.addLaneDevice();
  r.core().withState([](EngineBox& box) {
    box.readBudgetRevision = 7;
    box.readBudget.catalog = 12000;
  });
  auto leg = r.serve();
  r.sendLane(*leg, device, hello(true), 1);
  r.road.waitUntil([&] { return leg->sent().size() == 1; });
  const auto replies = r.replies(*leg, device);
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0].header.seq, 0u);
  // The primary lane offers no business operations, even when asked.
  EXPECT_EQ(replies[0].text, R"({"agentModelHelloID":")" + helloID +
                                 R"(","catalog":"12000","kind":"readBudget","revision":"7","v":1})");
  const auto queued = r.log().withEvent("downlinkWriteQueued");
  ASSERT_EQ(queued.size(), 1u);
  EXPECT_EQ(queued[0].message, "agent/model write queued");
  EXPECT_EQ(fieldOf(queued[0], "kind"), "agentModelHello");
  EXPECT_EQ(fieldOf(queued[0], "hello"), helloID.substr(0, 12));
  EXPECT_EQ(fieldOf(queued[0], "lane"), "agent-model");
  EXPECT_EQ(queued[0].corr, device.session.connID.text().substr(0, 12));
  const auto returned = r.log().withEvent("downlinkWriteReturned");
  ASSERT_EQ(returned.size(), 1u);
  EXPECT_EQ(fieldOf(returned[0], "outcome"), "accepted");
  EXPECT_EQ(fieldOf(returned[0], "frameBytes"), std::to_string(22 + 28 + replies[0].text.size()));
}

}  // namespace lane_admission_test
