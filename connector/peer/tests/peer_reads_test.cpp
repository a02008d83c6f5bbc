// The interrupt and the workspace reads of the peer path: Debian's git on a
// temporary repository behind a conversation's project directory, answered
// only for a device that is paired and not revoked; the interrupt once per
// operation and device.
#include <gtest/gtest.h>

#include "connector/pairing/pairing_book.h"
#include "connector/peer/tests/peer_road.h"
#include "crypto/key_agreement.h"
#include "git/tests/git_test_support.h"
#include "pairing/business_operation_wire.h"
#include "store/tolm_store.h"

namespace peer_reads_test {

using namespace peer_road;
using pairing::BusinessOperationWire::Failure;

std::string joined(const std::vector<support::Bytes>& blocks) {
  std::string out;
  for (const support::Bytes& block : blocks) out.append(block.begin(), block.end());
  return out;
}

// A Paseo bridge whose interrupts the test scripts and counts.
class InterruptBridge final : public HostBridging {
 public:
  support::Task<domain::CommandReceipt> handle(domain::DomainCommand) override {
    co_return domain::CommandReceipt{};
  }
  support::Task<domain::CommandReceipt> handleInterrupt(std::string agentID, std::string) override {
    ++calls;
    if (failure) std::rethrow_exception(failure);
    co_return domain::CommandReceipt{"interrupt-" + agentID, domain::ReceiptState::accepted, {}, std::nullopt};
  }
  support::AsyncStream<domain::TolmChange> changes() override {
    auto [stream, feed] = support::makeAsyncStream<domain::TolmChange>(support::StreamBuffering::unbounded());
    feed.finish();
    return std::move(stream);
  }
  int calls = 0;
  std::exception_ptr failure;
};

TEST(PeerReads, WorkspaceReadsServeOnlyADeviceThatIsNotRevoked) {
  git::testing::TempDir repo;
  git::testing::makeRepository(repo.path());
  git::testing::writeFile(repo / "notes.txt", "first line\n");
  git::testing::git(repo.path(), "add notes.txt");
  git::testing::git(repo.path(), "commit -q -m notes");
  git::testing::writeFile(repo / "notes.txt", "first line\nsecond line\n");
  domain::AgentSummary worker = agent("worker", std::nullopt);
  worker.projectDirectory = repo.path();
  PeerRoad r({worker});
  r.attach();
  const DeviceRecord phone(crypto::x25519GenerateKeyPair().publicKey, "Phone", support::Date{});
  r.h.keyStore->devices.push_back(phone);

  const std::string summary =
      joined(r.h.run(r.peer().readIrohGitDiff("worker", std::nullopt, support::Uuid::random(), phone.deviceID())));
  EXPECT_NE(summary.find("notes.txt"), std::string::npos) << summary;
  const std::string file = joined(
      r.h.run(r.peer().readIrohGitDiff("worker", "notes.txt", support::Uuid::random(), "iroh:" + phone.deviceID())));
  EXPECT_NE(file.find("second line"), std::string::npos) << file;
  const std::string listing = joined(r.h.run(
      r.peer().readIrohWorkspaceFiles("worker", std::nullopt, support::Uuid::random(), false, phone.deviceID())));
  EXPECT_NE(listing.find("notes.txt"), std::string::npos) << listing;

  expectRaises([&] { (void)r.h.run(r.peer().readIrohWorkspaceFiles("worker", "../x", support::Uuid::random(), false, phone.deviceID())); },
                Failure::unavailable);
  // A phone the peer listener paired is not in the key store (its grant is
  // the listener's); a device revoked since is refused.
  const std::string listenerPhone(64, 'c');
  EXPECT_NE(joined(r.h.run(r.peer().readIrohGitDiff("worker", std::nullopt, support::Uuid::random(), listenerPhone)))
                .find("notes.txt"),
            std::string::npos);
  r.h.slots.pairing->revoke(phone.deviceID());
  expectRaises([&] { (void)r.h.run(r.peer().readIrohGitDiff("worker", std::nullopt, support::Uuid::random(), phone.deviceID())); },
                Failure::unavailable);
  expectRaises([&] { (void)r.h.run(r.peer().readIrohWorkspaceFiles("worker", std::nullopt, support::Uuid::random(), false, phone.deviceID())); },
                Failure::unavailable);
}

TEST(PeerReads, AnInterruptRunsOncePerOperationAndDevice) {
  PeerRoad r(std::vector<domain::AgentSummary>{});
  const support::Uuid operation = support::Uuid::random();
  // No Paseo bridge: stale, and stale again from the journal once there is one.
  EXPECT_EQ(r.h.run(r.peer().interruptIrohTurn("a1", "turn-1", operation, "phone")), ReceiptState::stale);
  auto bridge = std::make_shared<InterruptBridge>();
  r.h.engine->registerBridge(Ecosystem::paseo, bridge);
  r.h.poll();
  EXPECT_EQ(r.h.run(r.peer().interruptIrohTurn("a1", "turn-1", operation, "phone")), ReceiptState::stale);
  EXPECT_EQ(bridge->calls, 0);

  const support::Uuid second = support::Uuid::random();
  EXPECT_EQ(r.h.run(r.peer().interruptIrohTurn("a1", "turn-1", second, "phone")), ReceiptState::accepted);
  EXPECT_EQ(r.h.run(r.peer().interruptIrohTurn("a1", "turn-1", second, "phone")), ReceiptState::accepted);
  EXPECT_EQ(r.h.run(r.peer().interruptIrohTurn("a1", "turn-2", second, "phone")), ReceiptState::pending);
  EXPECT_EQ(bridge->calls, 1);
  EXPECT_EQ(r.h.run(r.peer().interruptIrohTurn("a1", "turn-1", second, "tablet")), ReceiptState::accepted);
  EXPECT_EQ(bridge->calls, 2);

  // A failed interrupt did not reach the agent: expired, and may be tried again.
  const support::Uuid third = support::Uuid::random();
  bridge->failure = std::make_exception_ptr(std::runtime_error("socket closed"));
  EXPECT_EQ(r.h.run(r.peer().interruptIrohTurn("a1", "turn-1", third, "phone")), ReceiptState::expired);
  bridge->failure = nullptr;
  EXPECT_EQ(r.h.run(r.peer().interruptIrohTurn("a1", "turn-1", third, "phone")), ReceiptState::accepted);
  EXPECT_EQ(bridge->calls, 4);
  r.h.engine->unregisterBridge(Ecosystem::paseo);
}

}  // namespace peer_reads_test
