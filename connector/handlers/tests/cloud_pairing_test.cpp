// Pairing and revocation through the cloud relay: the resumable pairing steps
// and their replays from the ledger, the one-step confirmation, the pairing
// mailbox loop and the revocation loop against the relay client and a test
// relay of our own on loopback, on the engine's manual clock.
#include <gtest/gtest.h>

#include "connector/engine/components/engine_pairing.h"
#include "connector/engine/engine_state.h"
#include "connector/engine/relay_service_clients.h"
#include "connector/handlers/pairing_faces.h"
#include "connector/keys/in_memory_device_key_store.h"
#include "connector/pairing/cloud_pairing_ledger.h"
#include "connector/pairing/device_pairing.h"
#include "connector/pairing/pairing_book.h"
#include "connector/scheduling/hello_serializer.h"
#include "connector/transport/relay_signal.h"
#include "crypto/key_agreement.h"
#include "pairing/pairing_crypto.h"
#include "relay/relay_ciphers.h"
#include "relay/relay_operation_channel.h"
#include "relay/relay_pairing_handshake.h"
#include "relay/relay_sessions.h"
#include "relay/testing/test_relay.h"
#include "support/json_codec.h"

namespace cloud_pairing_test {

using namespace varn;
using namespace varn::connector;
using namespace engine_fakes;
using relay::testing::TestRelay;
namespace Handshake = relay::RelayPairingHandshake;
using std::chrono::milliseconds;
using std::chrono::seconds;

const std::string connectorID = "connector-1";

support::Bytes bytes(std::string_view text) { return support::Bytes(text.begin(), text.end()); }

// A key store whose ledger writes can be made to fail.
class FlakyLedgerStore final : public DeviceKeyStoring {
 public:
  support::Bytes connectorPrivateKey() override { return inner.connectorPrivateKey(); }
  std::vector<DeviceRecord> deviceRecords() override { return inner.deviceRecords(); }
  void upsert(const DeviceRecord& device) override { inner.upsert(device); }
  void remove(const std::string& deviceID) override { inner.remove(deviceID); }
  std::optional<support::Bytes> pendingPairingNonce() override { return inner.pendingPairingNonce(); }
  void setPendingPairingNonce(std::optional<support::Bytes> nonce) override { inner.setPendingPairingNonce(nonce); }
  std::optional<support::Bytes> pairingNonce(const std::string& id) override { return inner.pairingNonce(id); }
  void storePairingNonce(const std::string& id, support::ByteView nonce) override { inner.storePairingNonce(id, nonce); }
  void markRevoked(const std::string& id) override { inner.markRevoked(id); }
  std::vector<std::string> revokedMarkerDeviceIDs() override { return inner.revokedMarkerDeviceIDs(); }
  void clearRevokedMarker(const std::string& id) override { inner.clearRevokedMarker(id); }
  std::optional<support::Bytes> cloudPairingLedger() override { return inner.cloudPairingLedger(); }
  void saveCloudPairingLedger(support::Bytes document) override {
    if (failSaves) throw std::runtime_error("disk full");
    inner.saveCloudPairingLedger(std::move(document));
  }
  std::optional<support::Bytes> reviewPairingNonce() override { return inner.reviewPairingNonce(); }
  void setReviewPairingNonce(std::optional<support::Bytes> nonce) override { inner.setReviewPairingNonce(nonce); }
  std::optional<support::Date> reviewPairingDeadline() override { return inner.reviewPairingDeadline(); }
  void setReviewPairingDeadline(std::optional<support::Date> deadline) override {
    inner.setReviewPairingDeadline(deadline);
  }

