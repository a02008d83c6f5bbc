/*
 * Runs git through the caller's executor and turns the exit code and stdout into a value, leaving
 * the listing, probe, numstat and diff text to the parsers. The coroutines take their strings by
 * value, so these live in the coroutine frame across suspension, while the executor is held only
 * by reference. `diffSummary` first awaits `diffBase`, so a full run is three commands in
 * sequence. A non-zero exit becomes false or none where that is an answer, and is raised where an
 * empty result would mislead.
 */
#include "git/git_queries.h"

#include "support/error.h"

namespace varn::git::GitQueries {
namespace {

// The first non-empty line of `text`, trimmed.
std::string_view firstLineTrimmed(std::string_view text) {
  // Skips empty lines only: "\n\nabc\n" gives "abc", but a first line of blanks gives an empty
  // view. The result points into `text`, which must outlive it.
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    if (end > start) return gitTrimmed(text.substr(start, end - start));
    start = end + 1;
  }
  return {};
}

// Copies the hash, since the view points into an outcome that ends with the calling coroutine.
std::optional<std::string> fullHashOrNone(std::string_view text) {
  if (!GitRefRule::isFullCommitHash(text)) return std::nullopt;
  return std::string(text);
}

}  // namespace

support::Task<bool> headExists(const GitCommandExecutor& executor, std::string cwd) {
  GitCommand command = GitCommand::headExists();
  const GitOutcome outcome = co_await executor.run(std::move(command), cwd, timeoutSeconds);
  co_return outcome.exitCode == 0;
}

support::Task<bool> branchExists(const GitCommandExecutor& executor, std::string cwd, std::string fullName) {
  GitCommand command = GitCommand::branchExists(std::move(fullName));
  const GitOutcome outcome = co_await executor.run(std::move(command), cwd, timeoutSeconds);
  co_return outcome.exitCode == 0;
}

support::Task<GitRepoFacts> repoFacts(const GitCommandExecutor& executor, std::string cwd) {
  GitCommand command = GitCommand::probe();
  const GitOutcome outcome = co_await executor.run(std::move(command), cwd, timeoutSeconds);
  co_return GitRepoFacts::parse(outcome.stdout, outcome.exitCode);
}

namespace {

support::Task<GitOutcome> listBranches(const GitCommandExecutor& executor, std::string cwd, std::int64_t maxLines) {
  GitCommand command = GitCommand::listBranches(maxLines);
  GitOutcome outcome = co_await executor.run(std::move(command), cwd, timeoutSeconds);
  // Without this a failed listing would read as a repository with no branches.
  if (outcome.exitCode != 0) support::raise(GitTransportFailure::rpcFailure, "branch listing");
  co_return outcome;
}

}  // namespace

support::Task<GitBranchCatalog> branchCatalog(const GitCommandExecutor& executor, std::string cwd,
                                              std::int64_t maxLines) {
  const GitOutcome outcome = co_await listBranches(executor, std::move(cwd), maxLines);
  // The parser reports truncation only on meeting a non-empty line past the limit: with `maxLines`
  // 2, three lines keep two and set `truncated`, while two lines leave it false.
  co_return GitBranchCatalog::parse(outcome.stdout, 0, maxLines);
}

support::Task<GitBranchRows> branchRows(const GitCommandExecutor& executor, std::string cwd, std::int64_t maxLines) {
  const GitOutcome outcome = co_await listBranches(executor, std::move(cwd), maxLines);
  co_return GitBranchCatalog::parseRows(outcome.stdout, 0, maxLines);
}

support::Task<std::optional<std::string>> currentBranch(const GitCommandExecutor& executor, std::string cwd) {
  GitCommand command = GitCommand::currentBranch();
  const GitOutcome outcome = co_await executor.run(std::move(command), cwd, timeoutSeconds);
  if (outcome.exitCode != 0) co_return std::nullopt;
  const std::string_view name = gitTrimmed(outcome.stdout);
  // A detached HEAD still exits with zero and prints "HEAD" instead of a branch name, so the exit
  // code alone cannot tell.
  if (name.empty() || name == "HEAD") co_return std::nullopt;
  co_return std::string(name);
}

support::Task<std::optional<std::string>> resolveRef(const GitCommandExecutor& executor, std::string cwd,
                                                     std::string fullRef) {
  GitCommand command = GitCommand::resolveRef(std::move(fullRef));
  const GitOutcome outcome = co_await executor.run(std::move(command), cwd, timeoutSeconds);
  if (outcome.exitCode != 0) co_return std::nullopt;
  co_return fullHashOrNone(firstLineTrimmed(outcome.stdout));
}

