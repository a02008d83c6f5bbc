// Where a Paseo creation stands (the daemon's lifecycle, or the agent list
// searched for the operation's marker), the directory of a created agent,
// and the proof of a created agent's configuration.

#include "bridges/paseo/sync/paseo_thread_creation.h"
#include "bridges/paseo/wire/paseo_errors.h"
#include "bridges/paseo/wire/paseo_reply_reads.h"
#include "domain/git_branch_name_rule.h"
#include "support/json_library.h"
#include "support/path.h"
#include "support/uuid.h"

namespace varn::paseo {

using support::Json;
using support::Task;

namespace creation_status {

// Asked for in each page request of `createdAgentCwd`. With 100 cursors after the first page, the
// search covers at most 101 pages, or 20,200 entries at 200 a page.
constexpr std::int64_t kAgentPageLimit = 200;
constexpr std::size_t kMaxAgentCursors = 100;

// `malformed` mostly answers replies that lack what the caller needs, `unverified` a requested
// setting that could not be proved; callers can tell the two apart by the error raised.
[[noreturn]] void malformed(std::string detail) { support::raise(PaseoCreationError::malformedResponse, std::move(detail)); }
[[noreturn]] void unverified(std::string detail) {
  support::raise(domain::ThreadCreationError::unverifiedCapability, std::move(detail));
}

// The agent record of an agent list entry: its "agent" object, else the entry.
const Json& agentRecord(const Json& entry) {
  const Json* agent = reply::object(entry, "agent");
  return agent ? *agent : entry;
}

}  // namespace creation_status

namespace cs = creation_status;

// Gives nothing for a null pointer, a non-string, a relative path or one with a NUL byte. Paths to
// be compared go through here on both sides, so that spelling alone does not make them differ, and
// an empty result never equals a real directory.
std::optional<std::string> PaseoThreadCreation::confirmationPath(const Json* value) {
  if (!value || !value->is_string()) return std::nullopt;
  const std::string& path = value->get_ref<const std::string&>();
  if (!path.starts_with('/') || path.find('\0') != std::string::npos) return std::nullopt;
  return support::standardizePath(path);
}

// --- status and lookup ---------------------------------------------------------------------------

Task<domain::ThreadCreationStatus> PaseoThreadCreation::creationStatus(std::string operationID) {
  // This and `lookup` call each other, but on opposite answers of `usesLifecycle()`, so the calls
  // don't circle. Without the lifecycle, an agent that was found counts as completed and anything
  // else stays `unknown`, as the agent list cannot prove a failure.
  if (!usesLifecycle()) {
    const domain::HostCreationResult result = co_await lookup(operationID, std::nullopt);
    domain::ThreadCreationStatus status;
    status.operationID = operationID;
    status.phase = domain::ThreadCreationStatus::Phase::unknown;
    if (const auto* created = std::get_if<domain::HostCreationCreated>(&result)) {
      status.phase = domain::ThreadCreationStatus::Phase::completed;
      status.key = created->key;
    }
    co_return status;
  }
  const std::string requestID = "creation-status-" + support::Uuid::random().text();
  Json request{{"type", "creation.subscribe.request"},
               {"requestId", requestID},
               {"kind", "agent"},
               {"idempotencyKey", operationID},
               {"subscribe", false}};
  const Json reply = co_await configuration_.daemonRPC(std::move(request));
  if (!reply::echoes(reply, requestID) || reply::hasNonNull(reply, "error")) cs::malformed("status reply");
  const Json* snapshot = reply::member(reply, "snapshot");
  // An explicit null is a valid answer: the locally stored status is used if there is one, else
  // `notFound`. A snapshot that is missing altogether is a broken reply and raises below.
  if (snapshot && snapshot->is_null()) {
    if (std::optional<domain::ThreadCreationStatus> stored = configuration_.lifecycle->status(operationID)) co_return *stored;
    domain::ThreadCreationStatus missing;
    missing.operationID = operationID;
    missing.phase = domain::ThreadCreationStatus::Phase::notFound;
    missing.supportsIdempotentStart = true;
    co_return missing;
  }
  if (!snapshot || !snapshot->is_object()) cs::malformed("status snapshot");
  // The result may be newer than the snapshot, because `record` answers the stored status when
  // that is terminal or has the same or a higher revision.
  co_return configuration_.lifecycle->record(*snapshot, operationID, configuration_.hostID);
}

// `remoteID` is not used in the search; it is only handed back inside an unknown result so the
// caller keeps it.
Task<domain::HostCreationResult> PaseoThreadCreation::lookup(std::string operationID, std::optional<std::string> remoteID) {
  if (usesLifecycle()) {
    const domain::ThreadCreationStatus status = co_await creationStatus(operationID);
    co_return creationResult(status);
  }
  Json request{{"type", "fetch_agents_request"}, {"requestId", "lookup-" + support::Uuid::random().text()}};
  const Json reply = co_await configuration_.daemonRPC(std::move(request));
  const Json* entries = reply::arrayOfObjects(reply::member(reply, "entries"));
  const std::string marker = domain::ThreadCreationOperationMarker::make(operationID);
  std::optional<OperationLookup> recorded;
  {
    // The entry is copied after the reply has arrived, so changes made during the wait are seen,
    // and the lock is released before the list is searched.
    std::lock_guard lock(mutex_);
    if (const auto found = operationLookups_.find(operationID); found != operationLookups_.end()) recorded = found->second;
  }
  // While the worktree is pending there is no accepted agent id to compare with, so even an agent
  // that bears the marker is not reported as created.
  if (recorded && recorded->worktree && std::holds_alternative<LegacyWorktreePending>(*recorded->worktree)) {
    co_return domain::HostCreationUnknown{remoteID};
  }
  if (entries) {
    for (const Json& entry : *entries) {
      const Json& agent = cs::agentRecord(entry);
      const std::string* title = reply::string(agent, "title");
      const std::string* id = reply::nonEmptyString(agent, "id");
      if (!title || *title != marker || !id) continue;
      // With a local record the marker alone is not enough: the directory must match exactly, and
      // for a worktree the agent must be the accepted one. If the record has agent "a1" and a
      // listed agent "b2" has the same title and directory, "b2" is passed over.
      if (recorded) {
        const std::string* cwd = reply::string(agent, "cwd");
        if (!cwd || *cwd != recorded->cwd) continue;
        if (recorded->worktree) {
          const auto* accepted = std::get_if<LegacyWorktreeAccepted>(&*recorded->worktree);
          if (!accepted || accepted->agentID != *id) continue;
        }
      }
      co_return domain::HostCreationCreated{domain::ConversationKey{configuration_.hostID, *id}, std::nullopt, std::nullopt};
    }
  }
  // Finding no match proves nothing about failure, so the answer is unknown, also when the reply
  // has no usable entries.
  co_return domain::HostCreationUnknown{remoteID};
}

// Walks the agent list page by page until the id turns up and returns its standardized directory.
// It either returns a usable path or raises; there is no empty result to handle.
Task<std::string> PaseoThreadCreation::createdAgentCwd(std::string operationID, std::string agentID, bool requireMarker) {
  std::set<std::string> seenCursors;
  std::optional<std::string> cursor;
  for (;;) {
    const std::string requestID = support::Uuid::random().text();
    Json page{{"limit", cs::kAgentPageLimit}};
    if (cursor) page["cursor"] = *cursor;
    Json request{{"type", "fetch_agents_request"}, {"requestId", requestID}, {"page", std::move(page)}};
    const Json reply = co_await configuration_.daemonRPC(std::move(request));
    const Json* entries = reply::arrayOfObjects(reply::member(reply, "entries"));
    if (!reply::echoes(reply, requestID) || !entries) cs::malformed("agent page");
    for (const Json& entry : *entries) {
      const Json& agent = cs::agentRecord(entry);
      const std::string* id = reply::string(agent, "id");
      if (!id || *id != agentID) continue;
      if (requireMarker) {
        const std::string* title = reply::string(agent, "title");
        // The id has already matched, so a wrong title ends the search with an error: the agent
        // exists but is not shown to belong to this operation.
        if (!title || *title != domain::ThreadCreationOperationMarker::make(operationID)) cs::malformed("agent without marker");
      }
      std::optional<std::string> cwd = confirmationPath(reply::member(agent, "cwd"));
      if (!cwd) cs::malformed("agent directory");
      co_return *cwd;
    }
    const Json* pageInfo = reply::object(reply, "pageInfo");
    const Json* hasMore = pageInfo ? reply::member(*pageInfo, "hasMore") : nullptr;
    const std::string* next = pageInfo ? reply::nonEmptyString(*pageInfo, "nextCursor") : nullptr;
    // The tests run left to right, so `next` is known to be set before it is read and inserted. A
    // repeated cursor fails the insert, which stops a daemon that returns the same cursor from
    // keeping the loop going; the 101st distinct one also ends it.
    if (!hasMore || !hasMore->is_boolean() || !hasMore->get<bool>() || !next || !seenCursors.insert(*next).second ||
        seenCursors.size() > cs::kMaxAgentCursors) {
      cs::malformed("agent not found");
    }
    cursor = *next;
  }
}

// --- configuration confirmation --------------------------------------------------------------------

bool PaseoThreadCreation::requiresConfigurationConfirmation(const domain::ThreadSelection& selection) const {
  // A branch name counts only in worktree mode. `confirmCreationConfiguration` raises when this is
  // false, so callers need to ask here first.
  return selection.approvalModeID || selection.thinkingOptionID || selection.serviceTier ||
         (selection.mode == domain::ThreadWorkMode::worktree && selection.newBranchName);
}

// Returns normally only if each requested setting was read back from the daemon with the wanted
// value; otherwise it raises. The link between operation and agent is proved first, then the
// settings, then the worktree branch, which may be renamed along the way.
Task<void> PaseoThreadCreation::confirmCreationConfiguration(std::string operationID, domain::ConversationKey key,
                                                             domain::ThreadSelection selection) {
  if (key.hostID != configuration_.hostID || operationID.empty() || !requiresConfigurationConfirmation(selection)) {
    cs::unverified("nothing to confirm here");
  }
  const bool settings = selection.approvalModeID || selection.thinkingOptionID || selection.serviceTier;
  // Says how the agent is tied to the operation in the directory search below: by the marker in
  // its title, or, with the lifecycle, by the completed status that already names this agent.
  bool markerRequired = true;
  if (usesLifecycle()) {
    const domain::ThreadCreationStatus status = co_await creationStatus(operationID);
    if (status.phase != domain::ThreadCreationStatus::Phase::completed || !status.key || status.key->hostID != key.hostID ||
        status.key->agentID != key.agentID) {
      cs::malformed("creation not completed for this agent");
    }
    markerRequired = false;
  } else if (settings) {
    // The directory is dropped; the call is made because it raises when the agent is missing or
    // lacks the marker. If only a branch is to be confirmed, the later search makes the same
    // check.
    co_await createdAgentCwd(operationID, key.agentID, true);
  }

  if (selection.approvalModeID) {
    const Json agent = co_await fetchAgent(key.agentID);
    const std::string* mode = reply::string(agent, "currentModeId");
    if (!mode || *mode != *selection.approvalModeID) cs::unverified("approval mode");
  }
  if (selection.thinkingOptionID) {
    const Json agent = co_await fetchAgent(key.agentID);
    const Json* runtime = reply::object(agent, "runtimeInfo");
    // The thinking option is confirmed only together with its provider and model, so a selection
    // that lacks either cannot be verified, even if the option itself matches.
    if (!runtime || !selection.providerID || !selection.modelID) cs::unverified("thinking option");
    const std::string* provider = reply::string(*runtime, "provider");
    const std::string* model = reply::string(*runtime, "model");
    const std::string* thinking = reply::string(*runtime, "thinkingOptionId");
    if (!provider || *provider != *selection.providerID || !model || *model != *selection.modelID || !thinking ||
        *thinking != *selection.thinkingOptionID) {
      cs::unverified("thinking option");
    }
  }
  if (selection.serviceTier) {
    const std::optional<PaseoServiceTiers> tiers = co_await serviceTiersOfAgent(key.agentID, selection.modelID);
    if (!tiers || tiers->current != *selection.serviceTier) cs::unverified("service tier");
  }
  if (selection.mode != domain::ThreadWorkMode::worktree || !selection.newBranchName) co_return;

  const std::string wanted = *selection.newBranchName;
  if (!domain::GitBranchNameRule::isValidBranchName(wanted) || !selection.projectID) cs::unverified("worktree branch");
  std::optional<std::string> project = resolvedCwd(*selection.projectID);
  // The directory is looked up again after `catalog` has run, and only a second miss is an error.
  if (!project) {
    co_await catalog(selection);
    project = resolvedCwd(*selection.projectID);
  }
  if (!project) cs::malformed("project directory");
  const std::string agentDirectory = co_await createdAgentCwd(operationID, key.agentID, markerRequired);

  const std::string statusID = support::Uuid::random().text();
  Json statusRequest{{"type", "checkout_status_request"}, {"requestId", statusID}, {"cwd", agentDirectory}};
  const Json status = co_await configuration_.daemonRPC(std::move(statusRequest));
  const Json* isGit = reply::member(status, "isGit");
  const Json* owned = reply::member(status, "isPaseoOwnedWorktree");
  const std::optional<std::string> mainRoot = confirmationPath(reply::member(status, "mainRepoRoot"));
  const std::string* current = reply::string(status, "currentBranch");
  // Wrapped as JSON so that the project path goes through the same standardizing as the daemon's
  // paths before they are compared.
  const Json projectPath(*project);
  // Proves that the agent sits at the root of its own worktree of this project. With project
  // /src/app and agent directory /wt/app-1, `cwd` and `repoRoot` must be /wt/app-1 and
  // `mainRepoRoot` /src/app. An agent in /src/app itself is refused, so the main checkout's branch
  // is never renamed here.
  if (!reply::echoes(status, statusID) || !reply::absentOrNull(status, "error") || !isGit || *isGit != Json(true) ||
      !owned || *owned != Json(true) || confirmationPath(reply::member(status, "cwd")) != agentDirectory ||
      confirmationPath(reply::member(status, "repoRoot")) != agentDirectory || !mainRoot ||
      mainRoot != confirmationPath(&projectPath) || *mainRoot == agentDirectory || !current ||
      !domain::GitBranchNameRule::isValidBranchName(*current)) {
    cs::malformed("checkout status");
  }
  // When set, this callback takes over the last step: it gets the current and the wanted branch
  // even if they are equal, and no rename request is sent from here.
  if (configuration_.confirmWorktreeBranch) {
    co_await configuration_.confirmWorktreeBranch(agentDirectory, *project, *current, wanted);
    co_return;
  }
  // Makes a repeated confirmation after a successful rename end here without a second request.
  if (*current == wanted) co_return;
  const std::string renameID = support::Uuid::random().text();
  Json rename{{"type", "checkout.rename_branch.request"}, {"requestId", renameID}, {"cwd", agentDirectory}, {"branch", wanted}};
  const Json renamed = co_await configuration_.daemonRPC(std::move(rename));
  const Json* success = reply::member(renamed, "success");
  const std::string* branch = reply::string(renamed, "currentBranch");
  // Success alone is not enough: the reply must also name the same directory and report the wanted
  // branch as current.
  if (!reply::echoes(renamed, renameID) || confirmationPath(reply::member(renamed, "cwd")) != agentDirectory || !success ||
      *success != Json(true) || !reply::absentOrNull(renamed, "error") || !branch || *branch != wanted) {
    cs::unverified("branch rename");
  }
}

}  // namespace varn::paseo
