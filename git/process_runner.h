#pragma once
// Runs one program as a child process and collects what it prints: the
// process runner under `LocalGitExecutor`.
//
// The child is started with posix_spawn from an argument vector (no shell),
// with exactly the given environment, standard input on /dev/null, standard
// output and error on pipes, every other descriptor closed, its working
// directory set through a directory descriptor, and in a process group of its
// own. Its exit is awaited through a pidfd on the caller's executor; both pipes
// are drained at once, so a child that fills one cannot stall.
//
//   - At the deadline the group gets SIGTERM (`timedOut`), SIGKILL one second
//     later if the child still lives.
//   - Past a pipe's cap the group gets SIGKILL and the overflow is reported;
//     the bytes up to the cap are kept.
//   - After the child exits, the readers get 250 ms to reach end of file (a
//     grandchild may still hold the pipes); then the group is killed and the
//     child reaped. Until then the child stays a zombie, so its process group
//     id cannot be reused by another process.
//   - When the calling task is cancelled, the group is killed, the child
//     reaped, and the cancellation error propagates.
//
// The caller's executor must run one handler at a time (a strand, or an
// io_context run by one thread) and be backed by an io_context. Any number of
// runs may proceed at once.

#include <cstddef>
#include <string>
#include <vector>

#include "support/clock.h"
#include "support/task.h"

namespace varn::git {

struct ProcessSpec {
  std::string program;                   // absolute path of the executable
  std::vector<std::string> arguments;    // after the program's own name
  std::vector<std::string> environment;  // "NAME=value", the child's whole environment
  int directory = -1;                    // borrowed directory descriptor to start in; -1 keeps ours
  support::Duration timeout{};
  std::size_t stdoutLimit = 16 * 1024 * 1024;  // most bytes kept; one more is an overflow
  std::size_t stderrLimit = 64 * 1024;
};

struct ProcessResult {
  enum class End { notStarted, exited, signalled };
  End end = End::notStarted;
  int status = 0;  // exit status, signal number, or errno of the failed start
  bool timedOut = false;
  bool stdoutOverflow = false;
  bool stderrOverflow = false;
  std::string stdout;
  std::string stderr;
};

// Never throws for the child's behaviour; throws the cancellation error when
// the calling task is cancelled (after cleaning up), and std::bad_alloc.
support::Task<ProcessResult> runProcess(ProcessSpec spec, support::Clock& clock);

}  // namespace varn::git