  InMemoryDeviceKeyStore inner;
  std::atomic<bool> failSaves{false};
};

struct CloudPhone {
  crypto::X25519KeyPair key = crypto::x25519GenerateKeyPair();
  std::string device = "relay-device-" + support::Uuid::random().text().substr(0, 8);
  std::string fingerprint() const { return DeviceRecord::fingerprint(key.publicKey); }
  relay::RelayReadCipher cipher(DeviceKeyStoring& keys, const support::Bytes& proofNonce) const {
    const support::Bytes session =
        pairing::PairingCrypto::connectorSessionKey(keys.connectorPrivateKey(), key.publicKey, proofNonce);
    return relay::RelayReadCipher(session, connectorID, device, fingerprint(), relay::RelayReadLane::pairing);
  }
  // The handshake without its step byte.
  support::Bytes handshake(const relay::RelayReadCipher& c, const support::Uuid& operation) const {
    return Handshake::seal(Handshake::Request{std::string("Phone")}, key.publicKey, c, operation);
  }
  support::Bytes step1(const relay::RelayReadCipher& c, const support::Uuid& operation) const {
    support::Bytes body{1};
    const support::Bytes rest = handshake(c, operation);
    body.insert(body.end(), rest.begin(), rest.end());
    return body;
  }
};

struct Cloud {
  explicit Cloud(TestRelay::Options relayOptions = shortPolls()) : relay(relayOptions) {
    transport->origin = relay.origin();
    transport->connector = connectorID;
    Harness::Options options;
    options.transport = transport;
    options.pairing = pairingMaker(options.slots);
    options.keyStore = keys;
    options.relayClientsOn = [trust = relay.trust()](support::Executor executor, std::shared_ptr<support::Clock> clock) {
      auto sessions = std::make_shared<relay::RelaySessions>(relay::RelayHTTPEnvironment{executor, clock, trust});
      return std::make_shared<RelayServiceClients>(std::move(sessions));
    };
    h = std::make_unique<Harness>(std::move(options));
    h->jitter = 0;
    deviceSessions = std::make_shared<relay::RelaySessions>(
        relay::RelayHTTPEnvironment{h->ioc.get_executor(), h->clock, relay.trust()});
  }
  ~Cloud() {
    deviceSessions->cancelAll();
    deviceSessions.reset();
    h.reset();
  }
  static TestRelay::Options shortPolls() {
    TestRelay::Options options;
    options.longPoll = milliseconds(50);
    return options;
  }

  EngineCore& core() { return h->core(); }
  DevicePairing& pairing() { return dynamic_cast<DevicePairing&>(core().pairing()); }
  PairingBook& book() { return *h->slots.pairing; }
  CloudPairingLedger ledger() { return book().loadCloudPairingLedger(); }
  support::Date now() { return h->clock->now(); }

  void offer(const CloudPhone& phone, const support::Bytes& nonce, double seconds = 600) {
    const bool issued =
        h->run(book().offerCloudPairing(phone.device, nonce, now().addingSeconds(seconds), now().addingSeconds(3600)));
    ASSERT_TRUE(issued);
  }
  std::optional<support::Bytes> step(const CloudPhone& phone, const support::Uuid& id, support::Bytes body,
                                     bool cancelling = false) {
    return pairing().advanceResumablePairing(
        DevicePairing::MailboxClaim{id, phone.device, phone.fingerprint(), cancelling, std::move(body)}, connectorID);
  }
  // Real I/O until `done`, for at most 120 s of wall time (a hang).
  void waitFor(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + seconds(120);
    while (!done() && std::chrono::steady_clock::now() < deadline) {
      h->ioc.restart();
      h->ioc.run_for(milliseconds(5));
    }
    ASSERT_TRUE(done());
  }
  // Real I/O until the engine waits on its clock: nothing of its own ran for
  // 20 ms and the relay has nothing of it to read or answer. The clock moves
  // only then, so that a claim still on its way when the machine is loaded
  // never sees time pass; false after 120 s of wall time (a hang).
  bool settle() {
    const auto deadline = std::chrono::steady_clock::now() + seconds(120);
    for (;;) {
      h->ioc.restart();
      if (h->ioc.run_one_for(milliseconds(20)) == 0 && !relay.answering()) return true;
      if (std::chrono::steady_clock::now() > deadline) return false;
    }
  }
  // Moves the clock on by `by` at a time, each once the engine has settled,
  // until `done`.
  void advanceUntil(const std::function<bool()>& done, support::Duration by = seconds(1), int steps = 200) {
    for (int i = 0; i < steps && settle() && !done(); ++i) h->advance(by);
    ASSERT_TRUE(settle() && done());
  }
  std::size_t requestsTo(std::string_view prefix, std::string_view method = "") const {
    std::size_t n = 0;
    for (const auto& request : relay.requestsTo(prefix)) n += method.empty() || request.method == method;
    return n;
  }

