/*
 * Runs the key store against an in-memory keychain and checks what each call returns, throws and
 * leaves behind. The fake's executor plugs into the store in place of the system keyring; its
 * status fields force failures and its hook stages a race inside an add. Errors are turned into
 * short strings, so that one comparison covers both the code and the status. The tests look at the
 * fake's items directly, since what remains after a failure matters as much as the error.
 */
#include <gtest/gtest.h>

#include <map>
#include <tuple>

#include "identity/varn_sync_key_store.h"

namespace varn::identity {
namespace varn_sync_key_store_test {

namespace status = keychain_status;

// A keychain in a dictionary, with hooks to answer with a chosen status.
struct FakeKeychain {
  using Key = std::tuple<std::string, std::string, bool>;
  std::map<Key, Bytes> items;
  // A status set here is returned before the dictionary is touched, so a forced failure changes no
  // item; it stays in force until reset.
  std::optional<std::int32_t> copyStatus, addStatus, removeStatus;
  std::function<void()> beforeAdd;  // runs inside add, e.g. to let "another caller" win
  // Counts every call to add, refused ones included, so 0 proves that the store never tried to
  // write.
  int adds = 0;

  // The secret is left out of the key: two adds for one item collide even when their values
  // differ. The synchronizable mark is part of it, so a marked and an unmarked item can share
  // service and account.
  static Key keyOf(const VarnSyncKeychainQuery& q) { return {q.service, q.account, q.synchronizable}; }

