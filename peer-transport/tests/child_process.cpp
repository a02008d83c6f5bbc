/*
 * Starts a program with pipes on its standard input and output, reads its output line by line, and
 * makes sure it is ended and reaped. The constructor forks and keeps one end of each pipe. kill()
 * and stop() both wait for the process and then set pid_ to -1, so a second call, or the
 * destructor after kill(), does nothing.
 */
#include "peer-transport/tests/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace varn::peer_transport::testing {

Child::Child(std::vector<std::string> arguments, ChildOptions options) {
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
    // dup2 leaves close-on-exec off on the copies, so these two survive exec while the original
    // pipe ends close.
    if (dup2(input[0], STDIN_FILENO) < 0 || dup2(output[1], STDOUT_FILENO) < 0) _exit(126);
    if (options.networkNamespace && setns(*options.networkNamespace, CLONE_NEWNET) != 0) _exit(125);
    execve(argv[0], argv.data(), environ);
    _exit(127);
  }
  // The parent must drop the child's ends, or it would never see the end of the child's output.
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

Child::~Child() {
  closeInput();
  if (output_ >= 0) close(output_);
  stop();
}

std::string Child::readLine() {
  std::string line;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) throw std::runtime_error("no line from the child");
    // Reading a byte at a time leaves whatever follows the newline in the pipe for the next call.
    // The deadline covers the whole line.
    pollfd readable{output_, POLLIN, 0};
    if (poll(&readable, 1, static_cast<int>(left.count())) <= 0) continue;
    char c = 0;
    if (read(output_, &c, 1) != 1) throw std::runtime_error("the child ended its output");
    if (c == '\n') return line;
    line.push_back(c);
  }
}

void Child::closeInput() {
  if (input_ >= 0) close(input_);
  input_ = -1;
}

void Child::kill() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

std::chrono::milliseconds Child::cpuTime() const {
  // Fields 14 and 15 of /proc/PID/stat, in clock ticks; the second field (the
  // command) is in parentheses and may hold spaces.
  std::ifstream file("/proc/" + std::to_string(pid_) + "/stat");
  std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  const auto close = text.rfind(')');
  if (close == std::string::npos) throw std::runtime_error("no statistics of the child");
  // Skips the parenthesis and a space to reach field 3; eleven fields are then passed over to get
  // to 14.
  std::istringstream fields(text.substr(close + 2));
  std::string skipped;
  for (int field = 3; field < 14; ++field) fields >> skipped;
  long long user = 0;
  long long system = 0;
  fields >> user >> system;
  const long ticks = sysconf(_SC_CLK_TCK);
  return std::chrono::milliseconds((user + system) * 1000 / ticks);
}

void Child::stop() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  // A pidfd becomes readable when the process exits, which allows a wait with a time limit. If it
  // cannot be opened, the child is killed at once.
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

}  // namespace varn::peer_transport::testing
