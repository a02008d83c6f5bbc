// The opencode prober against the real opencode server (npm's opencode-ai at
// the version scripts/install-opencode pins), run offline on loopback in a
// temporary home: its health route, and 401 when it wants a password. The
// server is missing only when scripts/bootstrap has not run; the test then
// fails and says so.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "connector/discovery/opencode_health_prober.h"
#include "connector/discovery/tests/discovery_test_support.h"

namespace varn::connector {
namespace opencode_peer_test {

using namespace std::chrono_literals;
using testing::Harness;
using testing::TemporaryFolder;
using R = EcosystemProbeResult;

// One `opencode serve` in its own process group and home folder. It dies
// with the test (a signal from the kernel when the test process ends), and
// the destructor ends its whole group: SIGTERM, then SIGKILL after 5 s.
class OpenCodeServer {
 public:
  OpenCodeServer(const std::string& program, std::uint16_t port, std::optional<std::string> password) : port_(port) {
    int output[2];
    if (pipe2(output, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    const std::string home = home_.path().string();
    std::vector<std::string> environment = {"PATH=/usr/local/bin:/usr/bin:/bin", "HOME=" + home,
                                            "XDG_CONFIG_HOME=" + home + "/.config", "XDG_DATA_HOME=" + home + "/.local/share",
                                            "XDG_STATE_HOME=" + home + "/.local/state", "XDG_CACHE_HOME=" + home + "/.cache"};
    if (password) environment.push_back("OPENCODE_SERVER_PASSWORD=" + *password);
    const std::vector<std::string> arguments = {program, "serve", "--port", std::to_string(port), "--hostname", "127.0.0.1"};
    std::vector<char*> argv;
    for (const auto& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (const auto& e : environment) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    const pid_t parent = getpid();
    pid_ = fork();
    if (pid_ == 0) {
      // Only async-signal-safe calls until exec.
      if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != parent) _exit(126);
      if (setpgid(0, 0) != 0 || chdir(home.c_str()) != 0) _exit(126);
      if (dup2(output[1], STDOUT_FILENO) < 0 || dup2(output[1], STDERR_FILENO) < 0) _exit(126);
      const int null = open("/dev/null", O_RDONLY);
      if (null < 0 || dup2(null, STDIN_FILENO) < 0) _exit(126);
      execve(argv[0], argv.data(), envp.data());
      _exit(127);
    }
    close(output[1]);
    output_ = output[0];
    if (pid_ < 0) throw std::runtime_error("fork");
  }

  ~OpenCodeServer() {
    if (output_ >= 0) close(output_);
    if (pid_ <= 0) return;
    ::kill(-pid_, SIGTERM);
    const int exited = static_cast<int>(syscall(SYS_pidfd_open, pid_, 0));
    bool ended = false;
    if (exited >= 0) {
      pollfd done{exited, POLLIN, 0};
      ended = poll(&done, 1, 5'000) == 1;
      close(exited);
    }
    if (!ended) ::kill(-pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    ::kill(-pid_, SIGKILL);  // whatever it started
  }
  OpenCodeServer(const OpenCodeServer&) = delete;
  OpenCodeServer& operator=(const OpenCodeServer&) = delete;

  // A server listening on a loopback port found free a moment before, or
  // the last one that did not come to listen (its output says why). On a
  // busy machine another program can take that port first: the server then
  // ends with "ServeError", and one starts again on another port.
  static std::unique_ptr<OpenCodeServer> listening(const std::string& program, std::optional<std::string> password) {
    std::unique_ptr<OpenCodeServer> server;
    for (int attempt = 0; attempt < 5; ++attempt) {
      server = std::make_unique<OpenCodeServer>(program, testing::refusedPort(), password);
      if (server->waitUntilListening() || server->output().find("ServeError") == std::string::npos) break;
    }
    return server;
  }

  // Reads the server's output until it says it listens (true), it ends, or
  // 120 s pass (a hang: it starts in a few seconds).
  bool waitUntilListening() {
    const auto deadline = std::chrono::steady_clock::now() + 120s;
    const std::string marker = "listening on http://127.0.0.1:" + std::to_string(port_);
    while (std::chrono::steady_clock::now() < deadline) {
      if (outputText_.find(marker) != std::string::npos) return listens_ = true;
      pollfd readable{output_, POLLIN, 0};
      if (poll(&readable, 1, 200) != 1) continue;
      char buffer[4096];
      const ssize_t got = read(output_, buffer, sizeof buffer);
      if (got <= 0) return false;
      outputText_.append(buffer, static_cast<std::size_t>(got));
    }
    return false;
  }
  bool listens() const { return listens_; }
  std::uint16_t port() const { return port_; }
  const std::string& output() const { return outputText_; }

 private:
  TemporaryFolder home_;
  std::uint16_t port_;
  pid_t pid_ = -1;
  int output_ = -1;
  std::string outputText_;
  bool listens_ = false;
};

TEST(OpenCodePeer, HealthRouteAndPasswordOfTheRealServer) {
  const std::string program = VARN_OPENCODE_PROGRAM;
  const std::string version = VARN_OPENCODE_VERSION;
  ASSERT_TRUE(std::filesystem::exists(program)) << program << " is missing: run scripts/bootstrap (scripts/install-opencode)";

  const auto open = OpenCodeServer::listening(program, std::nullopt);
  const auto locked = OpenCodeServer::listening(program, "s3cret-test-password");
  ASSERT_TRUE(open->listens()) << open->output();
  ASSERT_TRUE(locked->listens()) << locked->output();
  const std::uint16_t openPort = open->port();
  const std::uint16_t lockedPort = locked->port();

  // The probes' time-out only catches a hang: the real server answers in well
  // under a second alone, and a loaded machine must not fail the test.
  Harness harness;
  const auto clock = support::systemClock();
  const int refused = testing::refusedPort();
  const OpenCodeHealthProber healthy("http://127.0.0.1", {refused, openPort}, 120.0, nullptr, clock);
  EXPECT_EQ(harness.await(healthy.probe()), R::installed(version, true));
  const OpenCodeHealthProber password("http://127.0.0.1", {lockedPort}, 120.0, nullptr, clock);
  EXPECT_EQ(harness.await(password.probe()), R::installed("auth-required port " + std::to_string(lockedPort), true));
}

}  // namespace opencode_peer_test
}  // namespace varn::connector