  TestRelay relay;
  std::shared_ptr<FlakyLedgerStore> keys = std::make_shared<FlakyLedgerStore>();
  std::shared_ptr<FakeCloudTransport> transport = std::make_shared<FakeCloudTransport>();
  std::unique_ptr<Harness> h;
  std::shared_ptr<relay::RelaySessions> deviceSessions;
};

Handshake::PendingReceipt pendingReceipt(const relay::RelayReadCipher& cipher, const support::Bytes& sealed,
                                         const support::Uuid& operation) {
  const support::Bytes opened = cipher.open(sealed, operation, relay::RelayReadCipher::Direction::reply);
  return support::decodeJsonText<Handshake::PendingReceipt>(
      std::string_view(reinterpret_cast<const char*>(opened.data()), opened.size()));
}

TEST(ResumablePairing, HandshakeThenActivationPairsAndEveryStepIsAnsweredAgainFromTheLedger) {
  Cloud c;
  CloudPhone phone;
  const support::Bytes nonce = bytes("offer-nonce-0123456789abcdef");
  c.offer(phone, nonce);
  const relay::RelayReadCipher cipher = phone.cipher(*c.keys, nonce);
  const support::Uuid handshakeID = support::Uuid::random();
  const std::optional<support::Bytes> pending = c.step(phone, handshakeID, phone.step1(cipher, handshakeID));
  ASSERT_TRUE(pending);
  const Handshake::PendingReceipt receipt = pendingReceipt(cipher, *pending, handshakeID);
  EXPECT_EQ(receipt.receipt.sessionNonce, nonce);
  EXPECT_TRUE(c.keys->deviceRecords().empty());  // nothing paired before the activation
  EXPECT_FALSE(c.ledger().offer(phone.device, c.now()));
  ASSERT_TRUE(c.ledger().attempt(phone.device, c.now()));
  // The same handshake again: the same bytes, the same challenge.
  EXPECT_EQ(c.step(phone, handshakeID, phone.step1(cipher, handshakeID)), pending);
  // A second handshake while the first is live is taken for an activation: no reply.
  const support::Uuid otherID = support::Uuid::random();
  EXPECT_EQ(c.step(phone, otherID, phone.step1(cipher, otherID)), std::nullopt);
  // A wrong challenge, or another pairing id: no reply, still reserved.
  const support::Uuid activationID = support::Uuid::random();
  EXPECT_EQ(c.step(phone, activationID,
                   Handshake::sealActivation(handshakeID, support::Uuid::random(), cipher, activationID)),
            std::nullopt);
  EXPECT_EQ(c.step(phone, activationID,
                   Handshake::sealActivation(otherID, receipt.challenge, cipher, activationID)),
            std::nullopt);

  const support::Bytes activation = Handshake::sealActivation(handshakeID, receipt.challenge, cipher, activationID);
  const std::optional<support::Bytes> activated = c.step(phone, activationID, activation);
  ASSERT_TRUE(activated);
  EXPECT_EQ(cipher.open(*activated, activationID, relay::RelayReadCipher::Direction::reply), bytes("activated"));
  ASSERT_EQ(c.keys->deviceRecords().size(), 1u);
  EXPECT_EQ(c.keys->pairingNonce(phone.fingerprint()), nonce);
  EXPECT_TRUE(c.ledger().admits(phone.device, phone.fingerprint(), c.now()));
  EXPECT_EQ(c.h->log->count("resumablePairingActivated"), 1u);
  // Replays: the activation again, and a cancel of the handshake, both answer
  // the stored activation receipt and change nothing.
  const CloudPairingLedger before = c.ledger();
  EXPECT_EQ(c.step(phone, activationID, activation), activated);
  EXPECT_EQ(c.step(phone, handshakeID, {}, true), activated);
  EXPECT_EQ(c.ledger(), before);
}

TEST(ResumablePairing, AnAttemptLivesOneHundredEightySecondsAndACancelEndsIt) {
  Cloud c;
  CloudPhone phone;
  const support::Bytes nonce = bytes("offer-nonce-0123456789abcdef");
  c.offer(phone, nonce, 60);
  const relay::RelayReadCipher cipher = phone.cipher(*c.keys, nonce);
  const support::Uuid handshakeID = support::Uuid::random();
  const std::optional<support::Bytes> pending = c.step(phone, handshakeID, phone.step1(cipher, handshakeID));
  ASSERT_TRUE(pending);
  const support::Uuid challenge = pendingReceipt(cipher, *pending, handshakeID).challenge;
  c.h->clock->advance(seconds(181));
  const support::Uuid activationID = support::Uuid::random();
  // No live attempt: the claim is taken for a handshake, and byte 2 gets no reply.
  EXPECT_EQ(c.step(phone, activationID, Handshake::sealActivation(handshakeID, challenge, cipher, activationID)),
            std::nullopt);
  EXPECT_TRUE(c.keys->deviceRecords().empty());

  // A cancel before activation answers the pending receipt and ends the attempt.
  CloudPhone other;
  c.offer(other, nonce);
  const relay::RelayReadCipher otherCipher = other.cipher(*c.keys, nonce);
  const support::Uuid id = support::Uuid::random();
  const std::optional<support::Bytes> otherPending = c.step(other, id, other.step1(otherCipher, id));
  ASSERT_TRUE(otherPending);
  EXPECT_EQ(c.step(other, support::Uuid::random(), {}, true), std::nullopt);  // another operation's cancel
  EXPECT_EQ(c.step(other, id, {}, true), otherPending);
  EXPECT_FALSE(c.ledger().attempt(other.device, c.now()));
  const support::Uuid late = support::Uuid::random();
  EXPECT_EQ(c.step(other, late,
                   Handshake::sealActivation(id, pendingReceipt(otherCipher, *otherPending, id).challenge, otherCipher,
                                             late)),
            std::nullopt);
  // Revoked fingerprint, live offer: no reply, no attempt, offer kept.
  CloudPhone revoked;
  c.offer(revoked, nonce);
  c.book().revoke(revoked.fingerprint());
  const support::Uuid revokedID = support::Uuid::random();
  EXPECT_EQ(c.step(revoked, revokedID, revoked.step1(revoked.cipher(*c.keys, nonce), revokedID)), std::nullopt);
  EXPECT_TRUE(c.ledger().offer(revoked.device, c.now()));
}

TEST(CloudPairingConfirmation, PairsFromAnOfferOrTheReviewNonceAndRepeatsFromTheSlot) {
  Cloud c;
  CloudPhone phone;
  const support::Bytes nonce = bytes("offer-nonce-0123456789abcdef");
  c.offer(phone, nonce);
  c.book().setLocalDeviceName(std::string(257, 'm'));  // too long to send
  const relay::RelayReadCipher cipher = phone.cipher(*c.keys, nonce);
  const support::Uuid read = support::Uuid::random();
  const CloudPairingClaim claim{read, phone.device, phone.fingerprint(), phone.handshake(cipher, read)};
  const std::optional<support::Bytes> sealed = c.pairing().confirmCloudPairingHeld(claim, connectorID);
  ASSERT_TRUE(sealed);
  const support::Bytes opened = cipher.open(*sealed, read, relay::RelayReadCipher::Direction::reply);
  const auto receipt = support::decodeJsonText<Handshake::Receipt>(std::string(opened.begin(), opened.end()));
  EXPECT_EQ(receipt.sessionNonce, nonce);
  EXPECT_EQ(receipt.hostName, std::nullopt);
  EXPECT_EQ(c.keys->deviceRecords().size(), 1u);
  EXPECT_TRUE(c.ledger().admits(phone.device, phone.fingerprint(), c.now()));
  EXPECT_FALSE(c.ledger().offer(phone.device, c.now()));
  // Confirmed again: answered from the slot, nothing changes.
  const CloudPairingLedger before = c.ledger();
  EXPECT_TRUE(c.pairing().confirmCloudPairingHeld(claim, connectorID));
  EXPECT_EQ(c.ledger(), before);
  // A key that is not the claim's fingerprint: no reply.
  CloudPairingClaim foreign = claim;
  foreign.fingerprint = CloudPhone{}.fingerprint();
  EXPECT_EQ(c.pairing().confirmCloudPairingHeld(foreign, connectorID), std::nullopt);

  // The review nonce pairs a device without an offer, until its deadline.
  CloudPhone reviewer;
  c.book().setLocalDeviceName("Studio");
  c.keys->setReviewPairingNonce(bytes("review-nonce-0123456789abcdef"));
  c.keys->setReviewPairingDeadline(c.now().addingSeconds(30));
  const relay::RelayReadCipher reviewCipher = reviewer.cipher(*c.keys, bytes("review-nonce-0123456789abcdef"));
  const support::Uuid reviewRead = support::Uuid::random();
  const std::optional<support::Bytes> reviewed = c.pairing().confirmCloudPairingHeld(
      CloudPairingClaim{reviewRead, reviewer.device, reviewer.fingerprint(), reviewer.handshake(reviewCipher, reviewRead)},
      connectorID);
  ASSERT_TRUE(reviewed);
  const support::Bytes reviewOpened = reviewCipher.open(*reviewed, reviewRead, relay::RelayReadCipher::Direction::reply);
  EXPECT_NE(std::string(reviewOpened.begin(), reviewOpened.end()).find(R"("hostName":"Studio")"), std::string::npos);

  // A revoked device with a fresh offer is paired again and its marker cleared.
  CloudPhone returning;
  c.offer(returning, bytes("second-offer-0123456789abcdef"));
  c.keys->storePairingNonce(returning.fingerprint(), bytes("stale"));
  c.keys->markRevoked(returning.fingerprint());
  c.book().revoke(returning.fingerprint());
  const relay::RelayReadCipher returningCipher = returning.cipher(*c.keys, bytes("second-offer-0123456789abcdef"));
  const support::Uuid returningRead = support::Uuid::random();
  ASSERT_TRUE(c.pairing().confirmCloudPairingHeld(
      CloudPairingClaim{returningRead, returning.device, returning.fingerprint(),
                        returning.handshake(returningCipher, returningRead)},
      connectorID));
  EXPECT_FALSE(c.book().isRevoked(returning.fingerprint()));
  EXPECT_TRUE(c.keys->revokedMarkerDeviceIDs().empty());
  EXPECT_EQ(c.keys->pairingNonce(returning.fingerprint()), bytes("second-offer-0123456789abcdef"));
}

// On the cloud relay a hello from a device with no record is refused as
// closed even while a code is open, and a revoked one as revoked; neither
// leaves a record or a session.
TEST(CloudHellos, OnlyKnownDevicesSayHelloAndNeitherRefusalIsRecorded) {
  Cloud c;
  c.keys->setPendingPairingNonce(bytes("pending-nonce-0123456789abcdef"));
  CloudPhone stranger;
  CloudPhone revoked;
  c.keys->upsert(DeviceRecord(revoked.key.publicKey, "Phone", support::Date{}));
  c.book().revoke(revoked.fingerprint());
  for (const CloudPhone* phone : {&stranger, &revoked}) {
    RelaySignal::DeviceHello hello;
    hello.publicKey = phone->key.publicKey;
    const support::Uuid connID = support::Uuid::random();
    int released = 0;
    std::function<support::Task<void>()> release = [&]() -> support::Task<void> {
      ++released;
      co_return;
    };
    c.h->run(c.core().pairing().handleHello(hello, connID, 1, support::Uuid::random(), c.book().authEpoch(), release));
    EXPECT_EQ(released, 1);
    EXPECT_FALSE(c.core().withState([&](EngineBox& box) { return box.sessions.contains(connID); }));
  }
  EXPECT_EQ(c.h->log->count("serviceCompleted"), 0u);
  EXPECT_EQ(c.h->log->count("helloRejected"), 0u);
  EXPECT_EQ(c.keys->deviceRecords().size(), 1u);
  EXPECT_EQ(c.keys->pendingPairingNonce(), bytes("pending-nonce-0123456789abcdef"));
}

TEST(PairingMailbox, ServesTheRelaysMailboxEndToEnd) {
  Cloud c;
  CloudPhone phone;
  const support::Bytes nonce = bytes("offer-nonce-0123456789abcdef");
  c.offer(phone, nonce);
  c.h->engine->start();
  const relay::RelayOperationChannel device(c.deviceSessions, c.relay.origin(), connectorID,
                                            relay::RelayOperationChannel::Purpose::pairing, std::string(64, 'a'));
  const relay::RelayReadCipher cipher = phone.cipher(*c.keys, nonce);
  const support::Uuid id = support::Uuid::random();
  std::vector<relay::RelayOperationChannel::Event> events;
  bool submitted = false;
  support::spawn(c.h->ioc.get_executor(), [&]() -> support::Task<void> {
    co_await device.submit(phone.step1(cipher, id), id, phone.device, phone.fingerprint(), "device-token", false,
                           false);
    submitted = true;
  });
  c.waitFor([&] { return submitted; });
  c.waitFor([&] {
    bool polled = false;
    support::spawn(c.h->ioc.get_executor(), [&]() -> support::Task<void> {
      events = co_await device.events(id, phone.device, std::nullopt, "device-token");
      polled = true;
    });
    while (!polled) {
      c.h->ioc.restart();
      c.h->ioc.run_for(milliseconds(5));
    }
    return !events.empty();
  });
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].sequence, 0u);
  EXPECT_TRUE(events[0].terminal);
  EXPECT_EQ(pendingReceipt(cipher, events[0].ciphertext, id).receipt.sessionNonce, nonce);
  EXPECT_EQ(c.requestsTo("/pairing/v2/" + connectorID + "/handshake/consumer"), 2u);  // prepared and activated once
}

