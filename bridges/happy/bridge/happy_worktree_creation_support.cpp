/*
 * Prepares the directory a new thread starts in, either the project checkout or a freshly added
 * git worktree, by running git commands through an executor. Input is checked as text first, and
 * git runs only for refs, names and roots that passed. Each phase then awaits its git call through
 * a shared wrapper that logs and translates thrown errors, while a non-zero exit code is
 * classified from git's stderr. The elapsed time of a phase is measured from a start instant that
 * the caller resets between phases. Objects hold only the executor and two callbacks, so nothing
 * carries over from one preparation to the next.
 */
#include "bridges/happy/bridge/happy_worktree_creation_support.h"

#include <boost/asio/this_coro.hpp>

#include "domain/git_branch_name_rule.h"
#include "domain/thread_creation_status.h"
#include "git/git_parsers.h"
#include "git/git_queries.h"
#include "git/git_worktree_path.h"
#include "support/error.h"
#include "support/task_handle.h"
#include "support/text.h"
#include "support/visit.h"

namespace varn::happy {

namespace co = CreationObservability;
using co::Step;
using domain::ThreadCreationError;
using Failure = HappyWorktreeSetupFailure;

// The result refers into `target`, so it is valid only as long as that variant lives and keeps its
// alternative. The explicit return types on the lambdas matter: without them each lambda would
// return a copy of the string, and the reference handed out would dangle.
const std::string& spawnDirectory(const HappyCreationTarget& target) {
  return std::visit(support::Overloaded{
                        [](const happy_creation_target::LocalCurrent& local) -> const std::string& {
                          return local.directory;
                        },
                        [](const happy_creation_target::Worktree& worktree) -> const std::string& {
                          return worktree.directory;
                        },
                    },
                    target);
}

// Result of one `git worktree add`. The directory, branch and start commit are filled only for
// `added`, and `targetOf` reads `code` only for `failed`. The kind starts as `failed`, so an
// outcome nobody filled in cannot pass for a worktree.
struct HappyWorktreeCreationSupport::AddOutcome {
  enum class Kind { added, failed, pathConflict };
  Kind kind = Kind::failed;
  std::string directory;
  std::string branch;
  std::string startCommit;
  Failure code = Failure::branchSetupFailed;
};

namespace {

constexpr std::string_view kHeads = "refs/heads/";
constexpr std::string_view kRefs = "refs/";

// Puts a short branch name into full form and leaves anything already under "refs/" alone: "main"
// becomes "refs/heads/main", while "refs/remotes/origin/main" stays as it is. It checks nothing;
// callers pass the result to `isSafeRef`.
std::string fullRefOf(const std::string& ref) {
  return ref.starts_with(kRefs) ? ref : std::string(kHeads) + ref;
}

// A ref that reaches git (and the machine's shell) as one ref and nothing else.
bool isSafeRef(const std::string& fullRef) {
  if (!fullRef.starts_with(kRefs)) return false;
  // Only the part after the prefix goes through the name rule, so "refs/heads/main" is judged as
  // "heads/main". The other two checks see the whole ref, since that is the text git receives.
  const std::string_view rest = std::string_view(fullRef).substr(kRefs.size());
  return domain::GitBranchNameRule::isValidBranchName(rest) && git::isShellInert(fullRef) &&
         git::GitRefRule::isSingleRef(fullRef);
}

// The single-ref check needs a full ref, so the name is tested as the branch it would become under
// "refs/heads/".
bool isSafeBranchName(const std::string& name) {
  return domain::GitBranchNameRule::isValidBranchName(name) && git::isShellInert(name) &&
         git::GitRefRule::isSingleRef(std::string(kHeads) + name);
}

// Logs before throwing, so a failure that leaves through here always has its phase line.
[[noreturn]] void failWith(Step step, std::string_view operationID, support::Instant since, support::Error error) {
  HappyWorktreeCreationSupport::emitPhaseFailure(step, operationID, since, error);
  throw error;
}

// For failures found by this code's own checks rather than thrown by a call. The case name of
// `code` is both the logged code and the error raised, and `refKind` is added to the line when the
// caller knows it.
[[noreturn]] void setupFailed(Step step, std::string_view operationID, support::Instant since, Failure code,
                              std::optional<co::RefKind> refKind = std::nullopt) {
  co::step(step, operationID, co::elapsedMs(since), std::string(support::rawValue(code)), refKind);
  support::raise(code);
}

// The error of a git call made in `step`: a transport failure becomes
// `branchSetupFailed`; both are logged as the phase's failure.
[[noreturn]] void phaseFailed(Step step, const std::string& operationID, support::Instant since,
                              const std::exception_ptr& error) {
  // Rethrowing the stored exception is how its real type is recovered, so the handlers below can
  // tell the cases apart.
  try {
    std::rethrow_exception(error);
  } catch (const support::Error& e) {
    if (e.as<git::GitTransportFailure>()) {
      // The transport failure's own code travels along as the detail of the new error, so the
      // cause is still readable after the translation.
      failWith(step, operationID, since, support::Error(ThreadCreationError::branchSetupFailed, e.code()));
    }
    HappyWorktreeCreationSupport::emitPhaseFailure(step, operationID, since, e);
    throw;
  } catch (const std::exception& e) {
    // A cancelled call is passed on without a failure line, because it says nothing about how the
    // phase went.
    if (!support::isCancellation(e)) HappyWorktreeCreationSupport::emitPhaseFailure(step, operationID, since, e);
    throw;
  }
}

// Awaits a git call on behalf of a phase. The result is passed through and success writes no line,
// so the caller logs that itself once it has looked at the result. Exceptions end in
// `phaseFailed`, which never returns normally.
template <class T>
support::Task<T> inPhase(Step step, std::string operationID, support::Instant since, support::Task<T> call) {
  std::exception_ptr failure;
  try {
    co_return co_await std::move(call);
  } catch (...) {
    failure = std::current_exception();  // reported and passed on below
  }
  phaseFailed(step, operationID, since, failure);
}

}  // namespace

// The executor is dereferenced without a check and must not be null. Either callback may be empty,
// with different effects: without a session checker that test is skipped, while without a roots
// callback no directory counts as verified, so branch switches and new worktrees are refused.
HappyWorktreeCreationSupport::HappyWorktreeCreationSupport(std::shared_ptr<const git::GitCommandExecutor> executor,
                                                           ActiveSessionChecker activeSessionChecker,
                                                           VerifiedRepoRoots verifiedRepoRoots)
    : executor_(std::move(executor)),
      activeSessionChecker_(std::move(activeSessionChecker)),
      verifiedRepoRoots_(std::move(verifiedRepoRoots)) {}

void HappyWorktreeCreationSupport::emitPhaseFailure(Step step, std::string_view operationID, support::Instant since,
                                                    const std::exception& error) {
  std::optional<std::string> code;
  // The pointer form of the cast gives null for foreign exception types, which are then logged
  // without a code instead of throwing here.
  if (const auto* typed = dynamic_cast<const support::Error*>(&error)) {
    if (typed->as<Failure>() || typed->as<ThreadCreationError>()) code = typed->code();
  }
  co::step(step, operationID, co::elapsedMs(since), std::move(code));
}

bool HappyWorktreeCreationSupport::isAuthorizedNewWorktree(const std::string& root, const std::string& branch,
                                                           const std::set<std::string>& roots) {
  // The root must match an entry of `roots` character for character, so "/repo/" does not match
  // "/repo".
  if (!roots.contains(root) || !root.starts_with('/') || !isSafeBranchName(branch)) return false;
  // Even a listed root is refused when it has a dot component, such as "/repo/../etc". The
  // comparison is purely textual, so such a path could name a different folder than its text
  // suggests.
  for (const std::string_view component : support::splitOn(root, '/')) {
    if (component == "." || component == "..") return false;
  }
  return root.find('\0') == std::string::npos;
}

support::Task<HappyCreationTarget> HappyWorktreeCreationSupport::prepare(std::string operationID,
                                                                         domain::ThreadSelection selection,
                                                                         std::string directory) const {
  // Every mode other than `worktree` is prepared in the project checkout.
  if (selection.mode == domain::ThreadWorkMode::worktree) {
    co_return co_await prepareWorktree(std::move(operationID), std::move(selection), std::move(directory));
  }
  co_return co_await prepareLocal(std::move(operationID), std::move(selection), std::move(directory));
}

support::Task<HappyCreationTarget> HappyWorktreeCreationSupport::prepareLocal(std::string operationID,
                                                                              domain::ThreadSelection selection,
                                                                              std::string directory) const {
  // Without a requested ref the checkout is used as it stands: no git runs, the verified roots are
  // not consulted and no phase line is written.
  if (!selection.baseRef || selection.baseRef->empty()) co_return happy_creation_target::LocalCurrent{directory};
  support::Instant since = co::start();
  const std::string fullRef = fullRefOf(*selection.baseRef);
  // Only local branches can be switched to. A remote ref such as "refs/remotes/origin/main" is
  // well formed but fails here, as does a bare "refs/heads/" with no name after it.
  if (!fullRef.starts_with(kHeads) || fullRef.size() == kHeads.size() || !isSafeRef(fullRef)) {
    failWith(Step::preflight, operationID, since, support::Error(Failure::startRefInvalid));
  }
  if (!verifiedRepoRoots_ || !verifiedRepoRoots_().contains(directory)) {
    failWith(Step::preflight, operationID, since, support::Error(ThreadCreationError::invalidSelection));
  }
  auto currentCall = git::GitQueries::currentBranch(*executor_, directory);
  auto current = inPhase(Step::preflight, operationID, since, std::move(currentCall));
  const std::optional<std::string> branch = co_await std::move(current);
  // When the branch is already checked out nothing will be switched, so uncommitted changes or
  // other sessions in the directory do not block the thread. This test therefore has to come
  // before those two.
  if (branch && std::string(kHeads) + *branch == fullRef) {
    co::step(Step::preflight, operationID, co::elapsedMs(since));
    co_return happy_creation_target::LocalCurrent{directory};
  }
  auto dirtyCall = git::GitQueries::isDirtyIgnoringDevUntracked(*executor_, directory);
  auto dirtyPhase = inPhase(Step::preflight, operationID, since, std::move(dirtyCall));
  const bool dirty = co_await std::move(dirtyPhase);
  if (dirty) setupFailed(Step::preflight, operationID, since, Failure::branchSwitchBlockedDirty);
  if (activeSessionChecker_ && activeSessionChecker_(directory)) {
    setupFailed(Step::preflight, operationID, since, Failure::branchSwitchBlockedActiveSessions);
  }
  co::step(Step::preflight, operationID, co::elapsedMs(since));
  // Preflight has been logged, so the clock restarts and the switch line measures the switch
  // alone.
  since = co::start();
  auto switchCall = executor_->run(git::GitCommand::switchBranch(fullRef), directory, kGitTimeoutSeconds);
  auto switchPhase = inPhase(Step::branchSwitch, operationID, since, std::move(switchCall));
  const git::GitOutcome switched = co_await std::move(switchPhase);
  if (switched.exitCode == 0) {
    co::step(Step::branchSwitch, operationID, co::elapsedMs(since), std::nullopt, co::RefKind::local);
    co_return happy_creation_target::LocalCurrent{directory};
  }
  Failure code = Failure::branchSetupFailed;
  // Git ran but refused the switch. Its stderr decides which code is shown, and text the
  // classifier does not recognise ends as the general setup failure.
  switch (git::GitFailureClassifier::classifySwitch(switched.stderr)) {
    case git::GitSwitchFailure::occupiedByWorktree:
      code = Failure::branchOccupiedByWorktree;
      break;
    case git::GitSwitchFailure::dirtyConflict:
      code = Failure::branchSwitchDirtyConflict;
      break;
    case git::GitSwitchFailure::other:
      code = Failure::branchSetupFailed;
      break;
  }
  setupFailed(Step::branchSwitch, operationID, since, code, co::RefKind::local);
}

// Turns an add's outcome into a return value, an exception or "try another name". It logs nothing
// on failure, since `addWorktree` has already written the line.
std::optional<HappyCreationTarget> HappyWorktreeCreationSupport::targetOf(const AddOutcome& outcome) {
  switch (outcome.kind) {
    case AddOutcome::Kind::added:
      return happy_creation_target::Worktree{outcome.directory, outcome.branch, outcome.startCommit};
    case AddOutcome::Kind::failed:
      support::raise(outcome.code);
    case AddOutcome::Kind::pathConflict:
      break;
  }
  return std::nullopt;
}

support::Task<HappyWorktreeCreationSupport::AddOutcome> HappyWorktreeCreationSupport::addWorktree(
    std::string operationID, std::string directory, std::string branch, std::string startCommit) const {
  const support::Instant since = co::start();
  // Git gets the folder relative to the project directory it runs in, while the outcome below
  // carries the path built from `directory`.
  const std::string relative = std::string(git::GitWorktreePath::dirComponent) + "/" + branch;
  auto addCall = executor_->run(git::GitCommand::worktreeAdd(branch, relative, startCommit), directory,
                                kGitTimeoutSeconds);
  auto addPhase = inPhase(Step::worktreeAdd, operationID, since, std::move(addCall));
  const git::GitOutcome added = co_await std::move(addPhase);
  AddOutcome outcome;
  if (added.exitCode == 0) {
    co::step(Step::worktreeAdd, operationID, co::elapsedMs(since), std::nullopt, std::nullopt,
             co::commitPrefix(startCommit));
    outcome.kind = AddOutcome::Kind::added;
    outcome.directory = git::GitWorktreePath::worktreePath(directory, branch);
    outcome.branch = branch;
    outcome.startCommit = startCommit;
    co_return outcome;
  }
  // A path conflict is returned as an outcome of its own rather than thrown, because a generated
  // name can still be retried with a suffix.
  const bool pathConflict =
      git::GitFailureClassifier::classifyWorktreeAdd(added.stderr) == git::GitWorktreeAddFailure::pathConflict;
  outcome.kind = pathConflict ? AddOutcome::Kind::pathConflict : AddOutcome::Kind::failed;
  outcome.code = pathConflict ? Failure::worktreePathConflict : Failure::branchSetupFailed;
  co::step(Step::worktreeAdd, operationID, co::elapsedMs(since), std::string(support::rawValue(outcome.code)));
  co_return outcome;
}

support::Task<HappyCreationTarget> HappyWorktreeCreationSupport::prepareWorktree(std::string operationID,
                                                                                 domain::ThreadSelection selection,
                                                                                 std::string directory) const {
  support::Instant since = co::start();
  // The checks accumulate in `valid`, so every unusable selection ends in the same
  // `invalidSelection` from one place, before any git command. The short-circuiting also keeps the
  // missing ref from being dereferenced.
  bool valid = selection.baseRef && !selection.baseRef->empty();
  const std::string fullStart = valid ? fullRefOf(*selection.baseRef) : std::string();
  valid = valid && isSafeRef(fullStart);
  std::string name;
  bool generated = false;
  if (selection.newBranchName && !selection.newBranchName->empty()) {
    name = *selection.newBranchName;
    valid = valid && isSafeBranchName(name);
  } else {
    // A generated name gets no exemption: `isAuthorizedNewWorktree` below applies the branch-name
    // check to it as well.
    name = git::GitNameGenerator::generate({});
    generated = true;
  }
  const std::set<std::string> roots = verifiedRepoRoots_ ? verifiedRepoRoots_() : std::set<std::string>{};
  valid = valid && isAuthorizedNewWorktree(directory, name, roots);
  if (!valid) failWith(Step::preflight, operationID, since, support::Error(ThreadCreationError::invalidSelection));
  co::step(Step::preflight, operationID, co::elapsedMs(since));
  since = co::start();

  // The start ref resolves while the branch is checked.
  const support::Executor here = co_await boost::asio::this_coro::executor;
  // The spawned task captures its own shared pointer and copies of the strings, so it does not
  // depend on this coroutine's frame or on `this`.
  auto executor = executor_;
  support::TaskHandle<std::optional<std::string>> resolving =
      support::spawn(here, [executor, directory, fullStart]() {
        return git::GitQueries::resolveRef(*executor, directory, fullStart);
      });
  // An exception is stored instead of handled in place, because a coroutine may not `co_await`
  // inside a catch block and the running resolution must still be awaited.
  std::exception_ptr failure;
  bool exists = false;
  try {
    std::string branchRef = std::string(kHeads) + name;
    exists = co_await git::GitQueries::branchExists(*executor_, directory, std::move(branchRef));
  } catch (...) {
    failure = std::current_exception();  // reported below, after the resolution ended
  }
  if (failure) {
    // Cancelling alone would leave the task running for a while; awaiting it afterwards means it
    // has ended before the error leaves this method.
    resolving.cancel();
    try {
      co_await resolving.value();
    } catch (...) {
      // The resolution was cancelled because the branch check failed; that
      // failure is the one reported.
    }
    phaseFailed(Step::resolveRef, operationID, since, failure);
  }
  auto resolvedPhase = inPhase(Step::resolveRef, operationID, since, resolving.value());
  const std::optional<std::string> commit = co_await std::move(resolvedPhase);
  if (!commit) setupFailed(Step::resolveRef, operationID, since, Failure::startRefInvalid);
  co::step(Step::resolveRef, operationID, co::elapsedMs(since), std::nullopt, co::refKind(fullStart),
           co::commitPrefix(*commit));
  since = co::start();

  // A free name is tried at once. A name the user chose is never altered, so a taken branch or
  // folder ends with its own conflict code; a generated name goes on to the suffixes below.
  if (!exists) {
    auto adding = addWorktree(operationID, directory, name, *commit);
    const AddOutcome outcome = co_await std::move(adding);
    if (std::optional<HappyCreationTarget> target = targetOf(outcome)) co_return std::move(*target);
    if (!generated) setupFailed(Step::conflictCheck, operationID, since, Failure::worktreePathConflict);
  } else if (!generated) {
    setupFailed(Step::conflictCheck, operationID, since, Failure::branchNameConflict);
  } else {
    co::step(Step::conflictCheck, operationID, co::elapsedMs(since));
  }

  // A generated name "x" is retried as "x-2", "x-3" and "x-4". A taken branch or an occupied
  // folder moves on to the next suffix, while any other failed add throws out of `targetOf` at
  // once. The last pass decides the code: a taken "x-4" gives `branchNameConflict`, an occupied
  // folder `worktreePathConflict`.
  for (int k = 2; k <= 4; ++k) {
    const std::string candidate = name + "-" + std::to_string(k);
    auto check = git::GitQueries::branchExists(*executor_, directory, std::string(kHeads) + candidate);
    auto checkPhase = inPhase(Step::conflictCheck, operationID, since, std::move(check));
    const bool taken = co_await std::move(checkPhase);
    if (taken) {
      if (k == 4) setupFailed(Step::conflictCheck, operationID, since, Failure::branchNameConflict);
      continue;
    }
    auto adding = addWorktree(operationID, directory, candidate, *commit);
    const AddOutcome outcome = co_await std::move(adding);
    if (std::optional<HappyCreationTarget> target = targetOf(outcome)) co_return std::move(*target);
    if (k == 4) setupFailed(Step::conflictCheck, operationID, since, Failure::worktreePathConflict);
  }
  setupFailed(Step::conflictCheck, operationID, since, Failure::branchNameConflict);
}

}  // namespace varn::happy
