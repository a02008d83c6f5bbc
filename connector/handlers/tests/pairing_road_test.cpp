// Hellos and revocation on the engine's real road: the real frame ingress,
// scheduling and transports over the LAN relay hub, the production device
// pairing, and a real key store. Devices say hello on socket pairs, read the
// engine's answer, and seal frames under the key their hello was answered with.
#include <gtest/gtest.h>

#include "connector/engine/components/engine_pairing.h"
#include "connector/engine/engine_state.h"
#include "connector/handlers/pairing_faces.h"
#include "connector/ingress/tests/ingress_road.h"
#include "connector/keys/in_memory_device_key_store.h"
#include "connector/keys/push_slot_stores.h"
#include "connector/pairing/device_pairing.h"
#include "connector/pairing/pairing_book.h"
#include "connector/scheduling/hello_serializer.h"
#include "crypto/key_agreement.h"
#include "pairing/pairing_crypto.h"
#include "support/base64.h"
#include "support/json_fwd.h"
#include "support/json_library.h"

namespace pairing_road_test {

using namespace ingress_road;
using namespace varn;
using namespace varn::connector;

support::Bytes bytes(std::string_view text) { return support::Bytes(text.begin(), text.end()); }
std::string fp(const support::Bytes& nonce) { return pairing::PairingCrypto::nonceFingerprint(nonce); }

struct Phone {
  crypto::X25519KeyPair key = crypto::x25519GenerateKeyPair();
  Device* device = nullptr;
  std::string id() const { return DeviceRecord::fingerprint(key.publicKey); }
};

struct PairingRoad {
  std::shared_ptr<InMemoryDeviceKeyStore> keys;
  IngressRoad road;

  explicit PairingRoad(std::shared_ptr<InMemoryDeviceKeyStore> store = std::make_shared<InMemoryDeviceKeyStore>())
      : keys(std::move(store)), road([this](Harness::Options& options) {
          options.pairing = pairingMaker(options.slots);
          options.keyStore = keys;
        }) {
    road.start();
  }

  EngineCore& core() { return road.core(); }
  PairingBook& book() { return *road.slots().pairing; }
  DevicePairing& pairing() { return dynamic_cast<DevicePairing&>(core().pairing()); }
  RecordingLogSink& log() { return *road.harness().log; }

  Phone phone() {
    Phone p;
    p.device = &road.road.addStranger();
    return p;
  }

  // Sends the hello and answers the control frame the engine wrote back
  // (empty when it wrote none).
  std::string hello(Phone& p, std::optional<support::Bytes> named = std::nullopt, std::string extra = {}) {
    std::string json = R"({"publicKey":")" + support::base64Encode(p.key.publicKey) + R"(","deviceName":"Phone")";
    if (named) json += R"(,"nf":")" + fp(*named) + R"(")";
    json += extra + "}";
    const std::size_t before = p.device->controlTexts().size();
    road.sendControl(*p.device, json);
    road.road.waitUntil([&] { return !core().helloSerializer().isHeld(); });
    road.road.settle();
    const std::vector<std::string> texts = p.device->controlTexts();
    return texts.size() > before ? texts.back() : std::string();
  }

  // Seals a frame under the key a hello with `nonce` was answered with.
  void sealFrame(Phone& p, const support::Bytes& nonce, std::uint32_t seq = 0) {
    p.device->session.key =
        SessionKey(pairing::PairingCrypto::connectorSessionKey(keys->connectorPrivateKey(), p.key.publicKey, nonce));
    road.sendSealed(*p.device, R"({"kind":"ping"})", seq);
    road.road.waitUntil([&] { return !core().helloSerializer().isHeld(); });
    road.road.settle();
  }

