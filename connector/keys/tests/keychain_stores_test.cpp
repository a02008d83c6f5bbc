// The keychain stores against a real keyring: each test runs in its own
// private D-Bus session with its own unlocked keyring (scripts/with-keyring).
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include "connector/keys/keychain_device_key_store.h"
#include "connector/keys/push_slot_stores.h"
#include "connector/keys/tests/keys_test_support.h"
#include "identity/keychain_credential_store.h"
#include "support/base64.h"
#include "support/task_handle.h"

namespace varn::connector {
namespace keychain_stores_test {

using keys_testing::CapturedLog;

support::Bytes bytes(std::string_view text) { return support::Bytes(text.begin(), text.end()); }

// The service name ends in the running test's name, which keeps the items of different tests
// apart. It can only be called while a test runs, since there is no current test otherwise.
std::string testService() {
  return std::string("varn-kiv.keys-test.") + ::testing::UnitTest::GetInstance()->current_test_info()->name();
}

// Keeps each recorded fingerprint in call order, so a test can count how often the store reported
// one.
struct Lineage final : ConnectorLineageRecording {
  std::vector<std::string> recorded;
  void record(std::string_view fingerprint) override { recorded.emplace_back(fingerprint); }
};

// `raw` opens the same service as `store`, so a test can inspect or replace items behind the
// store's back. `service` and `log` come first because the members after them are built from them.
struct Fixture {
  std::string service = testService();
  std::shared_ptr<Lineage> lineage = std::make_shared<Lineage>();
  CapturedLog log;
  KeychainDeviceKeyStore store{service, {nullptr, lineage, log.sink()}};
  identity::KeychainCredentialStore raw{service};
};

TEST(KeychainDeviceKeyStore, KeysRecordsAndLineage) {
  Fixture f;
  const support::Bytes key = f.store.connectorPrivateKey();
  EXPECT_EQ(f.store.connectorPrivateKey(), key);
  // Two calls for the key leave one entry: reading back a stored key records nothing.
  EXPECT_EQ(f.lineage->recorded.size(), 1u);
  EXPECT_EQ(f.raw.load("connector-private"), bytes(support::base64Encode(key)));
  EXPECT_TRUE(f.store.identityKeyDates().pairing.has_value());

  const DeviceRecord phone(support::Bytes(32, 9), "Phone", support::Date::fromUnixSeconds(1'700'000'000));
  f.store.upsert(phone);
  // The zero and 0xFF bytes show that a nonce is kept as binary data; it would be damaged if
  // handled as a C string or as UTF-8 text.
  f.store.storePairingNonce(phone.deviceID(), support::Bytes{0, 1, 2, 0xFF});
  EXPECT_EQ(f.store.deviceRecords(), std::vector<DeviceRecord>{phone});
  f.store.remove(phone.deviceID());
  EXPECT_EQ(f.raw.load("retired-nonce-" + phone.deviceID()), (support::Bytes{0, 1, 2, 0xFF}));  // raw bytes
  f.store.upsert(phone);
  EXPECT_EQ(f.store.pairingNonce(phone.deviceID()), (support::Bytes{0, 1, 2, 0xFF}));

  f.store.setPendingPairingNonce(support::Bytes{0, 0, 7});
  EXPECT_EQ(f.store.pendingPairingNonce(), (support::Bytes{0, 0, 7}));
  f.store.markRevoked(phone.deviceID());
  EXPECT_EQ(f.store.revokedMarkerDeviceIDs(), std::vector<std::string>{phone.deviceID()});
  EXPECT_THROW(f.store.markRevoked("device-../x"), support::Error);

  // With a device on record and the key gone, the identity is lost.
  f.raw.remove("connector-private");
  EXPECT_THROW(f.store.connectorPrivateKey(), support::Error);
  // The failed call made no replacement key, so no further fingerprint was recorded.
  EXPECT_EQ(f.lineage->recorded.size(), 1u);
}

// The review nonce operations did nothing here: a review code set in a
// normal launch was lost. They keep the items now.
TEST(KeychainDeviceKeyStore, KeepsTheReviewNonceItsDeadlineAndTheRejectedOnes) {
  Fixture f;
  f.store.setReviewPairingNonce(bytes("review-1"));
  f.store.setReviewPairingDeadline(support::Date::fromUnixSeconds(1'900'000'000.7));
  // A second store on the same service can only see what reached the keyring, so these reads
  // cannot be answered from memory in the first store. The fraction of the deadline is dropped: .7
  // reads back as .0.
  KeychainDeviceKeyStore reopened(f.service, {});
  EXPECT_EQ(reopened.reviewPairingNonce(), bytes("review-1"));
  EXPECT_EQ(reopened.reviewPairingDeadline(), support::Date::fromUnixSeconds(1'900'000'000));
  reopened.rejectReviewPairingNonce();
  f.store.setReviewPairingNonce(bytes("review-2"));
  f.store.rejectReviewPairingNonce();
  // The two rejections went through different stores, yet both are listed in order, so the second
  // one extended the saved list instead of starting its own.
  EXPECT_EQ(f.store.rejectedReviewNonces(), (std::vector<support::Bytes>{bytes("review-1"), bytes("review-2")}));
  EXPECT_EQ(f.store.reviewPairingNonce(), std::nullopt);
  EXPECT_EQ(f.store.reviewPairingDeadline(), std::nullopt);
}

TEST(KeychainDeviceKeyStore, SigningPairsLedgerAndReset) {
  Fixture f;
  const SignKeyPair signing = f.store.signingKeyPair();
  EXPECT_EQ(f.store.signingKeyPair(), signing);
  const SignKeyPair push = RelayRegistration::generateSignKeyPair();
  f.store.savePushSigningKeyPair(push);
  EXPECT_EQ(f.store.pushSigningKeyPair(), push);
  // A stored pair whose "x" is not its public key is unusable.
  const std::string wrong = R"({"privateKeyJWK":")" + support::base64Encode(push.privateKeyJWK) +
                            R"(","publicKeyB64":")" + signing.publicKeyB64 + R"("})";
  // This puts the private key of one pair beside the public key of another. The push getter
  // answers nothing for it, while `signingKeyPair()` replaces it with a new pair.
  f.raw.save("push-host-signing", bytes(wrong));
  EXPECT_EQ(f.store.pushSigningKeyPair(), std::nullopt);
  f.raw.save("connector-signing", bytes(wrong));
  EXPECT_NE(f.store.signingKeyPair(), signing);
  // The replacement is read back here so that the check after the reset has the current pair to
  // compare with.
  const SignKeyPair replaced = f.store.signingKeyPair();

  EXPECT_EQ(f.store.cloudPairingLedger(), std::nullopt);
  f.store.saveCloudPairingLedger(bytes("{\"slots\":{}}"));
  EXPECT_EQ(f.store.cloudPairingLedger(), bytes("{\"slots\":{}}"));

  const support::Bytes key = f.store.connectorPrivateKey();
  f.store.upsert(DeviceRecord(support::Bytes(32, 1), std::nullopt, support::Date{}));
  f.store.markRevoked("1111111111111111");
  f.store.resetIdentity();
  EXPECT_EQ(f.store.signingKeyPair(), replaced);  // the signing pairs survive
  EXPECT_TRUE(f.store.deviceRecords().empty());
  EXPECT_TRUE(f.store.revokedMarkerDeviceIDs().empty());
  EXPECT_EQ(f.store.cloudPairingLedger(), std::nullopt);
  // The reset removed the device records too, so the missing key leads to a new one rather than to
  // the lost-identity error seen when a device is still on record.
  EXPECT_NE(f.store.connectorPrivateKey(), key);
}

TEST(KeychainPushSlotStore, KeepsTheLedgerInOneItem) {
  const std::string service = testService();
  boost::asio::io_context ioc;
  KeychainPushSlotStore store(service);
  std::optional<std::int64_t> accepted;
  std::optional<PushSlot> slot;
  // The coroutine captures the locals by reference. That holds because `ioc.run()` returns only
  // once the work is done, while they are still in scope, and the results are read after it.
  support::spawn(ioc.get_executor(), [&]() -> support::Task<void> {
    accepted = co_await store.apply("register", "Y2Fw", 2, "show");
    co_await store.apply("register", "Y2Fw", 3, "hide");
    slot = co_await store.current();
  });
  ioc.run();
  // `apply` answers with the version it accepted, here 2. The second registration raises the slot
  // to 3, which is what `current()` then returns.
  EXPECT_EQ(accepted, 2);
  ASSERT_TRUE(slot);
  EXPECT_EQ(slot->version, 3);
  identity::KeychainCredentialStore raw(service);
  // Both registrations went into the same item: the second replaced the document and added no
  // account.
  EXPECT_EQ(raw.accounts(""), std::vector<std::string>{"push-capability-slot"});
}

}  // namespace keychain_stores_test
}  // namespace varn::connector
