// The memory store's contract: order of records, tombstone nonces, markers,
// the review rejection and its bound.
#include <gtest/gtest.h>

#include "connector/keys/in_memory_device_key_store.h"

namespace varn::connector {
namespace in_memory_device_key_store_test {

support::Bytes bytes(std::string_view text) { return support::Bytes(text.begin(), text.end()); }

DeviceRecord device(std::uint8_t seed, std::string name) {
  return DeviceRecord(support::Bytes(32, seed), std::move(name), support::Date{});
}

TEST(InMemoryDeviceKeyStore, KeepsTheContract) {
  InMemoryDeviceKeyStore store;
  EXPECT_EQ(store.connectorPrivateKey(), store.connectorPrivateKey());
  store.upsert(device(1, "a"));
  store.upsert(device(2, "b"));
  store.upsert(device(1, "a2"));  // moves to the end with the new fields
  ASSERT_EQ(store.deviceRecords().size(), 2u);
  EXPECT_EQ(store.deviceRecords()[1], device(1, "a2"));
  const std::string id = device(1, "").deviceID();
  store.storePairingNonce(id, bytes("n1"));
  store.markRevoked(id);
  store.markRevoked(id);
  store.remove(id);
  EXPECT_EQ(store.pairingNonce(id), bytes("n1"));
  EXPECT_EQ(store.revokedMarkerDeviceIDs(), std::vector<std::string>{id});
  store.remove("0000000000000000");  // unknown: nothing changes
  EXPECT_EQ(store.deviceRecords().size(), 1u);
  EXPECT_THROW(store.markRevoked("../x"), support::Error);

  store.setReviewPairingDeadline(support::Date{5});
  store.rejectReviewPairingNonce();  // no nonce: the list stays, the deadline goes
  EXPECT_TRUE(store.rejectedReviewNonces().empty());
  EXPECT_EQ(store.reviewPairingDeadline(), std::nullopt);
  for (std::size_t i = 0; i < DeviceKeyStoring::maximumRejectedReviewNonces + 1; ++i) {
    store.setReviewPairingNonce(bytes("r" + std::to_string(i)));
    store.rejectReviewPairingNonce();
  }
  EXPECT_EQ(store.rejectedReviewNonces().size(), DeviceKeyStoring::maximumRejectedReviewNonces);
  EXPECT_EQ(store.rejectedReviewNonces().front(), bytes("r1"));

  store.saveCloudPairingLedger(bytes("{}"));
  EXPECT_EQ(store.cloudPairingLedger(), bytes("{}"));
  EXPECT_EQ(store.identityKeyDates(), IdentityKeyDates{});
}

}  // namespace in_memory_device_key_store_test
}  // namespace varn::connector