  bool paired(const Phone& p) {
    for (const DeviceRecord& record : keys->deviceRecords()) {
      if (record.deviceID() == p.id()) return true;
    }
    return false;
  }
  bool hasSession(const Phone& p) {
    return core().withState([&](EngineBox& box) { return box.sessions.contains(p.device->session.connID); });
  }
};

void setBeforeAckWrite(PairingRoad& r, DevicePairing::Hook hook) { r.pairing().setBeforeAckWrite(std::move(hook)); }

std::string kindOf(const std::string& reply) {
  if (reply.find(R"("type":"hello_ack")") != std::string::npos) return "hello_ack";
  const auto at = reply.find(R"("kind":")");
  if (at == std::string::npos) return reply;
  return reply.substr(at + 8, reply.find('"', at + 8) - at - 8);
}

TEST(PairingRoad, EveryHelloBranchAnswersAsItShould) {
  const support::Bytes pending = bytes("pending-nonce-0123456789abcdef");
  const support::Bytes known = bytes("known-nonce-0123456789abcdefgh");
  const support::Bytes review = bytes("review-nonce-0123456789abcdefg");
  struct Case {
    const char* what;
    std::function<void(PairingRoad&, Phone&)> setup;
    std::function<std::optional<support::Bytes>()> named;
    std::string reply;
    bool paired;
    bool pendingLeft;
  };
  const auto knownDevice = [&](PairingRoad& r, Phone& p) {
    r.keys->upsert(DeviceRecord(p.key.publicKey, "Phone", support::Date{}));
    r.keys->storePairingNonce(p.id(), known);
  };
  const Case cases[] = {
      {"known device, code open: keeps the code", [&](PairingRoad& r, Phone& p) { knownDevice(r, p); },
       [] { return std::nullopt; }, "hello_ack", true, true},
      {"new device names the open code", [](PairingRoad&, Phone&) {}, [&] { return pending; }, "hello_ack", true,
       false},
      {"review code in time",
       [&](PairingRoad& r, Phone&) {
         r.keys->setReviewPairingNonce(review);
         r.keys->setReviewPairingDeadline(r.road.harness().clock->now().addingSeconds(60));
       },
       [&] { return review; }, "hello_ack", true, true},
      {"rejected review code",
       [&](PairingRoad& r, Phone&) {
         r.keys->setReviewPairingNonce(review);
         r.keys->rejectReviewPairingNonce();
       },
       [&] { return review; }, "pairingWindowClosed", false, true},
      {"review code past its deadline",
       [&](PairingRoad& r, Phone&) {
         r.keys->setReviewPairingNonce(review);
         r.keys->setReviewPairingDeadline(r.road.harness().clock->now());
       },
       [&] { return review; }, "pairingWindowClosed", false, true},
      {"a nonce nobody holds", [](PairingRoad&, Phone&) {}, [] { return bytes("other"); }, "nonceMismatch", false,
       true},
      {"window invalidated", [](PairingRoad& r, Phone&) { r.book().invalidatePairingWindow(); },
       [&] { return pending; }, "nonceMismatch", false, true},
      {"revoked, nothing open",
       [&](PairingRoad& r, Phone& p) {
         knownDevice(r, p);
         r.book().revoke(p.id());
         r.keys->setPendingPairingNonce(std::nullopt);
       },
       [] { return std::nullopt; }, "deviceRevoked", true, false},
      {"revoked names its tombstone while a code is open",
       [&](PairingRoad& r, Phone& p) {
         knownDevice(r, p);
         r.keys->remove(p.id());
         r.book().revoke(p.id());
       },
       [&] { return known; }, "nonceMismatch", false, true},
      {"revoked re-pairs through the open code",
       [&](PairingRoad& r, Phone& p) {
         knownDevice(r, p);
         r.keys->remove(p.id());
         r.keys->markRevoked(p.id());
         r.book().revoke(p.id());
       },
       [&] { return pending; }, "hello_ack", true, false},
  };
  for (const Case& c : cases) {
    PairingRoad r;
    Phone p = r.phone();
    r.keys->setPendingPairingNonce(pending);
    c.setup(r, p);
    EXPECT_EQ(kindOf(r.hello(p, c.named())), c.reply) << c.what;
    EXPECT_EQ(r.paired(p), c.paired) << c.what;
    EXPECT_EQ(r.keys->pendingPairingNonce().has_value(), c.pendingLeft) << c.what;
    EXPECT_EQ(r.hasSession(p), c.reply == "hello_ack") << c.what;
    if (c.reply == "hello_ack") {
      EXPECT_FALSE(r.book().isRevoked(p.id())) << c.what;
      EXPECT_TRUE(r.keys->revokedMarkerDeviceIDs().empty()) << c.what;
    }
    // A refused hello closes with its record, and every hello with one.
    EXPECT_EQ(r.log().count("serviceCompleted"), 1u) << c.what;
  }
  PairingRoad noWindow;
  Phone stranger = noWindow.phone();
  EXPECT_EQ(kindOf(noWindow.hello(stranger)), "pairingWindowClosed");
  EXPECT_EQ(noWindow.log().withEvent("helloRejected").at(0).message,
            "no active pairing code window; pairingWindowClosed sent");
}

// A hello without "nf" during an open window persisted a device record and
// consumed the code before the sender had shown that it holds the nonce.
TEST(PairingRoad, AHelloWithoutTheNonceIsProvisionalUntilItsFirstSealedFrame) {
  PairingRoad r;
  const support::Bytes pending = bytes("pending-nonce-0123456789abcdef");
  r.keys->setPendingPairingNonce(pending);
  Phone impostor = r.phone();
  EXPECT_EQ(kindOf(r.hello(impostor)), "hello_ack");
  EXPECT_TRUE(r.pairing().isProvisional(impostor.device->session.connID));
  EXPECT_FALSE(r.paired(impostor));
  EXPECT_EQ(r.keys->pendingPairingNonce(), pending);  // the code is still open
  // A frame under another key proves nothing.
  r.sealFrame(impostor, bytes("a guess"));
  EXPECT_FALSE(r.paired(impostor));

  // The code's real owner still pairs with it.
  Phone owner = r.phone();
  EXPECT_EQ(kindOf(r.hello(owner)), "hello_ack");
  r.sealFrame(owner, pending);
  EXPECT_TRUE(r.paired(owner));
  EXPECT_EQ(r.keys->pairingNonce(owner.id()), pending);
  EXPECT_EQ(r.keys->pendingPairingNonce(), std::nullopt);
  EXPECT_EQ(r.log().count("pairingNonceProven"), 1u);
  EXPECT_FALSE(r.pairing().isProvisional(owner.device->session.connID));
  // The impostor's session never became a pairing.
  r.sealFrame(impostor, pending, 1);
  EXPECT_FALSE(r.paired(impostor));
}

// A revoked device with its tombstone nonce, saying hello without "nf" while a
// code is open, stays revoked until it proves the new code: otherwise a hello
// that never proved anything would let its next hello in with the old
// tombstone.
TEST(PairingRoad, AProvisionalRevokedDeviceStaysRevokedUntilItProvesTheNewCode) {
  PairingRoad r;
  const support::Bytes pending = bytes("pending-nonce-0123456789abcdef");
  const support::Bytes tombstone = bytes("tombstone-nonce-0123456789abcd");
  Phone p = r.phone();
  r.keys->upsert(DeviceRecord(p.key.publicKey, "Phone", support::Date{}));
  r.keys->storePairingNonce(p.id(), tombstone);
  r.keys->remove(p.id());
  r.keys->markRevoked(p.id());
  r.book().revoke(p.id());
  r.keys->setPendingPairingNonce(pending);
  EXPECT_EQ(kindOf(r.hello(p)), "hello_ack");
  EXPECT_TRUE(r.book().isRevoked(p.id()));
  EXPECT_EQ(r.keys->revokedMarkerDeviceIDs(), std::vector<std::string>{p.id()});
  // Its session ends unproven (the hello-terminal path rolls it back).
  const support::Uuid generation =
      r.core().withState([&](EngineBox& box) { return box.sessions.at(p.device->session.connID).generation; });
  r.core().transports().rollbackHello(p.device->session.connID, generation);
  EXPECT_TRUE(r.book().isRevoked(p.id()));
  // Again, and this time it proves the code: the tombstone's key opens nothing.
  EXPECT_EQ(kindOf(r.hello(p)), "hello_ack");
  r.sealFrame(p, tombstone);
  EXPECT_TRUE(r.book().isRevoked(p.id()));
  r.sealFrame(p, pending, 1);
  EXPECT_FALSE(r.book().isRevoked(p.id()));
  EXPECT_TRUE(r.paired(p));
  EXPECT_TRUE(r.keys->revokedMarkerDeviceIDs().empty());
  EXPECT_EQ(r.keys->pairingNonce(p.id()), pending);
  EXPECT_EQ(r.log().count("revokedRepaired"), 1u);
}

TEST(PairingRoad, TheAcknowledgementIsSortedWithStringValues) {
  PairingRoad r;
  const support::Bytes pending = bytes("pending-nonce-0123456789abcdef");
  r.keys->setPendingPairingNonce(pending);
  r.book().setLocalDeviceName("Studio Mac");
  r.core().push().setHostKey("cHVzaC1ob3N0");
  Phone p = r.phone();
  const std::string ack = r.hello(p, pending,
                                  R"(,"co":"1","ps":"1","pn":"1","gn":"1","dn":"1","rb":"1","paseoPlanMode":"1",)"
                                  R"("amLane":"1","appState":"foreground")");
  // No provider-status route, no forced git facts, no lane on this transport.
  EXPECT_EQ(ack, R"({"co":"1","deviceID":")" + p.id() +
                     R"(","deviceName":"Studio Mac","dn":"1","paseoPlanMode":"1","pushHostPubKey":"cHVzaC1ob3N0",)"
                     R"("rb":"1","type":"hello_ack"})");
  EXPECT_EQ(r.core().push().appStates().at(p.device->session.connID), "foreground");
  EXPECT_EQ(r.log().count("sessionEstablished"), 1u);
  EXPECT_EQ(fieldOf(r.log().withEvent("serviceCompleted").at(0), "outcome"), "ok");
}

