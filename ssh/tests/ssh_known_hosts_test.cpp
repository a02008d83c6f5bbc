#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include <filesystem>

#include "sqlite/database.h"
#include "sqlite/database_queue.h"
#include "ssh/ssh_known_hosts.h"
#include "support/json_codec.h"
#include "support/tests/async_test_support.h"

namespace varn::ssh {
namespace ssh_known_hosts_test {

using support::testing::runToEnd;

TEST(KnownHostsStore, VerdictsPinsAndRecords) {
  boost::asio::io_context ioc;
  auto store = KnownHostsStore::inMemory();
  EXPECT_EQ(runToEnd(ioc, store->decide("h:22", "SHA256:a", std::nullopt)), HostKeyVerdict::trustFirstUse);
  EXPECT_FALSE(runToEnd(ioc, store->entry("h:22")));  // deciding writes nothing
  runToEnd(ioc, store->trust("h:22", "SHA256:a", "ssh-ed25519"));
  EXPECT_EQ(runToEnd(ioc, store->decide("h:22", "SHA256:a", std::nullopt)), HostKeyVerdict::match);
  EXPECT_EQ(runToEnd(ioc, store->decide("h:22", "SHA256:A", std::nullopt)), HostKeyVerdict::changed);
  // A pin wins over the table either way.
  EXPECT_EQ(runToEnd(ioc, store->decide("h:22", "SHA256:b", std::string("SHA256:b"))), HostKeyVerdict::match);
  EXPECT_EQ(runToEnd(ioc, store->decide("h:22", "SHA256:a", std::string("SHA256:b"))), HostKeyVerdict::pinnedMismatch);
  const auto first = runToEnd(ioc, store->entry("h:22"));
  ASSERT_TRUE(first);
  runToEnd(ioc, store->trust("h:22", "SHA256:c", "ssh-rsa"));
  const auto second = runToEnd(ioc, store->entry("h:22"));
  ASSERT_TRUE(second);
  EXPECT_EQ(second->fingerprint, "SHA256:c");
  EXPECT_EQ(second->algorithm, "ssh-rsa");
  EXPECT_EQ(second->firstSeenAt, first->firstSeenAt);
  runToEnd(ioc, store->reset("h:22"));
  runToEnd(ioc, store->reset("h:22"));
  EXPECT_EQ(runToEnd(ioc, store->decide("h:22", "SHA256:c", std::nullopt)), HostKeyVerdict::trustFirstUse);
}

TEST(KnownHostsStore, MigratesOnceAndKeepsItsRows) {
  boost::asio::io_context ioc;
  char pattern[] = "/tmp/varn-known-hosts-XXXXXX";
  ASSERT_TRUE(::mkdtemp(pattern));
  const std::filesystem::path file = std::filesystem::path(pattern) / "hosts.sqlite";
  {
    KnownHostsStore store(sqlite::DatabaseQueue::open(file), true);
    runToEnd(ioc, store.trust("h:2222", "SHA256:x", "ssh-ed25519"));
  }
  {
    KnownHostsStore store(sqlite::DatabaseQueue::open(file), true);
    EXPECT_EQ(runToEnd(ioc, store.decide("h:2222", "SHA256:x", std::nullopt)), HostKeyVerdict::match);
  }
  auto database = sqlite::Database::open(file);
  EXPECT_EQ(sqlite::Migrator::applied(database), std::vector<std::string>{"ssh_v1_known_hosts"});
  EXPECT_EQ(database.columns("ssh_known_hosts"),
            (std::vector<std::string>{"hostKey", "fingerprint", "algorithm", "firstSeenAt"}));
  std::filesystem::remove_all(pattern);
}

TEST(KnownHostsStore, TheDefaultCheckTrustsFirstRefusesChangesAndHonoursPins) {
  boost::asio::io_context ioc;
  auto store = KnownHostsStore::inMemory();
  const domain::SshRoute route{"devbox", 2222, "me", "ref", std::nullopt, std::nullopt};
  EXPECT_EQ(tofuHostKey(route), "devbox:2222");
  const HostKeyCallback check = knownHostsCheck(store, route);
  runToEnd(ioc, check("SHA256:first", "ssh-ed25519"));
  runToEnd(ioc, check("SHA256:first", "ssh-ed25519"));
  try {
    runToEnd(ioc, check("SHA256:second", "ssh-ed25519"));
    FAIL();
  } catch (const support::Error& error) {
    EXPECT_TRUE(error.is(SshTransportError::hostKeyRejected));
    EXPECT_EQ(error.detail(), "host key changed: trusted SHA256:first, now SHA256:second");
  }
  domain::SshRoute pinned = route;
  pinned.pinnedFingerprint = "SHA256:pin";
  const HostKeyCallback pinnedCheck = knownHostsCheck(store, pinned);
  EXPECT_THROW(runToEnd(ioc, pinnedCheck("SHA256:first", "ssh-ed25519")), support::Error);
  runToEnd(ioc, pinnedCheck("SHA256:pin", "ssh-ed25519"));
}

TEST(KnownHostsStore, EntriesHaveTheirJsonForm) {
  const KnownHostEntry entry{"h:22", "SHA256:a", "ssh-ed25519", support::Date{10}};
  const std::string text = support::encodeJsonText(entry);
  EXPECT_EQ(text, R"({"algorithm":"ssh-ed25519","fingerprint":"SHA256:a","firstSeenAt":10,"hostKey":"h:22"})");
  EXPECT_EQ(support::decodeJsonText<KnownHostEntry>(text), entry);
  EXPECT_THROW(support::decodeJsonText<KnownHostEntry>(R"({"hostKey":"h","fingerprint":"f","algorithm":"a"})"),
               support::DecodeError);
}

}  // namespace ssh_known_hosts_test
}  // namespace varn::ssh
