/*
 * Runs a throwaway sshd on a loopback port, with its keys and configuration in a temporary folder.
 * The constructor writes the files, start forks the server and waits for its listening message,
 * and stop ends it; the destructor stops it before deleting the folder. Keys and settings are
 * added by appending to the files. runProgram serves the short-lived tools, such as ssh-keygen,
 * and collects their output. passwordUser is the one step that changes the system's accounts, and
 * it needs root.
 */
#include "ssh/testing/private_sshd.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <stdexcept>

#include "support/random.h"
#include "support/tests/child_output.h"

namespace varn::ssh::testing {

namespace {

// Binds with port 0, for which the kernel picks a free port, and reads the choice back with
// getsockname. The socket is closed again so that sshd can bind the port itself.
std::uint16_t freePort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  return ntohs(address.sin_port);
}

// The pointers reach into `strings`, which must outlive them and stay unchanged. The closing null
// is how execv finds the end of the list.
std::vector<char*> pointersOf(std::vector<std::string>& strings) {
  std::vector<char*> pointers;
  for (auto& s : strings) pointers.push_back(s.data());
  pointers.push_back(nullptr);
  return pointers;
}

std::string readAll(int fd) {
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got <= 0) break;
    text.append(buffer, static_cast<std::size_t>(got));
  }
  return text;
}

}  // namespace

