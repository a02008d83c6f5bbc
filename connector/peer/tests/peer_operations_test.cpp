// The local peer interface as the peer listener reaches it: an engine with
// the peer operations among its services and a real delivery journal on
// disk, a Paseo bridge tunnel over a conversation store on the fake host.
#include <gtest/gtest.h>

#include <filesystem>

#include "connector/engine/bridge_tunnel.h"
#include "connector/engine/connector_engine.h"
#include "connector/engine/contracts/peer_interface.h"
#include "connector/engine/tests/engine_fakes.h"
#include "connector/peer/peer_operations.h"
#include "connector/scheduling/message_delivery_journal.h"
#include "host-testing/fake_tolm_host.h"
#include "store/tolm_store.h"

namespace peer_operations_test {

namespace fs = std::filesystem;
using namespace varn;
using namespace varn::connector;
using domain::ReceiptState;
using engine_fakes::Harness;

struct TempRoot {
  TempRoot() {
    std::string pattern = (fs::temp_directory_path() / "varn-peer-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path = pattern;
  }
  ~TempRoot() {
    std::error_code ignored;
    fs::remove_all(path, ignored);
  }
  fs::path path;
};

Harness::Options peerOptions(const fs::path& root) {
  Harness::Options options;
  options.config.messageWriteDirectory = root / "MessageOperations";
  options.services = {PeerOperations::maker()};
  return options;
}

domain::AgentSummary agent(std::string id, std::optional<std::string> provider) {
  domain::AgentSummary a;
  a.id = std::move(id);
  a.hostID = "host-1";
  a.status = domain::AgentStatus::idle;
  if (provider) a.paseoComposerBinding = domain::PaseoThinkingWire::Binding{*provider, "model-1", std::nullopt};
  return a;
}

struct PeerRoad {
  PeerRoad() : h(peerOptions(root.path)) {
    h.engine->start();
    h.poll();
    domain::HostDescriptor descriptor;
    descriptor.id = "host-1";
    descriptor.name = "Paseo";
    descriptor.payload = domain::pairing::DirectWebSocket{"ws://127.0.0.1:7777/daemon"};
    domain::TolmSnapshot initial;
    initial.agents = {agent("claude-agent", "claude"), agent("plain-agent", std::nullopt)};
    host = host_testing::FakeTolmHost::make(descriptor, std::move(initial), {}, {},
                                            domain::HostCapabilities::structuredPermissions, h.clock);
    tunnel = h.run(BridgeTunnel::make(h.ioc.get_executor(), h.clock, host,
                                      [](const std::string&, const std::map<std::string, std::string>&) {}));
    h.advance(host_testing::FakeTolmHost::kConnectPause);
    h.poll();
    // The agents are idle: no turn under way, nothing awaiting an answer.
    domain::ThreadControlState idle;
    idle.activeTurnIDs.emplace();
    idle.pendingPermissionIDs.emplace();
    for (const char* id : {"claude-agent", "plain-agent"}) {
      host->push(domain::SyncEvent{domain::sync_event::ControlObserved{id, idle}});
    }
    h.poll();
  }
  ~PeerRoad() {
    h.run(tunnel->stop());
    tunnel.reset();
    h.stop();
  }
  void attach() {
    h.engine->registerBridge(Ecosystem::paseo, tunnel);
    h.poll();
  }
  IrohPeerOperations& peer() {
    IrohPeerOperations* found = h.engine->peer();
    if (!found) throw std::logic_error("the engine has no peer operations");
    return *found;
  }
  ReceiptState send(const std::string& messageID, const std::string& device, const std::string& payload = "p",
                    std::vector<domain::PreparedImagePayload> attachments = {}, const std::string& agentID = "claude-agent") {
    return h.run(peer().sendIrohMessage(agentID, messageID, "hello", std::move(attachments),
                                        support::toBytes(payload), device));
  }
  std::size_t sent() { return static_cast<std::size_t>(host->recordedCommandCount()); }

  TempRoot root;
  Harness h;
  std::shared_ptr<host_testing::FakeTolmHost> host;
  std::shared_ptr<BridgeTunnel> tunnel;
};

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
