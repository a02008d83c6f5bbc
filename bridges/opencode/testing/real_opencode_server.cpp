/*
 * Starts a server as a child process and takes it down again. The constructor picks a port, makes
 * the home folder, then forks; the child's output comes back through a pipe that
 * waitUntilListening reads. Clients should connect only after that has returned true, since the
 * constructor does not wait for the server to listen. The child leads its own process group, which
 * is how the destructor also reaches processes the server started.
 */
#include "bridges/opencode/testing/real_opencode_server.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <vector>

#include "support/tests/child_output.h"

namespace varn::opencode::testing {

std::uint16_t RealOpenCodeServer::freePort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("socket");
  // Port 0 from the zeroed address asks the kernel for any free port; getsockname then reads back
  // which one it gave.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    ::close(fd);
    throw std::runtime_error("bind");
  }
  ::close(fd);
  return ntohs(address.sin_port);
}

RealOpenCodeServer::RealOpenCodeServer(const std::string& program, std::optional<std::string> password, Home kind)
    : port_(freePort()) {
  char pattern[] = "/tmp/varn-opencode-XXXXXX";
  if (!::mkdtemp(pattern)) throw std::runtime_error("mkdtemp");
  home_ = pattern;
  if (kind == Home::repository) {
    const std::string git = "git -C '" + home_.string() + "' ";
    // The identity is given on the command line so that the commit works on a machine with no git
    // configuration.
    const std::string made = git + "init -q && " + git +
                             "-c user.name=t -c user.email=t@example.com commit -q --allow-empty -m init";
    if (std::system(made.c_str()) != 0) throw std::runtime_error("git init");
  }
  int output[2];
  if (::pipe2(output, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  const std::string home = home_.string();
  std::vector<std::string> environment = {"PATH=/usr/local/bin:/usr/bin:/bin", "HOME=" + home,
                                          "XDG_CONFIG_HOME=" + home + "/.config",
                                          "XDG_DATA_HOME=" + home + "/.local/share",
                                          "XDG_STATE_HOME=" + home + "/.local/state",
                                          "XDG_CACHE_HOME=" + home + "/.cache"};
  if (password) environment.push_back("OPENCODE_SERVER_PASSWORD=" + *password);
  const std::vector<std::string> arguments = {program, "serve", "--port", std::to_string(port_), "--hostname",
                                              "127.0.0.1"};
  // Pointers into the strings above, which must not change before execve. They are built before
  // the fork because allocating in the child could hang on a lock that another thread held.
  std::vector<char*> argv;
  for (const auto& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (const auto& e : environment) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  // Taken before the fork: if the parent dies before prctl takes effect, no signal comes, and the
  // child notices only because getppid no longer matches.
  const pid_t parent = ::getpid();
  pid_ = ::fork();
  if (pid_ == 0) {
    // Only async-signal-safe calls until exec.
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != parent) ::_exit(126);
    if (::setpgid(0, 0) != 0 || ::chdir(home.c_str()) != 0) ::_exit(126);
    // The pipe's own descriptors close at exec; these copies do not carry O_CLOEXEC and stay open.
    if (::dup2(output[1], STDOUT_FILENO) < 0 || ::dup2(output[1], STDERR_FILENO) < 0) ::_exit(126);
    const int null = ::open("/dev/null", O_RDONLY);
    if (null < 0 || ::dup2(null, STDIN_FILENO) < 0) ::_exit(126);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(output[1]);
  outputFD_ = output[0];
  if (pid_ < 0) throw std::runtime_error("fork");
}

RealOpenCodeServer::~RealOpenCodeServer() {
  if (outputFD_ >= 0) ::close(outputFD_);
  if (pid_ > 0) {
    ::kill(-pid_, SIGTERM);
    // A pidfd turns readable when the process exits, so poll can wait with a time limit, which
    // waitpid cannot. If none can be opened, `ended` stays false and SIGKILL follows at once.
    const int exited = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
    bool ended = false;
    if (exited >= 0) {
      pollfd done{exited, POLLIN, 0};
      ended = ::poll(&done, 1, 5'000) == 1;
      ::close(exited);
    }
    if (!ended) ::kill(-pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    ::kill(-pid_, SIGKILL);  // whatever it started
  }
  // Errors are dropped because a destructor must not throw.
  std::error_code ignored;
  std::filesystem::remove_all(home_, ignored);
}

bool RealOpenCodeServer::waitUntilListening() {
  const std::string marker = "listening on http://127.0.0.1:" + std::to_string(port_);
  return support::testing::waitForOutput(outputFD_, output_, marker, std::chrono::seconds(120));
}

}  // namespace varn::opencode::testing