// Runs a program by its full path, with `input` as its standard input and both of its output
// streams gathered in one text. The status is its exit code, 126 when redirecting failed, 127 when
// it could not be executed, and -1 when a signal ended it.
ProgramResult runProgram(const std::vector<std::string>& arguments, const std::string& input) {
  int output[2];
  int feed[2];
  // With O_CLOEXEC the child's extra pipe ends vanish at exec, while the copies dup2 makes stay
  // open. A leftover write end would keep a reader from seeing the end.
  if (::pipe2(output, O_CLOEXEC) != 0 || ::pipe2(feed, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  std::vector<std::string> copy = arguments;
  // Built before the fork, so the child has nothing to allocate between fork and exec.
  auto argv = pointersOf(copy);
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::dup2(feed[0], STDIN_FILENO) < 0 || ::dup2(output[1], STDOUT_FILENO) < 0 ||
        ::dup2(output[1], STDERR_FILENO) < 0) {
      ::_exit(126);
    }
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(output[1]);
  ::close(feed[0]);
  // Written in one go before any output is read, so the input has to be short enough for the pipe;
  // the callers here send one line at most.
  if (!input.empty()) (void)!::write(feed[1], input.data(), input.size());
  ::close(feed[1]);
  ProgramResult result;
  // Read to the end before waitpid: a child blocked on a full pipe would not exit.
  result.output = readAll(output[0]);
  ::close(output[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

PrivateSshd::PrivateSshd() : port_(freePort()) {
  char pattern[] = "/tmp/varn-sshd-XXXXXX";
  if (!::mkdtemp(pattern)) throw std::runtime_error("mkdtemp");
  folder_ = pattern;
  ::chmod(folder_.c_str(), 0755);
  writeHostKey();
  // Creates the empty file and closes it within the statement, so the chmod that follows finds it.
  std::ofstream(folder_ / "authorized_keys");
  ::chmod((folder_ / "authorized_keys").c_str(), 0644);
  std::ofstream config(folder_ / "sshd_config");
  config << "Port " << port_ << "\n"
         << "ListenAddress 127.0.0.1\n"
         << "HostKey " << (folder_ / "host_ed25519").string() << "\n"
         << "PidFile " << (folder_ / "sshd.pid").string() << "\n"
         << "AuthorizedKeysFile " << (folder_ / "authorized_keys").string() << "\n"
         << "StrictModes no\n"
         << "PermitRootLogin yes\n"
         << "PubkeyAuthentication yes\n"
         << "PasswordAuthentication yes\n"
         << "KbdInteractiveAuthentication no\n"
         << "UsePAM no\n"
         << "PrintMotd no\n"
         << "LogLevel INFO\n";
}

PrivateSshd::~PrivateSshd() {
  // The server has to be gone before its folder is. The error_code overload keeps a failed removal
  // from throwing out of the destructor.
  stop();
  std::error_code ignored;
  std::filesystem::remove_all(folder_, ignored);
}

bool PrivateSshd::writeHostKey() {
  std::error_code ignored;
  // ssh-keygen asks before it overwrites a key, so the old pair is removed first.
  std::filesystem::remove(folder_ / "host_ed25519", ignored);
  std::filesystem::remove(folder_ / "host_ed25519.pub", ignored);
  return runProgram({"/usr/bin/ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", (folder_ / "host_ed25519").string()})
             .status == 0;
}

bool PrivateSshd::start() {
  ::mkdir("/run/sshd", 0755);  // sshd's privilege separation directory
  int output[2];
  if (::pipe2(output, O_CLOEXEC) != 0) return false;
  // With -D sshd stays in the foreground, so pid_ is the server itself, and -e sends its log to
  // standard error, which the pipe carries.
  std::vector<std::string> arguments = {"/usr/sbin/sshd", "-D", "-e", "-f", (folder_ / "sshd_config").string()};
  auto argv = pointersOf(arguments);
  const pid_t parent = ::getpid();
  pid_ = ::fork();
  if (pid_ == 0) {
    // The kernel kills sshd when its parent dies, so an aborted test run leaves none behind. If
    // the parent died before prctl took effect no signal would come, which the comparison with the
    // earlier pid catches.
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != parent) ::_exit(126);
    if (::dup2(output[1], STDOUT_FILENO) < 0 || ::dup2(output[1], STDERR_FILENO) < 0) ::_exit(126);
    const int null = ::open("/dev/null", O_RDONLY);
    if (null < 0 || ::dup2(null, STDIN_FILENO) < 0) ::_exit(126);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(output[1]);
  outputFD_ = output[0];
  // sshd logs this line once it listens, so a client can connect as soon as it is seen. If it does
  // not come, pid_ and outputFD_ stay set for stop() to clear up.
  const std::string marker = "Server listening on 127.0.0.1 port " + std::to_string(port_);
  return support::testing::waitForOutput(outputFD_, output_, marker, std::chrono::seconds(120));
}

void PrivateSshd::stop() {
  // Also guards the kill: a pid of -1 would address every process the caller may signal. Resetting
  // both members makes a second stop() do nothing.
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  if (outputFD_ >= 0) {
    ::close(outputFD_);
    outputFD_ = -1;
  }
}

// The port stays the same, so a client meets a different key at an address it already knows. The
// output is cleared because the earlier run's listening line is identical to the one start() looks
// for.
bool PrivateSshd::changeHostKey() {
  stop();
  output_.clear();
  return writeHostKey() && start();
}

std::string PrivateSshd::log() const { return output_; }

std::string PrivateSshd::hostPublicKey() const {
  std::ifstream in(folder_ / "host_ed25519.pub");
  std::string line;
  std::getline(in, line);
  return line;
}

std::string PrivateSshd::hostFingerprint() const {
  const auto result =
      runProgram({"/usr/bin/ssh-keygen", "-l", "-E", "sha256", "-f", (folder_ / "host_ed25519.pub").string()});
  // "256 SHA256:... comment (ED25519)"
  const auto start = result.output.find("SHA256:");
  if (start == std::string::npos) return {};
  // Cuts at the next space: in "256 SHA256:abc comment" the start is 4 and the space is at 14,
  // which leaves the 10 characters "SHA256:abc".
  return result.output.substr(start, result.output.find(' ', start) - start);
}

// sshd reads this file at each login attempt, so a key added while it runs counts from the next
// one.
void PrivateSshd::authorize(const std::string& publicLine) {
  std::ofstream out(folder_ / "authorized_keys", std::ios::app);
  out << publicLine << "\n";
}

// Takes effect at the next start. sshd keeps the first value it finds for most keywords, so a line
// added here does not override one the constructor wrote.
void PrivateSshd::configure(const std::string& line) {
  std::ofstream out(folder_ / "sshd_config", std::ios::app);
  out << line << "\n";
}

// Kills the processes below sshd but not sshd itself, so open connections break without a goodbye
// while new ones are still accepted. The result is the number of processes found, which can exceed
// the number of connections.
int PrivateSshd::dropConnections() {
  if (pid_ <= 0) return 0;
  // Every process's parent, from /proc/<pid>/stat ("pid (name) state ppid
  // ..."; the name may hold spaces and parentheses).
  std::map<pid_t, pid_t> parents;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(entry.path() / "stat");
    std::string stat;
    std::getline(in, stat);
    // The last parenthesis ends the name: "12 (a) b) S 7" leaves "S 7", so the parent is 7. A
    // process that has exited meanwhile gives no text and is skipped.
    const auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 1));
    std::string state;
    pid_t parent = 0;
    if (rest >> state >> parent) parents[static_cast<pid_t>(std::stoi(name))] = parent;
  }
  std::set<pid_t> descendants;
  // Repeats until a pass adds nothing, because the map runs in pid order and a child can come
  // before its parent. With sshd as 50, 90 under 50 and 60 under 90, the first pass adds 90, the
  // second 60, and the third ends the loop.
  for (bool grew = true; grew;) {
    grew = false;
    for (const auto& [child, parent] : parents) {
      if ((parent == pid_ || descendants.count(parent)) && descendants.insert(child).second) grew = true;
    }
  }
  for (const pid_t pid : descendants) ::kill(pid, SIGKILL);
  return static_cast<int>(descendants.size());
}

std::string PrivateSshd::currentUser() {
  const passwd* entry = ::getpwuid(::geteuid());
  return entry ? entry->pw_name : "root";
}

// Gives a user name and password that sshd accepts, or nothing, with the cause in `why`. The
// account is reused when it exists, but each call sets a new password, so an earlier pair stops
// working.
std::optional<std::pair<std::string, std::string>> PrivateSshd::passwordUser(std::string& why) {
  if (::geteuid() != 0) {
    why = "password login needs a system user with a password: run the tests as root";
    return std::nullopt;
  }
  const std::string user = "varnsshtest";
  if (!::getpwnam(user.c_str())) {
    const auto made = runProgram({"/usr/sbin/useradd", "--no-create-home", "--shell", "/bin/sh", user});
    if (made.status != 0) {
      why = "useradd failed: " + made.output;
      return std::nullopt;
    }
  }
  const std::string password = "pw-" + std::to_string(support::systemRandom().uniform(1'000'000'000ULL));
  // Passed through standard input, so the password does not appear among the program's arguments.
  const auto set = runProgram({"/usr/sbin/chpasswd"}, user + ":" + password + "\n");
  if (set.status != 0) {
    why = "chpasswd failed: " + set.output;
    return std::nullopt;
  }
  return std::pair{user, password};
}

}  // namespace varn::ssh::testing
