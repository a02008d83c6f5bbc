// The Kiv listener whole, over real peer links: it starts (identity, lease,
// session, bind), issues an invitation whose QR text a phone-side client
// scans, claims and confirms, and serves that phone through its handlers
// against a test engine; a second listener on the endpoint is kept out;
// requests that wait at the gate fail when the listener stops; paired devices
// are listed (a half-revoked one as revoked) and revoked; and a phone reaches
// the connector engine itself (its production peer operations, a conversation
// store on the fake host behind the Paseo tunnel) through the listener.

#include <gtest/gtest.h>

#include "history-images/history_image_assets.h"
#include "history-images/history_image_http.h"
#include "identity/file_credential_store.h"
#include "peer-bindings/tests/binding_test_support.h"
#include "peer-client/projects_client.h"
#include "peer-client/tolm_pairing_session.h"
#include "peer-listener/kiv_connector_peer_engine.h"
#include "peer-listener/kiv_iroh_projects.h"
#include "peer-listener/kiv_request_handlers.h"
#include "peer-listener/testing/connector_engine_road.h"
#include "peer-listener/testing/fake_peer_engine.h"
#include "peer-listener/testing/listener_test_support.h"
#include "peer-protocol/message_json_impl.h"
#include "support/json_codec.h"

namespace varn::peer_listener {
namespace listener_end_to_end_test {

using namespace std::chrono_literals;
using namespace peer_protocol;
using peer_bindings::testing::await;
using peer_bindings::testing::runUntil;
using peer_client::ProjectsClient;
using peer_client::TolmPairingSession;
using support::Bytes;
using support::Task;
using testing::FakePeerEngine;
using testing::RecordingLogSink;
using testing::SessionRig;

constexpr std::int64_t kNow = 1'900'000'000;

// One io_context for the program: the peer library releases handlers on its
// own thread after a test has ended.
boost::asio::io_context& listenerIo() {
  static auto* io = new boost::asio::io_context;
  return *io;
}

std::string hex(char digit, std::size_t length) { return std::string(length, digit); }

// Runs `task` on the listener's io_context while the engine harness's runs
// too (the engine's own tasks resume there); bounded by wall time only
// against a hang.
template <class T>
T awaitWithEngine(boost::asio::io_context& io, engine_fakes::Harness& h, Task<T> task) {
  auto outcome = peer_bindings::testing::start(io, std::move(task));
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (!outcome->done) {
    if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("the task did not finish in time");
    io.restart();
    const std::size_t ran = io.poll();
    h.poll();
    if (ran == 0) {
      io.restart();
      io.run_one_for(1ms);
    }
  }
  if (outcome->error) std::rethrow_exception(outcome->error);
  if constexpr (!std::is_void_v<T>) return std::move(*outcome->value);
}

using testing::agentMessage;
using testing::hostConversation;
using testing::pendingSource;

class ListenerEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    rig.pairingRelay = relay().url();
    rig.servePairingRoutes();
  }
  void TearDown() override {
    for (auto& client : clients) await(io, client.close());
    for (auto& listener : listeners) await(io, listener->stop());
    rig.server.reset();
    rig.clock->advance(std::chrono::hours(1));
    EXPECT_TRUE(peer_bindings::testing::drain(io));
  }

  peer_bindings::testing::RelayProcess& relay() { return peer_bindings::testing::sharedRelay(); }

  KivIrohIdentity identity() {
    return KivIrohIdentity{rig.server->origin(), rig.keys.publicKey, rig.mac.secret, hex('a', 64), relay().url(),
                           std::nullopt};
  }