TEST(PairingMailbox, ARelayWithoutTheMailboxOrWithAnotherConsumerEndsTheLoop) {
  for (const int status : {404, 409}) {
    Cloud c;
    const std::string base = "/pairing/v2/" + connectorID + "/handshake";
    // By value: the relay's thread may still answer while the loop's locals go.
    c.relay.script([base, status](const TestRelay::Request& request) -> std::optional<TestRelay::ScriptedReply> {
      const bool target = status == 404 ? request.path.starts_with(base + "/consumer") : request.path == base + "/claim";
      if (!target) return std::nullopt;
      return TestRelay::ScriptedReply{status};
    });
    c.h->engine->start();
    const char* event = status == 404 ? "pairingRouteUnavailable" : "pairingConsumerSuperseded";
    c.waitFor([&] { return c.h->log->count(event) == 1; });
    const std::size_t requests = c.requestsTo(base);
    c.advanceUntil([&] { return true; });
    for (int i = 0; i < 5; ++i) c.h->advance(seconds(60));
    c.waitFor([&] { return true; });
    EXPECT_EQ(c.requestsTo(base), requests) << status;
    EXPECT_EQ(c.h->log->count(event), 1u);
    EXPECT_EQ(c.h->log->count("resumablePairingRetry"), 0u);
  }
}

