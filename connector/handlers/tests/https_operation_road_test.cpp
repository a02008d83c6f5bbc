// The HTTPS operation road as the application composes it: a real engine
// made with the production parts (`fillHandlerParts`, the real action pools)
// on the cloud transport against a test relay on loopback. A device pairs
// through the relay's pairing lane with its own half of the session key,
// then submits sealed operations to the relay's operation mailbox and opens
// the events the engine publishes: a message sent once through a bridge over
// a real conversation store and its repeat answered from the delivery
// journal, an archive write read back by a fresh archive read, push
// control's metadata, and a device revoked by the engine that gets nothing
// more. Every wait is bounded by wall time.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "connector/engine/relay_service_clients.h"
#include "connector/engine/bridge_registry.h"
#include "connector/engine/engine_setters.h"
#include "connector/engine/tests/engine_fakes.h"
#include "connector/handlers/handler_parts.h"
#include "connector/keys/in_memory_device_key_store.h"
#include "connector/keys/org_state_store.h"
#include "connector/keys/push_slot_stores.h"
#include "connector/mailbox/tests/cloud_road_options.h"
#include "connector/model/data_plane_codec.h"
#include "connector/model/data_plane_replies.h"
#include "connector/pairing/pairing_book.h"
#include "crypto/key_agreement.h"
#include "crypto/random_bytes.h"
#include "domain/sync_event.h"
#include "domain/thread_control_state.h"
#include "host-testing/fake_tolm_host.h"
#include "pairing/archive_read_wire.h"
#include "pairing/business_operation_wire.h"
#include "pairing/pairing_crypto.h"
#include "pairing/push_control_wire.h"
#include "relay/relay_ciphers.h"
#include "relay/relay_operation_channel.h"
#include "relay/relay_pairing_handshake.h"
#include "relay/relay_read_channel.h"
#include "relay/relay_sessions.h"
#include "relay/testing/test_relay.h"
#include "store/tolm_store.h"
#include "support/async_stream.h"
#include "support/json_codec.h"
#include "support/text.h"

namespace https_operation_road_test {

namespace fs = std::filesystem;
namespace wire = varn::pairing::BusinessOperationWire;
namespace Handshake = varn::relay::RelayPairingHandshake;
using namespace varn;
using namespace varn::connector;
using namespace engine_fakes;
using relay::RelayReadLane;
using relay::testing::TestRelay;
using std::chrono::milliseconds;
using std::chrono::seconds;

const std::string connectorID = "connector-1";
const std::string agent = "agent-1";

// A bridge over a real conversation store whose commands go to the fake host.
class HostBridge final : public HostBridging {
 public:
  HostBridge(std::shared_ptr<store::TolmStore> store, std::shared_ptr<host_testing::FakeTolmHost> host)
      : store_(std::move(store)), host_(std::move(host)) {}
  std::shared_ptr<store::TolmStore> timelineStore() const override { return store_; }
  support::Task<domain::CommandReceipt> handle(domain::DomainCommand command) override {
    co_return co_await store_->submit(std::move(command), host_);
  }
  support::AsyncStream<domain::TolmChange> changes() override {
    return support::makeAsyncStream<domain::TolmChange>().first;
  }

