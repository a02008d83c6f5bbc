// Direct paths through NATs, for real: network namespaces made by the test
// (it must run as root; without the rights it fails, it does not skip).
//
//   public segment 10.99.0.0/24 (a bridge):  the relay at 10.99.0.1
//   NAT A 10.99.0.2 (nftables masquerade, unsolicited packets dropped) -- LAN A 192.168.1.0/24: the server, a process of its own
//   NAT B 10.99.0.3 (the same) -- LAN B 192.168.2.0/24: the client, this test's thread
//
// The client dials through the relay; the endpoints find a direct path
// through both NATs and move the connection there; a cut between the NATs
// sends it back to the relay, and the mended link brings it back to the
// direct path. NATs that map each destination to another port (symmetric)
// cannot be punched, and the relay carries on.

#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <regex>
#include <sstream>

#include "peer-transport/client_endpoints.h"
#include "peer-transport/peer_client.h"
#include "peer-transport/tests/child_process.h"
#include "peer-transport/tests/peer_test_support.h"

extern char** environ;

namespace varn::peer_transport {
namespace nat_path_test {

using namespace std::chrono_literals;
using support::Bytes;
using testing::Child;

// Runs a program (no shell) and waits for it; throws unless it exits 0.
void run(const std::vector<std::string>& arguments) {
  std::vector<char*> argv;
  for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
    throw std::runtime_error("cannot start " + arguments[0]);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::string line;
    for (const auto& argument : arguments) line += argument + " ";
    throw std::runtime_error("failed: " + line);
  }
}

// An open descriptor of a network namespace.
class NamespaceFd {
 public:
  explicit NamespaceFd(const std::string& path) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
    if (fd_ < 0) throw std::runtime_error("cannot open " + path);
  }
  ~NamespaceFd() { ::close(fd_); }
  NamespaceFd(const NamespaceFd&) = delete;
  NamespaceFd& operator=(const NamespaceFd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

enum class NatKind { masquerade, symmetric };

// Five namespaces named after this process, so that parallel shards do not
// meet; all removed again at the end.
class Network {
 public:
  explicit Network(NatKind kind) : prefix_("vk" + std::to_string(::getpid())) {
    sweepStale();
    for (const char* name : {"pub", "na", "la", "nb", "lb"}) {
      run({"ip", "netns", "add", ns(name)});
      made_.push_back(ns(name));
      run({"ip", "-n", ns(name), "link", "set", "lo", "up"});
    }
    run({"ip", "-n", ns("pub"), "link", "add", "br0", "type", "bridge"});
    run({"ip", "-n", ns("pub"), "addr", "add", "10.99.0.1/24", "dev", "br0"});
    run({"ip", "-n", ns("pub"), "link", "set", "br0", "up"});
    nat("na", "la", "10.99.0.2", "192.168.1", kind);
    nat("nb", "lb", "10.99.0.3", "192.168.2", kind);
  }
  ~Network() {
    for (const auto& name : made_) {
      try {
        run({"ip", "netns", "del", name});
      } catch (const std::exception&) {
        // Already gone, or held by a process that ends soon: nothing to do.
      }
    }
  }
  Network(const Network&) = delete;
  Network& operator=(const Network&) = delete;

  std::string ns(const std::string& name) const { return prefix_ + name; }
  std::string path(const std::string& name) const { return "/run/netns/" + ns(name); }

  // Drops everything that NAT A forwards between the two NATs (the relay,
  // on the public segment itself, stays reachable); and mends it.
  void cutBetweenNats() {
    exec("na", {"nft", "add", "table", "ip", "cut"});
    exec("na", {"nft", "add", "chain", "ip", "cut", "between", "{ type filter hook forward priority 0 ; }"});
    exec("na", {"nft", "add", "rule", "ip", "cut", "between", "ip", "daddr", "10.99.0.3", "drop"});
    exec("na", {"nft", "add", "rule", "ip", "cut", "between", "ip", "saddr", "10.99.0.3", "drop"});
  }
  void mend() { exec("na", {"nft", "delete", "table", "ip", "cut"}); }

 private:
  void exec(const std::string& name, std::vector<std::string> command) {
    std::vector<std::string> arguments = {"ip", "netns", "exec", ns(name)};
    arguments.insert(arguments.end(), command.begin(), command.end());
    run(arguments);
  }

  void nat(const std::string& router, const std::string& lan, const std::string& wanAddress, const std::string& net,
           NatKind kind) {
    const std::string bridgePort = "p" + router;
    run({"ip", "-n", ns(router), "link", "add", "wan", "type", "veth", "peer", "name", bridgePort, "netns", ns("pub")});
    run({"ip", "-n", ns("pub"), "link", "set", bridgePort, "master", "br0"});
    run({"ip", "-n", ns("pub"), "link", "set", bridgePort, "up"});
    run({"ip", "-n", ns(router), "addr", "add", wanAddress + "/24", "dev", "wan"});
    run({"ip", "-n", ns(router), "link", "set", "wan", "up"});
    run({"ip", "-n", ns(router), "link", "add", "lan", "type", "veth", "peer", "name", "eth0", "netns", ns(lan)});
    run({"ip", "-n", ns(router), "addr", "add", net + ".1/24", "dev", "lan"});
    run({"ip", "-n", ns(router), "link", "set", "lan", "up"});
    run({"ip", "-n", ns(lan), "addr", "add", net + ".2/24", "dev", "eth0"});
    run({"ip", "-n", ns(lan), "link", "set", "eth0", "up"});
    run({"ip", "-n", ns(lan), "route", "add", "default", "via", net + ".1"});
    exec(router, {"sysctl", "-q", "-w", "net.ipv4.ip_forward=1"});
    exec(router, {"nft", "add", "table", "ip", "nat"});
    exec(router, {"nft", "add", "chain", "ip", "nat", "post", "{ type nat hook postrouting priority 100 ; }"});
    // Unsolicited packets from outside are dropped, as home routers do: one
    // that reached the router itself would keep a tracked flow that makes the
    // NAT give the answering flow another port.
    exec(router, {"nft", "add", "table", "ip", "guard"});
    exec(router, {"nft", "add", "chain", "ip", "guard", "in", "{ type filter hook input priority 0 ; }"});
    exec(router, {"nft", "add", "rule", "ip", "guard", "in", "iifname", "wan", "ct", "state", "new", "drop"});
    std::vector<std::string> rule = {"nft", "add", "rule", "ip", "nat", "post", "oifname", "wan", "masquerade"};
    // A port of its own for every destination: a mapping the peer cannot
    // learn through the relay.
    if (kind == NatKind::symmetric) rule.push_back("random");
    exec(router, rule);
  }

  // Removes the namespaces of test processes that were killed before they
  // could remove their own.
  static void sweepStale() {
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator("/run/netns", ignored)) {
      const std::string name = entry.path().filename().string();
      static const std::regex kOurs("vk([0-9]+)(pub|na|la|nb|lb)");
      std::smatch match;
      if (!std::regex_match(name, match, kOurs)) continue;
      const auto pid = static_cast<pid_t>(std::stol(match[1].str()));
      if (::kill(pid, 0) == 0 || errno != ESRCH) continue;
      try {
        run({"ip", "netns", "del", name});
      } catch (const std::exception&) {
        // Already gone, or held by a process that ends soon: nothing to do.
      }
    }
  }

  std::string prefix_;
  std::vector<std::string> made_;
};

// Moves the calling thread into a network namespace, and back at the end.
class InNamespace {
 public:
  explicit InNamespace(const std::string& path) : home_("/proc/thread-self/ns/net") {
    NamespaceFd target(path);
    if (setns(target.get(), CLONE_NEWNET) != 0) throw std::runtime_error("cannot enter " + path);
  }
  ~InNamespace() { setns(home_.get(), CLONE_NEWNET); }
  InNamespace(const InNamespace&) = delete;
  InNamespace& operator=(const InNamespace&) = delete;