TEST(PairingMailbox, FailingClaimsBackOffAndWarnOncePerMinute) {
  // Made before the relay, which may still call the script while the test's
  // locals go.
  const std::string claimPath = "/pairing/v2/" + connectorID + "/handshake/claim";
  std::atomic<bool> failing{true};
  Cloud c;
  c.relay.script([&](const TestRelay::Request& request) -> std::optional<TestRelay::ScriptedReply> {
    if (request.path != claimPath || !failing) return std::nullopt;
    return TestRelay::ScriptedReply{500};
  });
  c.h->engine->start();
  c.waitFor([&] { return c.requestsTo(claimPath) == 1; });
  // Waits of 1, 2, 4, 8, 16, 32, 60, 60 s: claims at 0, 1, 3, 7, 15, 31, 63, 123 and 183 s.
  for (int i = 0; i < 184; ++i) {
    ASSERT_TRUE(c.settle());
    c.h->advance(seconds(1));
  }
  c.waitFor([&] { return c.requestsTo(claimPath) >= 8; });
  EXPECT_LE(c.requestsTo(claimPath), 9u);
  EXPECT_LE(c.h->log->count("resumablePairingRetry"), 4u);  // once a minute at most
  EXPECT_GE(c.h->log->count("resumablePairingRetry"), 3u);
  EXPECT_EQ(c.requestsTo("/pairing/v2/" + connectorID + "/handshake/consumer"), 2u);  // never prepared again
}