TEST(PairingRoad, AGrantedLaneIsAnnouncedWithItsEpochAndTheDefaultBudget) {
  PairingRoad r;
  const support::Bytes pending = bytes("pending-nonce-0123456789abcdef");
  r.keys->setPendingPairingNonce(pending);
  Phone p = r.phone();
  // The road's transport offers no lane of its own: the engine holds a lane leg.
  r.core().withAgentModelLeg([](AgentModelLegState& lane) { lane.leg = std::make_shared<ScriptedLeg>(); });
  const std::string ack =
      r.hello(p, pending, R"(,"co":"1","rb":"1","amLane":"1","amBudgetSync":"1","amProjectReads":"1","amReady":"1")");
  const support::Json document = support::parseJson(ack);
  std::vector<std::string> keys;
  for (const auto& [key, value] : document.items()) {
    keys.push_back(key);
    EXPECT_TRUE(value.is_string()) << key;
  }
  EXPECT_EQ(keys, (std::vector<std::string>{"amBudget", "amBudgetSync", "amEpoch", "amLane", "amProjectReads", "amReady",
                                            "co", "deviceID", "rb", "type"}));
  EXPECT_EQ(document["amBudget"], "600000");
  EXPECT_TRUE(support::Uuid::parse(document["amEpoch"].get<std::string>()).has_value());
  const Session session =
      r.core().withState([&](EngineBox& box) { return box.sessions.at(p.device->session.connID); });
  EXPECT_TRUE(session.agentModelKey.has_value());
  EXPECT_TRUE(session.agentModelReady);
  EXPECT_TRUE(session.handshakeReady);
  // Without "co" no lane key at all, whatever else the hello asks.
  Phone second = r.phone();
  r.keys->setPendingPairingNonce(pending);
  const std::string plain = r.hello(second, pending, R"(,"rb":"1","amLane":"1","amBudgetSync":"1","amProjectReads":"1","amReady":"1")");
  EXPECT_EQ(plain.find("am"), std::string::npos) << plain;
}

