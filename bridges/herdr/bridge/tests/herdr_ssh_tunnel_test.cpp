// The herdr SSH tunnel against a private sshd and the scripted herdr: the
// client speaks to herdr through the relay unchanged; the local end is a
// 0600 Unix socket no other user can use; one connection only; host keys
// checked against the store; close() during open().

#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <thread>

#include "bridges/herdr/bridge/herdr_client.h"
#include "bridges/herdr/bridge/herdr_ssh_tunnel.h"
#include "bridges/herdr/bridge/tests/herdr_test_support.h"
#include "domain/connection_state.h"
#include "ssh/testing/private_sshd.h"
#include "support/json_library.h"
#include "support/tests/scoped_environment.h"

namespace varn::herdr {
namespace herdr_ssh_tunnel_test {

using namespace herdr_test_support;
using support::Task;

struct Tunnel : Harness {
  ssh::testing::PrivateSshd sshd;
  ssh::SshKeyPair key = ssh::SshKeygen::generateEd25519("tunnel-test");
  std::shared_ptr<ssh::KnownHostsStore> knownHosts = ssh::KnownHostsStore::inMemory();
  bool started = false;
  Tunnel() {
    sshd.authorize(key.publicOpenSSH);
    started = sshd.start();
    herdr.setAgents({R"({"terminal_id":"a1","pane_id":"p1","title":"Remote"})"});
  }
  domain::SshRoute route() const {
    return {"127.0.0.1", sshd.port(), ssh::testing::PrivateSshd::currentUser(), "test", std::nullopt, std::nullopt};
  }
  std::shared_ptr<HerdrSshTunnel> make(domain::SshRoute r) {
    HerdrSshTunnel::Options options;
    options.knownHosts = knownHosts;
    return HerdrSshTunnel::make(ioc.get_executor(), std::move(r), ssh::credential::Key{key.privateOpenSSH, std::nullopt},
                                herdr.socketPath(), options);
  }
  std::string failure(Task<std::string> task) {
    try {
      await(std::move(task));
    } catch (const support::Error& error) {
      EXPECT_TRUE(error.is(domain::TypedHostErrorCode::tunnelFailed)) << error.what();
      return error.detail();
    }
    return "opened";
  }
};

// Whether `user` may connect to the socket at `path` (from a child process).
bool otherUserConnects(const std::string& user, const std::string& path) {
  const passwd* entry = ::getpwnam(user.c_str());
  if (!entry) return false;
  const uid_t uid = entry->pw_uid;
  const pid_t child = ::fork();
  if (child == 0) {
    if (::setgid(entry->pw_gid) != 0 || ::setuid(uid) != 0) ::_exit(2);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::copy(path.begin(), path.end(), address.sun_path);
    ::_exit(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 ? 0 : 1);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST(HerdrSshTunnel, HerdrThroughTheTunnel) {
  Tunnel t;
  ASSERT_TRUE(t.started) << t.sshd.log();
  auto tunnel = t.make(t.route());
  const std::string path = t.await(tunnel->open());
  EXPECT_EQ(t.await(tunnel->open()), path);  // opening again changes nothing
  EXPECT_TRUE(tunnel->isOpen());
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_TRUE(S_ISSOCK(info.st_mode));
  std::string why;
  const auto other = ssh::testing::PrivateSshd::passwordUser(why);
  ASSERT_TRUE(other) << why;
  EXPECT_FALSE(otherUserConnects(other->first, path));

  auto client = HerdrClient::make(t.ioc.get_executor(), HerdrClient::UnixSocket{path}, t.clock);
  client->connect();
  const auto agents = t.await(client->listAgents());
  ASSERT_EQ(agents.size(), 1u);
  EXPECT_EQ(agents[0].title, "Remote");
  t.await(client->sendText("p1", "ls\n"));
  EXPECT_EQ(t.herdr.typed().back().second, "ls\n");
  // A second client is cut off; the first goes on.
  auto second = HerdrClient::make(t.ioc.get_executor(), HerdrClient::UnixSocket{path}, t.clock);
  second->connect();
  t.runUntil([&] { return !second->isConnected(); });
  EXPECT_EQ(t.await(client->listAgents()).size(), 1u);
  // The remote herdr goes away: the local client's connection ends, and the
  // tunnel is closed for good.
  t.herdr.closeConnections();
  t.runUntil([&] { return !client->isConnected() && !tunnel->isOpen(); });
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_EQ(t.failure(tunnel->open()), "tunnel already closed; create a new HerdrSshTunnel");
}

TEST(HerdrSshTunnel, HostKeysAreCheckedAgainstTheStoreAndThePin) {
  Tunnel t;
  ASSERT_TRUE(t.started) << t.sshd.log();
  auto first = t.make(t.route());
  t.await(first->open());
  t.await(first->close());
  // A new tunnel to the same host after its key changed: refused.
  ASSERT_TRUE(t.sshd.changeHostKey()) << t.sshd.log();
  auto changed = t.make(t.route());
  const std::string refusal = t.failure(changed->open());
  EXPECT_NE(refusal.find("ssh tunnel open failed: "), std::string::npos) << refusal;
  EXPECT_NE(refusal.find("host key changed: trusted "), std::string::npos) << refusal;
  // The route's pin decides over the store.
  domain::SshRoute pinned = t.route();
  pinned.pinnedFingerprint = t.sshd.hostFingerprint();
  auto byPin = t.make(pinned);
  t.await(byPin->open());
  t.await(byPin->close());
  pinned.pinnedFingerprint = "SHA256:not-this-one";
  EXPECT_NE(t.failure(t.make(pinned)->open()).find("pinned fingerprint"), std::string::npos);
}

// close() from a task of another thread: the listener and the connection,
// whose accept and reads run on the tunnel's executor, are closed there, not
// beside those pending operations on the closing thread.
TEST(HerdrSshTunnel, ACloseFromAnotherThreadClosesOnTheTunnelsExecutor) {
  Tunnel t;
  ASSERT_TRUE(t.started) << t.sshd.log();
  auto tunnel = t.make(t.route());
  const std::string path = t.await(tunnel->open());
  auto client = HerdrClient::make(t.ioc.get_executor(), HerdrClient::UnixSocket{path}, t.clock);
  client->connect();
  ASSERT_EQ(t.await(client->listAgents()).size(), 1u);  // a read of the tunnel's is pending now

  boost::asio::io_context other;
  std::atomic<bool> closed{false};
  support::spawn(other.get_executor(), [&]() -> Task<void> {
    co_await tunnel->close();
    closed = true;
  });
  // Both bounds only catch a hang, as the fixture's own waits do.
  std::thread closer([&] {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (!closed && std::chrono::steady_clock::now() < deadline) {
      other.restart();
      other.run_for(std::chrono::milliseconds(5));
    }
  });
  // The close has begun on the other thread; while the tunnel's executor
  // does not run, nothing of its own is touched.
  const auto begun = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (tunnel->isOpen() && std::chrono::steady_clock::now() < begun) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_FALSE(tunnel->isOpen());
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_TRUE(std::filesystem::exists(path));
  EXPECT_FALSE(closed.load());
  t.runUntil([&] { return closed.load() && !client->isConnected(); });
  closer.join();
  EXPECT_FALSE(std::filesystem::exists(path));
}

// $XDG_DATA_HOME set to a folder of the test's own while it lives.
struct DataHome {
  static std::filesystem::path made() {
    std::string pattern = (std::filesystem::temp_directory_path() / "varn-data-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    return pattern;
  }
  ~DataHome() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
  std::filesystem::path path = made();
  support::testing::ScopedEnvironment set{"XDG_DATA_HOME", path.string()};
};

// Without a decision or a store of the creator's, the user's known hosts
// decide: what one tunnel trusted, the next one (and the next run of the
// program) holds to, so a key that changed is refused instead of trusted
// afresh by every new tunnel.
TEST(HerdrSshTunnel, WithoutAStoreTheUsersKnownHostsDecide) {
  Tunnel t;
  ASSERT_TRUE(t.started) << t.sshd.log();
  DataHome home;
  const auto tunnel = [&] {
    return HerdrSshTunnel::make(t.ioc.get_executor(), t.route(),
                                ssh::credential::Key{t.key.privateOpenSSH, std::nullopt}, t.herdr.socketPath(),
                                HerdrSshTunnel::Options{});
  };
  auto first = tunnel();
  t.await(first->open());
  t.await(first->close());
  const std::filesystem::path file = home.path / "VarnTolm" / "ssh-known-hosts.sqlite";
  ASSERT_TRUE(std::filesystem::exists(file));
  struct stat info {};
  ASSERT_EQ(::stat(file.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  ASSERT_TRUE(t.sshd.changeHostKey()) << t.sshd.log();
  const std::string refusal = t.failure(tunnel()->open());
  EXPECT_NE(refusal.find("host key changed: trusted "), std::string::npos) << refusal;
}

TEST(HerdrSshTunnel, CloseDuringOpenFailsTheOpen) {
  Tunnel t;
  ASSERT_TRUE(t.started) << t.sshd.log();
  std::shared_ptr<HerdrSshTunnel> tunnel;
  HerdrSshTunnel::Options options;
  // The host-key decision closes the tunnel while it opens.
  options.onHostKey = [&tunnel](std::string, std::string) -> Task<void> { co_await tunnel->close(); };
  tunnel = HerdrSshTunnel::make(t.ioc.get_executor(), t.route(), ssh::credential::Key{t.key.privateOpenSSH, std::nullopt},
                                t.herdr.socketPath(), options);
  const std::string refusal = t.failure(tunnel->open());
  EXPECT_NE(refusal.find("ssh tunnel open failed: "), std::string::npos) << refusal;
  EXPECT_FALSE(tunnel->isOpen());
  EXPECT_EQ(t.failure(tunnel->open()), "tunnel already closed; create a new HerdrSshTunnel");
}

}  // namespace herdr_ssh_tunnel_test
}  // namespace varn::herdr