// Moves the engine's clock a second at a time, each once the engine has
// settled, until `done` or `limit` seconds; answers the seconds it took.
int secondsUntil(Cloud& c, const std::function<bool()>& done, int limit) {
  int elapsed = 0;
  while (c.settle() && !done() && elapsed < limit) {
    c.h->advance(seconds(1));
    ++elapsed;
  }
  return elapsed;
}

// A device's malformed steps are its own fault, not the relay's: each costs
// a pause of one second, never a back-off that grows, so another device's
// valid handshake behind six of them is answered within seconds.
TEST(PairingMailbox, AFailedStepPausesOneSecond) {
  const std::string base = "/pairing/v2/" + connectorID + "/handshake";
  Cloud c;
  CloudPhone careless;
  CloudPhone paired;
  const support::Bytes nonce = bytes("offer-nonce-0123456789abcdef");
  c.offer(paired, nonce);
  const relay::RelayOperationChannel device(c.deviceSessions, c.relay.origin(), connectorID,
                                            relay::RelayOperationChannel::Purpose::pairing, std::string(64, 'a'));
  int submitted = 0;
  support::spawn(c.h->ioc.get_executor(), [&]() -> support::Task<void> {
    for (int i = 0; i < 6; ++i) {
      const support::Bytes shortHandshake{1, 2, 3};
      co_await device.submit(shortHandshake, support::Uuid::random(), careless.device, careless.fingerprint(),
                             "device-token", false, false);
      ++submitted;
    }
    const support::Uuid id = support::Uuid::random();
    co_await device.submit(paired.step1(paired.cipher(*c.keys, nonce), id), id, paired.device, paired.fingerprint(),
                           "device-token", false, false);
    ++submitted;
  });
  c.waitFor([&] { return submitted == 7; });
  c.h->engine->start();
  // Six pauses of one second; a back-off that doubled would need 63.
  const int elapsed = secondsUntil(c, [&] { return c.requestsTo(base + "/events", "PUT") == 1; }, 30);
  EXPECT_LE(elapsed, 12);
  EXPECT_EQ(c.requestsTo(base + "/events", "PUT"), 1u);
}

