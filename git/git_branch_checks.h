#pragma once
// Branch choices around thread creation: the branch catalog a device asks for,
// the checks made before a thread is created with git options, and the rename
// that gives a freshly created worktree the branch name the user asked for.
//
// Stateless; concurrent calls are independent, and within one call every git
// process runs after the previous one ended. Every refusal of these services
// is `GitTransportFailure::rpcFailure` (the rename's own name check excepted:
// `GitRenderError::invalidName`); errors of the executor propagate.

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "git/git_command_executor.h"
#include "git/local_git_executor.h"
#include "support/enum_names.h"
#include "support/task.h"

namespace varn::git {

namespace GitBranchCatalogQuery {

inline constexpr std::size_t maximumDirectoryCharacters = 4096;
inline constexpr std::int64_t maxLines = 500;

struct Branch {
  std::string fullName;
  std::string shortName;
  bool isRemote = false;
  bool occupied = false;  // checked out in some worktree
  friend bool operator==(const Branch&, const Branch&);
};

struct Facts {
  bool isWorkTree = false;
  std::vector<Branch> branches;
  std::optional<std::string> defaultBranchFullName;
  bool truncated = false;
  friend bool operator==(const Facts&, const Facts&);
};

VARN_ENUM(LoadFailure, timeout, rpcFailure)
using Outcome = std::variant<Facts, LoadFailure>;

// The one rule for a directory that may be handed to git: absolute, at most
// 4,096 characters, no NUL, line feed or carriage return.
bool acceptsDirectory(std::string_view directory);

// The catalog of `directory` (at most 500 lines of listing); a directory
// outside any repository is a catalog with `isWorkTree` false. Never throws:
// a time-out is `timeout`, every other failure `rpcFailure`.
support::Task<Outcome> load(std::string directory, const GitCommandExecutor& executor);

}  // namespace GitBranchCatalogQuery

namespace GitCreationBranchCheck {

// Whether a new local branch `branch` (short name) would collide with an
// existing local branch: the same name, a branch below it ("topic/x" for
// "topic"), or one it would lie below ("topic" for "topic/x"). Remote-tracking
// branches never collide. Fails for an invalid directory or name, and when
// the listing is incomplete, unreadable or empty.
support::Task<bool> hasConflict(std::string directory, std::string branch, const GitCommandExecutor& executor);

// Whether `ref` names exactly one branch: a full name ("refs/...") that some
// branch has, or a short name that exactly one branch has.
support::Task<bool> startRefExists(std::string directory, std::string ref, const GitCommandExecutor& executor);

}  // namespace GitCreationBranchCheck

namespace GitCreatedWorktreeBranch {

// Renames the branch of the new worktree `directory` of the repository whose
// main work tree is `mainDirectory` from `previousBranch` to `branch`, after
// checking that both are work trees at their own roots sharing one common git
// directory, that the worktree is on `previousBranch` (already on `branch`:
// done, nothing renamed), and that `branch` is free. Leaves the repository
// untouched unless every check passed.
support::Task<void> confirm(std::string directory, std::string mainDirectory, std::string previousBranch,
                            std::string branch, const LocalGitExecutor& executor);

}  // namespace GitCreatedWorktreeBranch

}  // namespace varn::git