TEST(PairingRoad, AHelloThatStopsBeingCurrentIsRolledBackByItsGeneration) {
  PairingRoad r;
  const support::Bytes pending = bytes("pending-nonce-0123456789abcdef");
  r.keys->setPendingPairingNonce(pending);
  Phone p = r.phone();
  const support::Uuid connID = p.device->session.connID;
  // The attempt ends while the acknowledgement is prepared: no ack, no session.
  setBeforeAckWrite(r, [&]() -> support::Task<void> {
    r.core().withState([&](EngineBox& box) {
      box.endedHellos.insert(*box.sessions.at(connID).helloAttempt);
    });
    co_return;
  });
  EXPECT_EQ(r.hello(p, pending), "");
  EXPECT_FALSE(r.hasSession(p));
  // A newer session of the same connection installed meanwhile survives the
  // older hello's rollback.
  Session newer;
  setBeforeAckWrite(r, [&]() -> support::Task<void> {
    r.core().withState([&](EngineBox& box) {
      newer = box.sessions.at(connID);
      newer.generation = support::Uuid::random();
      newer.helloAttempt.reset();
      box.sessions.insert_or_assign(connID, newer);
    });
    co_return;
  });
  EXPECT_EQ(r.hello(p, pending), "");
  EXPECT_EQ(r.core().withState([&](EngineBox& box) { return box.sessions.at(connID).generation; }), newer.generation);
}