// Failures of the relay back off, and any claim it answers, even one with
// nothing to claim, ends the back-off: the next failure pauses one second.
TEST(PairingMailbox, AnAnsweredClaimEndsTheBackOff) {
  const std::string claimPath = "/pairing/v2/" + connectorID + "/handshake/claim";
  std::atomic<int> failing{3};
  Cloud c;
  c.relay.script([&failing, claimPath](const TestRelay::Request& request) -> std::optional<TestRelay::ScriptedReply> {
    if (request.path != claimPath || failing.load() <= 0) return std::nullopt;
    --failing;
    return TestRelay::ScriptedReply{500};
  });
  c.h->engine->start();
  // Pauses of 1, 2 and 4 s, then claims the relay answers (nothing waits).
  EXPECT_LE(secondsUntil(c, [&] { return c.requestsTo(claimPath) >= 6; }, 40), 20);
  const std::size_t answered = c.requestsTo(claimPath);
  c.waitFor([&] { return c.requestsTo(claimPath) >= answered + 2; });
  failing = 1;
  const std::size_t before = c.requestsTo(claimPath);
  c.waitFor([&] { return failing.load() == 0; });
  // One second after the failure, not eight.
  EXPECT_LE(secondsUntil(c, [&] { return c.requestsTo(claimPath) >= before + 2; }, 20), 3);
}

TEST(CloudRevocations, RevokedSlotsAreDroppedAtTheRelayInOrderAndRetriedWithBackOff) {
  // Made before the relay, which may still call the script while the test's
  // locals go.
  const std::string statusBase = "/pairing/v1/" + connectorID + "/device/";
  std::atomic<bool> refuseA{true};
  Cloud c;
  CloudPairingLedger ledger;
  const auto slot = [&](bool revoked) {
    return CloudPairingLedger::Slot{"0123456789abcdef", bytes("n"), c.now(), c.now().addingSeconds(3600), revoked};
  };
  ledger.slots["b-device"] = slot(true);
  ledger.slots["a-device"] = slot(true);
  ledger.slots["c-device"] = slot(false);
  c.keys->inner.saveCloudPairingLedger(ledger.encode());
  c.relay.script([&](const TestRelay::Request& request) -> std::optional<TestRelay::ScriptedReply> {
    if (request.method != "DELETE" || request.path != statusBase + "a-device" || !refuseA) return std::nullopt;
    return TestRelay::ScriptedReply{200};  // not 204: not confirmed
  });
  c.h->engine->start();
  c.waitFor([&] { return c.requestsTo(statusBase, "DELETE") >= 2; });
  const auto deletes = c.relay.requestsTo(statusBase);
  EXPECT_EQ(deletes.at(0).path, statusBase + "a-device");
  EXPECT_EQ(deletes.at(1).path, statusBase + "b-device");
  c.waitFor([&] { return !c.ledger().slots.contains("b-device"); });
  EXPECT_TRUE(c.ledger().slots.contains("a-device"));
  EXPECT_TRUE(c.ledger().slots.contains("c-device"));
  // Failing passes wait 2, 4, 8, 16 s: tries at 0, 2, 6 and 14 s, one warning.
  for (int i = 0; i < 16; ++i) {
    ASSERT_TRUE(c.settle());
    c.h->advance(seconds(1));
  }
  c.waitFor([&] { return c.requestsTo(statusBase + "a-device") >= 4; });
  EXPECT_LE(c.requestsTo(statusBase + "a-device"), 4u);
  EXPECT_EQ(c.h->log->count("cloudRevocationRetry"), 1u);
  refuseA = false;
  c.advanceUntil([&] { return !c.ledger().slots.contains("a-device"); }, seconds(4), 30);
  EXPECT_EQ(c.relay.pairingState(connectorID, "a-device"), relay::RelayPairingStatus::State::revoked);
}