 private:
  std::shared_ptr<store::TolmStore> store_;
  std::shared_ptr<host_testing::FakeTolmHost> host_;
};

// A device: its own key pair, its relay id and, once paired, the session key
// it derived from the connector's public key and the offer's nonce.
struct Phone {
  explicit Phone(std::string device) : device(std::move(device)) {}
  crypto::X25519KeyPair key = crypto::x25519GenerateKeyPair();
  std::string device;
  support::Bytes sessionKey;
  std::string fingerprint() const { return DeviceRecord::fingerprint(key.publicKey); }
  relay::RelayOperationChannel::Cipher cipher(const support::Uuid& operation) const {
    return relay::RelayOperationChannel::Cipher(sessionKey, connectorID, device, fingerprint(), operation);
  }
};

support::Bytes action(const support::Uuid& id, const support::Bytes& body) {
  return wire::encode(wire::ActionCommand{id, body});
}
support::Bytes request(const support::Uuid& id, const support::Bytes& body) {
  return wire::encode(wire::RequestCommand{id, body});
}

// The device's view of one operation: "0 accepted", "1 data <text>", "2 completed <bytes>".
std::vector<std::string> lines(const std::vector<wire::Event>& events) {
  std::vector<std::string> out;
  for (const auto& event : events) {
    std::string line = std::to_string(event.seq.value_or(0)) + " " + std::string(wire::name(event.update));
    if (const auto* data = std::get_if<wire::DataUpdate>(&event.update)) line += " " + support::toString(data->chunk);
    if (const auto* done = std::get_if<wire::CompletedUpdate>(&event.update)) {
      line += " " + std::to_string(done->byteCount);
    }
    out.push_back(line);
  }
  return out;
}

support::Json dataOf(const std::vector<wire::Event>& events) {
  std::string text;
  for (const auto& event : events) {
    if (const auto* data = std::get_if<wire::DataUpdate>(&event.update)) text += support::toString(data->chunk);
  }
  return support::parseJson(text.empty() ? "null" : text);
}

struct Road {
  Road() {
    std::string pattern = (fs::temp_directory_path() / "varn-operation-road-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    root = pattern;
    TestRelay::Options relayOptions;
    relayOptions.longPoll = milliseconds(50);
    relayService = std::make_unique<TestRelay>(relayOptions);
    Harness::Options options = mailbox_testing::cloudRoadOptions(*relayService, transport, connectorID);
    options.config.messageWriteDirectory = root / "MessageOperations";
    options.config.creationWriteDirectory = root / "CreationOperations";
    options.keyStore = keys;
    options.httpActionTasksOn = [](support::Executor executor) { return httpActionTasksMaker(std::move(executor)); };
    options.production = [slots = options.slots](EngineParts& parts) { fillHandlerParts(parts, slots); };
    h = std::make_unique<Harness>(std::move(options));
    h->jitter = 0;
    orgStore = std::make_shared<OrgStateStore>((root / "org").string());
    h->core().setters().setOrgStateStore(orgStore);
    h->core().push().setStore(std::make_shared<FilePushSlotStore>((root / "push").string()));

    domain::HostDescriptor descriptor;
    descriptor.id = "host-1";
    descriptor.name = "Paseo";
    host = host_testing::FakeTolmHost::make(descriptor, {}, {}, {}, domain::HostCapabilities::structuredPermissions,
                                            h->clock);
    store = store::TolmStore::make(h->ioc.get_executor(), h->clock, seconds(600));
    // The agent is idle: the store lets its messages go out.
    domain::ThreadControlState idle;
    idle.activeTurnIDs.emplace();
    idle.pendingPermissionIDs.emplace();
    h->run(store->apply(domain::SyncEvent{domain::sync_event::ControlObserved{agent, idle}}, host));
    bridge = std::make_shared<HostBridge>(store, host);
    h->core().bridges().registry().with([&](std::map<Ecosystem, std::shared_ptr<HostBridging>>& bridges) {
      bridges[Ecosystem::paseo] = bridge;
    });
    deviceSessions = std::make_shared<relay::RelaySessions>(
        relay::RelayHTTPEnvironment{h->ioc.get_executor(), h->clock, relayService->trust()});
    operations = std::make_shared<const relay::RelayOperationChannel>(
        deviceSessions, relayService->origin(), connectorID, relay::RelayOperationChannel::Purpose::operation);
    h->engine->start();
    // A device's pairing read is refused until the engine polls the lane.
    waitFor([&] {
      for (const auto& request : relayService->requestsTo("/pairing/v1/" + connectorID)) {
        if (request.path.ends_with("/claim")) return true;
      }
      return false;
    });
  }
  ~Road() {
    h->stop();
    deviceSessions->cancelAll();
    if (auto* clients = dynamic_cast<RelayServiceClients*>(h->core().relayClients().get())) {
      clients->sessions()->cancelAll();
    }
    for (int i = 0; i < 50; ++i) {
      h->ioc.restart();
      h->ioc.run_for(milliseconds(2));
    }
    operations.reset();
    deviceSessions.reset();
    bridge.reset();
    store.reset();  // before the io_context it runs on
    h.reset();
    std::error_code ignored;
    fs::remove_all(root, ignored);
  }

  PairingBook& book() { return *h->slots.pairing; }

  // Real I/O until `done`, for at most 120 s of wall time (a hang); the clock
  // moves on a little each round (the device's polls and the loops' waits run
  // on it).
  void waitFor(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + seconds(120);
    while (!done() && std::chrono::steady_clock::now() < deadline) {
      h->ioc.restart();
      h->ioc.run_for(milliseconds(2));
      h->clock->advance(milliseconds(20));
    }
    ASSERT_TRUE(done());
  }

  template <class T>
  T await(std::function<support::Task<T>()> make) {
    auto result = std::make_shared<std::optional<T>>();
    auto error = std::make_shared<std::exception_ptr>();
    support::spawn(h->ioc.get_executor(), [make, result, error]() -> support::Task<void> {
      try {
        result->emplace(co_await make());
      } catch (...) {
        *error = std::current_exception();
      }
    });
    waitFor([&] { return result->has_value() || *error; });
    if (*error) std::rethrow_exception(*error);
    return std::move(**result);
  }

  // The app offers a cloud pairing to the device, and the device pairs over
  // the relay's pairing lane: it derives its session key from the
  // connector's public key and the offer's nonce, and reads the receipt the
  // engine seals with the key it found for the device.
  void pair(Phone& phone) {
    const support::Bytes nonce = crypto::randomBytes(pairing::PairingCode::kNonceBytes);
    const support::Date now = h->clock->now();
    ASSERT_TRUE(h->run(book().offerCloudPairing(phone.device, nonce, now.addingSeconds(600), now.addingSeconds(3600))));
    pairing::PairingCode code;
    code.connectorPublicKey = crypto::x25519PublicKey(keys->connectorPrivateKey());
    code.nonce = nonce;
    phone.sessionKey = pairing::PairingCrypto::deriveSessionKeys(code, phone.key.privateKey).sessionKey;
    const relay::RelayReadCipher cipher(phone.sessionKey, connectorID, phone.device, phone.fingerprint(),
                                        RelayReadLane::pairing);
    const support::Uuid operation = support::Uuid::random();
    auto lane = std::make_shared<relay::RelayReadChannel>(deviceSessions, relayService->origin(), connectorID,
                                                          RelayReadLane::pairing);
    const support::Bytes hello =
        Handshake::seal(Handshake::Request{std::string("Phone")}, phone.key.publicKey, cipher, operation);
    const std::string device = phone.device;
    const std::string fingerprint = phone.fingerprint();
    const support::Bytes sealed = await<support::Bytes>([lane, device, fingerprint, operation, hello] {
      return lane->read(device, fingerprint, "device-token", operation, hello, 5.0);
    });
    const support::Bytes opened = cipher.open(sealed, operation, relay::RelayReadCipher::Direction::reply);
    EXPECT_EQ(support::decodeJsonText<Handshake::Receipt>(support::toString(opened)).sessionNonce, nonce);
  }

  // The device submits `command` sealed as operation `id`.
  void submit(const Phone& phone, const support::Uuid& id, const support::Bytes& command, bool interactive = false) {
    const support::Bytes sealed = phone.cipher(id).sealRequest(command);
    auto channel = operations;
    const std::string device = phone.device;
    const std::string fingerprint = phone.fingerprint();
    await<bool>([channel, sealed, id, device, fingerprint, interactive]() -> support::Task<bool> {
      co_await channel->submit(sealed, id, device, fingerprint, "device-token", interactive, false);
      co_return true;
    });
  }

  // What the device reads of operation `id`, opened: everything the relay
  // holds once, or until a terminal event for at most 120 s of wall time.
  std::vector<wire::Event> events(const Phone& phone, const support::Uuid& id, bool untilTerminal = true) {
    std::vector<wire::Event> out;
    std::optional<std::uint32_t> after;
    const auto deadline = std::chrono::steady_clock::now() + seconds(120);
    do {
      auto channel = operations;
      const std::string device = phone.device;
      const auto batch = await<std::vector<relay::RelayOperationChannel::Event>>(
          [channel, id, device, after]() { return channel->events(id, device, after, "device-token"); });
      for (const auto& sealed : batch) {
        out.push_back(wire::decodeEvent(phone.cipher(id).openEvent(sealed.ciphertext, sealed.sequence, sealed.terminal)));
        after = sealed.sequence;
      }
      if (!out.empty() && wire::isTerminal(out.back().update)) break;
    } while (untilTerminal && std::chrono::steady_clock::now() < deadline);
    return out;
  }

  // Submits `command` as a fresh operation and reads its events to the end.
  std::vector<wire::Event> operate(const Phone& phone, const std::function<support::Bytes(const support::Uuid&)>& command,
                                   bool interactive = false) {
    const support::Uuid id = support::Uuid::random();
    submit(phone, id, command(id), interactive);
    return events(phone, id);
  }

  fs::path root;
  std::unique_ptr<TestRelay> relayService;
  std::shared_ptr<FakeCloudTransport> transport = std::make_shared<FakeCloudTransport>();
  std::shared_ptr<InMemoryDeviceKeyStore> keys = std::make_shared<InMemoryDeviceKeyStore>();
  std::unique_ptr<Harness> h;
  std::shared_ptr<OrgStateStore> orgStore;
  std::shared_ptr<host_testing::FakeTolmHost> host;
  std::shared_ptr<store::TolmStore> store;
  std::shared_ptr<HostBridge> bridge;
  std::shared_ptr<relay::RelaySessions> deviceSessions;
  std::shared_ptr<const relay::RelayOperationChannel> operations;
};

TEST(HTTPSOperationRoad, AMessageReachesTheHostOnceAndItsRepeatIsAnsweredWithTheStoredReceipt) {
  Road road;
  Phone phone("relay-device-1");
  road.pair(phone);
  ASSERT_EQ(road.keys->deviceRecords().size(), 1u);
  const support::Bytes message =
      DataPlaneCodec::encodeCommand(domain::SendMessageCommand{agent, "hello", {}, "m1"}, Ecosystem::paseo);
  const auto first = road.operate(phone, [&](const support::Uuid& id) { return action(id, message); }, true);
  const std::vector<std::string> seen = lines(first);
  ASSERT_EQ(seen.size(), 3u) << testing::PrintToString(seen);
  EXPECT_EQ(seen[0], "0 accepted");
  EXPECT_TRUE(seen[1].starts_with("1 data ")) << seen[1];
  EXPECT_TRUE(seen[2].starts_with("2 completed ")) << seen[2];
  const support::Json receipt = dataOf(first);
  EXPECT_EQ(receipt["kind"], "commandReceipt");
  EXPECT_EQ(receipt["state"], "accepted");
  ASSERT_EQ(road.host->recordedCommandCount(), 1);
  const std::vector<domain::DomainCommand> commands = road.host->recordedCommands();
  const auto* sent = std::get_if<domain::SendMessageCommand>(&commands[0]);
  ASSERT_NE(sent, nullptr);
  EXPECT_EQ(sent->agentID, agent);
  EXPECT_EQ(sent->text, "hello");

  // The same message again, as a new operation: the stored receipt, not a second send.
  const auto again = road.operate(phone, [&](const support::Uuid& id) { return action(id, message); }, true);
  EXPECT_EQ(lines(again), seen);
  EXPECT_EQ(road.host->recordedCommandCount(), 1);
  EXPECT_EQ(road.h->log->count("operationHTTPAdmissionFailed"), 0u);
}

TEST(HTTPSOperationRoad, AnArchiveWriteIsReadBackAndPushControlAnswersItsMetadata) {
  Road road;
  Phone phone("relay-device-1");
  road.pair(phone);
  const OrgStateEntry entry{{"companion:" + phone.device, agent}, true, 7, phone.device};
  const support::Bytes set = support::toBytes(
      R"({"kind":"orgStateSet","v":2,"key":{"hostID":"companion:)" + phone.device + R"(","agentID":")" + agent +
      R"("},"archived":true,"updatedAt":7,"deviceID":")" + phone.device + R"("})");
  const auto written = road.operate(phone, [&](const support::Uuid& id) { return action(id, set); });
  ASSERT_EQ(written.size(), 3u) << testing::PrintToString(lines(written));
  EXPECT_TRUE(std::holds_alternative<wire::CompletedUpdate>(written.back().update));
  EXPECT_EQ(dataOf(written)["kind"], "orgStateSnapshot");
  EXPECT_EQ(road.orgStore->snapshot(), std::vector<OrgStateEntry>{entry});

  // A fresh archive read answers the entry just set.
  const support::Bytes read = support::toBytes(support::encodeJsonText(pairing::ArchiveReadWire{}));
  const auto archive = road.operate(phone, [&](const support::Uuid& id) { return request(id, read); });
  ASSERT_FALSE(archive.empty());
  EXPECT_TRUE(std::holds_alternative<wire::AcceptedUpdate>(archive.front().update));
  EXPECT_TRUE(std::holds_alternative<wire::CompletedUpdate>(archive.back().update));
  EXPECT_EQ(dataOf(archive), support::parseJson(support::toString(DataPlaneCodec::encodeOrgStateSnapshot({entry}))));

  // Push control's metadata.
  const support::Bytes push = support::toBytes(
      support::encodeJsonText(pairing::PushControlWire::Request(pairing::PushControlWire::Action::metadata)));
  const auto pushed = road.operate(phone, [&](const support::Uuid& id) { return action(id, push); });
  ASSERT_EQ(pushed.size(), 3u) << testing::PrintToString(lines(pushed));
  EXPECT_TRUE(std::holds_alternative<wire::CompletedUpdate>(pushed.back().update));
  const support::Json metadata = dataOf(pushed);
  EXPECT_EQ(metadata["action"], "metadata");
  EXPECT_EQ(metadata["outcome"], "metadata");
}