 private:
  NamespaceFd home_;
};

class NatPathTest : public ::testing::Test {
 protected:
  void start(NatKind kind) {
    ASSERT_EQ(::geteuid(), 0u) << "this test makes network namespaces and must run as root";
    network = std::make_unique<Network>(kind);
    NamespaceFd pub(network->path("pub"));
    relay = std::make_unique<Child>(
        std::vector<std::string>{VARN_PEER_RELAY_TOOL, "--listen", "10.99.0.1:0", "--identity",
                                 (dir.path() / "relay").string()},
        testing::ChildOptions{pub.get()});
    relayUrl = relay->readLine();
    ::setenv("SSL_CERT_FILE", (dir.path() / "relay" / "certificate.pem").c_str(), 1);
    NamespaceFd lanA(network->path("la"));
    server = std::make_unique<Child>(std::vector<std::string>{VARN_TEST_PEER, relayUrl},
                                     testing::ChildOptions{lanA.get()});
    std::istringstream line(server->readLine());
    line >> serverId;
    inLanB = std::make_unique<InNamespace>(network->path("lb"));
    pool = std::make_shared<ClientEndpoints>(EndpointContext{io.get_executor(), nullptr});
    // No direct address: the server's own ones are private to LAN A.
    client = testing::await(io, PeerClient::make(pool, Bytes(32, 7), PeerAddress{serverId, relayUrl, {}},
                                                 PathMode::automatic));
  }

