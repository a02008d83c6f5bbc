// The Paseo thread creation object: its configuration, the directory of a
// project, the create request (model default, the checks of the selection,
// the two creation protocols, the mapping of the daemon's answer) and the
// session model change.

#include "bridges/paseo/sync/paseo_thread_creation.h"
#include "support/json_library.h"

#include "bridges/paseo/wire/paseo_errors.h"
#include "bridges/paseo/wire/paseo_reply_reads.h"
#include "crypto/key_agreement.h"
#include "domain/git_branch_name_rule.h"
#include "domain/thread_creation_availability.h"
#include "git/git_branch_checks.h"
#include "git/local_git_executor.h"
#include "support/path.h"
#include "support/uuid.h"

namespace varn::paseo {

using support::Json;
using support::Task;

namespace thread_creation {

// Being `[[noreturn]]`, these two helpers let callers dereference a pointer or optional right
// after the check that calls them. `malformed` is for daemon replies that break the protocol,
// `invalidSelection` for input that cannot become a request.
[[noreturn]] void malformed(std::string detail) { support::raise(PaseoCreationError::malformedResponse, std::move(detail)); }
[[noreturn]] void invalidSelection(std::string detail) {
  support::raise(domain::ThreadCreationError::invalidSelection, std::move(detail));
}

// Treats an absent text and an empty one alike, so a selection field holding "" counts as not
// chosen.
bool nonEmpty(const std::optional<std::string>& text) { return text && !text->empty(); }

// Bounds the operation id when it is sent as the idempotency key; the size is counted in bytes,
// not characters.
constexpr std::size_t kMaxIdempotencyKeyBytes = 512;

}  // namespace thread_creation

namespace tc = thread_creation;

// Has to run before the configuration is handed to the constructor, since the object keeps it
// const. It overwrites all three git closures. They hold their own copy of the git path and share
// ownership of the clock, so they do not depend on the configuration passed in here.
void PaseoThreadCreation::withLocalGit(Configuration& configuration) {
  const std::shared_ptr<support::Clock> clock = configuration.clock ? configuration.clock : support::systemClock();
  const std::string git(git::LocalGitExecutor::defaultGitExecutable);
  configuration.branchNameConflictCheck = [git, clock](std::string directory, std::string branch) -> Task<bool> {
    // The executor copies `directory` into its list before the next statement moves the string
    // away. It is a local of the coroutine, so it lives until the awaited check has finished.
    const git::LocalGitExecutor executor(git, {directory}, clock);
    co_return co_await git::GitCreationBranchCheck::hasConflict(std::move(directory), std::move(branch), executor);
  };
  configuration.startRefExists = [git, clock](std::string directory, std::string ref) -> Task<bool> {
    const git::LocalGitExecutor executor(git, {directory}, clock);
    co_return co_await git::GitCreationBranchCheck::startRefExists(std::move(directory), std::move(ref), executor);
  };
  configuration.confirmWorktreeBranch = [git, clock](std::string directory, std::string mainDirectory,
                                                     std::string currentBranch, std::string branch) -> Task<void> {
    // Both directories are listed because this step works on the created worktree and on its main
    // repository, and the executor is limited to the directories it is given.
    const git::LocalGitExecutor executor(git, {directory, mainDirectory}, clock);
    co_await git::GitCreatedWorktreeBranch::confirm(std::move(directory), std::move(mainDirectory),
                                                    std::move(currentBranch), std::move(branch), executor);
  };
}

// `clock_` is initialised from the member `configuration_`, not from the parameter, which has been
// moved from by then. This relies on `configuration_` being declared before `clock_` in the class.
PaseoThreadCreation::PaseoThreadCreation(Configuration configuration)
    : configuration_(std::move(configuration)),
      clock_(configuration_.clock ? configuration_.clock : support::systemClock()) {}

bool PaseoThreadCreation::usesLifecycle() const { return configuration_.lifecycle && configuration_.lifecycle->supported(); }

// Tries three sources in order: the resolver, the catalog entry stored under the id, and finally
// the id itself if it equals a directory in the catalog. With the entry {"p1", "/w/app"}, both
// "p1" and "/w/app" give "/w/app", while "/w/other" gives none. A path the catalog does not know
// is thus refused unless the resolver answers for it.
std::optional<std::string> PaseoThreadCreation::resolvedCwd(const std::string& projectID) const {
  if (configuration_.projectResolver) {
    std::optional<std::string> resolved = configuration_.projectResolver(projectID);
    if (resolved && !resolved->empty()) return resolved;
  }
  // Taken only after the resolver has returned, so a resolver that calls back into this object
  // cannot deadlock on the mutex.
  std::lock_guard lock(mutex_);
  if (const auto found = catalogDirectories_.find(projectID); found != catalogDirectories_.end() && !found->second.empty()) {
    return found->second;
  }
  for (const auto& [id, directory] : catalogDirectories_) {
    if (directory == projectID) return projectID;
  }
  return std::nullopt;
}

// Returns a copy, so the caller can use it without the lock. Two projects sharing a directory
// yield one entry.
std::set<std::string> PaseoThreadCreation::cachedCatalogDirectories() const {
  std::lock_guard lock(mutex_);
  std::set<std::string> out;
  for (const auto& [id, directory] : catalogDirectories_) out.insert(directory);
  return out;
}

Task<domain::HostCreationCancellationResult> PaseoThreadCreation::cancel(std::string operationID,
                                                                          std::optional<std::string> remoteID) {
  (void)operationID;
  (void)remoteID;
  // Answers without contacting the daemon, so a creation that was already sent carries on.
  co_return domain::HostCreationCancellationResult::unsupported;
}

Task<domain::HostCreationResult> PaseoThreadCreation::resumePartial(std::string operationID, std::string resourceID,
                                                                     domain::ThreadSelection selection) {
  (void)operationID;
  (void)resourceID;
  (void)selection;
  // Checked first so that a caller that has given up sees its cancellation and not the unsupported
  // error.
  co_await support::checkCancellation();
  support::raise(domain::ThreadCreationError::unsupported, "Paseo creations cannot be resumed");
}

// --- creation -----------------------------------------------------------------------------------

Task<domain::ThreadSelection> PaseoThreadCreation::withResolvedDefaults(domain::ThreadSelection selection) {
  // Without a provider there is nothing to look a model up for, and a chosen model is never
  // replaced; both cases return the selection unchanged and skip the catalog read.
  if (!tc::nonEmpty(selection.providerID) || tc::nonEmpty(selection.modelID)) co_return selection;
  const auto options = co_await catalog(selection);
  const auto models = options.find(domain::ThreadField::model);
  if (models == options.end() || models->second.empty()) tc::invalidSelection("no model on offer");
  // The first option marked as default wins, otherwise the first in the list. `front()` is valid
  // because an empty list was refused above.
  const auto preferred = std::find_if(models->second.begin(), models->second.end(),
                                      [](const domain::ThreadOption& option) { return option.isDefault; });
  selection.modelID = (preferred != models->second.end() ? *preferred : models->second.front()).id;
  co_return selection;
}

// The name depends only on the operation id, so repeating an operation asks for the same branch
// instead of making another one.
std::string PaseoThreadCreation::defaultWorktreeBranch(std::string_view operationID) {
  const support::Bytes digest = crypto::sha256(support::asBytes(operationID));
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "varn-";
  // Uses the first 12 of the digest's 32 bytes, high half first: the byte 0xA3 becomes "a3". With
  // the prefix the name is 5 + 24 = 29 characters long.
  for (std::size_t i = 0; i < 12; ++i) {
    out.push_back(kHex[digest[i] >> 4]);
    out.push_back(kHex[digest[i] & 0xF]);
  }
  return out;
}

// Builds the request in its legacy form; `create` rewrites it when the lifecycle protocol applies.
// The title carries a marker made from the operation id. Throws `invalidSelection` for an empty
// thinking option, for a worktree without a base, and for an invalid branch name.
Json PaseoThreadCreation::buildCreateRequest(const std::string& requestID, const std::string& operationID,
                                             const std::string& provider, const std::string& model,
                                             const std::string& cwd, const std::optional<std::string>& worktreeBranch,
                                             const std::optional<std::string>& baseRef,
                                             std::optional<domain::SessionServiceTier> serviceTier,
                                             const std::optional<std::string>& thinkingOptionID) {
  Json config{{"provider", provider},
              {"cwd", cwd},
              {"model", model},
              {"title", domain::ThreadCreationOperationMarker::make(operationID)}};
  if (serviceTier) config["featureValues"] = {{"service_tier", std::string(PaseoCatalog::tierValue(*serviceTier))}};
  if (thinkingOptionID) {
    if (thinkingOptionID->empty()) tc::invalidSelection("empty thinking option");
    config["thinkingOptionId"] = *thinkingOptionID;
  }
  Json request{{"type", "create_agent_request"}, {"requestId", requestID}, {"config", std::move(config)}};
  // The branch alone decides whether a worktree is requested; a `baseRef` passed without a branch
  // is ignored.
  if (worktreeBranch) {
    if (!tc::nonEmpty(baseRef) || !domain::GitBranchNameRule::isValidBranchName(*worktreeBranch)) {
      tc::invalidSelection("worktree branch or base");
    }
    request["worktree"] = {{"mode", "branch-off"}, {"newBranchName", *worktreeBranch}, {"base", *baseRef}};
  }
  return request;
}

Task<domain::HostCreationResult> PaseoThreadCreation::create(std::string operationID, domain::ThreadSelection selection) {
  // Only the presence of the project id is checked here; whether it names a known directory is
  // settled by `resolvedCwd` below.
  if (!tc::nonEmpty(selection.providerID) || !tc::nonEmpty(selection.modelID) || !selection.projectID) {
    tc::invalidSelection("provider, model and project are required");
  }
  const std::string provider = *selection.providerID;
  const std::string model = *selection.modelID;
  std::optional<std::string> directory = resolvedCwd(*selection.projectID);
  // On a miss the catalog is read once, its return value dropped, and the lookup repeated. A
  // project that is still unknown then ends the creation.
  if (!directory) {
    co_await catalog(selection);
    directory = resolvedCwd(*selection.projectID);
  }
  if (!directory) tc::invalidSelection("unknown project");
  const std::string cwd = *directory;

  std::optional<std::string> worktreeBranch;
  std::optional<std::string> baseRef;
  // In other modes both optionals stay empty, even if the selection carries a base, and so the two
  // git checks further down are skipped. The operation id must not be empty here because the
  // default branch name is derived from it.
  if (selection.mode == domain::ThreadWorkMode::worktree) {
    if (!tc::nonEmpty(selection.baseRef) || operationID.empty()) tc::invalidSelection("worktree without a base");
    worktreeBranch = selection.newBranchName ? *selection.newBranchName : defaultWorktreeBranch(operationID);
    baseRef = selection.baseRef;
  }
  // Fresh for each call, unlike the operation id. It ties the reply to this request and also marks
  // a pending legacy worktree.
  const std::string requestID = "create-" + support::Uuid::random().text();
  // Built before the checks below, so an invalid branch name or thinking option throws without any
  // of them being run.
  Json request = buildCreateRequest(requestID, operationID, provider, model, cwd, worktreeBranch, baseRef,
                                    selection.serviceTier, selection.thinkingOptionID);

  // A check that cannot be made fails the creation, unless the caller gave up.
  if (selection.approvalModeID) {
    // `co_await` is not allowed inside a catch handler, so the flag carries the failure out to
    // where cancellation can be checked. The next two checks follow the same pattern.
    bool unavailable = false;
    std::vector<domain::ThreadOption> modes;
    try {
      modes = co_await draftApprovalModes(provider, cwd);
    } catch (...) {
      unavailable = true;
    }
    if (unavailable) {
      co_await support::checkCancellation();
      co_return domain::HostCreationFailed{"approval-mode-unavailable", std::nullopt};
    }
    const bool offered = std::any_of(modes.begin(), modes.end(),
                                     [&](const domain::ThreadOption& mode) { return mode.id == *selection.approvalModeID; });
    if (!offered) co_return domain::HostCreationFailed{"approval-mode-unavailable", std::nullopt};
    // Added only once the mode is known to be on offer, so the daemon is never sent a mode it did
    // not list.
    request["config"]["modeId"] = *selection.approvalModeID;
  }
  if (selection.thinkingOptionID) {
    bool unavailable = false;
    std::vector<PaseoModelOption> offered;
    try {
      offered = co_await models(provider, cwd);
    } catch (...) {
      unavailable = true;
    }
    if (unavailable) {
      co_await support::checkCancellation();
      co_return domain::HostCreationFailed{"thinking-option-unavailable", std::nullopt};
    }
    // A model missing from the list and a model lacking the option give the same failure. If the
    // model offers "low" and "high", then "max" ends as "thinking-option-unsupported".
    const auto chosen = std::find_if(offered.begin(), offered.end(), [&](const PaseoModelOption& m) { return m.id == model; });
    const bool supported =
        chosen != offered.end() &&
        std::any_of(chosen->thinkingOptions.begin(), chosen->thinkingOptions.end(),
                    [&](const PaseoThinkingOption& option) { return option.id == *selection.thinkingOptionID; });
    if (!supported) co_return domain::HostCreationFailed{"thinking-option-unsupported", std::nullopt};
  }
  if (selection.serviceTier) {
    bool unavailable = false;
    std::optional<PaseoServiceTiers> tiers;
    try {
      tiers = co_await serviceTiers(cwd, provider, model);
    } catch (...) {
      unavailable = true;
    }
    if (unavailable) {
      co_await support::checkCancellation();
      co_return domain::HostCreationFailed{"service-tier-unavailable", std::nullopt};
    }
    // An empty optional means that no tiers were reported for this model, which counts as
    // unsupported and not as a failed check.
    if (!tiers || std::find(tiers->options.begin(), tiers->options.end(), *selection.serviceTier) == tiers->options.end()) {
      co_return domain::HostCreationFailed{"service-tier-unsupported", std::nullopt};
    }
  }
  if (worktreeBranch && configuration_.branchNameConflictCheck) {
    // Three outcomes: empty means the check itself failed (branchSetupFailed), true means the name
    // is taken (branchNameConflict), and false lets the creation go on.
    std::optional<bool> conflict;
    try {
      conflict = co_await configuration_.branchNameConflictCheck(cwd, *worktreeBranch);
    } catch (...) {
      if (support::isCancellation(std::current_exception())) throw;
      // A check that failed fails the setup below.
    }
    if (!conflict) {
      co_await support::checkCancellation();
      co_return domain::HostCreationFailed{"branchSetupFailed", std::nullopt};
    }
    if (*conflict) co_return domain::HostCreationFailed{"branchNameConflict", std::nullopt};
  }
  // Same shape as the branch check but with the opposite sense: here false is the failure,
  // reported as startRefInvalid.
  if (baseRef && configuration_.startRefExists) {
    std::optional<bool> exists;
    try {
      exists = co_await configuration_.startRefExists(cwd, *baseRef);
    } catch (...) {
      if (support::isCancellation(std::current_exception())) throw;
      // A check that failed fails the setup below.
    }
    if (!exists) {
      co_await support::checkCancellation();
      co_return domain::HostCreationFailed{"branchSetupFailed", std::nullopt};
    }
    if (!*exists) co_return domain::HostCreationFailed{"startRefInvalid", std::nullopt};
  }

  // Read once and kept, so that the request and the handling of its reply follow the same protocol
  // even if the daemon's support changes while the call is awaited.
  const bool lifecycle = usesLifecycle();
  std::optional<std::string> legacyWorktreeMarker;
  if (lifecycle) {
    // An operation id of 512 bytes passes and one of 513 is refused. The legacy protocol has no
    // such limit, as it does not send the id as a key.
    if (operationID.empty() || operationID.size() > tc::kMaxIdempotencyKeyBytes) tc::invalidSelection("operation id");
    request["type"] = "agent.create.request";
    request["idempotencyKey"] = operationID;
    request["subscribe"] = true;
    // Removes the marker title set by `buildCreateRequest`; the idempotency key identifies the
    // operation in this protocol.
    request["config"].erase("title");
  } else if (worktreeBranch) {
    legacyWorktreeMarker = requestID;
  }
  // The last point at which a cancelled caller leaves nothing recorded and nothing sent.
  co_await support::checkCancellation();
  {
    // Recorded before sending, so the directory is still known if the call throws or the reply is
    // lost. A repeated operation id replaces its earlier entry. The enclosing block releases the
    // lock before the daemon call suspends.
    std::lock_guard lock(mutex_);
    OperationLookup entry{cwd, std::nullopt};
    if (legacyWorktreeMarker) entry.worktree = LegacyWorktreePending{*legacyWorktreeMarker};
    operationLookups_[operationID] = std::move(entry);
  }
  const Json reply = co_await configuration_.daemonRPC(std::move(request));
  if (lifecycle) {
    // `creation` points into `reply`, which stays alive in the coroutine until the result is
    // built.
    const Json* creation = reply::object(reply, "creation");
    if (!reply::echoes(reply, requestID) || !creation) tc::malformed("create reply");
    co_return creationResult(configuration_.lifecycle->record(*creation, operationID, configuration_.hostID));
  }
  domain::HostCreationResult result = mapCreateResponse(reply, requestID);
  // Only a legacy worktree creation that succeeded has an accepted directory to record; a failed
  // one leaves its entry pending.
  if (const auto* created = std::get_if<domain::HostCreationCreated>(&result); created && legacyWorktreeMarker) {
    recordAcceptedWorktree(reply, operationID, requestID, created->key.agentID);
  }
  co_return result;
}

// Reads a legacy reply. A daemon that reports a failed creation yields a result, while a reply
// with a missing or unknown status, or for another request, throws.
domain::HostCreationResult PaseoThreadCreation::mapCreateResponse(const Json& reply, const std::string& requestID) const {
  const std::string* status = reply::string(reply, "status");
  if (!status || !reply::echoes(reply, requestID)) tc::malformed("create reply");
  if (*status == "agent_created") {
    const std::string* agentID = reply::nonEmptyString(reply, "agentId");
    if (!agentID) tc::malformed("created agent without id");
    return domain::HostCreationCreated{domain::ConversationKey{configuration_.hostID, *agentID}, std::nullopt, std::nullopt};
  }
  if (*status == "agent_create_failed") {
    const std::string* code = reply::nonEmptyString(reply, "errorCode");
    // The code "unknown" says no more than a missing one, so both become "create-failed"; any
    // other code, such as "quota", is passed through.
    return domain::HostCreationFailed{code && *code != "unknown" ? *code : std::string("create-failed"), std::nullopt};
  }
  tc::malformed("create status");
}

std::optional<std::string> PaseoThreadCreation::acceptedWorktreeCwd(const Json& reply, const std::string& agentID) {
  const Json* agent = reply::object(reply, "agent");
  const std::string* id = agent ? reply::string(*agent, "id") : nullptr;
  const std::string* cwd = agent ? reply::string(*agent, "cwd") : nullptr;
  // A JSON string may contain an escaped NUL, at which the system's path calls would cut the path
  // short, so such a directory is refused.
  if (!id || *id != agentID || !cwd || !cwd->starts_with('/') || cwd->find('\0') != std::string::npos) return std::nullopt;
  return *cwd;
}

// Moves the operation's entry from pending to accepted, replacing the project directory with the
// worktree's. For project "/w/app" and a reply naming "/w/app-2", the entry becomes {"/w/app-2",
// accepted by that agent}. A reply without a usable directory changes nothing.
void PaseoThreadCreation::recordAcceptedWorktree(const Json& reply, const std::string& operationID,
                                                 const std::string& requestID, const std::string& agentID) {
  const std::optional<std::string> cwd = acceptedWorktreeCwd(reply, agentID);
  if (!cwd) return;
  std::lock_guard lock(mutex_);
  const auto found = operationLookups_.find(operationID);
  if (found == operationLookups_.end() || !found->second.worktree) return;
  const auto* pending = std::get_if<LegacyWorktreePending>(&*found->second.worktree);
  // The entry may have been replaced while the reply was awaited, so the request id must still
  // match. A directory equal to the project's own does not point to a separate worktree, and the
  // entry then stays pending.
  if (!pending || pending->requestID != requestID || found->second.cwd == *cwd) return;
  // This assignment destroys the value `pending` points to, so `pending` must not be read
  // afterwards.
  found->second = OperationLookup{*cwd, LegacyWorktreeAccepted{agentID}};
}

// Phases before completion map to pending, so the caller can ask again under the same operation
// id. A completed creation without a conversation key cannot be reported as created and becomes
// unknown.
domain::HostCreationResult PaseoThreadCreation::creationResult(const domain::ThreadCreationStatus& status) {
  using Phase = domain::ThreadCreationStatus::Phase;
  switch (status.phase) {
    case Phase::accepted:
    case Phase::workspaceReady:
    case Phase::agentReady:
      return domain::HostCreationPending{status.operationID};
    case Phase::completed:
      if (status.key) return domain::HostCreationCreated{*status.key, std::nullopt, std::nullopt};
      return domain::HostCreationUnknown{status.operationID};
    case Phase::failed:
      return domain::HostCreationFailed{status.failureCode.value_or("create-failed"), std::nullopt};
    case Phase::unknown:
    case Phase::notFound:
      break;
  }
  return domain::HostCreationUnknown{status.operationID};
}

// --- session model change -----------------------------------------------------------------------

Json PaseoThreadCreation::buildSetModelRequest(const std::string& requestID, const std::string& agentId,
                                               const std::optional<std::string>& modelID) {
  // Without a model the request carries an explicit null "modelId" instead of leaving the member
  // out.
  return Json{{"type", "set_agent_model_request"},
              {"agentId", agentId},
              {"modelId", modelID ? Json(*modelID) : Json(nullptr)},
              {"requestId", requestID}};
}

// "accepted" has to be a boolean, so a reply that lacks it throws and is not taken for a refusal.
// The error text is optional.
PaseoThreadCreation::SetModelConfirmation PaseoThreadCreation::mapSetModelResponse(const Json& reply,
                                                                                  const std::string& requestID) {
  if (!reply::echoes(reply, requestID)) tc::malformed("set-model reply for another request");
  const Json* accepted = reply::member(reply, "accepted");
  if (!accepted || !accepted->is_boolean()) tc::malformed("set-model reply without accepted");
  const std::string* error = reply::string(reply, "error");
  return SetModelConfirmation{accepted->get<bool>(), error ? std::optional(*error) : std::nullopt};
}

// An error from the daemon call or a malformed reply is thrown to the caller; only a well-formed
// refusal becomes "set-model-rejected", without the daemon's error text.
Task<domain::ModelChangeResult> PaseoThreadCreation::setModel(domain::ConversationKey key, std::string modelID,
                                                              std::string operationID) {
  (void)operationID;
  const std::string requestID = "set-model-" + support::Uuid::random().text();
  Json request = buildSetModelRequest(requestID, key.agentID, modelID);
  const Json reply = co_await configuration_.daemonRPC(std::move(request));
  const SetModelConfirmation confirmation = mapSetModelResponse(reply, requestID);
  if (confirmation.accepted) co_return domain::ModelChangeConfirmed{modelID};
  co_return domain::ModelChangeRejected{"set-model-rejected"};
}

Task<domain::ModelChangeResult> PaseoThreadCreation::lookupModelChange(domain::ConversationKey key, std::string operationID) {
  (void)key;
  (void)operationID;
  // `setModel` records nothing about its operations, so there is no earlier outcome to look up
  // here.
  co_return domain::ModelChangeUnknown{};
}

}  // namespace varn::paseo
