#include "git/process_runner.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/readable_pipe.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <array>
#include <cerrno>
#include <memory>

#include "git/unique_fd.h"
#include "support/task_handle.h"

namespace varn::git {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using support::Task;

constexpr support::Duration kKillGrace = 1s;
constexpr support::Duration kReaderGrace = 250ms;

// The read ends of both pipes and what came through them; shared by the run and
// its two readers.
struct Output {
  Output(const support::Executor& executor, int out, int err, pid_t pid)
      : outPipe(executor, out), errPipe(executor, err), pid(pid) {}
  asio::readable_pipe outPipe;
  asio::readable_pipe errPipe;
  std::string out;
  std::string err;
  bool outOverflow = false;
  bool errOverflow = false;
  const pid_t pid;
};

// The whole group: the child and anything it started that stayed in it.
// Safe until the child is reaped: a zombie keeps its process group id taken.
void killGroup(pid_t pid, int sig) { ::kill(-pid, sig); }

Task<void> readPipe(std::shared_ptr<Output> output, bool isOut, std::size_t limit) {
  asio::readable_pipe& pipe = isOut ? output->outPipe : output->errPipe;
  std::string& buffer = isOut ? output->out : output->err;
  std::array<char, 65536> chunk;
  for (;;) {
    auto [error, count] = co_await pipe.async_read_some(asio::buffer(chunk), asio::as_tuple(asio::use_awaitable));
    const std::size_t room = limit + 1 - buffer.size();
    buffer.append(chunk.data(), std::min(count, room));
    if (buffer.size() > limit) {
      // Keep the first `limit` bytes and stop the child: nobody will read the rest.
      buffer.resize(limit);
      (isOut ? output->outOverflow : output->errOverflow) = true;
      killGroup(output->pid, SIGKILL);
      co_return;
    }
    if (error) co_return;  // end of file, or cancelled
  }
}

// Waits for a reader that was asked to stop; how it ended does not matter.
Task<void> settled(support::TaskHandle<void> reader) {
  try {
    co_await reader.value();
  } catch (...) {
    // Its end is all the caller waits for, and a cancelled wait must not
    // keep the caller from the cleanup that follows.
  }
}

// glibc 2.36 declares pidfd_open without C linkage for C++; the system call
// itself is what we need.
int openPidfd(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

// Blocks until the child can be reaped, and reaps it. Only after SIGKILL, or
// once the pidfd said it exited. By pid, not by pidfd: the event loop made the
// pidfd non-blocking, and a child still dying would answer EAGAIN.
siginfo_t reap(pid_t pid) {
  siginfo_t info{};
  while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED) != 0 && errno == EINTR) {
  }
  return info;
}

struct Pipe {
  UniqueFd read;
  UniqueFd write;
  bool open() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return false;
    read.reset(fds[0]);
    write.reset(fds[1]);
    return true;
  }
};

