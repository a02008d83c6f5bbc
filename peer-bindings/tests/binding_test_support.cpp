/*
 * Supplies what the binding tests need around the code under test: bounded running of an
 * io_context, tasks that are already cancelled, temporary directories, and child processes driven
 * by lines over pipes. The relay helper builds on the last two, starting a relay tool and reading
 * its URL from the first line it prints. The waits on the event loop and for a child's line have
 * time limits, so a hung test fails instead of blocking.
 */
#include "peer-bindings/tests/binding_test_support.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <random>
#include <thread>

extern char** environ;

namespace varn::peer_bindings::testing {

bool runUntil(boost::asio::io_context& io, const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    // done is tested before the time limit, so a condition that already holds succeeds even with a
    // limit of 0.
    if (std::chrono::steady_clock::now() > deadline) return false;
    // An io_context that ran out of work stays stopped, and run_one_for would then return without
    // running newly posted handlers.
    io.restart();
    // Short slices let done be tested again when another thread changes its result without posting
    // work here.
    io.run_one_for(10ms);
  }
  return true;
}

bool drain(boost::asio::io_context& io, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    io.restart();
    io.run_for(10ms);
    // run_for returns either because its 10 ms passed, with work still pending, or because no work
    // was left. Only the second leaves the context stopped, and that is what counts as drained.
    if (io.stopped()) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
  }
}

std::optional<peer_transport::TransportError> transportErrorOf(const std::exception_ptr& error) {
  return codeOf<peer_transport::TransportError>(error);
}

namespace {

support::Task<void> afterCancellation(std::function<support::Task<void>()> body, std::shared_ptr<bool> waiting) {
  // Without this, the next co_await after the cancellation would throw, and body would never
  // start.
  co_await boost::asio::this_coro::throw_if_cancelled(false);
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, std::chrono::hours(1));
  *waiting = true;
  // The flag is already set, but the thread running the io_context gets to test it only once this
  // coroutine has suspended in the wait. The cancellation therefore finds the timer pending.
  try {
    co_await timer.async_wait(boost::asio::use_awaitable);
  } catch (const std::exception&) {
    // The cancellation this waits for.
  }
  co_await body();
}

}  // namespace

CancelledRun runCancelled(boost::asio::io_context& io, std::function<support::Task<void>()> body) {
  auto waiting = std::make_shared<bool>(false);
  CancelledRun run;
  run.outcome = start(io, afterCancellation(std::move(body), waiting), &run.handle);
  if (!runUntil(io, [&] { return *waiting; })) throw std::runtime_error("the task did not start");
  // The body's outcome is not settled yet on return: the caller must keep running io to see it.
  run.handle.cancel();
  return run;
}

TempDir::TempDir() {
  std::random_device random;
  path_ = std::filesystem::temp_directory_path() / ("peer-bindings-" + std::to_string(random()));
  std::filesystem::create_directories(path_);
}

TempDir::~TempDir() {
  // The overload with an error code keeps a failed removal from throwing out of the destructor.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

ChildProcess::ChildProcess(const std::vector<std::string>& arguments) {
  int toChild[2];
  int fromChild[2];
  // O_CLOEXEC keeps these ends out of other child processes. A stray copy of the writing end would
  // stop this child from ever seeing the end of its input.
  if (pipe2(toChild, O_CLOEXEC) != 0) throw std::runtime_error("no pipe");
  if (pipe2(fromChild, O_CLOEXEC) != 0) {
    close(toChild[0]);
    close(toChild[1]);
    throw std::runtime_error("no pipe");
  }
  std::vector<char*> argv;
  for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  // Taken before the fork, because the death signal covers only a parent that dies after prctl. If
  // the parent was gone earlier, getppid gives another process and the child exits.
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid == 0) {
    // The child dies with this process, however it ends. Only
    // async-signal-safe calls from here to exec.
    const bool orphaned = prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != parent;
    // The copies that dup2 makes do not carry O_CLOEXEC, so they survive the exec while the
    // original pipe ends close.
    if (orphaned || dup2(toChild[0], STDIN_FILENO) < 0 || dup2(fromChild[1], STDOUT_FILENO) < 0) _exit(126);
    // execve does not search PATH, so the first argument must be a path to the program.
    execve(argv[0], argv.data(), environ);
    _exit(127);
  }
  // The parent must drop its copy of the child's ends, or reading would not report the end of
  // output when the child exits.
  close(toChild[0]);
  close(fromChild[1]);
  input_ = toChild[1];
  output_ = fromChild[0];
  // The destructor does not run for a constructor that throws, so the parent's ends are closed
  // here.
  if (pid < 0) {
    closeInput();
    close(output_);
    throw std::runtime_error("cannot start " + arguments[0]);
  }
  pid_ = pid;
}

