#pragma once
// Queries on one repository directory; each runs one or two commands via
// any `GitCommandExecutor` and reads what they return.
//
// Every command runs with a time-out of 10 seconds. When git says no through
// its exit status (no HEAD, unknown branch, no origin/HEAD, no merge base,
// unresolvable ref, failed file diff), the answer is false or none; a
// command whose failure leaves no answer (the listing, the status, numstat)
// throws `GitTransportFailure::rpcFailure`. Errors of the executor
// (`GitTransportFailure`, `GitRenderError`) pass through unchanged.
//
// Stateless; the executor must outlive each call.

#include <optional>
#include <string>
#include <string_view>

#include "git/git_command_executor.h"
#include "git/git_parsers.h"
#include "support/task.h"

namespace varn::git {

namespace GitQueries {

inline constexpr double timeoutSeconds = 10;
// Caps of one file's diff: longer diffs come back empty and truncated.
inline constexpr std::int64_t fileDiffMaxBytes = 200000;
inline constexpr std::int64_t fileDiffMaxLines = 5000;

support::Task<bool> headExists(const GitCommandExecutor& executor, std::string cwd);
// Throws `GitRenderError` for a name that is not a full, single, inert ref.
support::Task<bool> branchExists(const GitCommandExecutor& executor, std::string cwd,
                                 std::string fullName);
support::Task<GitRepoFacts> repoFacts(const GitCommandExecutor& executor, std::string cwd);
support::Task<GitBranchCatalog> branchCatalog(const GitCommandExecutor& executor, std::string cwd,
                                              std::int64_t maxLines);
// The same listing read straight into its rows (GitBranchCatalog::parseRows).
support::Task<GitBranchRows> branchRows(const GitCommandExecutor& executor, std::string cwd, std::int64_t maxLines);
// The short name of the branch HEAD names; none when detached or on failure.
support::Task<std::optional<std::string>> currentBranch(const GitCommandExecutor& executor, std::string cwd);
// The 40-digit commit `fullRef` names; none when git cannot resolve it.
support::Task<std::optional<std::string>> resolveRef(const GitCommandExecutor& executor, std::string cwd,
                                                     std::string fullRef);
// Dirty unless every porcelain line is an untracked entry below ".dev/".
support::Task<bool> isDirtyIgnoringDevUntracked(const GitCommandExecutor& executor, std::string cwd);
// An untracked entry ("?? " + path, the path possibly in double quotes) below ".dev/".
bool isDevUntrackedIgnorable(std::string_view line);
// The merge base of HEAD and origin/HEAD's target; none without either.
support::Task<std::optional<std::string>> diffBase(const GitCommandExecutor& executor, std::string cwd);
support::Task<std::optional<GitDiffSummary>> diffSummary(const GitCommandExecutor& executor, std::string cwd);
// One file's diff against `baseRef`; none for a base that is not a full commit
// hash (nothing runs) or a failed diff. A diff over the caps (also one the
// executor stopped at its own output cap) is empty and truncated.
support::Task<std::optional<GitDiffFileContent>> diffFile(const GitCommandExecutor& executor, std::string cwd,
                                                          std::string baseRef, std::string path);

}  // namespace GitQueries

}  // namespace varn::git
