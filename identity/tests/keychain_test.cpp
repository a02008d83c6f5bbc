// The keychain store and the sync key store against a real keyring. Every test
// runs in its own private D-Bus session with its own unlocked GNOME keyring
// (scripts/with-keyring); without one, every test here fails.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

#include "identity/identity_error.h"
#include "identity/keychain_credential_store.h"
#include "identity/varn_sync_key_store.h"
#include "support/random.h"
#include "support/tests/expect_raises.h"

namespace varn::identity {
namespace keychain_test {

namespace status = keychain_status;

// Returns the status that the call raised, or no value when it threw nothing. Other exception
// types pass through and fail the test, so comparing the result with a status checks both that the
// call failed and why.
std::optional<std::int32_t> keychainStatusOf(const std::function<void()>& call) {
  try {
    call();
  } catch (const StatusError<IdentityError>& e) {
    return e.status();
  }
  return std::nullopt;
}

// The wall clock, since it is compared with creation dates that the keyring recorded.
support::Date now() {
  const auto seconds = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
  return support::Date::fromUnixSeconds(seconds);
}

// Each test has a service of its own, so the tests stay apart also when they
// run in one keyring.
std::string testService(std::string_view suffix = "") {
  // Built from the running test's name, so it may be called only while a test is current. Two
  // calls in one test give the same service, and a suffix gives a second one: "varn-kiv.test." +
  // "SaveLoadUpdateAndRemove" + ".other".
  return std::string("varn-kiv.test.") + ::testing::UnitTest::GetInstance()->current_test_info()->name() +
         std::string(suffix);
}

class Keychain : public ::testing::Test {
 protected:
  // A new fixture is built for each test, so this initialiser sees that test's name.
  KeychainCredentialStore store{testService()};
};

TEST_F(Keychain, SaveLoadUpdateAndRemove) {
  const Bytes first{0x00, 0x01, 0xFF, 0x00};  // binary, with NUL bytes
  const Bytes second = support::toBytes("second secret");
  store.save("host-1", first);
  EXPECT_EQ(store.load("host-1"), first);

  // Taken before the second save, to compare with the listing after it. The equal date and the
  // single account name together speak for an update in place rather than a second item.
  const auto createdBefore = store.accountCreationDates("host-1");
  store.save("host-1", second);
  EXPECT_EQ(store.load("host-1"), second);
  // The second save replaced the secret of the same item.
  EXPECT_EQ(store.accountCreationDates("host-1"), createdBefore);
  EXPECT_EQ(store.accounts(""), std::vector<std::string>{"host-1"});

  store.save("empty", Bytes{});
  // An empty secret is still a stored one: load gives empty bytes, not the missing value that an
  // unknown name gives.
  EXPECT_EQ(store.load("empty"), Bytes{});

  store.remove("host-1");
  EXPECT_EQ(store.load("host-1"), std::nullopt);
  store.remove("host-1");  // removing what is not there succeeds
  EXPECT_EQ(store.load("never-saved"), std::nullopt);
  // Removing one account leaves the others of the service alone.
  EXPECT_EQ(store.load("empty"), Bytes{});
}

TEST_F(Keychain, SaveIfAbsentNeverOverwrites) {
  EXPECT_TRUE(store.saveIfAbsent("identity", support::toBytes("first")));
  // The return value reports that nothing was written, and the load confirms it. A plain save
  // afterwards does overwrite, so the refusal belongs to saveIfAbsent and not to the item.
  EXPECT_FALSE(store.saveIfAbsent("identity", support::toBytes("second")));
  EXPECT_EQ(store.load("identity"), support::toBytes("first"));
  store.save("identity", support::toBytes("third"));
  EXPECT_EQ(store.load("identity"), support::toBytes("third"));
}

// Two store objects with one service name see the same items, while the same account name under
// another service is a separate item: removing "host" there leaves "a" here.
TEST_F(Keychain, ServicesAreSeparateAndStoresShareThem) {
  KeychainCredentialStore sameService{testService()};
  KeychainCredentialStore otherService{testService(".other")};
  store.save("host", support::toBytes("a"));
  otherService.save("host", support::toBytes("b"));
  EXPECT_EQ(sameService.load("host"), support::toBytes("a"));
  EXPECT_EQ(otherService.load("host"), support::toBytes("b"));
  otherService.remove("host");
  EXPECT_EQ(store.load("host"), support::toBytes("a"));
  EXPECT_EQ(otherService.accounts(""), std::vector<std::string>{});
  EXPECT_EQ(otherService.accountCreationDates(""), std::vector<AccountCreationDate>{});
}

TEST_F(Keychain, ServicesAreListedOnceAndRemovedWhole) {
  KeychainCredentialStore otherService{testService(".other")};
  store.save("a", support::toBytes("1"));
  store.save("b", support::toBytes("2"));
  otherService.save("a", support::toBytes("3"));
  const std::vector<std::string> listed = KeychainCredentialStore::services();
  // The list covers the whole keyring, which may hold services of other tests, so only this test's
  // names are counted. This service has two items, "a" and "b", and must still appear once.
  EXPECT_EQ(std::count(listed.begin(), listed.end(), store.service()), 1);
  EXPECT_EQ(std::count(listed.begin(), listed.end(), otherService.service()), 1);

  store.removeAll();
  EXPECT_EQ(store.accounts(""), std::vector<std::string>{});
  // The other service also has an account "a"; removeAll must go by service and not by account
  // name.
  EXPECT_EQ(otherService.load("a"), support::toBytes("3"));
  store.removeAll();  // nothing left: no failure
  const std::vector<std::string> after = KeychainCredentialStore::services();
  EXPECT_EQ(std::count(after.begin(), after.end(), store.service()), 0);
}

TEST_F(Keychain, ListingsFilterByCanonicalPrefix) {
  const std::string cafeComposed = "caf\xC3\xA9-1";     // "café-1", é precomposed
  const std::string cafeDecomposed = "cafe\xCC\x81-2";  // "café-2", e + combining acute
  for (const std::string& name : {std::string("approval.a"), std::string("approval.b"), std::string("other"),
                                  cafeComposed, cafeDecomposed, std::string("cafe-3")}) {
    store.save(name, support::toBytes("s"));
  }
  // Listings are compared sorted, so the tests do not depend on the order in which the store
  // returns them.
  auto sorted = [](std::vector<std::string> names) {
    std::sort(names.begin(), names.end());
    return names;
  };
  EXPECT_EQ(sorted(store.accounts("approval.")), (std::vector<std::string>{"approval.a", "approval.b"}));
  // One composed prefix finds both spellings of "é", and each name comes back in the bytes it was
  // saved with.
  EXPECT_EQ(sorted(store.accounts("caf\xC3\xA9")), sorted({cafeComposed, cafeDecomposed}));
  EXPECT_EQ(store.accounts("cafe"), std::vector<std::string>{"cafe-3"});  // "é" is not "e"
  EXPECT_EQ(store.accounts("Approval"), std::vector<std::string>{});
  EXPECT_EQ(store.accounts("").size(), 6u);

  const auto dated = store.accountCreationDates("approval.");
  // Stops here on a wrong count; with an empty listing the loop below would pass without checking
  // anything.
  ASSERT_EQ(dated.size(), 2u);
  for (const AccountCreationDate& entry : dated) {
    ASSERT_TRUE(entry.createdAt.has_value()) << entry.name;
    // The five minutes either way only show that the date is a real, recent one in the right unit,
    // without depending on how fast the keyring is.
    EXPECT_LT(std::abs(entry.createdAt->secondsSince(now())), 300.0) << entry.name;
  }
}

TEST_F(Keychain, NamesTheSecretServiceCannotCarryAreRefused) {
  // The length is given so that the NUL and the "b" after it stay in the name.
  const std::string withNul("a\0b", 3);
  const std::string invalid = "a\xFF";
  // Each operation that takes a name must refuse both, reads and removals included, with the same
  // status as a save.
  for (const std::string& name : {withNul, invalid}) {
    EXPECT_EQ(keychainStatusOf([&] { store.save(name, support::toBytes("s")); }), status::param);
    EXPECT_EQ(keychainStatusOf([&] { store.saveIfAbsent(name, support::toBytes("s")); }), status::param);
    EXPECT_EQ(keychainStatusOf([&] { store.load(name); }), status::param);
    EXPECT_EQ(keychainStatusOf([&] { store.remove(name); }), status::param);
  }
  // The service name is held to the same rule. Constructing the store does not throw; the refusal
  // comes with the first call.
  KeychainCredentialStore badService{withNul};
  EXPECT_EQ(keychainStatusOf([&] { badService.accounts(""); }), status::param);
  // Nothing was cut short at the NUL and written as "a".
  EXPECT_EQ(store.load("a"), std::nullopt);
}

// This store takes no service name from the test, so random ids keep its items apart from those of
// other runs. The steps build on each other: stage a key, promote it, then try to promote a
// different one for the same account.
TEST(SyncKeyStoreInKeyring, StagePromoteAndConflict) {
  const VarnSyncKeyStore store;
  const Uuid account = Uuid::random();
  const Uuid operation = Uuid::random();
  EXPECT_THROW(store.load(account), support::Error);

  const Bytes staged = store.loadOrCreateStaging(account, operation);
  EXPECT_EQ(staged.size(), 32u);
  // Asking again for the same account and operation returns the key already staged, so a repeated
  // attempt does not end up with a new one.
  EXPECT_EQ(store.loadOrCreateStaging(account, operation), staged);
  EXPECT_EQ(store.promoteStaging(account, operation), staged);
  EXPECT_EQ(store.load(account), staged);
  EXPECT_RAISES(VarnSyncKeyStoreError::syncKeyUnavailable, {
    store.loadStaging(account, operation);
  }) << "the staged key outlived its promotion";

  // A different key staged by another operation does not replace the sync key.
  const Uuid otherOperation = Uuid::random();
  const Bytes other = store.loadOrCreateStaging(account, otherOperation);
  // If the two keys were equal, promoting the second would be no conflict and the check below
  // would mean nothing.
  ASSERT_NE(other, staged);
  EXPECT_RAISES(VarnSyncKeyStoreError::invalidStoredKey, {
    store.promoteStaging(account, otherOperation);
  }) << "a different key was promoted";
  // The refused promotion changes neither side: the sync key stays, and the other key is still
  // staged until it is deleted below.
  EXPECT_EQ(store.load(account), staged);
  EXPECT_EQ(store.loadStaging(account, otherOperation), other);

  // The synchronizable sync key is not an item of a plain store of its service.
  KeychainCredentialStore plain{std::string(kSyncKeyService)};
  EXPECT_EQ(plain.accounts(""), std::vector<std::string>{});

  store.deleteStaging(account, otherOperation);
  store.remove(account);
  // The second removal finds nothing and must still succeed.
  store.remove(account);
  EXPECT_THROW(store.load(account), support::Error);
}

}  // namespace keychain_test
}  // namespace varn::identity