ChildProcess::~ChildProcess() {
  // Closing the input first lets a child that reads to the end finish by itself. SIGTERM follows,
  // then SIGKILL after 5 s, and waitpid reaps it so that no zombie stays behind.
  closeInput();
  if (output_ >= 0) close(output_);
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (waitpid(pid_, nullptr, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
      break;
    }
    std::this_thread::sleep_for(10ms);
  }
}

std::string ChildProcess::readLine() {
  // One limit for the whole line, however many reads it takes.
  const auto deadline = std::chrono::steady_clock::now() + 120s;
  for (;;) {
    if (const auto end = buffered_.find('\n'); end != std::string::npos) {
      std::string line = buffered_.substr(0, end);
      // What follows the newline is kept for the next call: after reading "a\nb", this returns "a"
      // and leaves "b" buffered.
      buffered_.erase(0, end + 1);
      return line;
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) throw std::runtime_error("no line from the child process");
    pollfd readable{output_, POLLIN, 0};
    // A timeout and an interrupted poll both go round again, where the deadline test decides
    // whether to give up.
    if (poll(&readable, 1, static_cast<int>(left.count())) <= 0) continue;
    char chunk[256];
    const ssize_t n = read(output_, chunk, sizeof chunk);
    if (n <= 0) throw std::runtime_error("the child process ended its output");
    buffered_.append(chunk, static_cast<std::size_t>(n));
  }
}

void ChildProcess::writeLine(const std::string& line) {
  const std::string text = line + "\n";
  if (write(input_, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
    throw std::runtime_error("cannot write to the child process");
  }
}

void ChildProcess::closeInput() {
  if (input_ >= 0) close(input_);
  // Makes a second call harmless; the old number could by then belong to another open file.
  input_ = -1;
}

void ChildProcess::kill() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
  // The process has been reaped and its id may be reused, so the destructor must not signal it.
  pid_ = -1;
}

RelayProcess::RelayProcess(const std::string& listen) { launch(listen); }

void RelayProcess::launch(const std::string& listen) {
  process_ = std::make_unique<ChildProcess>(std::vector<std::string>{VARN_PEER_RELAY_TOOL, "--listen", listen,
                                                                     "--identity", (dir_.path() / "relay").string()});
  // This also waits for the relay to start, and throws if it exits without printing a line.
  url_ = process_->readLine();
  ::setenv("SSL_CERT_FILE", certificateFile().c_str(), 1);
}

void RelayProcess::restart() {
  const std::string port = url_.substr(url_.rfind(':') + 1, url_.find_last_not_of('/') - url_.rfind(':'));
  // The old relay must be gone first. The assignment in launch would start the new process before
  // destroying the old one, while the port was still taken.
  process_.reset();
  launch("127.0.0.1:" + port);
}

RelayProcess& sharedRelay() {
  static RelayProcess relay;  // stopped when the test process exits
  return relay;
}

std::string loopbackOf(const std::vector<std::string>& addresses) {
  for (const auto& address : addresses) {
    if (!address.empty() && address.front() != '[') return "127.0.0.1:" + address.substr(address.rfind(':') + 1);
  }
  throw std::runtime_error("the server has no IPv4 address");
}

}  // namespace varn::peer_bindings::testing