TEST(PairingRoad, RevocationClosesEverySessionSignalsAndOutlivesARestart) {
  auto keys = std::make_shared<InMemoryDeviceKeyStore>();
  const support::Bytes pending = bytes("pending-nonce-0123456789abcdef");
  Phone p;
  {
    PairingRoad r(keys);
    keys->setPendingPairingNonce(pending);
    p.device = &r.road.road.addStranger();
    EXPECT_EQ(kindOf(r.hello(p, pending)), "hello_ack");
    Phone second{p.key, &r.road.road.addStranger()};
    EXPECT_EQ(kindOf(r.hello(second)), "hello_ack");  // its known nonce now
    keys->setPendingPairingNonce(bytes("another-code-0123456789abcdef"));

    DeviceRevocation outcome;
    r.road.road.run([&]() -> support::Task<void> { outcome = co_await r.core().pairing().revoke(p.id()); }());
    r.road.road.settle();
    EXPECT_EQ(outcome.sessionsClosed, 2u);
    EXPECT_TRUE(outcome.complete);
    EXPECT_EQ(kindOf(p.device->controlTexts().back()), "deviceRevoked");
    EXPECT_EQ(kindOf(second.device->controlTexts().back()), "deviceRevoked");
    EXPECT_FALSE(r.hasSession(p));
    EXPECT_FALSE(r.paired(p));
    EXPECT_EQ(keys->revokedMarkerDeviceIDs(), std::vector<std::string>{p.id()});
    EXPECT_EQ(keys->pairingNonce(p.id()), pending);  // the tombstone
    EXPECT_EQ(keys->pendingPairingNonce(), std::nullopt);
    EXPECT_FALSE(r.book().pairingWindowInvalidated());
    const observability::LogRecord record = r.log().withEvent("deviceRevoked").at(0);
    EXPECT_EQ(fieldOf(record, "sessionsClosed"), "2");
    // Its frames are dropped, and so is a hello with its tombstone while no code is open.
    EXPECT_EQ(kindOf(r.hello(p, pending)), "deviceRevoked");
    EXPECT_EQ(r.road.stats().revokedFrameDrops, 1);
  }
  PairingRoad restarted(keys);
  Phone again{p.key, &restarted.road.road.addStranger()};
  EXPECT_TRUE(restarted.book().isRevoked(p.id()));
  EXPECT_EQ(kindOf(restarted.hello(again)), "deviceRevoked");
}

TEST(PairingRoad, ARevocationRacingAHelloWinsAndTheHelloIsRolledBack) {
  PairingRoad r;
  const support::Bytes pending = bytes("pending-nonce-0123456789abcdef");
  r.keys->setPendingPairingNonce(pending);
  Phone p = r.phone();
  // The device is known already; its hello waits before its acknowledgement
  // (the serializer released), and the revocation runs in between.
  r.keys->upsert(DeviceRecord(p.key.publicKey, "Phone", support::Date{}));
  r.keys->storePairingNonce(p.id(), pending);
  bool revoked = false;
  setBeforeAckWrite(r, [&]() -> support::Task<void> {
    co_await r.core().pairing().revoke(p.id());
    revoked = true;
  });
  EXPECT_EQ(kindOf(r.hello(p)), "deviceRevoked");  // the revocation's signal; no acknowledgement
  EXPECT_TRUE(revoked);
  EXPECT_FALSE(r.hasSession(p));
  EXPECT_TRUE(r.book().isRevoked(p.id()));
  for (const std::string& text : p.device->controlTexts()) EXPECT_EQ(kindOf(text), "deviceRevoked");
}

