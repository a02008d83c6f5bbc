#pragma once
// Runs git on this machine: `GitCommandExecutor` for every `GitCommand`, and
// the few runs the command model does not cover (a conversation's diff base, a
// diff of the working tree, the untracked files, the common git directory, a
// literal branch rename).
//
// Every run goes through the process runner (git/process_runner.h) with:
//   - argv only: the git program, "-c", "core.fsmonitor=false", "-c",
//     "core.hooksPath=/dev/null", then the command's words; a repository's
//     fsmonitor program and hooks never run;
//   - an environment made from nothing: PATH, HOME, LC_ALL=C (failure
//     messages are matched in English), GIT_TERMINAL_PROMPT=0 and
//     GIT_OPTIONAL_LOCKS=0 (reads never rewrite .git/index); no inherited GIT_*;
//   - a working directory that must be, or lie below, one of the executor's
//     allowed directories once both are canonicalised (symbolic links
//     resolved); otherwise `GitTransportFailure::rpcFailure` and nothing
//     starts. The child starts through a descriptor opened on that directory,
//     so the directory checked is the directory used.
//   - caps: 16 MiB of standard output (200,001 bytes for one file's diff) and
//     64 KiB of standard error. A file diff or numstat listing past its cap
//     throws `GitOutputLimit::outputTooLarge`; any other run past a cap
//     `GitTransportFailure::rpcFailure`.
//
// A copy is as good as the original; runs may proceed from any number of tasks
// at once. The clock must outlive every run. Calls must be awaited on an
// executor backed by an io_context that runs one handler at a time.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "git/git_command_executor.h"
#include "support/clock.h"

namespace varn::git {

namespace GitCommandArgv {
// Words of `text` split at spaces (runs of spaces give no empty word), without
// a leading "git". No quoting is recognised: rendered payloads hold no space.
std::vector<std::string> split(std::string_view text);
}  // namespace GitCommandArgv

class LocalGitExecutor final : public GitCommandExecutor {
 public:
  static constexpr std::string_view defaultGitExecutable = "/usr/bin/git";
  static constexpr std::size_t stdoutLimit = 16 * 1024 * 1024;
  static constexpr std::size_t fileDiffStdoutLimit = 200001;
  static constexpr std::size_t stderrLimit = 64 * 1024;

  // `allowedDirectories`: the directories git may run in or below (the
  // caller's catalog, admitted projects, the conversation's project, verified
  // repository roots). One that does not exist admits nothing.
  LocalGitExecutor(std::string gitExecutable, std::vector<std::string> allowedDirectories,
                   std::shared_ptr<support::Clock> clock = support::systemClock());

  const std::string& gitExecutable() const noexcept { return gitExecutable_; }
  const std::vector<std::string>& allowedDirectories() const noexcept { return allowedDirectories_; }

  support::Task<GitOutcome> run(GitCommand command, std::string cwd, double timeoutSeconds) const override;

  // The commit a conversation's working tree is diffed from: the merge base
  // with origin/HEAD in a main working tree, the oldest reflog entry of HEAD
  // in a linked worktree, else HEAD ("" without any commit). Throws
  // rpcFailure when git cannot say which kind of tree `cwd` is.
  support::Task<std::string> conversationDiffBase(std::string cwd) const;
  // The diff between commit `base` and the working tree: of one viewable path,
  // or as numstat without one. Throws `GitRenderError::invalidName` (nothing
  // runs) for a base that is not a full hash or a path that is not viewable.
  support::Task<GitOutcome> workingDiff(std::string base, std::optional<std::string> path, std::string cwd) const;
  // Untracked, not ignored files, each NUL-terminated, relative to `cwd`;
  // `GitOutputLimit::outputTooLarge` past the output cap.
  support::Task<GitOutcome> untrackedFiles(std::string cwd) const;
  // git's common directory as git prints it (maybe relative, with a newline).
  support::Task<GitOutcome> commonDirectory(std::string cwd, double timeoutSeconds) const;
  // "git branch -m -- FROM TO"; throws `GitRenderError::invalidName` (nothing
  // runs) unless both are valid branch names.
  support::Task<GitOutcome> renameBranchLiteral(std::string from, std::string to, std::string cwd,
                                                double timeoutSeconds) const;

 private:
  enum class OverflowMeaning { failure, outputLimit };
  support::Task<GitOutcome> runArguments(std::vector<std::string> arguments, std::string cwd, double timeoutSeconds,
                                         std::size_t outputLimit, OverflowMeaning meaning) const;

  std::string gitExecutable_;
  std::vector<std::string> allowedDirectories_;
  std::shared_ptr<support::Clock> clock_;
};

}  // namespace varn::git