// A failed ledger write during revocation was only logged: the relay was
// never asked to drop the pairing.
TEST(CloudRevocations, ARevocationWhoseLedgerWriteFailedIsWrittenAgainAndReachesTheRelay) {
  Cloud c;
  CloudPhone phone;
  const support::Bytes nonce = bytes("offer-nonce-0123456789abcdef");
  c.offer(phone, nonce);
  const relay::RelayReadCipher cipher = phone.cipher(*c.keys, nonce);
  const support::Uuid read = support::Uuid::random();
  ASSERT_TRUE(c.pairing().confirmCloudPairingHeld(
      CloudPairingClaim{read, phone.device, phone.fingerprint(), phone.handshake(cipher, read)}, connectorID));
  // A device of the same offer pairs and is revoked cleanly: its slot is
  // marked in the ledger, and nothing is signalled on the cloud relay.
  CloudPhone clean;
  c.offer(clean, nonce);
  const relay::RelayReadCipher cleanCipher = clean.cipher(*c.keys, nonce);
  const support::Uuid cleanRead = support::Uuid::random();
  ASSERT_TRUE(c.pairing().confirmCloudPairingHeld(
      CloudPairingClaim{cleanRead, clean.device, clean.fingerprint(), clean.handshake(cleanCipher, cleanRead)},
      connectorID));
  DeviceRevocation cleanOutcome;
  c.h->run([&]() -> support::Task<void> { cleanOutcome = co_await c.core().pairing().revoke(clean.fingerprint()); }());
  EXPECT_TRUE(cleanOutcome.complete);
  EXPECT_TRUE(c.ledger().slots.at(clean.device).revoked);

  c.keys->failSaves = true;
  DeviceRevocation outcome;
  c.h->run([&]() -> support::Task<void> { outcome = co_await c.core().pairing().revoke(phone.fingerprint()); }());
  EXPECT_FALSE(outcome.complete);
  EXPECT_EQ(c.h->log->count("cloudRevocationPersistFailed"), 1u);
  EXPECT_EQ(c.pairing().unwrittenRevocations(), std::set<std::string>{phone.fingerprint()});
  EXPECT_FALSE(c.ledger().slots.at(phone.device).revoked);
  // Locally revoked all the same.
  const std::vector<std::string> markers = c.keys->revokedMarkerDeviceIDs();
  EXPECT_NE(std::find(markers.begin(), markers.end(), phone.fingerprint()), markers.end());
  EXPECT_FALSE(c.ledger().admits(phone.device, phone.fingerprint(), c.now()) && !c.book().isRevoked(phone.fingerprint()));
  c.h->engine->start();
  c.advanceUntil([&] { return c.h->log->count("cloudRevocationReadFailed") >= 1; }, seconds(2), 10);
  c.keys->failSaves = false;
  c.advanceUntil([&] { return !c.ledger().slots.contains(phone.device); }, seconds(4), 40);
  EXPECT_TRUE(c.pairing().unwrittenRevocations().empty());
  EXPECT_EQ(c.relay.pairingState(connectorID, phone.device), relay::RelayPairingStatus::State::revoked);
}

}  // namespace cloud_pairing_test