support::Task<bool> isDirtyIgnoringDevUntracked(const GitCommandExecutor& executor, std::string cwd) {
  GitCommand command = GitCommand::statusPorcelain();
  const GitOutcome outcome = co_await executor.run(std::move(command), cwd, timeoutSeconds);
  // A failed status may print nothing, which the loop below would take for a clean tree.
  if (outcome.exitCode != 0) support::raise(GitTransportFailure::rpcFailure, "status");
  const std::string_view text = outcome.stdout;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    // The first line that cannot be ignored settles the answer; empty output falls through to
    // false.
    if (end > start && !isDevUntrackedIgnorable(text.substr(start, end - start))) co_return true;
    start = end + 1;
  }
  co_return false;
}

bool isDevUntrackedIgnorable(std::string_view line) {
  if (!line.starts_with("?? ")) return false;
  std::string_view rest = line.substr(3);
  // Git quotes paths with special characters. Escapes inside stay as they are, since only the
  // start of the path is compared; the size test keeps a lone quote from serving as both ends.
  if (rest.size() > 1 && rest.front() == '"' && rest.back() == '"') rest = rest.substr(1, rest.size() - 2);
  return rest.starts_with(".dev/");
}

support::Task<std::optional<std::string>> diffBase(const GitCommandExecutor& executor, std::string cwd) {
  GitCommand command = GitCommand::resolveOriginHead();
  const GitOutcome origin = co_await executor.run(std::move(command), cwd, timeoutSeconds);
  if (origin.exitCode != 0) co_return std::nullopt;
  // Trimmed because the line end would otherwise become part of the ref name.
  GitCommand mergeBase = GitCommand::mergeBase("HEAD", std::string(gitTrimmed(origin.stdout)));
  const GitOutcome base = co_await executor.run(std::move(mergeBase), cwd, timeoutSeconds);
  if (base.exitCode != 0) co_return std::nullopt;
  co_return fullHashOrNone(firstLineTrimmed(base.stdout));
}

support::Task<std::optional<GitDiffSummary>> diffSummary(const GitCommandExecutor& executor, std::string cwd) {
  const std::optional<std::string> base = co_await diffBase(executor, cwd);
  if (!base || !GitRefRule::isFullCommitHash(*base)) co_return std::nullopt;
  GitDiffRange range = GitDiffRangeFactory::make(*base);
  // Read before `range` is moved into the command.
  const std::string rangeArgument = range.argument();
  GitCommand command = GitCommand::diffNumstat(std::move(range));
  const GitOutcome outcome = co_await executor.run(std::move(command), cwd, timeoutSeconds);
  if (outcome.exitCode != 0) support::raise(GitTransportFailure::rpcFailure, "numstat");
  GitDiffSummary summary;
  summary.baseRef = *base;
  summary.rangeArgument = rangeArgument;
  summary.files = GitDiffParsing::parseNumstat(outcome.stdout);
  for (const GitDiffFileStat& file : summary.files) {
    // Binary files carry no counts and add zero, yet stay in `files`: 3 added in one file plus a
    // binary one totals 3 over two entries.
    summary.totalAdditions += file.additions.value_or(0);
    summary.totalDeletions += file.deletions.value_or(0);
  }
  co_return summary;
}

support::Task<std::optional<GitDiffFileContent>> diffFile(const GitCommandExecutor& executor, std::string cwd,
                                                          std::string baseRef, std::string path) {
  if (!GitRefRule::isFullCommitHash(baseRef)) co_return std::nullopt;
  GitCommand command = GitCommand::diffFile(GitDiffRangeFactory::make(baseRef), path);
  // Still empty after the try block only when the output limit was hit; other errors leave the
  // coroutine.
  std::optional<GitOutcome> outcome;
  try {
    outcome = co_await executor.run(std::move(command), cwd, timeoutSeconds);
  } catch (const support::Error& e) {
    // The executor stopped a diff longer than anything we would send.
    if (!e.is(GitOutputLimit::outputTooLarge)) throw;
  }
  // Same shape as the parser's result for a diff over the caps, so callers handle one truncated
  // case.
  if (!outcome) co_return GitDiffFileContent{path, std::string(), true};
  if (outcome->exitCode != 0) co_return std::nullopt;
  // A final newline counts as one more piece: 4999 newline-ended lines fit the cap of 5000, but
  // 5000 such lines make 5001 and come back truncated.
  co_return GitDiffParsing::parseDiffUnified(outcome->stdout, path, fileDiffMaxBytes, fileDiffMaxLines);
}

}  // namespace varn::git::GitQueries