  // The functions capture `this`, so the fake must outlive the store built on them and stay at its
  // address.
  VarnSyncKeychainExecutor executor() {
    return VarnSyncKeychainExecutor{
        [this](const VarnSyncKeychainQuery& q) -> VarnSyncKeychainExecutor::CopyResult {
          if (copyStatus) return {*copyStatus, std::nullopt};
          const auto it = items.find(keyOf(q));
          if (it == items.end()) return {status::itemNotFound, std::nullopt};
          return {status::success, it->second};
        },
        [this](const VarnSyncKeychainQuery& q) -> std::int32_t {
          ++adds;
          // The hook comes before the duplicate check: an item it inserts makes this same add
          // answer duplicateItem.
          if (beforeAdd) beforeAdd();
          if (addStatus) return *addStatus;
          if (items.count(keyOf(q)) != 0) return status::duplicateItem;
          items[keyOf(q)] = q.valueData.value();
          return status::success;
        },
        [this](const VarnSyncKeychainQuery& q) -> std::int32_t {
          if (removeStatus) return *removeStatus;
          return items.erase(keyOf(q)) != 0 ? status::success : status::itemNotFound;
        },
    };
  }
};

// "code" or "code status" of what `call` throws; "returned" otherwise.
std::string outcomeOf(const std::function<void()>& call) {
  // The handler with the status has to come first, as the general one would also catch those
  // errors and drop the status. An exception of another type passes through and fails the test.
  try {
    call();
  } catch (const StatusError<VarnSyncKeyStoreError>& e) {
    return e.code() + " " + std::to_string(e.status());
  } catch (const support::Error& e) {
    return e.code();
  }
  return "returned";
}

// Given in upper case on purpose: the expected account texts are in lower case.
const Uuid kAccount = *Uuid::parse("E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
const Uuid kOperation = *Uuid::parse("0A1B2C3D-4E5F-4061-8273-94A5B6C7D8E9");

class SyncKeyStore : public ::testing::Test {
 protected:
  Bytes nextKey = Bytes(32, 0x11);
  FakeKeychain keychain;
  // The generator reads `nextKey` at each call, so a test can change the next key after the store
  // is built. `keychain` is declared above the store because its executor is taken here.
  VarnSyncKeyStore store{keychain.executor(), [this] { return nextKey; }};

  FakeKeychain::Key syncItem() const { return FakeKeychain::keyOf(VarnSyncKeyStore::baseQuery(kAccount)); }
  FakeKeychain::Key stagedItem() const {
    return FakeKeychain::keyOf(VarnSyncKeyStore::stagingQuery(kAccount, kOperation));
  }
};

TEST_F(SyncKeyStore, QueriesNameTheItems) {
  EXPECT_EQ(VarnSyncKeyStore::baseQuery(kAccount),
            (VarnSyncKeychainQuery{"varn-tolm.sync-key", "e621e1f8-c36c-495a-93fc-0c247a3e6e5f", true, std::nullopt}));
  EXPECT_EQ(VarnSyncKeyStore::stagingQuery(kAccount, kOperation),
            (VarnSyncKeychainQuery{"varn-tolm.sync-key-stage",
                                   "e621e1f8-c36c-495a-93fc-0c247a3e6e5f.0a1b2c3d-4e5f-4061-8273-94a5b6c7d8e9", false,
                                   std::nullopt}));
}

TEST_F(SyncKeyStore, ReadingKeys) {
  EXPECT_EQ(outcomeOf([&] { store.load(kAccount); }), "syncKeyUnavailable");
  // One byte short, one byte long and empty: an item that exists with a wrong size is a different
  // error from no item.
  for (const std::size_t size : {31u, 33u, 0u}) {
    keychain.items[syncItem()] = Bytes(size, 1);
    EXPECT_EQ(outcomeOf([&] { store.load(kAccount); }), "invalidStoredKey") << size;
  }
  keychain.items[syncItem()] = Bytes(32, 7);
  EXPECT_EQ(store.load(kAccount), Bytes(32, 7));
  keychain.copyStatus = status::interactionNotAllowed;
  EXPECT_EQ(outcomeOf([&] { store.load(kAccount); }), "keychain -25308");
  // Only a missing item leads to a new key. A locked keychain must not, or a key that is merely
  // unreadable would be taken for absent.
  EXPECT_EQ(outcomeOf([&] { store.loadOrCreateStaging(kAccount, kOperation); }), "keychain -25308");
  EXPECT_EQ(keychain.adds, 0);
}

TEST_F(SyncKeyStore, StagingIsCreatedOnceAndRaceLost) {
  EXPECT_EQ(store.loadOrCreateStaging(kAccount, kOperation), nextKey);
  EXPECT_EQ(keychain.items.at(stagedItem()), nextKey);
  nextKey = Bytes(32, 0x22);
  EXPECT_EQ(store.loadOrCreateStaging(kAccount, kOperation), Bytes(32, 0x11));  // the staged key stays
  // The second call found the staged 0x11 and never reached add, so 0x22 was not used.
  EXPECT_EQ(keychain.adds, 1);

  // Another caller stages its key between our read and our add: theirs wins.
  store.deleteStaging(kAccount, kOperation);
  keychain.beforeAdd = [&] { keychain.items[stagedItem()] = Bytes(32, 0x33); };
  // The first read finds nothing and 0x22 is generated; the hook then puts 0x33 in place, add
  // answers duplicateItem, and the second read returns 0x33.
  EXPECT_EQ(store.loadOrCreateStaging(kAccount, kOperation), Bytes(32, 0x33));
  EXPECT_EQ(keychain.items.at(stagedItem()), Bytes(32, 0x33));
}

TEST_F(SyncKeyStore, RandomSourceFailuresWriteNothing) {
  // Wrong sizes are refused, the store's own errors keep their code and status (-4 stays -4), and
  // a foreign exception becomes randomGenerationFailed with the fixed status.
  const struct {
    std::function<Bytes()> random;
    const char* expected;
  } cases[] = {
      {[] { return Bytes(16, 1); }, "invalidGeneratedKey"},
      {[] { return Bytes(33, 1); }, "invalidGeneratedKey"},
      {[]() -> Bytes { throw StatusError<VarnSyncKeyStoreError>(VarnSyncKeyStoreError::randomGenerationFailed, -4); },
       "randomGenerationFailed -4"},
      {[]() -> Bytes { support::raise(VarnSyncKeyStoreError::syncKeyUnavailable); }, "syncKeyUnavailable"},
      {[]() -> Bytes { throw std::runtime_error("no entropy"); }, "randomGenerationFailed -67671"},
  };
  for (const auto& c : cases) {
    FakeKeychain fresh;
    const VarnSyncKeyStore failing(fresh.executor(), c.random);
    EXPECT_EQ(outcomeOf([&] { failing.loadOrCreateStaging(kAccount, kOperation); }), c.expected);
    EXPECT_TRUE(fresh.items.empty());
    EXPECT_EQ(fresh.adds, 0);
  }
  const Bytes a = VarnSyncKeyStore::secureRandom();
  EXPECT_EQ(a.size(), 32u);
  EXPECT_NE(a, VarnSyncKeyStore::secureRandom());
}

TEST_F(SyncKeyStore, PromotionMovesTheStagedKey) {
  EXPECT_EQ(outcomeOf([&] { store.promoteStaging(kAccount, kOperation); }), "syncKeyUnavailable");
  const Bytes staged = store.loadOrCreateStaging(kAccount, kOperation);
  EXPECT_EQ(store.promoteStaging(kAccount, kOperation), staged);
  EXPECT_EQ(keychain.items.at(syncItem()), staged);
  EXPECT_EQ(keychain.items.count(stagedItem()), 0u);
  EXPECT_EQ(store.load(kAccount), staged);
  // Repeated in the promoted state: nothing is staged any more.
  EXPECT_EQ(outcomeOf([&] { store.promoteStaging(kAccount, kOperation); }), "syncKeyUnavailable");
}

TEST_F(SyncKeyStore, PromotionAcceptsTheSameKeyAndReportsAnother) {
  keychain.items[syncItem()] = nextKey;  // another device promoted the same key
  store.loadOrCreateStaging(kAccount, kOperation);
  EXPECT_EQ(store.promoteStaging(kAccount, kOperation), nextKey);
  EXPECT_EQ(keychain.items.count(stagedItem()), 0u);

  // The promotion above removed the staged item, so the next call stages `nextKey` afresh, and it
  // now meets a different sync key.
  keychain.items[syncItem()] = Bytes(32, 0x99);  // a different key is in place
  store.loadOrCreateStaging(kAccount, kOperation);
  EXPECT_EQ(outcomeOf([&] { store.promoteStaging(kAccount, kOperation); }), "invalidStoredKey");
  EXPECT_EQ(keychain.items.at(syncItem()), Bytes(32, 0x99));
  EXPECT_EQ(keychain.items.at(stagedItem()), nextKey);
}

TEST_F(SyncKeyStore, KeychainFailuresArePassedOn) {
  store.loadOrCreateStaging(kAccount, kOperation);
  keychain.addStatus = status::notAvailable;
  EXPECT_EQ(outcomeOf([&] { store.promoteStaging(kAccount, kOperation); }), "keychain -25291");
  // The add failed before the removal was reached, so the staged key is still there for another
  // attempt.
  EXPECT_EQ(keychain.items.count(stagedItem()), 1u);
  keychain.addStatus.reset();

  // The sync key is added but the staged item cannot be removed.
  keychain.removeStatus = status::internal;
  EXPECT_EQ(outcomeOf([&] { store.promoteStaging(kAccount, kOperation); }), "keychain -26276");
  // Both items now exist: the sync key went in before the removal failed.
  EXPECT_EQ(keychain.items.count(syncItem()), 1u);
  EXPECT_EQ(outcomeOf([&] { store.remove(kAccount); }), "keychain -26276");
  EXPECT_EQ(outcomeOf([&] { store.deleteStaging(kAccount, kOperation); }), "keychain -26276");
  keychain.removeStatus.reset();

  store.remove(kAccount);
  store.remove(kAccount);  // absent: no failure
  store.deleteStaging(kAccount, kOperation);
  store.deleteStaging(kAccount, kOperation);
  EXPECT_TRUE(keychain.items.empty());

  // The keychain is empty here, so the read reports a missing item and the failure comes from the
  // add.
  keychain.addStatus = status::interactionNotAllowed;
  EXPECT_EQ(outcomeOf([&] { store.loadOrCreateStaging(kAccount, kOperation); }), "keychain -25308");
}

}  // namespace varn_sync_key_store_test
}  // namespace varn::identity
