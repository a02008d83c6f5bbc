// The Paseo new-thread form's reads: the project catalog (paged workspaces,
// remembered directories), providers with the cold-start recheck, the
// budgeted provider snapshot and its refresh, models, approval modes, service
// tiers and the agent record.

#include <algorithm>

#include "bridges/paseo/sync/paseo_thread_creation.h"
#include "bridges/paseo/wire/paseo_errors.h"
#include "bridges/paseo/wire/paseo_reply_reads.h"
#include "bridges/paseo/wire/paseo_text.h"
#include "domain/thread_creation_availability.h"
#include "observability/logger.h"
#include "support/json_library.h"
#include "support/path.h"
#include "support/uuid.h"

namespace varn::paseo {

using support::Json;
using support::Task;

namespace creation_catalog {

// Sent only together with a cursor; the first request names no page, so its size is up to the
// daemon.
constexpr std::int64_t kWorkspacePageLimit = 200;
// Bounds the paging loop: the first page plus 100 followed cursors make at most 101 requests, and
// a 101st cursor is refused.
constexpr std::size_t kMaxCursors = 100;
constexpr auto kColdStartRecheck = std::chrono::seconds(1);

// Being noreturn, it lets callers use a pointer right after the check that found it present.
[[noreturn]] void malformed(std::string detail) { support::raise(PaseoCreationError::malformedResponse, std::move(detail)); }

std::string freshRequestID() { return support::Uuid::random().text(); }

// A cursor that is usable: not blank, no NUL.
bool usableCursor(const std::string& cursor) {
  return cursor.find('\0') == std::string::npos && nonEmptyTrimmed(cursor).has_value();
}

// Fails with the cancellation error when the budget or the task was
// cancelled, with a timeout when the deadline has passed.
Task<void> checkBudget(const PaseoRPCBudget& budget, const support::Clock& clock) {
  // Cancellation is tested before the deadline, so a read that is both cancelled and late reports
  // the cancellation. The budget's callback may be empty and is then skipped.
  const bool taskCancelled = support::isCancelled(co_await support::cancellationState);
  if ((budget.isCancelled && budget.isCancelled()) || taskCancelled) support::throwCancellation();
  // A deadline equal to the current time already counts as passed.
  if (budget.deadline <= clock.monotonicNow()) support::raise(PaseoBridgeError::rpcFailure, "timeout");
}

}  // namespace creation_catalog

namespace cc = creation_catalog;

// --- project catalog ---------------------------------------------------------------------------------

std::optional<std::string> PaseoThreadCreation::currentBranch(const Json& workspace) {
  const Json* runtime = reply::object(workspace, "gitRuntime");
  const std::string* branch = runtime ? reply::nonEmptyString(*runtime, "currentBranch") : nullptr;
  return branch ? std::optional(*branch) : std::nullopt;
}

// Follows the cursors page by page into maps keyed by project id, so several workspaces of one
// project give one option. Nothing is published until the last page has been read, and a malformed
// page or a cancellation therefore leaves catalogDirectories_ as it was.
Task<std::vector<domain::ThreadOption>> PaseoThreadCreation::projectCatalog() {
  co_await support::checkCancellation();
  std::uint64_t revision = 0;
  {
    // The number is taken when the read starts and settles later which of several overlapping
    // reads is the newest. The lock ends with this block, so it is not held across a co_await.
    std::lock_guard lock(mutex_);
    revision = ++catalogReadRevision_;
  }
  std::map<std::string, std::string> directories;
  std::map<std::string, domain::ThreadOption> options;
  std::set<std::string> seenCursors;
  std::optional<std::string> cursor;
  co_await support::checkCancellation();
  for (;;) {
    Json request{{"type", "fetch_workspaces_request"}, {"requestId", cc::freshRequestID()}};
    if (cursor) request["page"] = {{"cursor", *cursor}, {"limit", cc::kWorkspacePageLimit}};
    const Json reply = co_await configuration_.daemonRPC(std::move(request));
    co_await support::checkCancellation();
    const Json* entries = reply::arrayOfObjects(reply::member(reply, "entries"));
    const Json* pageInfo = reply::object(reply, "pageInfo");
    const Json* hasMore = pageInfo ? reply::member(*pageInfo, "hasMore") : nullptr;
    if (!entries || !hasMore || !hasMore->is_boolean()) cc::malformed("workspace page");
    // The pointers borrow from this page's reply and are used up before the iteration ends and the
    // reply is destroyed.
    std::vector<const Json*> records;
    for (const Json& entry : *entries) records.push_back(&entry);
    // Empty projects are optional, but when given they must be an array of objects and pass the
    // same record checks as the entries.
    if (const Json* empty = reply::member(reply, "emptyProjects")) {
      if (!reply::arrayOfObjects(empty)) cc::malformed("empty projects");
      for (const Json& entry : *empty) records.push_back(&entry);
    }
    for (const Json* record : records) {
      const std::string* projectId = reply::nonEmptyString(*record, "projectId");
      const std::string* root = reply::string(*record, "projectRootPath");
      // One bad record refuses the whole catalog. The root must be absolute and free of NUL, since
      // it is kept as the project's directory.
      if (!projectId || !root || !root->starts_with('/') || root->find('\0') != std::string::npos) {
        cc::malformed("workspace record");
      }
      // A project may appear in many records, but always with the same root: "p1" at "/a" and
      // later at "/b" is refused, because one id could no longer stand for one directory.
      if (const auto known = directories.find(*projectId); known != directories.end() && known->second != *root) {
        cc::malformed("one project, two directories");
      }
      directories[*projectId] = *root;
      const std::string* displayName = reply::string(*record, "projectDisplayName");
      domain::ThreadOption option;
      option.id = *projectId;
      option.title = displayName ? *displayName : std::string(support::lastPathComponent(*root));
      option.detail = *root;
      option.currentBranch = currentBranch(*record);
      // The last record of a project wins, so its title and branch replace those of earlier
      // records with the same id.
      options[*projectId] = std::move(option);
    }
    // The last page leaves here before nextCursor is read, so it needs none.
    if (!hasMore->get<bool>()) break;
    const std::string* next = reply::string(*pageInfo, "nextCursor");
    // The failed insert catches a cursor seen before, which would otherwise send the loop round
    // the same pages again.
    if (!next || !cc::usableCursor(*next) || !seenCursors.insert(*next).second || seenCursors.size() > cc::kMaxCursors) {
      cc::malformed("workspace cursor");
    }
    co_await support::checkCancellation();
    // The text is copied because `next` points into a reply that ends with this iteration.
    cursor = *next;
  }
  co_await support::checkCancellation();
  {
    std::lock_guard lock(mutex_);
    // If read 1 starts before read 2 but finishes after it, the published revision is already 2,
    // and 2 < 1 is false, so the newer directories stay. Read 1 still returns its own list to its
    // caller.
    if (publishedCatalogRevision_ < revision) {
      catalogDirectories_ = std::move(directories);
      publishedCatalogRevision_ = revision;
    }
  }
  std::vector<domain::ThreadOption> sorted;
  for (auto& [id, option] : options) sorted.push_back(std::move(option));
  std::sort(sorted.begin(), sorted.end(), [](const domain::ThreadOption& a, const domain::ThreadOption& b) {
    // The id breaks ties, so two projects with one title keep a fixed order between reads.
    return a.title != b.title ? a.title < b.title : a.id < b.id;
  });
  co_return sorted;
}

// Resolves the selected project to a directory first, because providers and models are both asked
// for that directory. An unknown project is no error: the directory stays empty and the requests
// go out without one.
Task<std::map<domain::ThreadField, std::vector<domain::ThreadOption>>> PaseoThreadCreation::catalog(
    domain::ThreadSelection selection) {
  std::vector<domain::ThreadOption> projects = co_await projectCatalog();
  std::optional<std::string> directory;
  if (selection.projectID) {
    const std::string& wanted = *selection.projectID;
    const auto byID = std::find_if(projects.begin(), projects.end(),
                                   [&](const domain::ThreadOption& option) { return option.id == wanted && option.detail; });
    if (byID != projects.end()) {
      directory = byID->detail;
    } else {
      // The selection may hold a directory in place of an id. The matching option then takes that
      // path as its id, so the caller finds its selection among the returned projects; only this
      // list is changed.
      const auto byPath = std::find_if(projects.begin(), projects.end(),
                                       [&](const domain::ThreadOption& option) { return option.detail == wanted; });
      if (byPath != projects.end()) {
        byPath->id = wanted;
        directory = wanted;
      }
    }
  }
  const std::vector<PaseoProviderOption> offered = co_await providers(directory);
  std::map<domain::ThreadField, std::vector<domain::ThreadOption>> out;
  std::vector<domain::ThreadOption> providerOptions;
  for (const PaseoProviderOption& provider : offered) {
    domain::ThreadOption option;
    option.id = provider.id;
    option.title = provider.title;
    providerOptions.push_back(std::move(option));
  }
  out[domain::ThreadField::project] = std::move(projects);
  // The model field is set even when no provider is chosen or the chosen one is not offered, so
  // callers find an empty list under it.
  out[domain::ThreadField::model] = {};
  const bool knownProvider =
      selection.providerID && std::any_of(offered.begin(), offered.end(), [&](const PaseoProviderOption& provider) {
        return provider.id == *selection.providerID;
      });
  out[domain::ThreadField::provider] = std::move(providerOptions);
  if (knownProvider) {
    const std::vector<PaseoModelOption> modelOptions = co_await models(*selection.providerID, directory);
    std::vector<domain::ThreadOption> models;
    for (const PaseoModelOption& model : modelOptions) {
      domain::ThreadOption option;
      option.id = model.id;
      option.title = model.title;
      option.isDefault = model.isDefault;
      for (const PaseoThinkingOption& thinking : model.thinkingOptions) option.thinkingOptions.push_back(thinking.stop());
      models.push_back(std::move(option));
    }
    out[domain::ThreadField::model] = std::move(models);
  }
  co_return out;
}

// --- provider reads ------------------------------------------------------------------------------------

Task<std::vector<PaseoProviderOption>> PaseoThreadCreation::readProviderOptions(std::optional<std::string> directory) {
  Json request{{"type", "get_providers_snapshot_request"}, {"requestId", cc::freshRequestID()}};
  if (directory && !directory->empty()) request["cwd"] = *directory;
  const Json reply = co_await configuration_.daemonRPC(std::move(request));
  co_return PaseoCatalog::providerOptions(reply);
}

// Retries exactly once, and only when the first read fails with providerCatalogLoading. A second
// failure, even of that same kind, goes to the caller.
Task<std::vector<PaseoProviderOption>> PaseoThreadCreation::providers(std::optional<std::string> directory) {
  bool loading = false;
  try {
    co_return co_await readProviderOptions(directory);
  } catch (const support::Error& error) {
    if (!error.is(PaseoCreationError::providerCatalogLoading)) throw;
    // The language forbids co_await inside a catch handler, so the flag carries the case out to
    // where the sleep can be awaited.
    loading = true;
  }
  if (loading) {
    observability::Logger{"paseo.providerCatalog"}.info("providerCatalogColdStartRecheck");
    co_await clock_->sleep(cc::kColdStartRecheck);
  }
  co_return co_await readProviderOptions(directory);
}

// Checks the budget before sending, so a cancelled or late read does not reach the daemon. Callers
// that need the budget to hold after the reply check it again themselves.
Task<Json> PaseoThreadCreation::sendProviderRead(Json request, PaseoRPCBudget budget) {
  if (!configuration_.budgetedDaemonRPC) cc::malformed("no budgeted channel");
  co_await cc::checkBudget(budget, *clock_);
  co_return co_await configuration_.budgetedDaemonRPC(std::move(request), std::move(budget));
}

Task<void> PaseoThreadCreation::refreshProviderSnapshot(Json request, PaseoRPCBudget budget) {
  const std::string* sent = reply::string(request, "requestId");
  // The id is copied out because `request` is moved into the call below and `sent` would point
  // into it.
  const std::optional<std::string> requestID = sent ? std::optional(*sent) : std::nullopt;
  const Json reply = co_await sendProviderRead(std::move(request), std::move(budget));
  const std::string* echoed = reply::string(reply, "requestId");
  // Both sides must agree: for a sent "q1" only an echoed "q1" passes, and a missing echo is
  // refused. When no id was sent, the reply must not carry one either.
  if (echoed ? (!requestID || *echoed != *requestID) : requestID.has_value()) cc::malformed("refresh for another request");
  if (PaseoCatalog::jsonBool(reply::member(reply, "acknowledged")) != JSONBoolRead::yes) cc::malformed("refresh not acknowledged");
  if (reply::hasNonNull(reply, "error")) cc::malformed("refresh error");
}

// With the refresh intent, the daemon must acknowledge a refresh before the snapshot is read; any
// other intent reads directly and leaves the refresh fields at their defaults. Both requests run
// under the same budget, so the refresh uses up time that the read then lacks.
Task<PaseoProviderSnapshot> PaseoThreadCreation::providerSnapshot(PaseoProviderReadIntent intent, PaseoRPCBudget budget) {
  PaseoProviderSnapshot snapshot;
  if (intent == PaseoProviderReadIntent::refresh) {
    Json refresh{{"type", "refresh_providers_snapshot_request"}, {"requestId", cc::freshRequestID()}};
    co_await refreshProviderSnapshot(std::move(refresh), budget);
    co_await cc::checkBudget(budget, *clock_);
    snapshot.refreshAcknowledged = true;
    // Taken after the acknowledgement and before the read is sent, so the time lies between the
    // two.
    snapshot.refreshReadStartedAt = clock_->monotonicNow();
  }
  Json read{{"type", "get_providers_snapshot_request"}, {"requestId", cc::freshRequestID()}};
  const Json reply = co_await sendProviderRead(std::move(read), std::move(budget));
  snapshot.entries = PaseoCatalog::providerEntries(reply);
  co_return snapshot;
}

Task<std::vector<PaseoModelOption>> PaseoThreadCreation::models(std::string provider, std::optional<std::string> directory) {
  Json request{{"type", "list_provider_models_request"}, {"requestId", cc::freshRequestID()}, {"provider", provider}};
  if (directory && !directory->empty()) request["cwd"] = *directory;
  const Json reply = co_await configuration_.daemonRPC(std::move(request));
  co_return PaseoCatalog::modelOptions(reply);
}

// --- approval modes, service tiers, agent reads ---------------------------------------------------------

Task<Json> PaseoThreadCreation::fetchAgent(std::string agentID) {
  const std::string requestID = cc::freshRequestID();
  Json request{{"type", "fetch_agent_request"}, {"requestId", requestID}, {"agentId", agentID}};
  Json reply = co_await configuration_.daemonRPC(std::move(request));
  // The echo ties the reply to this request, and an error beside an agent refuses the reply as a
  // whole.
  if (!reply::echoes(reply, requestID) || !reply::isNull(reply, "error")) cc::malformed("agent reply");
  const Json* agent = reply::object(reply, "agent");
  const std::string* id = agent ? reply::string(*agent, "id") : nullptr;
  // The record must name the agent that was asked for; a well-formed record of another agent is
  // refused.
  if (!agent || agent->empty() || !id || *id != agentID) cc::malformed("agent record");
  co_return *agent;
}

// Lists the modes a draft may choose, in the daemon's order. The reply must echo both the request
// id and the provider.
Task<std::vector<domain::ThreadOption>> PaseoThreadCreation::draftApprovalModes(std::string provider, std::string directory) {
  const std::string requestID = cc::freshRequestID();
  Json request{{"type", "list_provider_modes_request"}, {"requestId", requestID}, {"provider", provider}, {"cwd", directory}};
  const Json reply = co_await configuration_.daemonRPC(std::move(request));
  const std::string* echoedProvider = reply::string(reply, "provider");
  if (!reply::echoes(reply, requestID) || !echoedProvider || *echoedProvider != provider || reply::hasNonNull(reply, "error")) {
    cc::malformed("modes reply");
  }
  const Json* modes = reply::arrayOfObjects(reply::member(reply, "modes"));
  if (!modes) cc::malformed("modes");
  std::vector<domain::ThreadOption> out;
  std::set<std::string> seen;
  for (const Json& mode : *modes) {
    const std::string* id = reply::string(mode, "id");
    const std::string* label = reply::nonEmptyString(mode, "label");
    // A single invalid or repeated id, or a missing label, refuses the whole list instead of
    // dropping that mode.
    if (!id || !domain::ApprovalMode::isValidID(*id) || !seen.insert(*id).second || !label) cc::malformed("mode");
    const std::string* tier = reply::string(mode, "colorTier");
    // Planning modes are left out, by tier or by the id "plan". This comes after the checks, so a
    // malformed planning mode still refuses the reply and its id still counts as seen.
    if ((tier && *tier == "planning") || *id == "plan") continue;
    domain::ThreadOption option;
    option.id = *id;
    option.title = *label;
    if (const std::string* description = reply::string(mode, "description")) option.detail = *description;
    out.push_back(std::move(option));
  }
  co_return out;
}

Task<std::optional<PaseoServiceTiers>> PaseoThreadCreation::serviceTiers(std::string directory, std::string provider,
                                                                         std::string model) {
  const std::string requestID = cc::freshRequestID();
  Json request{{"type", "list_provider_features_request"},
               {"requestId", requestID},
               {"draftConfig", {{"provider", provider}, {"cwd", directory}, {"model", model}}}};
  const Json reply = co_await configuration_.daemonRPC(std::move(request));
  if (!reply::echoes(reply, requestID) || !reply::isNull(reply, "error")) cc::malformed("features reply");
  const Json* features = reply::arrayOfObjects(reply::member(reply, "features"));
  if (!features) cc::malformed("features");
  co_return PaseoCatalog::serviceTiers(*features);
}

// Answers none when the agent runs another model than expected or lists no features, and fails
// only when the record itself is malformed.
Task<std::optional<PaseoServiceTiers>> PaseoThreadCreation::serviceTiersOfAgent(std::string agentID,
                                                                               std::optional<std::string> expectedModel) {
  const Json agent = co_await fetchAgent(agentID);
  const Json* runtime = reply::object(agent, "runtimeInfo");
  const std::string* model = runtime ? reply::string(*runtime, "model") : nullptr;
  // The model reported at run time goes first; the agent's own field is used only when runtimeInfo
  // gives no string.
  if (!model) model = reply::string(agent, "model");
  // Expecting "m1" from an agent on "m2", or on no named model, gives none, so tiers of one model
  // are not shown for another.
  if (expectedModel && (!model || *model != *expectedModel)) co_return std::nullopt;
  const Json* features = reply::member(agent, "features");
  if (!features) co_return std::nullopt;
  if (!reply::arrayOfObjects(features)) cc::malformed("agent features");
  co_return PaseoCatalog::serviceTiers(*features);
}

Task<std::vector<PaseoModelOption>> PaseoThreadCreation::refreshModels(std::string provider, std::string directory,
                                                                       PaseoRPCBudget budget) {
  // Checked before anything is sent, so a bad selection costs no request and triggers no refresh.
  if (provider.empty() || !directory.starts_with('/')) {
    support::raise(domain::ThreadCreationError::invalidSelection, "provider and absolute directory required");
  }
  Json refresh{{"type", "refresh_providers_snapshot_request"},
               {"requestId", cc::freshRequestID()},
               {"cwd", directory},
               {"providers", Json::array({provider})}};
  // The refresh is awaited to its acknowledgement before the list is requested. The budget is
  // passed by copy here and below because it is still needed for the last check.
  co_await refreshProviderSnapshot(std::move(refresh), budget);
  const std::string requestID = cc::freshRequestID();
  Json list{{"type", "list_provider_models_request"}, {"requestId", requestID}, {"cwd", directory}, {"provider", provider}};
  const Json reply = co_await sendProviderRead(std::move(list), budget);
  // Checked once more after the reply, so an answer that arrives past the deadline or after a
  // cancellation is dropped, not returned.
  co_await cc::checkBudget(budget, *clock_);
  const std::string* echoedProvider = reply::string(reply, "provider");
  if (!reply::echoes(reply, requestID) || !echoedProvider || *echoedProvider != provider) cc::malformed("models reply");
  co_return PaseoCatalog::modelOptions(reply);
}

}  // namespace varn::paseo
