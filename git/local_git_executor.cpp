/*
 * Turns git requests into argument lists and runs them as child processes in a checked directory.
 * The public methods validate their input, choose an output cap and say what passing it means;
 * they all end in runArguments, which checks the directory, starts git and maps the process result
 * to an outcome or an exception. A non-zero exit code is not an exception: it comes back in the
 * outcome, and the caller must look at it. The members are not changed after construction, so runs
 * share no mutable state here.
 */
#include "git/local_git_executor.h"

#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#include <cmath>

#include "git/git_queries.h"
#include "git/process_runner.h"
#include "support/real_path.h"
#include "git/unique_fd.h"
#include "support/error.h"
#include "support/path.h"
#include "support/utf8.h"

namespace varn::git {
namespace {

// Seconds, for the runs whose callers pass no time-out of their own.
constexpr double kQueryTimeout = 10;

// The canonical path of the directory an open descriptor refers to.
std::optional<std::string> descriptorPath(int fd) {
  // On Linux this link names the directory the descriptor has open, even if the path used to open
  // it now leads elsewhere.
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  std::string target(PATH_MAX, '\0');
  const ssize_t length = ::readlink(link.c_str(), target.data(), target.size());
  // readlink adds no terminator and cuts long targets silently, so a completely filled buffer may
  // hold a truncated path and is refused.
  if (length <= 0 || static_cast<std::size_t>(length) >= target.size()) return std::nullopt;
  target.resize(static_cast<std::size_t>(length));
  if (!target.starts_with('/')) return std::nullopt;  // "(deleted)" forms and the like
  return target;
}

support::Duration toDuration(double seconds) {
  // NaN and negative time-outs are due at once; absurdly long ones are held.
  if (!(seconds > 0)) return support::Duration::zero();
  // About 31 years in seconds. The cap comes before the cast, since infinity or a huge double may
  // not fit the target's tick count.
  constexpr double kLongest = 1e9;
  return std::chrono::duration_cast<support::Duration>(std::chrono::duration<double>(std::min(seconds, kLongest)));
}

std::vector<std::string> childEnvironment() {
  std::vector<std::string> environment{"PATH=/usr/bin:/bin", "LC_ALL=C", "GIT_TERMINAL_PROMPT=0",
                                       "GIT_OPTIONAL_LOCKS=0"};
  const std::string home = support::homeDirectory();
  // Without a known home the variable is left out rather than set to an empty path.
  if (!home.empty()) environment.push_back("HOME=" + home);
  return environment;
}

bool isFileDiff(const GitCommand& command) {
  return std::holds_alternative<GitCommands::DiffFile>(command.value());
}
bool isNumstat(const GitCommand& command) {
  return std::holds_alternative<GitCommands::DiffNumstat>(command.value());
}

}  // namespace

namespace GitCommandArgv {

// For "git  log -1" the first word ends at 3, the second space gives an empty stretch that is
// skipped, and after the leading "git" is dropped the result is "log", "-1". Only the first word
// is dropped, so a later argument named "git" stays.
std::vector<std::string> split(std::string_view text) {
  std::vector<std::string> words;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find(' ', start);
    if (end == std::string_view::npos) end = text.size();
    if (end > start) words.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
  if (!words.empty() && words.front() == "git") words.erase(words.begin());
  return words;
}

}  // namespace GitCommandArgv

// The directories are stored as given; runArguments resolves them anew for each run, so one
// created later starts to count without a new executor.
LocalGitExecutor::LocalGitExecutor(std::string gitExecutable, std::vector<std::string> allowedDirectories,
                                   std::shared_ptr<support::Clock> clock)
    : gitExecutable_(std::move(gitExecutable)),
      allowedDirectories_(std::move(allowedDirectories)),
      clock_(std::move(clock)) {}

support::Task<GitOutcome> LocalGitExecutor::run(GitCommand command, std::string cwd, double timeoutSeconds) const {
  const GitRenderedCommand rendered = command.render();
  std::vector<std::string> arguments = GitCommandArgv::split(rendered.command);
  if (!arguments.empty() && arguments.front() == "diff") {
    // Keep external diff drivers and text conversion of the user's
    // configuration out of the run.
    arguments.insert(arguments.begin() + 1, {"--no-ext-diff", "--no-textconv"});
  }
  // Cap and meaning are chosen separately: a numstat run has the large cap of ordinary commands,
  // but passing it is reported as too much output, as for a file diff.
  const std::size_t limit = isFileDiff(command) ? fileDiffStdoutLimit : stdoutLimit;
  const OverflowMeaning meaning =
      isFileDiff(command) || isNumstat(command) ? OverflowMeaning::outputLimit : OverflowMeaning::failure;
  co_return co_await runArguments(std::move(arguments), std::move(cwd), timeoutSeconds, limit, meaning);
}

support::Task<std::string> LocalGitExecutor::conversationDiffBase(std::string cwd) const {
  // The order of the last two options fixes the order of the output lines read below.
  std::vector<std::string> dirsArguments{"rev-parse", "--path-format=absolute", "--git-dir", "--git-common-dir"};
  const GitOutcome dirs =
      co_await runArguments(std::move(dirsArguments), cwd, kQueryTimeout, stdoutLimit, OverflowMeaning::failure);
  // These views point into dirs.stdout, so dirs must stay alive and unchanged while they are used.
  std::vector<std::string_view> lines;
  const std::string_view text = dirs.stdout;
  for (std::size_t start = 0; start < text.size();) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    if (end > start) lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  // A directory name with a line break in it gives more than two lines and ends here too, rather
  // than being misread.
  if (dirs.exitCode != 0 || lines.size() != 2) support::raise(GitTransportFailure::rpcFailure, "git directories");

  // In a main working tree both directories are the same; a linked worktree has its own git
  // directory beneath the common one. If either branch finds no base, control falls through to
  // HEAD.
  if (lines[0] == lines[1]) {
    const std::optional<std::string> base = co_await GitQueries::diffBase(*this, cwd);
    if (base) co_return *base;
  } else {
    // A linked worktree: the oldest entry of HEAD's reflog is where it began.
    std::vector<std::string> startArguments{"rev-parse", "--verify", "HEAD@{1970-01-01T00:00:01Z}"};
    // The time asked for is one second after the epoch, before any normal entry, and git then
    // answers with the oldest entry it has.
    const GitOutcome start =
        co_await runArguments(std::move(startArguments), cwd, kQueryTimeout, stdoutLimit, OverflowMeaning::failure);
    const std::string_view hash = gitTrimmed(start.stdout);
    // A missing reflog or anything but a full hash is not an error; HEAD is used instead.
    if (start.exitCode == 0 && GitRefRule::isFullCommitHash(hash)) co_return std::string(hash);
  }
  GitCommand headCommand = GitCommand::headExists();
  const GitOutcome head = co_await run(std::move(headCommand), cwd, kQueryTimeout);
  // The exit code is not consulted: a run that prints nothing gives the empty string, which
  // callers must expect.
  co_return std::string(gitTrimmed(head.stdout));
}

support::Task<GitOutcome> LocalGitExecutor::workingDiff(std::string base, std::optional<std::string> path,
                                                        std::string cwd) const {
  // A full hash cannot begin with "-", so git cannot take the base for an option.
  if (!GitRefRule::isFullCommitHash(base)) support::raise(GitRenderError::invalidName, "base");
  if (path && !GitDiffParsing::isViewablePath(*path)) support::raise(GitRenderError::invalidName, "path");
  // This method bypasses run, so it must add the two driver options itself. The last option keeps
  // paths relative to the repository's top even when the configuration asks for relative ones.
  std::vector<std::string> arguments{"diff", "--no-ext-diff", "--no-textconv", "--no-relative"};
  if (path) {
    // From the repository's top, taken literally: after a bare ":/", git
    // reads a leading "_", "@" or "-" (and more) as pathspec magic.
    arguments.insert(arguments.end(), {base, "--", ":(top,literal)" + *path});
  } else {
    // The closing "--" makes git read the base as a revision, never as a file name.
    arguments.insert(arguments.end(), {"--numstat", base, "--"});
  }
  const std::size_t limit = path ? fileDiffStdoutLimit : stdoutLimit;
  co_return co_await runArguments(std::move(arguments), std::move(cwd), kQueryTimeout, limit,
                                  OverflowMeaning::outputLimit);
}

support::Task<GitOutcome> LocalGitExecutor::untrackedFiles(std::string cwd) const {
  // With -z git prints names unquoted, so spaces, quotes and line breaks in them arrive unchanged
  // and NUL is the only separator.
  std::vector<std::string> arguments{"ls-files", "--others", "--exclude-standard", "-z"};
  // Past the cap the listing is too large to answer, as the numstat one is.
  co_return co_await runArguments(std::move(arguments), std::move(cwd), kQueryTimeout, stdoutLimit,
                                  OverflowMeaning::outputLimit);
}

support::Task<GitOutcome> LocalGitExecutor::commonDirectory(std::string cwd, double timeoutSeconds) const {
  // No absolute path format is requested here, unlike in conversationDiffBase, so a relative
  // answer has to be resolved against cwd.
  std::vector<std::string> arguments{"rev-parse", "--git-common-dir"};
  co_return co_await runArguments(std::move(arguments), std::move(cwd), timeoutSeconds, stdoutLimit,
                                  OverflowMeaning::failure);
}

support::Task<GitOutcome> LocalGitExecutor::renameBranchLiteral(std::string from, std::string to, std::string cwd,
                                                                double timeoutSeconds) const {
  // Both names are checked before either is moved into the argument list.
  if (!GitRefRule::isValidBranchName(from) || !GitRefRule::isValidBranchName(to)) {
    support::raise(GitRenderError::invalidName, "branch");
  }
  std::vector<std::string> arguments{"branch", "-m", "--", std::move(from), std::move(to)};
  co_return co_await runArguments(std::move(arguments), std::move(cwd), timeoutSeconds, stdoutLimit,
                                  OverflowMeaning::failure);
}

support::Task<GitOutcome> LocalGitExecutor::runArguments(std::vector<std::string> arguments, std::string cwd,
                                                         double timeoutSeconds, std::size_t outputLimit,
                                                         OverflowMeaning meaning) const {
  // A relative path would depend on this process's own working directory, and a NUL would cut
  // short the text passed to open.
  if (!support::isAbsolutePath(cwd) || cwd.find('\0') != std::string::npos) {
    support::raise(GitTransportFailure::rpcFailure, "working directory is not absolute");
  }
  // Open first, then ask where the descriptor really is: the directory that
  // passes the check is the one git starts in, whatever happens to the path.
  UniqueFd directory(::open(cwd.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!directory.valid()) support::raise(GitTransportFailure::rpcFailure, "working directory cannot be opened");
  const std::optional<std::string> canonical = descriptorPath(directory.get());
  // Stays false when the descriptor has no readable path or no allowed directory resolves, so each
  // doubtful case is refused.
  bool allowed = false;
  if (canonical) {
    for (const std::string& candidate : allowedDirectories_) {
      const std::optional<std::string> root = support::realPath(candidate);
      if (root && support::isPathInside(*canonical, *root)) {
        allowed = true;
        break;
      }
    }
  }
  if (!allowed) support::raise(GitTransportFailure::rpcFailure, "working directory is not allowed");

  ProcessSpec spec;
  spec.program = gitExecutable_;
  // The -c settings belong to git itself and must come before the subcommand, which is the first
  // of the words appended next.
  spec.arguments = {"-c", "core.fsmonitor=false", "-c", "core.hooksPath=/dev/null"};
  spec.arguments.insert(spec.arguments.end(), std::make_move_iterator(arguments.begin()),
                        std::make_move_iterator(arguments.end()));
  spec.environment = childEnvironment();
  // Only borrowed: the descriptor stays open in this coroutine until runProcess has finished.
  spec.directory = directory.get();
  spec.timeout = toDuration(timeoutSeconds);
  spec.stdoutLimit = outputLimit;
  spec.stderrLimit = stderrLimit;
  ProcessResult result = co_await runProcess(std::move(spec), *clock_);

  // Overflow is tested before the way the child ended, because the runner kills the group on
  // overflow and the result would otherwise read as a killed git.
  if (result.stdoutOverflow) {
    if (meaning == OverflowMeaning::outputLimit) support::raise(GitOutputLimit::outputTooLarge);
    support::raise(GitTransportFailure::rpcFailure, "standard output over its cap");
  }
  if (result.stderrOverflow) support::raise(GitTransportFailure::rpcFailure, "standard error over its cap");
  switch (result.end) {
    case ProcessResult::End::notStarted:
      support::raise(GitTransportFailure::rpcFailure, "git did not start");
    case ProcessResult::End::signalled:
      // The time-out flag matters only for a child ended by a signal; one that still exits by
      // itself after the deadline is handled as a normal exit.
      if (result.timedOut) support::raise(GitTransportFailure::timeout);
      support::raise(GitTransportFailure::rpcFailure, "git was killed");
    case ProcessResult::End::exited:
      break;
  }
  GitOutcome outcome;
  outcome.exitCode = result.status;
  // Text that is not valid UTF-8 is left out whole, so an outcome can have exit code 0 and empty
  // output although git printed something.
  if (support::isValidUtf8(result.stdout)) outcome.stdout = std::move(result.stdout);
  if (support::isValidUtf8(result.stderr)) outcome.stderr = std::move(result.stderr);
  co_return outcome;
}

}  // namespace varn::git