  std::shared_ptr<KivIrohProjects> makeListener() {
    KivListenerEnvironment environment;
    environment.executor = io.get_executor();
    environment.clock = rig.clock;
    environment.logSink = sink;
    environment.instanceDirectory = dir.path();
    environment.identity = [this]() -> Task<KivIrohIdentity> { co_return identity(); };
    environment.makeControl = [this](std::string) { return rig.control(); };
    environment.approvals = [this](const std::string& endpointID) {
      return KivListenerEnvironment::approvalStorage(endpointID, dir.path(), false);
    };
    environment.lease = [this](const std::string& endpointID) {
      return std::make_unique<KivIrohEndpointLease>(endpointID, dir.path() / "locks");
    };
    environment.objectStore = std::make_shared<history_images::IrohHistoryImageHTTP>(
        io.get_executor(), history_images::ObjectStorageSettings{"127.0.0.1", rig.server->trust()}, rig.clock);
    environment.computerName = "Test Mac";
    environment.admitted = [](domain::ProductFeature) { return true; };
    auto listener = KivIrohProjects::make(std::move(environment));
    listeners.push_back(listener);
    return listener;
  }

  bool bound(const std::shared_ptr<KivIrohProjects>& listener) {
    return runUntil(io, [&] { return listener->hasPairedDeviceAccess(); });
  }

  // Scans the listener's QR text and pairs `phone` with it.
  ProjectsClient pair(const std::shared_ptr<KivIrohProjects>& listener, const testing::Identity& phone) {
    const KivPairPayload payload = await(io, listener->invitation());
    EXPECT_TRUE(payload.payload.starts_with("varn-iroh://pair?ticket="));
    EXPECT_EQ(payload.expiresAt, kNow + 600);
    const IrohPairingInvite invite = IrohPairingInvite::scanned(payload.payload, kNow);
    const TolmPairingSession pairing(rig.control(), io.get_executor(),
                                     {rig.clock, nullptr, std::make_shared<history_images::IrohHistoryImageDownloads>()});
    const auto pending = await(io, pairing.claim(invite, phone.secret, hex('5', 32)));
    auto client = await(io, pairing.confirm(pending, phone.secret, true));
    clients.push_back(client);
    return client;
  }

  boost::asio::io_context& io = listenerIo();
  peer_bindings::testing::TempDir dir;
  SessionRig rig{io};
  std::shared_ptr<RecordingLogSink> sink = std::make_shared<RecordingLogSink>();
  std::shared_ptr<FakePeerEngine> engine = std::make_shared<FakePeerEngine>();
  std::vector<std::shared_ptr<KivIrohProjects>> listeners;
  std::vector<ProjectsClient> clients;
};

