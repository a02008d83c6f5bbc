// Peers and relays in processes of their own: a relay run by varn-peer-relay
// and a server run through the exported C interface by
// peer_transport_test_peer, reached from this process directly and through
// the relay; the relay process killed and started again.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sstream>

#include "peer-transport/client_endpoints.h"
#include "peer-transport/peer_client.h"
#include "peer-transport/wire.h"
#include "peer-transport/tests/peer_test_support.h"

extern char** environ;

namespace varn::peer_transport {
namespace cross_process_test {

using namespace std::chrono_literals;
using support::Bytes;
using support::Task;

// A child process with its standard input and output on pipes. It dies with
// the test (a signal from the kernel when the test process ends, also when it
// is killed), and every way out of a test ends it: the destructor asks it to
// stop, waits five seconds at most, then kills it.
class Child {
 public:
  explicit Child(std::vector<std::string> arguments) {
    int input[2];
    int output[2];
    if (pipe2(input, O_CLOEXEC) != 0) throw std::runtime_error("no pipe");
    if (pipe2(output, O_CLOEXEC) != 0) {
      close(input[0]);
      close(input[1]);
      throw std::runtime_error("no pipe");
    }
    std::vector<char*> argv;
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    const pid_t parent = getpid();
    pid_ = fork();
    if (pid_ == 0) {
      // Only async-signal-safe calls until exec.
      if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != parent) _exit(126);
      if (dup2(input[0], STDIN_FILENO) < 0 || dup2(output[1], STDOUT_FILENO) < 0) _exit(126);
      execve(argv[0], argv.data(), environ);
      _exit(127);
    }
    close(input[0]);
    close(output[1]);
    input_ = input[1];
    output_ = output[0];
    if (pid_ < 0) {
      closeInput();
      close(output_);
      throw std::runtime_error("cannot start " + arguments[0]);
    }
  }
  ~Child() {
    closeInput();
    if (output_ >= 0) close(output_);
    stop();
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  // The next line of output, waiting 30 s at most.
  std::string readLine() {
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) throw std::runtime_error("no line from the child");
      pollfd readable{output_, POLLIN, 0};
      if (poll(&readable, 1, static_cast<int>(left.count())) <= 0) continue;
      char c = 0;
      if (read(output_, &c, 1) != 1) throw std::runtime_error("the child ended its output");
      if (c == '\n') return line;
      line.push_back(c);
    }
  }
  void closeInput() {
    if (input_ >= 0) close(input_);
    input_ = -1;
  }
  // Ends the process at once, as a crash would.
  void kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  // SIGTERM, then SIGKILL when the process has not ended within 5 s.
  void stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    const int exited = static_cast<int>(syscall(SYS_pidfd_open, pid_, 0));
    bool ended = false;
    if (exited >= 0) {
      pollfd done{exited, POLLIN, 0};
      ended = poll(&done, 1, 5'000) == 1;
      close(exited);
    }
    if (!ended) ::kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

  pid_t pid_ = -1;
  int input_ = -1;
  int output_ = -1;
};

class CrossProcessTest : public ::testing::Test {
 protected:
  boost::asio::io_context io;
  testing::TempDir dir;
  std::unique_ptr<Child> relay;
  std::string relayUrl;
  std::shared_ptr<ClientEndpoints> pool = std::make_shared<ClientEndpoints>(EndpointContext{io.get_executor(), nullptr});
  std::vector<std::shared_ptr<PeerClient>> clients;

  void startRelay(const std::string& listen = "127.0.0.1:0") {
    relay = std::make_unique<Child>(std::vector<std::string>{
        VARN_PEER_RELAY_TOOL, "--listen", listen, "--identity", (dir.path() / "relay").string()});
    relayUrl = relay->readLine();
    ::setenv("SSL_CERT_FILE", (dir.path() / "relay" / "certificate.pem").c_str(), 1);
  }

  struct Peer {
    std::unique_ptr<Child> process;
    std::string id;
    std::string direct;
  };
  Peer startPeer(bool relayOnly = false) {
    std::vector<std::string> arguments = {VARN_TEST_PEER, relayUrl};
    if (relayOnly) arguments.push_back(std::string(kRelayOnlySwitch));
    Peer peer;
    peer.process = std::make_unique<Child>(arguments);
    std::istringstream line(peer.process->readLine());
    line >> peer.id >> peer.direct;
    return peer;
  }