// posix_spawn's attribute and file-action objects, destroyed on every path.
struct SpawnSetup {
  posix_spawnattr_t attributes;
  posix_spawn_file_actions_t actions;
  SpawnSetup() {
    posix_spawnattr_init(&attributes);
    posix_spawn_file_actions_init(&actions);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
};

// Starts the child; answers its pid, or -1 with `error` set.
pid_t spawnChild(const ProcessSpec& spec, int out, int err, int& error) {
  SpawnSetup setup;
  // Descriptors 0 to 2, then the directory (still open: the close below comes
  // after it), then nothing else survives.
  posix_spawn_file_actions_adddup2(&setup.actions, out, STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&setup.actions, err, STDERR_FILENO);
  posix_spawn_file_actions_addopen(&setup.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  if (spec.directory >= 0) posix_spawn_file_actions_addfchdir_np(&setup.actions, spec.directory);
  posix_spawn_file_actions_addclosefrom_np(&setup.actions, 3);

  // A group of its own, no blocked signals, and every signal we might ignore
  // (SIGPIPE above all) back at its default.
  sigset_t none;
  sigemptyset(&none);
  sigset_t defaults;
  sigfillset(&defaults);
  sigdelset(&defaults, SIGKILL);
  sigdelset(&defaults, SIGSTOP);
  posix_spawnattr_setflags(&setup.attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  posix_spawnattr_setpgroup(&setup.attributes, 0);
  posix_spawnattr_setsigmask(&setup.attributes, &none);
  posix_spawnattr_setsigdefault(&setup.attributes, &defaults);

  std::vector<char*> argv;
  argv.reserve(spec.arguments.size() + 2);
  argv.push_back(const_cast<char*>(spec.program.c_str()));
  for (const std::string& argument : spec.arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  envp.reserve(spec.environment.size() + 1);
  for (const std::string& entry : spec.environment) envp.push_back(const_cast<char*>(entry.c_str()));
  envp.push_back(nullptr);

  pid_t pid = -1;
  error = ::posix_spawn(&pid, spec.program.c_str(), &setup.actions, &setup.attributes, argv.data(), envp.data());
  return error == 0 ? pid : -1;
}

}  // namespace

Task<ProcessResult> runProcess(ProcessSpec spec, support::Clock& clock) {
  ProcessResult result;
  Pipe out;
  Pipe err;
  if (!out.open() || !err.open()) {
    result.status = errno;
    co_return result;
  }
  int spawnError = 0;
  const pid_t pid = spawnChild(spec, out.write.get(), err.write.get(), spawnError);
  out.write.reset();
  err.write.reset();
  if (pid < 0) {
    result.status = spawnError;
    co_return result;
  }
  UniqueFd pidfd(openPidfd(pid));
  if (!pidfd.valid()) {
    // Without a pidfd the exit cannot be awaited: stop the child and give up.
    result.status = errno;
    killGroup(pid, SIGKILL);
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    co_return result;
  }

  const support::Executor executor = co_await asio::this_coro::executor;
  auto output = std::make_shared<Output>(executor, out.read.release(), err.read.release(), pid);
  const support::TaskHandle<void> outReader = support::spawn(executor, readPipe(output, true, spec.stdoutLimit));
  const support::TaskHandle<void> errReader = support::spawn(executor, readPipe(output, false, spec.stderrLimit));
  const auto stopReaders = [&] {
    outReader.cancel();
    errReader.cancel();
  };

  asio::posix::stream_descriptor exitWatch(executor, pidfd.release());
  const auto exited = [&exitWatch]() -> Task<void> {
    co_await exitWatch.async_wait(asio::posix::stream_descriptor::wait_read, asio::use_awaitable);
  };
  const auto readersDone = [outReader, errReader]() -> Task<void> {
    co_await outReader.value();
    co_await errReader.value();
  };

  try {
    bool done = co_await support::withTimeout(clock, spec.timeout, exited);
    if (!done) {
      result.timedOut = true;
      killGroup(pid, SIGTERM);
      done = co_await support::withTimeout(clock, kKillGrace, exited);
      if (!done) {
        killGroup(pid, SIGKILL);
        co_await exited();
      }
    }
    const bool drained = co_await support::withTimeout(clock, kReaderGrace, readersDone);
    killGroup(pid, SIGKILL);
    if (!drained) {
      stopReaders();
      co_await settled(outReader);
      co_await settled(errReader);
    }
  } catch (...) {
    killGroup(pid, SIGKILL);
    stopReaders();
    reap(pid);
    throw;
  }

  const siginfo_t info = reap(pid);
  if (info.si_code == CLD_EXITED) {
    result.end = ProcessResult::End::exited;
  } else {
    result.end = ProcessResult::End::signalled;
  }
  result.status = info.si_status;
  result.stdoutOverflow = output->outOverflow;
  result.stderrOverflow = output->errOverflow;
  result.stdout = std::move(output->out);
  result.stderr = std::move(output->err);
  co_return result;
}

}  // namespace varn::git
