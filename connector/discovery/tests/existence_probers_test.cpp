// The existence probers on marker files in a temporary folder (Happy's token
// and socket, herdr's socket), the keychain prober on scripted statuses, and
// the capability projection.

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "connector/discovery/ecosystem_probing.h"
#include "connector/discovery/tests/discovery_test_support.h"
#include "support/path.h"

namespace varn::connector {
namespace existence_probers_test {

using testing::Harness;
using testing::TemporaryFolder;

// Binds a Unix socket at `path`, as a running daemon would.
class ListeningSocket {
 public:
  // A failed `socket` call leaves -1 in `fd_`, which is checked below together with `bind` and
  // `listen`.
  explicit ListeningSocket(const std::string& path) : fd_(::socket(AF_UNIX, SOCK_STREAM, 0)) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The address field has a fixed size. Refusing a path of exactly that size too keeps room for
    // the closing zero byte, which the zero-initialised `address` already holds.
    if (path.size() >= sizeof address.sun_path) throw std::runtime_error("socket path too long");
    std::copy(path.begin(), path.end(), address.sun_path);
    // `bind` is what creates the entry in the file system that the probers look for.
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd_, 1) != 0) {
      throw std::runtime_error("cannot listen on " + path);
    }
  }
  // Closing does not remove the entry at the path; it goes when the temporary folder is deleted.
  ~ListeningSocket() { ::close(fd_); }
  ListeningSocket(const ListeningSocket&) = delete;
  ListeningSocket& operator=(const ListeningSocket&) = delete;

 private:
  int fd_;
};

// Drives one probe to its end on an event loop of its own. Because it waits here, a prober created
// as a temporary in the caller's expression outlives its coroutine.
EcosystemProbeResult run(const EcosystemProbing& prober) {
  Harness harness;
  return harness.await(prober.probe());
}

// Only existence counts, not the kind of entry: a missing path is not installed, while a listening
// socket, a folder and an empty plain file all are, each with its path as the detail.
TEST(SocketExistenceProber, AnyEntryAtThePathCounts) {
  TemporaryFolder folder;
  const std::string socketPath = (folder.path() / "herdr.sock").string();
  EXPECT_EQ(run(SocketExistenceProber(socketPath)), EcosystemProbeResult::notInstalled());
  {
    const ListeningSocket daemon(socketPath);
    EXPECT_EQ(run(SocketExistenceProber(socketPath)), EcosystemProbeResult::installed(socketPath, true));
  }
  const std::string folderPath = (folder.path() / "dir").string();
  std::filesystem::create_directories(folderPath);
  EXPECT_EQ(run(SocketExistenceProber(folderPath)), EcosystemProbeResult::installed(folderPath, true));
  const std::string filePath = folder.write("plain");
  EXPECT_EQ(run(SocketExistenceProber(filePath)), EcosystemProbeResult::installed(filePath, true));
  std::vector<std::string> asked;
  // The second argument stands in for the file system lookup. Its false answer gives not
  // installed, and `asked` shows that one probe looks exactly once, at the prober's own path.
  const SocketExistenceProber scripted("/x", [&](const std::string& path) {
    asked.push_back(path);
    return false;
  });
  EXPECT_EQ(run(scripted), EcosystemProbeResult::notInstalled());
  EXPECT_EQ(asked, std::vector<std::string>{"/x"});
}

// Runs all four combinations of token and socket, each in a fresh home folder so that no marker is
// left over from the case before.
TEST(HappyAgentSocketProber, NeedsBothTheTokenAndTheSocket) {
  struct Case {
    bool token;
    bool socket;
    EcosystemProbeResult expected;
  };
  const std::vector<Case> cases = {{false, false, EcosystemProbeResult::notInstalled()},
                                   {true, false, EcosystemProbeResult::notInstalled()},
                                   {false, true, EcosystemProbeResult::notInstalled()},
                                   {true, true, EcosystemProbeResult::installed("agent socket", true)}};
  for (const auto& c : cases) {
    TemporaryFolder home;
    const std::string token = (home.path() / ".happy/agent/token").string();
    const std::string socket = (home.path() / ".happy/agent/h.sock").string();
    // Needed even without a token: `bind` does not create missing folders, so the socket-only case
    // would fail to listen.
    std::filesystem::create_directories(home.path() / ".happy/agent");
    if (c.token) home.write(".happy/agent/token", "t");
    // Declared outside the condition so that the socket stays open while the prober runs, and
    // after `home` so that it is closed before the folder is removed.
    std::optional<ListeningSocket> daemon;
    if (c.socket) daemon.emplace(socket);
    EXPECT_EQ(run(HappyAgentSocketProber(token, socket)), c.expected) << c.token << c.socket;
  }
  const std::string home = support::homeDirectory();
  EXPECT_EQ(HappyAgentSocketProber::defaultTokenPath(), home + "/.happy/agent/token");
  EXPECT_EQ(HappyAgentSocketProber::defaultSocketPath(), home + "/.happy/agent/h.sock");
}

TEST(KeychainExistenceProber, MapsTheKeychainStatus) {
  struct Case {
    std::int32_t status;
    EcosystemProbeResult expected;
  };
  // Status 0 means installed, with service and account joined by a slash in the detail. Only
  // -25300 reads as not installed; the other codes, the positive 7 included, become undetermined
  // with the number kept in the text.
  const std::vector<Case> cases = {{0, EcosystemProbeResult::installed("keychain svc/acct", true)},
                                   {-25300, EcosystemProbeResult::notInstalled()},
                                   {-25308, EcosystemProbeResult::undetermined("keychain status -25308")},
                                   {-25291, EcosystemProbeResult::undetermined("keychain status -25291")},
                                   {7, EcosystemProbeResult::undetermined("keychain status 7")}};
  for (const auto& c : cases) {
    std::vector<std::pair<std::string, std::string>> asked;
    // Records what is asked for and answers the scripted status. The check below then proves one
    // lookup per probe, with the service passed before the account.
    const KeychainExistenceProber prober("svc", "acct", [&](const std::string& service, const std::string& account) {
      asked.emplace_back(service, account);
      return c.status;
    });
    EXPECT_EQ(run(prober), c.expected) << c.status;
    EXPECT_EQ(asked, (std::vector<std::pair<std::string, std::string>>{{"svc", "acct"}}));
  }
}

TEST(CapsProjection, InstalledStatesOnly) {
  const std::vector<EcosystemStatus> statuses = {
      {Ecosystem::happy, DiscoveryState::notInstalled(), std::nullopt},
      {Ecosystem::paseo, DiscoveryState::notInstalled(), std::nullopt},
      {Ecosystem::herdr, DiscoveryState::notInstalled(), std::nullopt},
      {Ecosystem::opencode, DiscoveryState::installed("1.2.3"), false},
  };
  // Only the installed state decides: opencode maps to true although its status ends in false.
  // Ecosystems that are not installed keep an entry with the value false.
  EXPECT_EQ(capsProjection(statuses), (std::map<Ecosystem, bool>{{Ecosystem::happy, false},
                                                                  {Ecosystem::paseo, false},
                                                                  {Ecosystem::herdr, false},
                                                                  {Ecosystem::opencode, true}}));
  // Without statuses there are no entries either; missing ecosystems are not filled in as false.
  EXPECT_TRUE(capsProjection({}).empty());
}

}  // namespace existence_probers_test
}  // namespace varn::connector