TEST(PairingRoad, ARevocationSignalThatCannotBeWrittenStillRevokes) {
  PairingRoad r;
  const support::Bytes pending = bytes("pending-nonce-0123456789abcdef");
  r.keys->setPendingPairingNonce(pending);
  Phone p = r.phone();
  ASSERT_EQ(kindOf(r.hello(p, pending)), "hello_ack");
  p.device->socket->closeNow();  // the device's end is gone
  DeviceRevocation outcome;
  r.road.road.run([&]() -> support::Task<void> { outcome = co_await r.core().pairing().revoke(p.id()); }());
  EXPECT_EQ(outcome.sessionsClosed, 1u);
  EXPECT_EQ(r.keys->revokedMarkerDeviceIDs(), std::vector<std::string>{p.id()});
  EXPECT_EQ(r.road.harness().hostSetup->revokedDevices, std::vector<std::string>{p.id()});
  // A device id that is no fingerprint revokes nothing on disk and still ends cleanly.
  r.road.road.run([&]() -> support::Task<void> { outcome = co_await r.core().pairing().revoke("../not-a-device"); }());
  EXPECT_EQ(outcome.sessionsClosed, 0u);
  EXPECT_EQ(r.keys->revokedMarkerDeviceIDs(), std::vector<std::string>{p.id()});
}

// A push slot store whose saves fail once asked to.
struct SlotDocument {
  std::optional<support::Bytes> bytes;
  bool failing = false;
  std::vector<std::string> logged;
};
class FlakySlotStore final : public PushSlotStoreBase {
 public:
  explicit FlakySlotStore(std::shared_ptr<SlotDocument> document)
      : PushSlotStoreBase(std::make_unique<PushSlotStorage>(
            [document] { return document->bytes; },
            [document](support::ByteView bytes) {
              if (document->failing) return false;
              document->bytes = support::Bytes(bytes.begin(), bytes.end());
              return true;
            },
            [document](observability::LogLevel, std::string_view, std::string_view message) {
              document->logged.emplace_back(message);
            })) {}
};

// Each step that can fail fails, and the revocation still ends whole: the push
// slot cannot be saved, the device's signal cannot be written.
TEST(PairingRoad, ARevocationWhoseSlotCannotBeSavedStillTakesTheSlotOutOfUse) {
  PairingRoad r;
  const support::Bytes pending = bytes("pending-nonce-0123456789abcdef");
  r.keys->setPendingPairingNonce(pending);
  Phone p = r.phone();
  ASSERT_EQ(kindOf(r.hello(p, pending)), "hello_ack");
  auto document = std::make_shared<SlotDocument>();
  auto store = std::make_shared<FlakySlotStore>(document);
  r.core().push().setStore(store);
  std::optional<PushSlot> slot;
  r.road.road.run([&]() -> support::Task<void> {
    co_await store->applyCloud(pairing::PushControlWire::Request(pairing::PushControlWire::Action::registration, 1,
                                                                 std::string("Y2Fw"), std::string("show")),
                               p.id(), [] { return true; });
    slot = co_await store->current();
  }());
  ASSERT_TRUE(slot);
  document->failing = true;
  p.device->socket->closeNow();
  DeviceRevocation outcome;
  r.road.road.run([&]() -> support::Task<void> { outcome = co_await r.core().pairing().revoke(p.id()); }());
  EXPECT_EQ(outcome.sessionsClosed, 1u);
  EXPECT_EQ(document->logged, std::vector<std::string>{"Failed to persist push slot revocation"});
  r.road.road.run([&]() -> support::Task<void> { slot = co_await store->current(); }());
  EXPECT_EQ(slot, std::nullopt);
  EXPECT_EQ(r.keys->revokedMarkerDeviceIDs(), std::vector<std::string>{p.id()});
  EXPECT_EQ(r.log().count("deviceRevoked"), 1u);
}

}  // namespace pairing_road_test
