// The local peer interface as the peer listener reaches it: an engine with
// the peer operations among its services and a real delivery journal on
// disk, a Paseo bridge tunnel over a conversation store on the fake host.
#include <gtest/gtest.h>

#include <filesystem>

#include "connector/peer/tests/peer_road.h"
#include "connector/scheduling/message_delivery_journal.h"
#include "store/tolm_store.h"

namespace peer_operations_test {

using namespace peer_road;

TEST(PeerOperations, PeerCreationIDsHashDeviceThenOperation) {
  const std::string id = PeerOperations::irohCreationID("op", "dv");
  EXPECT_EQ(id.size(), 69u);
  EXPECT_TRUE(id.starts_with("iroh-"));
  EXPECT_NE(id, PeerOperations::irohCreationID("dv", "op"));
  EXPECT_NE(id, PeerOperations::irohCreationID("op", "dv2"));
  EXPECT_EQ(PeerOperations::messageKey("op", "dv"), "message:" + id);
}

TEST(PeerOperations, AMessageReachesTheAgentOncePerMessageAndDevice) {
  PeerRoad r;
  r.attach();
  EXPECT_EQ(r.send("m1", "phone"), ReceiptState::accepted);
  EXPECT_EQ(r.send("m1", "phone"), ReceiptState::accepted);
  EXPECT_EQ(r.sent(), 1u);
  EXPECT_EQ(r.send("m1", "phone", "another payload"), ReceiptState::pending);
  EXPECT_EQ(r.sent(), 1u);
  EXPECT_EQ(r.send("m1", "tablet"), ReceiptState::accepted);
  EXPECT_EQ(r.sent(), 2u);
}

TEST(PeerOperations, FailedSendsMayBeRepeatedAndUnknownOnesWaitForTheLease) {
  PeerRoad r;
  // No Paseo bridge: rejected, so the phone may repeat it once there is one.
  EXPECT_EQ(r.send("m1", "phone"), ReceiptState::rejected);
  r.attach();
  EXPECT_EQ(r.send("m1", "phone"), ReceiptState::accepted);
  EXPECT_EQ(r.sent(), 1u);

  // A bridge failure: stored as expired (the message did not reach the
  // agent), not left open for ever; a repeat sends it again.
  r.host->setCommandError(std::make_exception_ptr(std::runtime_error("socket closed")));
  EXPECT_EQ(r.send("m2", "phone"), ReceiptState::expired);
  r.host->setCommandError(nullptr);
  EXPECT_EQ(r.send("m2", "phone"), ReceiptState::accepted);

  // A receipt for another command: the outcome is unknown, the entry stays
  // open and repeats are pending until the journal's lease has passed.
  r.host->setCommandHandler([](domain::DomainCommand, std::int64_t) -> support::Task<domain::CommandReceipt> {
    co_return domain::CommandReceipt{"send-someone-else", ReceiptState::accepted, {}, std::nullopt};
  });
  EXPECT_EQ(r.send("m3", "phone"), ReceiptState::pending);
  const std::size_t before = r.sent();
  EXPECT_EQ(r.send("m3", "phone"), ReceiptState::pending);
  EXPECT_EQ(r.sent(), before);
  r.host->setCommandHandler(nullptr);
  r.h.clock->advance(MessageDeliveryJournal::Options{}.beginLease + std::chrono::seconds(1));
  EXPECT_EQ(r.send("m3", "phone"), ReceiptState::accepted);
  EXPECT_EQ(r.sent(), before + 1);
}

TEST(PeerOperations, ImagesNeedAProviderThatTakesThem) {
  PeerRoad r;
  r.attach();
  const domain::PreparedImagePayload image = domain::PreparedImageInline{{1, 2, 3}, "image/png", "att-1"};
  const domain::PreparedImagePayload fork = domain::PreparedImagePaseoForkContext{support::toBytes("context")};
  EXPECT_TRUE(r.h.run(r.peer().permitsIrohImageUpload("claude-agent")));
  EXPECT_FALSE(r.h.run(r.peer().permitsIrohImageUpload("plain-agent")));
  EXPECT_FALSE(r.h.run(r.peer().permitsIrohImageUpload("nobody")));
  EXPECT_EQ(r.send("m1", "phone", "p", {image}), ReceiptState::accepted);
  try {
    (void)r.send("m2", "phone", "p", {image}, "plain-agent");
    FAIL();
  } catch (const support::Error& error) {
    EXPECT_TRUE(error.is(store::TolmError::controlUnavailable));
  }
  EXPECT_FALSE(fs::exists(r.root.path / "MessageOperations" /
                          MessageDeliveryJournal::fileName(PeerOperations::messageKey("m2", "phone"))));
  EXPECT_EQ(r.send("m3", "phone", "p", {fork}, "plain-agent"), ReceiptState::accepted);
}

}  // namespace peer_operations_test