  std::shared_ptr<PeerClient> client(const Peer& peer, PathMode mode) {
    PeerAddress address{peer.id, relayUrl, {}};
    if (peer.direct != "-") address.direct.push_back(peer.direct);
    auto made = testing::await(io, PeerClient::make(pool, Bytes(32, static_cast<std::uint8_t>(clients.size() + 1)),
                                                    address, mode));
    clients.push_back(made);
    return made;
  }

  void TearDown() override {
    for (auto& c : clients) testing::await(io, c->close());
    clients.clear();
    pool.reset();
    testing::drain(io);
  }
};

TEST_F(CrossProcessTest, APeerInAnotherProcessAnswersDirectlyAndThroughTheRelay) {
  startRelay();
  Peer peer = startPeer();
  ASSERT_NE(peer.direct, "-");
  for (const auto& [mode, path] : {std::pair{PathMode::directOnly, "udp"}, std::pair{PathMode::relayOnly, "relay"}}) {
    auto c = client(peer, mode);
    const TransportReply reply = testing::await(io, c->request(Bytes(100'000, 3), 20'000));
    EXPECT_EQ(reply.bytes, Bytes(100'000, 3)) << path;
    EXPECT_EQ(reply.path, path);
    const DialResult dialled = testing::await(io, c->connect(20'000, support::systemClock()->monotonicNow()));
    auto connection = std::get<DialConnected>(dialled.outcome).connection;
    auto subscription = testing::await(io, connection->subscribe(Bytes{}, 20'000));
    for (std::uint8_t i = 0; i < 3; ++i) EXPECT_EQ(testing::await(io, subscription->next())->bytes, Bytes{i});
    EXPECT_FALSE(testing::await(io, subscription->next()));
    auto duplex = testing::await(io, connection->duplex(Bytes{}, 20'000));
    testing::await(io, duplex->send(Bytes(kMaxDuplexPayloadBytes, 8), 20'000));
    EXPECT_EQ(testing::await(io, duplex->next(20'000))->size(), kMaxDuplexPayloadBytes);
    testing::await(io, duplex->finishSending());
    EXPECT_FALSE(testing::await(io, duplex->next(20'000)));
  }
  peer.process->closeInput();
}

TEST_F(CrossProcessTest, AProcessStartedWithTheSwitchServesThroughTheRelayOnly) {
  startRelay();
  Peer peer = startPeer(true);
  EXPECT_EQ(peer.direct, "-") << "no direct address at all";
  auto c = client(peer, PathMode::relayOnly);
  EXPECT_EQ(testing::await(io, c->request(Bytes{5}, 20'000)).path, "relay");
}

TEST_F(CrossProcessTest, AKilledRelayIsReportedAndServesAgainWhenRestarted) {
  startRelay();
  const std::string port = relayUrl.substr(relayUrl.rfind(':') + 1, relayUrl.size() - relayUrl.rfind(':') - 2);
  Peer peer = startPeer();
  auto c = client(peer, PathMode::relayOnly);
  EXPECT_EQ(testing::await(io, c->request(Bytes{1}, 20'000)).path, "relay");
  const RelayObservation up = testing::await(io, c->waitForRelayChange(std::nullopt));
  EXPECT_EQ(up.state, "connected");

  relay->kill();
  const RelayObservation down = testing::await(io, c->waitForRelayChange(up));
  EXPECT_EQ(down.state, "connectionError");
  EXPECT_EQ(down.failureCode, std::optional<std::string>("relayTransportError"));
  EXPECT_EQ(down.closedConnections, up.closedConnections + 1);
  EXPECT_EQ(testing::awaitFailure(io, c->request(Bytes{2}, 500)), TransportError::Deadline);

  startRelay("127.0.0.1:" + port);
  ASSERT_TRUE(testing::runUntil(io, [&] { return c->relayReadiness() == "connected"; }, 30s));
  EXPECT_EQ(testing::await(io, c->request(Bytes{3}, 20'000)).bytes, Bytes{3});
}

}  // namespace cross_process_test
}  // namespace varn::peer_transport
