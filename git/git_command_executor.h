#pragma once
// The one way every service runs a `GitCommand`: on this machine
// (`LocalGitExecutor`) or on one reached through an agent daemon.

#include <string>

#include "git/git_command.h"
#include "support/task.h"

namespace varn::git {

class GitCommandExecutor {
 public:
  virtual ~GitCommandExecutor() = default;

  // Runs `command` in the absolute directory `cwd`. Contract for every
  // implementation:
  //   1. The command is rendered first; a `GitRenderError` is thrown
  //      unchanged and nothing runs.
  //   2. A run that completes answers its `GitOutcome`, whatever the exit code.
  //   3. A run stopped at its time-out throws `GitTransportFailure::timeout`;
  //      any other failure to obtain an outcome `GitTransportFailure::rpcFailure`.
  //      An executor that caps output may throw `GitOutputLimit::outputTooLarge`
  //      for a file diff, which callers read as a truncated diff.
  // Safe to call from any number of tasks at once.
  virtual support::Task<GitOutcome> run(GitCommand command, std::string cwd, double timeoutSeconds) const = 0;
};

}  // namespace varn::git