TEST(HTTPSOperationRoad, ADeviceTheEngineRevokedGetsNoEventsForANewOperation) {
  Road road;
  Phone revoked("relay-device-1");
  Phone kept("relay-device-2");
  road.pair(revoked);
  road.pair(kept);
  const support::Bytes push = support::toBytes(
      support::encodeJsonText(pairing::PushControlWire::Request(pairing::PushControlWire::Action::metadata)));
  const auto served = [&](const Phone& phone) {
    return road.operate(phone, [&](const support::Uuid& id) { return action(id, push); });
  };
  ASSERT_EQ(served(revoked).size(), 3u);  // served while paired

  const DeviceRevocation outcome = road.h->run(road.h->core().pairing().revoke(revoked.fingerprint()));
  EXPECT_TRUE(outcome.complete);
  const support::Uuid refused = support::Uuid::random();
  road.submit(revoked, refused, action(refused, push));
  // The relay hands out operations in order: once a later one of the other
  // device is answered, the revoked device's was claimed and admitted.
  ASSERT_EQ(served(kept).size(), 3u);
  EXPECT_TRUE(road.events(revoked, refused, false).empty());
  EXPECT_TRUE(road.relayService->requestsTo("/operation/v1/" + connectorID + "/events/" +
                                            support::toLowercase(refused.text()))
                  .empty());
}

}  // namespace https_operation_road_test
