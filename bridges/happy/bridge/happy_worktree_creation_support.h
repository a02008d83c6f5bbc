#pragma once
// The working directory of a new Happy thread on one machine, prepared before
// the thread is spawned:
//   local     the project checkout itself, switched to the requested branch
//             when that is safe (a verified repository root, clean apart from
//             untracked files under ".dev/", no other session working there);
//   worktree  a new git worktree under "<root>/.dev/worktree/<branch>" on a
//             free branch (generated when the user named none) from the
//             resolved start ref.
//
// Every git command runs through the executor with a 10 s timeout in the
// project directory. Each phase writes one "creation_step" line (category
// "bridge.happy", correlation key the first 12 characters of the operation
// id): "preflight", "resolveRef", "conflictCheck", "switch", "worktreeAdd".
//
// Failures:
//   - `HappyWorktreeSetupFailure` (as `support::Error`), whose case name is
//     the code a device shows: startRefInvalid, branchSwitchBlockedDirty,
//     branchSwitchBlockedActiveSessions, branchOccupiedByWorktree,
//     branchSwitchDirtyConflict, branchSetupFailed, branchNameConflict,
//     worktreePathConflict;
//   - `ThreadCreationError::invalidSelection` for a selection that cannot be
//     prepared, `branchSetupFailed` when a git command could not run at all
//     (the executor threw `GitTransportFailure`);
//   - any other error of the executor unchanged.
//
// Refs and names from a device reach a shell on the machine, so before any
// git runs: a start ref must be "refs/" and a name the branch-name rule
// accepts, a single ref of shell-inert characters; a new branch name must
// pass the branch-name rule and be shell-inert; and the new worktree's folder
// must lie directly in a verified root's ".dev/worktree" (compared as text:
// the folder is on another machine and does not exist yet).
//
// No mutable state; several preparations may run at once. No git state is
// rolled back when a later step fails.

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <variant>

#include "bridges/happy/agent-socket/creation_observability.h"
#include "domain/thread_selection.h"
#include "git/git_command_executor.h"
#include "support/clock.h"
#include "support/enum_names.h"
#include "support/task.h"

namespace varn::happy {

VARN_ENUM(HappyWorktreeSetupFailure, startRefInvalid, branchSwitchBlockedDirty, branchSwitchBlockedActiveSessions,
          branchOccupiedByWorktree, branchSwitchDirtyConflict, branchSetupFailed, branchNameConflict,
          worktreePathConflict)

namespace happy_creation_target {
struct LocalCurrent {
  std::string directory;
  friend bool operator==(const LocalCurrent&, const LocalCurrent&) = default;
};
struct Worktree {
  std::string directory;
  std::string newBranch;
  std::string startCommit;
  friend bool operator==(const Worktree&, const Worktree&) = default;
};
}  // namespace happy_creation_target

// Where a new thread runs.
using HappyCreationTarget = std::variant<happy_creation_target::LocalCurrent, happy_creation_target::Worktree>;
const std::string& spawnDirectory(const HappyCreationTarget& target);

class HappyWorktreeCreationSupport {
 public:
  using ActiveSessionChecker = std::function<bool(const std::string& directory)>;
  using VerifiedRepoRoots = std::function<std::set<std::string>()>;

  static constexpr double kGitTimeoutSeconds = 10;

  HappyWorktreeCreationSupport(std::shared_ptr<const git::GitCommandExecutor> executor,
                               ActiveSessionChecker activeSessionChecker, VerifiedRepoRoots verifiedRepoRoots);

  support::Task<HappyCreationTarget> prepare(std::string operationID, domain::ThreadSelection selection,
                                             std::string directory) const;
  support::Task<HappyCreationTarget> prepareLocal(std::string operationID, domain::ThreadSelection selection,
                                                  std::string directory) const;
  support::Task<HappyCreationTarget> prepareWorktree(std::string operationID, domain::ThreadSelection selection,
                                                     std::string directory) const;

  // Writes the failure line of a phase: the setup failure's code, the
  // creation error's case name, or no code for any other error.
  static void emitPhaseFailure(CreationObservability::Step step, std::string_view operationID, support::Instant since,
                               const std::exception& error);

  // "<root>/.dev/worktree/<branch>" with `root` one of `roots` exactly and
  // `branch` a valid, shell-inert branch name.
  static bool isAuthorizedNewWorktree(const std::string& root, const std::string& branch,
                                      const std::set<std::string>& roots);

 private:
  struct AddOutcome;
  // The target of an added worktree; throws the code of a failed add; none
  // for a path conflict.
  static std::optional<HappyCreationTarget> targetOf(const AddOutcome& outcome);
  support::Task<AddOutcome> addWorktree(std::string operationID, std::string directory, std::string branch,
                                        std::string startCommit) const;

  std::shared_ptr<const git::GitCommandExecutor> executor_;
  ActiveSessionChecker activeSessionChecker_;
  VerifiedRepoRoots verifiedRepoRoots_;
};

}  // namespace varn::happy