TEST_F(ListenerEndToEnd, AnInvitedPhoneReachesTheEngineThroughTheListener) {
  const auto listener = makeListener();
  listener->attachEngine(engine);
  ASSERT_TRUE(bound(listener));
  EXPECT_EQ(engine->pushHostID, rig.mac.id);
  const testing::Identity phone;
  const ProjectsClient client = pair(listener, phone);
  EXPECT_EQ(await(io, listener->invitationStatus("i")).state, InviteState::pairing);

  // A few roads through the handlers to the engine and back, byte for byte.
  const auto text = [](const Bytes& b) { return support::toString(b); };
  MessageSendRPC message("agent-1", "m-1", "hello", {}, std::nullopt);
  EXPECT_EQ(text(await(io, client.sendMessage(message))), "accepted");
  EXPECT_EQ(engine->sentText, "hello");
  const Bytes source = support::toBytes(support::encodeJsonText(domain::AttentionSourceReference{}));
  EXPECT_EQ(text(await(io, client.respondToApproval(ApprovalResponseRPC(source, "allow", std::nullopt)))), "accepted");
  EXPECT_TRUE(await(io, client.recoverQuestion(QuestionRecoveryRPC(source, support::Uuid::random()))));
  engine->tierResponse.outcome = domain::PaseoServiceTierWire::Outcome::snapshot;
  const Bytes tier = support::toBytes(support::encodeJsonText(domain::PaseoServiceTierWire::Request{}));
  EXPECT_EQ(support::parseJson(text(await(io, client.serviceTier(ServiceTierRPC(tier)))))["outcome"], "snapshot");
  EXPECT_EQ(engine->tierAuthorizations, std::vector<bool>{true});  // the phone's grant, checked as the engine acts
  EXPECT_NE(std::find(engine->calls().begin(), engine->calls().end(), "sendIrohMessage:agent-1:m-1:" + phone.id),
            engine->calls().end());

  // The phone is listed; one whose revocation stopped halfway is listed as revoked.
  auto devices = await(io, listener->pairedDevices());
  ASSERT_EQ(devices.size(), 1u);
  EXPECT_EQ(peer_protocol::pairingHex(devices[0].publicKey), phone.id);
  EXPECT_FALSE(devices[0].revoked);
  const auto approvals = KivListenerEnvironment::approvalStorage(rig.mac.id, dir.path(), false);
  const testing::Identity halfRevoked;
  approvals->save(halfRevoked.id, support::asBytes("revoked"));
  approvals->save("not-a-key", support::asBytes("x"));
  devices = await(io, listener->pairedDevices());
  ASSERT_EQ(devices.size(), 2u);
  for (const auto& device : devices) {
    EXPECT_EQ(device.revoked, peer_protocol::pairingHex(device.publicKey) == halfRevoked.id);
    EXPECT_EQ(device.deviceID.size(), 16u);
  }

  // Revoking goes through the session in its order, and the engine's push with it.
  await(io, listener->revokePairedDevice(devices[0].revoked ? devices[1] : devices[0]));
  EXPECT_EQ(rig.revoked, std::vector<std::string>{phone.id});
  EXPECT_EQ(engine->calls().back(), "revokeIrohPush:" + phone.id);
  EXPECT_FALSE(approvals->load(phone.id));
  EXPECT_TRUE(peer_bindings::testing::awaitError(io, client.sendMessage(message)));

  await(io, listener->stop());
  EXPECT_FALSE(listener->hasPairedDeviceAccess());
  const auto host = sink->messages("iroh.host");
  const std::vector<std::string> lifeCycle{"kivListenerStarting", "kivBusinessReady", "kivListenerWorkerStarted",
                                           "kivPairingConfigurationLoaded", "kivListenerBindStarted", "kivListenerBound"};
  ASSERT_GE(host.size(), lifeCycle.size());
  EXPECT_EQ(std::vector<std::string>(host.begin(), host.begin() + 6), lifeCycle);
  EXPECT_EQ(std::count(host.begin(), host.end(), "kivListenerClosing"), 1);
  EXPECT_EQ(host.back(), "kivListenerClosed");
  EXPECT_EQ(RecordingLogSink::field(sink->first("kivListenerBound"), "listener"),
            RecordingLogSink::field(sink->first("kivListenerStarting"), "listener"));
  EXPECT_EQ(std::count(host.begin(), host.end(), "kivListenerStarting"), 1);
}

TEST_F(ListenerEndToEnd, AnInvitedPhoneReachesTheConnectorEngineAndTheHostThroughTheListener) {
  peer_road::PeerRoad road(hostConversation());
  road.attach();
  const auto engine = makeConnectorPeerEngine(testing::borrowedEngine(road.h));
  const auto listener = makeListener();
  listener->attachEngine(engine);
  ASSERT_TRUE(bound(listener));
  const testing::Identity phone;
  const ProjectsClient client = pair(listener, phone);
  const auto text = [](const Bytes& b) { return support::toString(b); };

  // A message reaches the host once; its repeat answers the first receipt.
  const MessageSendRPC message("a2", "m-1", "hello", {}, std::nullopt);
  EXPECT_EQ(text(awaitWithEngine(io, road.h, client.sendMessage(message))), "accepted");
  EXPECT_EQ(text(awaitWithEngine(io, road.h, client.sendMessage(message))), "accepted");
  EXPECT_EQ(road.sent(), 1U);

  // An approval reaches the host.
  const ApprovalResponseRPC approval(support::toBytes(support::encodeJsonText(pendingSource())), "allow", std::nullopt);
  EXPECT_EQ(text(awaitWithEngine(io, road.h, client.respondToApproval(approval))), "accepted");
  EXPECT_EQ(road.sent(), 2U);

  // The watch: the store's head, then a message the host appends; the phone
  // leaves mid-watch.
  std::string head;
  std::optional<Bytes> update;
  awaitWithEngine(io, road.h,
                  client.withTimelineWatch(
                      "a1", support::Uuid::random(), std::nullopt, std::nullopt, {},
                      [&](Bytes frame, std::shared_ptr<peer_bindings::IrohSubscription> subscription) -> Task<void> {
                        head = support::toString(frame);
                        road.host->push(domain::SyncEvent{domain::sync_event::MessageAppended{agentMessage("m2")}});
                        update = co_await subscription->next();
                      }));
  EXPECT_NE(head.find("\"m1\""), std::string::npos) << head;
  ASSERT_TRUE(update);
  EXPECT_NE(text(*update).find("\"m2\""), std::string::npos) << text(*update);

  // The service tier: the engine has no Paseo creation source here, so unavailable.
  const Bytes tier = support::toBytes(support::encodeJsonText(domain::PaseoServiceTierWire::Request{}));
  EXPECT_EQ(support::parseJson(text(awaitWithEngine(io, road.h, client.serviceTier(ServiceTierRPC(tier)))))["outcome"],
            "unavailable");

  await(io, listener->stop());
}

