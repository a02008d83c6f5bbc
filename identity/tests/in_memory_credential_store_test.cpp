/*
 * Tests the in-memory store through its base interface and from several threads, then the prefix
 * matching and ordering used for account listings, and last how the keychain store fails when its
 * bus cannot be reached. The first three groups need nothing outside the process; the last changes
 * the process's environment and leaves it changed.
 */
#include <gtest/gtest.h>

#include <thread>

#include "identity/account_listing.h"
#include "identity/identity_error.h"
#include "identity/in_memory_credential_store.h"
#include "identity/keychain_credential_store.h"

namespace varn::identity {
namespace in_memory_credential_store_test {

TEST(InMemoryCredentialStore, SaveLoadReplaceRemove) {
  InMemoryCredentialStore store;
  CredentialStore& generic = store;
  EXPECT_EQ(generic.load("h"), std::nullopt);
  // Removing an id that was never saved must not throw.
  generic.remove("h");
  generic.save("h", support::toBytes("one"));
  generic.save("h", support::toBytes("two"));
  // The explicit length 3 matters: built from the literal alone, the id would end at the NUL,
  // become "h" and replace "two".
  generic.save(std::string("h\0x", 3), support::toBytes("nul"));  // ids are byte strings, NUL included
  EXPECT_EQ(generic.load("h"), support::toBytes("two"));
  EXPECT_EQ(generic.load(std::string("h\0x", 3)), support::toBytes("nul"));
  generic.remove("h");
  EXPECT_EQ(generic.load("h"), std::nullopt);
}

// Each thread checks only the id it alone writes. All four save and remove "shared" to contend for
// one entry, so its value depends on timing and is not asserted.
TEST(InMemoryCredentialStore, ConcurrentUseIsSafe) {
  InMemoryCredentialStore store;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&store, t] {
      const std::string id = "host-" + std::to_string(t);
      for (int i = 0; i < 500; ++i) {
        store.save(id, Bytes(4, static_cast<std::uint8_t>(i)));
        // The cast wraps at 256, so round 300 stores and expects bytes of 44.
        EXPECT_EQ(store.load(id), Bytes(4, static_cast<std::uint8_t>(i)));
        store.save("shared", Bytes{static_cast<std::uint8_t>(t)});
        if (i % 7 == 0) store.remove("shared");
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  // The last round is i = 499, which leaves four bytes of 243 under each thread's id.
  for (int t = 0; t < 4; ++t) EXPECT_EQ(store.load("host-" + std::to_string(t)), Bytes(4, 499 % 256));
}

// A prefix matches when it is canonically equivalent to the start of the text and ends on a
// character boundary. Bytes alone would mislead: "cafe" begins the bytes of the decomposed "café"
// yet must not match.
TEST(AccountListing, CanonicalPrefixCountsWholeCharacters) {
  const struct {
    const char* text;
    const char* prefix;
    bool expected;
  } cases[] = {
      {"approval.1", "approval.", true}, {"approval.1", "", true},          {"", "", true},
      {"approval.1", "Approval.", false}, {"ap", "approval", false},
      {"caf\xC3\xA9!", "cafe\xCC\x81", true},   // composed text, decomposed prefix
      {"cafe\xCC\x81!", "caf\xC3\xA9", true},   // and the other way round
      {"caf\xC3\xA9", "cafe", false},           // "é" is not "e"
      {"cafe\xCC\x81", "cafe", false},          // nor is "e" + U+0301
  };
  for (const auto& c : cases) {
    EXPECT_EQ(detail::hasCanonicalPrefix(c.text, c.prefix), c.expected) << c.text << " / " << c.prefix;
  }
}

// Date 200 comes before 100, equal dates fall back to the name, and entries without a date follow,
// ordered by name as well.
TEST(AccountListing, NewestFirstThenByNameWithUndatedLast) {
  const support::Date early{100}, late{200};
  const std::vector<std::string> ordered = detail::namesNewestFirst({
      {"undated-b", std::nullopt},
      {"early", early},
      {"late-b", late},
      {"undated-a", std::nullopt},
      {"late-a", late},
      {"cafe\xCC\x81", late},  // canonically "café", before "late-a"
  });
  EXPECT_EQ(ordered, (std::vector<std::string>{"cafe\xCC\x81", "late-a", "late-b", "early", "undated-a", "undated-b"}));
}

// With no Secret Service on the bus the keychain store fails with status
// -25291; it never reads as "no secret stored".
TEST(KeychainCredentialStore, FailsWithoutASecretService) {
  // An assertion rather than an expectation: if the address were not replaced, the calls below
  // could reach the session's real keyring.
  ASSERT_EQ(::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/varn-no-bus", 1), 0);
  KeychainCredentialStore store("varn-kiv.test.unreachable");
  const std::vector<std::function<void()>> calls = {
      [&] { store.load("h"); },
      [&] { store.save("h", support::toBytes("s")); },
      [&] { store.saveIfAbsent("h", support::toBytes("s")); },
      [&] { store.remove("h"); },
      [&] { store.accounts(""); },
  };
  for (std::size_t i = 0; i < calls.size(); ++i) {
    try {
      // Only the keychain's status error is caught; an exception of another type leaves the loop
      // and fails the test.
      calls[i]();
      ADD_FAILURE() << "call " << i << " succeeded";
    } catch (const StatusError<IdentityError>& e) {
      EXPECT_TRUE(e.is(IdentityError::keychain));
      EXPECT_EQ(e.status(), keychain_status::notAvailable) << i;
    }
  }
}

}  // namespace in_memory_credential_store_test
}  // namespace varn::identity
