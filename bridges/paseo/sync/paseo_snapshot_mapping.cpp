// Paseo agents and permission requests in the domain's vocabulary: agent
// summaries, permission requests, whole snapshots, the diff of one agent's
// pending requests, and the approval attention facts that follow them.

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>
#include <string>

#include "bridges/paseo/sync/paseo_sync_helpers.h"
#include "bridges/paseo/sync/paseo_sync_model.h"
#include "domain/approval_mode.h"

namespace varn::paseo {

using domain::AgentStatus;
using domain::PermissionAction;
using domain::PermissionActionStyle;
using domain::PermissionKind;
using domain::PermissionRequest;
namespace se = domain::sync_event;
using namespace sync_detail;

domain::TolmSnapshot PaseoSyncModel::buildSnapshot(const std::vector<PaseoAgentEntry>& entries,
                                                   const domain::TextSet& messagesCoverage, bool updatePermissions) {
  domain::TolmSnapshot snapshot;
  std::vector<domain::AttentionIssue> issues;
  domain::TextSet idle;
  domain::TextSet everyAgent;
  for (const PaseoAgentEntry& entry : entries) {
    snapshot.agents.push_back(mapAgent(entry.id, entry));
    for (const PaseoPermissionRequest& request : entry.pendingPermissions) {
      snapshot.permissions.push_back(mapPermission(entry.id, request));
    }
    if (entry.status == "idle" || ((entry.status == "error" || entry.status == "closed") && entry.reportsNoActiveTurn)) {
      idle.insert(entry.id);
    }
    everyAgent.insert(entry.id);
    for (const domain::AttentionKind kind :
         {domain::AttentionKind::awaitingReply, domain::AttentionKind::approval, domain::AttentionKind::failure}) {
      domain::AttentionIssue issue;
      issue.key = key(entry.id);
      issue.kind = kind;
      issue.code = domain::AttentionIssueCode::sourceUnavailable;
      issues.push_back(std::move(issue));
    }
  }
  if (updatePermissions) domainPermissions_ = snapshot.permissions;
  snapshot.cursor = domain::SyncCursor{"paseo-direct"};
  snapshot.attentionIssues = std::move(issues);
  snapshot.coverage.directory = true;
  snapshot.coverage.messages = messagesCoverage;
  snapshot.coverage.turns = std::move(idle);
  snapshot.coverage.permissions = std::move(everyAgent);
  return snapshot;
}

domain::AgentSummary PaseoSyncModel::mapAgent(const std::string& agentID, const PaseoAgentEntry& entry) const {
  domain::AgentSummary summary;
  summary.id = agentID;
  summary.hostID = hostID_;
  summary.title = entry.title ? *entry.title : entry.id;
  if (entry.requiresAttention && entry.attentionReason == "permission") {
    summary.status = AgentStatus::blocked;
  } else if (entry.status == "running" || entry.status == "initializing") {
    summary.status = AgentStatus::working;
  } else if (entry.status == "idle") {
    summary.status = entry.requiresAttention ? AgentStatus::done : AgentStatus::idle;
  } else {
    summary.status = AgentStatus::unknown;
  }
  summary.updatedAt = now();
  summary.modelID = entry.runtimeModelID;
  summary.projectAssociation = association(entry.project, hostID_);
  if (entry.cwd && isUsableDirectory(*entry.cwd)) summary.projectDirectory = entry.cwd;
  const PaseoComposerConfiguration& composer = entry.composerConfiguration;
  if (composer.provider && composer.model) {
    summary.paseoComposerBinding =
        domain::PaseoThinkingWire::Binding{*composer.provider, *composer.model, composer.thinkingOptionID};
  }
  if (entry.runtimeModeID && domain::ApprovalMode::isValidID(*entry.runtimeModeID)) {
    summary.paseoApprovalModeID = entry.runtimeModeID;
  }
  summary.paseoServiceTier = entry.serviceTier;
  return summary;
}

PermissionRequest PaseoSyncModel::mapPermission(const std::string& agentID,
                                                const PaseoPermissionRequest& request) const {
  PermissionRequest out;
  out.id = request.id;
  out.agentID = agentID;
  out.kind = support::enumFromRaw<PermissionKind>(request.kind).value_or(PermissionKind::other);
  if (request.kind == "question") {
    // questions are answered through their own exchange
  } else if (!request.actions.empty()) {
    for (const PaseoPermissionAction& action : request.actions) {
      out.actions.push_back(PermissionAction{
          action.id, action.label, action.behavior == "deny" ? PermissionActionStyle::deny : PermissionActionStyle::approve});
    }
  } else if (request.kind != "plan") {
    out.actions = {PermissionAction{"allow", "Allow", PermissionActionStyle::approve},
                   PermissionAction{"deny", "Deny", PermissionActionStyle::deny}};
  }
  out.title = request.title ? *request.title : request.name;
  if (request.name == "DodivBash" && request.commandPreview && out.title == "Run command: " + *request.commandPreview) {
    out.title = "Run command";
  }
  if (request.detail) {
    out.detailText = *request.detail;
  } else if (out.kind == PermissionKind::plan || (out.kind == PermissionKind::tool && request.name == "DodivFileChange") ||
             request.commandPreview) {
    out.detailText = "";
  } else {
    out.detailText = request.kind;
  }
  out.commandPreview = request.commandPreview;
  out.createdAt = now();
  for (const PermissionRequest& known : domainPermissions_) {
    if (known.id == request.id && known.agentID == agentID) {
      out.createdAt = known.createdAt;
      break;
    }
  }
  out.questions = request.questions;
  out.questionSkip = request.questionSkip;
  return out;
}

domain::AttentionFact PaseoSyncModel::approvalFact(const PermissionRequest& request, const std::string& agentID,
                                                   domain::AttentionFactOrigin origin, bool terminal) {
  const support::Date at = now();
  const double millis = std::trunc(at.unixSeconds() * 1000.0);
  std::int64_t version = lastApprovalVersion_ == std::numeric_limits<std::int64_t>::max()
                             ? lastApprovalVersion_
                             : lastApprovalVersion_ + 1;
  if (millis > static_cast<double>(version) && millis < 9223372036854775807.0) {
    version = static_cast<std::int64_t>(millis);
  }
  lastApprovalVersion_ = version;

  std::string generation;
  if (const auto known = approvalGenerations_.find(request.id); known != approvalGenerations_.end()) {
    generation = known->second;
  } else if (const auto epoch = epochByAgent_.find(agentID); epoch != epochByAgent_.end()) {
    generation = epoch->second;
  } else {
    generation = "epoch-unknown";
  }
  if (terminal) {
    approvalGenerations_.erase(request.id);
  } else {
    approvalGenerations_[request.id] = generation;
  }

  domain::AttentionFact fact;
  fact.source.id = domain::AttentionSourceID{key(agentID), domain::AttentionKind::approval, request.id, generation};
  fact.source.version = coordinate("p-perm", version);
  fact.target = domain::AttentionTargetPermission{std::nullopt};
  fact.origin = origin;
  fact.validity = domain::AttentionFactValidity::current;
  fact.isNewOccurrence = !terminal && origin == domain::AttentionFactOrigin::live;
  fact.eventAt = at;
  if (terminal) fact.resolution = domain::AttentionResolutionPermissionHandled{};
  return fact;
}

PaseoSyncModel::Events PaseoSyncModel::reconcilePermissions(const PaseoAgentEntry& entry) {
  std::vector<PermissionRequest> incoming;
  for (const PaseoPermissionRequest& request : entry.pendingPermissions) incoming.push_back(mapPermission(entry.id, request));
  Events events;
  bool changed = false;
  // Id sets keep an update with many pending requests linear.
  std::set<std::string> known;
  for (const PermissionRequest& request : domainPermissions_) known.insert(request.id);
  std::set<std::string> stillPending;
  for (const PermissionRequest& request : incoming) {
    stillPending.insert(request.id);
    if (!known.insert(request.id).second) continue;
    domainPermissions_.push_back(request);
    events.push_back(se::PermissionAdded{request});
    events.push_back(se::AttentionFacts{{approvalFact(request, entry.id, domain::AttentionFactOrigin::live, false)}});
    changed = true;
  }
  std::set<std::string> resolved;
  for (const PermissionRequest& request : domainPermissions_) {
    if (request.agentID != entry.id || stillPending.contains(request.id) || !resolved.insert(request.id).second) continue;
    events.push_back(se::PermissionResolved{request.id});
    events.push_back(se::AttentionFacts{{approvalFact(request, entry.id, domain::AttentionFactOrigin::live, true)}});
    changed = true;
  }
  if (!resolved.empty()) {
    std::erase_if(domainPermissions_, [&](const PermissionRequest& p) { return resolved.contains(p.id); });
  }
  if (changed) {
    domain::ThreadControlState state;
    state.pendingPermissionIDs = pendingIDs(entry.id);
    events.push_back(se::ControlObserved{entry.id, std::move(state)});
  }
  return events;
}

}  // namespace varn::paseo