TEST_F(ListenerEndToEnd, ASecondListenerOnTheEndpointIsKeptOutUntilTheFirstStops) {
  const auto first = makeListener();
  first->startPairing();
  ASSERT_TRUE(bound(first));
  const auto second = makeListener();
  second->attachEngine(engine);
  ASSERT_TRUE(runUntil(io, [&] {
    for (const auto& record : sink->records()) {
      if (record.message == "pairingListenerFailed") return true;
    }
    return false;
  }));
  const auto failed = sink->first("pairingListenerFailed");
  EXPECT_EQ(RecordingLogSink::field(failed, "code"), "endpointAlreadyListening");
  EXPECT_EQ(failed.level, observability::LogLevel::error);
  const auto refused = peer_bindings::testing::awaitError(io, second->invitation());  // no waiting after a failure
  EXPECT_TRUE(refused);
  EXPECT_EQ(peer_bindings::testing::codeOf<KivListenerFailure>(refused), KivListenerFailure::invalidEcosystem);
  await(io, first->stop());
  second->startPairing();  // a failed attempt is replaced
  ASSERT_TRUE(bound(second));
  EXPECT_EQ(engine->pushHostID, rig.mac.id);
  const auto messages = sink->messages();
  EXPECT_EQ(std::count(messages.begin(), messages.end(), "kivBusinessReady"), 2);
}

TEST_F(ListenerEndToEnd, RequestsWaitingAtTheGateFailWhenTheListenerStops) {
  const auto listener = makeListener();
  listener->startPairing();  // no engine: requests wait at the gate
  ASSERT_TRUE(bound(listener));
  const testing::Identity phone;
  const ProjectsClient client = pair(listener, phone);
  auto waiting = peer_bindings::testing::start(
      io, client.interrupt(TurnInterruptRPC("agent-1", "turn-1", support::Uuid::random())));
  ASSERT_TRUE(runUntil(io, [&] { return rig.clock->pendingSleepers() >= 2; }));  // keep-alive and the business wait
  EXPECT_FALSE(waiting->done);
  await(io, listener->stop());
  ASSERT_TRUE(runUntil(io, [&] { return waiting->done; }));
  EXPECT_TRUE(waiting->error);
  EXPECT_TRUE(engine->calls().empty());
  const auto host = sink->messages("iroh.host");
  EXPECT_EQ(host.back(), "kivListenerClosed");
  // After a stop the listener refuses at once.
  EXPECT_EQ(peer_bindings::testing::codeOf<KivListenerFailure>(
                peer_bindings::testing::awaitError(io, listener->pairedDevices())),
            KivListenerFailure::invalidEcosystem);
}

}  // namespace listener_end_to_end_test
}  // namespace varn::peer_listener