  void TearDown() override {
    if (client) testing::await(io, client->close());
    client.reset();
    pool.reset();
    testing::drain(io);
    inLanB.reset();
    if (server) server->closeInput();
    server.reset();
    relay.reset();
    network.reset();
  }

  // Requests until one is answered over `path`, for two minutes at most
  // (only a hang fails it); false when none was.
  bool requestsReach(const std::string& path) {
    const auto limit = std::chrono::steady_clock::now() + 120s;
    std::uint8_t n = 0;
    while (std::chrono::steady_clock::now() < limit) {
      const Bytes body(200, ++n);
      try {
        const TransportReply reply = testing::await(io, client->request(body, 5'000));
        EXPECT_EQ(reply.bytes, body);
        if (reply.path == path) return true;
      } catch (const support::Error&) {
        // A request caught by the move between paths; the next one goes.
      }
      testing::runUntil(io, [] { return false; }, 200ms);
    }
    return false;
  }

  boost::asio::io_context io;
  testing::TempDir dir;
  std::unique_ptr<Network> network;
  std::unique_ptr<Child> relay;
  std::string relayUrl;
  std::unique_ptr<Child> server;
  std::string serverId;
  std::unique_ptr<InNamespace> inLanB;
  std::shared_ptr<ClientEndpoints> pool;
  std::shared_ptr<PeerClient> client;
};

TEST_F(NatPathTest, ADirectPathIsFoundThroughBothNatsAndTheRelayStandsInWhileItIsCut) {
  ASSERT_NO_FATAL_FAILURE(start(NatKind::masquerade));
  const TransportReply first = testing::await(io, client->request(Bytes{1}, 20'000));
  EXPECT_EQ(first.path, "relay") << "the dial goes through the relay: the server has no public address";

  ASSERT_TRUE(requestsReach("udp")) << "no direct path through the NATs";
  network->cutBetweenNats();
  ASSERT_TRUE(requestsReach("relay")) << "the cut direct path was not left for the relay";
  network->mend();
  ASSERT_TRUE(requestsReach("udp")) << "the mended direct path was not taken again";
}

TEST_F(NatPathTest, SymmetricNatsCannotBePunchedAndTheRelayCarriesOn) {
  ASSERT_NO_FATAL_FAILURE(start(NatKind::symmetric));
  // Two rounds of punching (one every five seconds) go by, all over the relay.
  const auto until = std::chrono::steady_clock::now() + 12s;
  std::uint8_t n = 0;
  while (std::chrono::steady_clock::now() < until) {
    const Bytes body(100, ++n);
    const TransportReply reply = testing::await(io, client->request(body, 20'000));
    EXPECT_EQ(reply.bytes, body);
    EXPECT_EQ(reply.path, "relay");
    testing::runUntil(io, [] { return false; }, 500ms);
  }
}

}  // namespace nat_path_test
}  // namespace varn::peer_transport
