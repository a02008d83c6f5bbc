/*
 * Runs git through an executor and parses its output to load a directory's branches, to check a
 * new branch name or a start ref, and to confirm a worktree's branch rename. Loading accepts a
 * truncated listing and reports failures as result values. The checks need a complete listing and
 * throw when they cannot get one, because a branch missing from it could turn into a wrong answer.
 * Confirmation builds on the conflict check and compares directories in canonical form.
 */
#include "git/git_branch_checks.h"

#include <limits>

#include "git/git_queries.h"
#include "support/real_path.h"
#include "support/error.h"
#include "support/path.h"
#include "support/text.h"
#include "support/utf8.h"

namespace varn::git {

namespace GitBranchCatalogQuery {
bool operator==(const Branch&, const Branch&) = default;
bool operator==(const Facts&, const Facts&) = default;
}  // namespace GitBranchCatalogQuery

namespace {

constexpr double kTimeout = 10;
constexpr double kConfirmStepTimeout = 5;
constexpr std::int64_t kNoCap = std::numeric_limits<std::int64_t>::max();

[[noreturn]] void refuse(std::string detail) { support::raise(GitTransportFailure::rpcFailure, std::move(detail)); }

// Every branch, for a check that must see all of them: an incomplete or
// unreadable listing fails.
support::Task<GitBranchCatalog> completeCatalog(const GitCommandExecutor& executor, std::string directory) {
  GitCommand command = GitCommand::listBranches(kNoCap);
  const GitOutcome outcome = co_await executor.run(std::move(command), directory, kTimeout);
  if (outcome.exitCode != 0) refuse("branch listing failed");
  GitBranchCatalog catalog = GitBranchCatalog::parse(outcome.stdout, 0, kNoCap);
  // A dropped or undecodable line might be the very branch the caller asks about, so a partial
  // catalog is refused, not searched.
  if (catalog.truncated || catalog.undecodableLineCount != 0) refuse("branch listing unreadable");
  co_return catalog;
}

// The canonical form of `path` (symbolic links resolved, "." and ".."
// removed), a relative path taken against `base` first. A path that does not
// exist keeps its unresolved text.
std::string canonical(std::string_view path, std::string_view base) {
  const std::string joined = support::isAbsolutePath(path) ? std::string(path) : support::appendingPathComponent(base, path);
  // With base "/repo", the path ".git" is joined to "/repo/.git" before links are resolved. When
  // resolving fails, the joined path is only tidied as text, or kept as it is if that fails too.
  if (std::optional<std::string> resolved = support::realPath(joined)) return *resolved;
  return support::standardizePath(joined).value_or(joined);
}

}  // namespace

namespace GitBranchCatalogQuery {

bool acceptsDirectory(std::string_view directory) {
  if (!directory.starts_with('/')) return false;
  // The limit counts Unicode scalars, not bytes, so an accented path is not cut short for its
  // longer encoding.
  if (support::scalarCount(directory) > maximumDirectoryCharacters) return false;
  // The explicit length 3 is needed because the literal starts with a NUL; without it the view
  // would be empty and no character would be refused.
  return directory.find_first_of(std::string_view("\0\n\r", 3)) == std::string_view::npos;
}

namespace {

support::Task<Facts> loadFacts(std::string directory, const GitCommandExecutor& executor) {
  const GitRepoFacts repo = co_await GitQueries::repoFacts(executor, directory);
  // A directory outside any work tree is an ordinary answer with default facts, whereas a listing
  // that fails throws.
  if (!repo.isWorkTree) co_return Facts{};
  GitCommand command = GitCommand::listBranches(maxLines);
  const GitOutcome outcome = co_await executor.run(std::move(command), directory, kTimeout);
  if (outcome.exitCode != 0) refuse("branch listing failed");
  // Unlike the complete catalog, this one may stop at the line cap; the truncated flag is handed
  // on so the caller can tell.
  const GitBranchCatalog catalog = GitBranchCatalog::parse(outcome.stdout, 0, maxLines);
  Facts facts;
  facts.isWorkTree = true;
  for (const GitBranchInfo& info : catalog.branches) {
    if (info.fullName.empty() || info.shortName.empty()) continue;
    facts.branches.push_back({info.fullName, info.shortName, info.isRemote, info.occupiedByWorktree});
  }
  facts.defaultBranchFullName = catalog.defaultBranchFullName;
  facts.truncated = catalog.truncated;
  co_return facts;
}

}  // namespace

// The directory is held by value in the coroutine, but the executor is only referenced and must
// outlive the task.
support::Task<Outcome> load(std::string directory, const GitCommandExecutor& executor) {
  std::optional<LoadFailure> failure;
  try {
    // Awaiting inside the try brings the inner task's exceptions to the handlers below.
    co_return co_await loadFacts(directory, executor);
  } catch (const support::Error& e) {
    failure = e.is(GitTransportFailure::timeout) ? LoadFailure::timeout : LoadFailure::rpcFailure;
  } catch (const std::exception& e) {
    // The caller's cancellation is not a failure of the load.
    if (support::isCancellation(e)) throw;
    failure = LoadFailure::rpcFailure;
  }
  // Reached only after a handler has set the failure: success has returned by now and cancellation
  // was thrown on.
  co_return *failure;
}

}  // namespace GitBranchCatalogQuery

namespace GitCreationBranchCheck {

support::Task<bool> hasConflict(std::string directory, std::string branch, const GitCommandExecutor& executor) {
  if (!GitBranchCatalogQuery::acceptsDirectory(directory) || !GitRefRule::isValidBranchName(branch)) {
    refuse("invalid directory or branch name");
  }
  const GitBranchCatalog catalog = co_await completeCatalog(executor, directory);
  // An empty listing proves nothing about the name, so it fails instead of reporting no conflict.
  if (catalog.branches.empty()) refuse("no branch listed");
  const std::string target = "refs/heads/" + branch;
  for (const GitBranchInfo& info : catalog.branches) {
    if (!info.fullName.starts_with("refs/heads/")) continue;
    // Git refs nest like paths, so one name cannot be both a branch and a folder of branches. For
    // "feature/a", the existing branches "feature", "feature/a" and "feature/a/b" conflict;
    // "feature/ab" does not, thanks to the added slash.
    if (info.fullName == target || info.fullName.starts_with(target + "/") ||
        target.starts_with(info.fullName + "/")) {
      co_return true;
    }
  }
  co_return false;
}

support::Task<bool> startRefExists(std::string directory, std::string ref, const GitCommandExecutor& executor) {
  if (!GitBranchCatalogQuery::acceptsDirectory(directory) || ref.empty()) refuse("invalid directory or ref");
  const GitBranchCatalog catalog = co_await completeCatalog(executor, directory);
  // A full ref must match a listed full name exactly and is never tried as a short name.
  if (ref.starts_with("refs/")) {
    for (const GitBranchInfo& info : catalog.branches) {
      if (info.fullName == ref) co_return true;
    }
    co_return false;
  }
  std::size_t matches = 0;
  for (const GitBranchInfo& info : catalog.branches) {
    if (info.shortName == ref) ++matches;
  }
  // A short name shared by two listed branches is ambiguous and counts as not existing, just like
  // one with no match.
  co_return matches == 1;
}

}  // namespace GitCreationBranchCheck

namespace GitCreatedWorktreeBranch {

namespace {

// The root git reports for `directory`, which must be the directory itself.
support::Task<void> requireRoot(const LocalGitExecutor& executor, std::string directory) {
  GitCommand command = GitCommand::probe();
  const GitOutcome outcome = co_await executor.run(std::move(command), directory, kTimeout);
  const GitRepoFacts facts = GitRepoFacts::parse(outcome.stdout, outcome.exitCode);
  if (!facts.isWorkTree || !facts.repoRoot) refuse("not a work tree");
  // The directory must already be canonical, since only git's answer is resolved here. For
  // "/repo/src" git reports "/repo", so a subdirectory is refused.
  if (canonical(*facts.repoRoot, directory) != directory) refuse("not the work tree's root");
}

support::Task<std::string> commonDirectoryOf(const LocalGitExecutor& executor, std::string directory) {
  const GitOutcome outcome = co_await executor.commonDirectory(directory, kConfirmStepTimeout);
  // This view points into the outcome's output, which therefore has to stay alive until the
  // canonical copy is made.
  const std::string_view trimmed = gitTrimmed(outcome.stdout);
  if (outcome.exitCode != 0 || trimmed.empty()) refuse("no common git directory");
  co_return canonical(trimmed, directory);
}

support::Task<std::string> currentBranchOf(const LocalGitExecutor& executor, std::string directory) {
  GitCommand command = GitCommand::currentBranch();
  const GitOutcome outcome = co_await executor.run(std::move(command), directory, kConfirmStepTimeout);
  if (outcome.exitCode != 0) refuse("no current branch");
  co_return std::string(support::trimNewlines(outcome.stdout));
}

}  // namespace

// Makes sure the worktree ends up on the wanted branch, renaming the previous one if needed. The
// steps run from identity to change: both paths must be roots of different work trees of one
// repository before any branch is touched. Returning normally means the worktree was last read as
// being on that branch; everything else throws.
support::Task<void> confirm(std::string directory, std::string mainDirectory, std::string previousBranch,
                            std::string branch, const LocalGitExecutor& executor) {
  if (!GitBranchCatalogQuery::acceptsDirectory(directory) || !GitBranchCatalogQuery::acceptsDirectory(mainDirectory) ||
      !GitRefRule::isValidBranchName(previousBranch) || !GitRefRule::isValidBranchName(branch)) {
    refuse("invalid directory or branch name");
  }
  // Resolving both paths first lets the comparison catch two spellings of one directory, such as a
  // symbolic link to the main work tree.
  const std::string worktree = canonical(directory, "/");
  const std::string main = canonical(mainDirectory, "/");
  if (worktree == main) refuse("the worktree is the main work tree");

  co_await requireRoot(executor, worktree);
  co_await requireRoot(executor, main);
  const std::string worktreeCommon = co_await commonDirectoryOf(executor, worktree);
  const std::string mainCommon = co_await commonDirectoryOf(executor, main);
  // Work trees of one repository share a common git directory, so differing ones mean unrelated
  // repositories.
  if (worktreeCommon != mainCommon) refuse("not one repository");

  const std::string current = co_await currentBranchOf(executor, worktree);
  // Repeating the call after a successful rename ends here without running the rename again.
  if (current == branch) co_return;
  if (current != previousBranch) refuse("the worktree is on another branch");
  // The previous branch is still listed at this point, so renaming "tmp" to "tmp/x" is refused as
  // a conflict.
  const bool taken = co_await GitCreationBranchCheck::hasConflict(main, branch, executor);
  if (taken) refuse("the branch name is taken");
  const GitOutcome renamed = co_await executor.renameBranchLiteral(previousBranch, branch, worktree, kConfirmStepTimeout);
  if (renamed.exitCode != 0) refuse("rename failed");
  // The branch is read again because a zero exit code alone is not taken as proof of the rename.
  const std::string after = co_await currentBranchOf(executor, worktree);
  if (after != branch) refuse("the rename did not take");
}

}  // namespace GitCreatedWorktreeBranch

}  // namespace varn::git
