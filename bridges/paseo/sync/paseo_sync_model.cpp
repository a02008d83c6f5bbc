/*
 * Turns one host's inbound daemon messages into domain sync events and resumes the requests
 * waiting for replies. A message enters through translate, which picks a handler by message type;
 * the handler first updates the per-agent maps and then builds events from them, so the events
 * describe the state after the message. Those maps are shared by directory replies, status updates
 * and live streams, and setEpoch clears an agent's streaming state when its epoch changes. Request
 * bookkeeping is separate: a waiter is parked by registerRequest and leaves through fulfill,
 * abandon or failAllPending.
 */
#include "bridges/paseo/sync/paseo_sync_model.h"
#include "support/json_library.h"

#include "bridges/paseo/sync/paseo_sync_helpers.h"
#include "bridges/paseo/wire/paseo_errors.h"
#include "bridges/paseo/wire/paseo_match.h"
#include "bridges/paseo/wire/paseo_text.h"
#include "domain/paseo_row_id.h"
#include "support/error.h"

namespace varn::paseo {

using domain::ChatMessage;
using domain::SyncEvent;
namespace se = domain::sync_event;

// --- identities ------------------------------------------------------------------------

namespace PaseoIdentity {

// The length prefixes keep ids that contain colons apart: agent "a:b" with epoch "c" gives
// "3:a:b:1:c", while agent "a" with epoch "b:c" gives "1:a:3:b:c".
std::string messageScope(std::string_view agentID, std::string_view epoch) {
  return domain::PaseoRowID::scopeKey(agentID, epoch);
}

std::string seqIdentityPrefix(std::string_view agentID, std::string_view epoch) {
  return domain::PaseoRowID::sequencePrefix(agentID, epoch);
}

std::string messageIdentity(std::string_view agentID, std::string_view epoch, std::string_view providerID) {
  return domain::PaseoRowID::recordID(agentID, epoch, providerID);
}

// For agent "a1", epoch "e9" and sequence 7 this is "p-live:2:a1:2:e9:7". The "p-live:" start
// keeps it distinct from the "p:" row ids even when agent, epoch and number agree.
std::string liveRecordID(std::string_view agentID, std::string_view epoch, std::int64_t seq) {
  return "p-live:" + messageScope(agentID, epoch) + ":" + std::to_string(seq);
}

}  // namespace PaseoIdentity

// --- shared helpers -----------------------------------------------------------------------

namespace sync_detail {

// The NUL has to be pushed as a character; appending it as a C string literal would add nothing
// and let the two ids run together.
std::string toolKey(const std::string& agentID, const std::string& callID) {
  std::string key = agentID;
  key.push_back('\0');
  key.append(callID);
  return key;
}

// Testing the byte after the prefix stops one agent from claiming another's calls: the key of
// agent "a12" starts with "a1", but its byte at index 2 is '2' and not NUL. The size test comes
// first so that this index exists.
bool isToolKeyOf(const std::string& key, const std::string& agentID) {
  return key.size() > agentID.size() && key.compare(0, agentID.size(), agentID) == 0 && key[agentID.size()] == '\0';
}

// An absent status equals neither literal, so a call without a status counts as done and not as
// running.
domain::ToolCallState toolState(const std::optional<std::string>& status) {
  if (status == "running") return domain::ToolCallState::running;
  if (status == "failed") return domain::ToolCallState::failed;
  return domain::ToolCallState::done;
}

// Absent input and output counts become 0, whereas an absent cache count or context window stays
// empty, so a reader can tell "not reported" from a reported zero.
domain::UsageSample mapUsage(const std::map<std::string, std::int64_t>& usage) {
  const auto get = [&](const char* key) -> std::optional<std::int64_t> {
    const auto found = usage.find(key);
    if (found == usage.end()) return std::nullopt;
    return found->second;
  };
  domain::UsageSample sample;
  sample.inputTokens = get("inputTokens").value_or(0);
  sample.outputTokens = get("outputTokens").value_or(0);
  sample.cacheReadTokens = get("cachedInputTokens");
  sample.contextWindow = get("contextWindowMaxTokens");
  return sample;
}

// Folds this single observation into an empty list and takes the outcome only when exactly one
// reference results. The domain's fold therefore decides what counts as proof, and no rule for it
// is repeated here.
std::optional<domain::SubagentRef> provenSubagent(const std::optional<PaseoCollabFields>& collab) {
  if (!collab) return std::nullopt;
  domain::SubagentObservation observation;
  observation.id = collab->childThreadId;
  observation.nickname = collab->agentNickname;
  observation.taskArgument = collab->taskArgument;
  observation.spawnSucceeded = collab->spawnStatus == "completed";
  // Any other status, or none, leaves the terminal field unset: the subagent is not claimed to
  // have ended.
  if (collab->agentStatus == "completed") {
    observation.terminal = domain::SubagentTerminal::completed;
  } else if (collab->agentStatus == "failed") {
    observation.terminal = domain::SubagentTerminal::failed;
  } else if (collab->agentStatus == "cancelled") {
    observation.terminal = domain::SubagentTerminal::cancelled;
  }
  std::vector<domain::SubagentRef> refs = domain::SubagentFold::reducing({}, observation);
  if (refs.size() != 1) return std::nullopt;
  return std::move(refs.front());
}

// An empty path fails the first test. The NUL test matters because C file interfaces would cut the
// path at that character and name a different directory.
bool isUsableDirectory(const std::string& path) {
  return path.starts_with('/') && path.find('\0') == std::string::npos;
}

// The project name is the identity, so without one there is no association. An unusable root
// directory is merely left out of the key and the project is still reported as known.
std::optional<domain::ProjectAssociation> association(const std::optional<PaseoProjectInfo>& project,
                                                      const std::string& hostID) {
  if (!project || project->projectName.empty()) return std::nullopt;
  domain::ProjectKey key;
  key.hostID = hostID;
  key.machineID = "paseo-daemon";
  key.identity = domain::ProjectIdentityProjectID{project->projectName};
  if (project->rootDirectory && isUsableDirectory(*project->rootDirectory)) key.rootDirectory = project->rootDirectory;
  return domain::ProjectAssociation{domain::ProjectAssociationKnown{std::move(key)}};
}

SyncEvent failed(domain::TranscriptSyncError code) { return se::SynchronizationFailed{code}; }

SyncEvent stateChanged(const std::string& messageID, domain::MessageState state) {
  return se::MessageStateChanged{messageID, state};
}

domain::TranscriptCoordinate coordinate(const std::string& scope, std::int64_t value) { return {scope, value}; }

ChatMessage transcriptMessage(std::string id, const std::string& agentID, domain::MessageRole role,
                              std::optional<std::string> turnID, domain::MessagePart part, domain::MessageState state,
                              support::Date createdAt) {
  ChatMessage message;
  message.id = std::move(id);
  message.agentID = agentID;
  message.role = role;
  message.turnID = std::move(turnID);
  message.parts = {std::move(part)};
  message.state = state;
  message.createdAt = createdAt;
  return message;
}

}  // namespace sync_detail

using namespace sync_detail;

// --- the model -----------------------------------------------------------------------------

PaseoSyncModel::PaseoSyncModel(std::string hostID, const domain::SyncBudgetPolicy& budget, support::Clock& clock)
    : hostID_(std::move(hostID)),
      maxRecordEvents_(std::max<std::int64_t>(1, budget.maxRecordEvents)),
      clock_(&clock),
      providerSubagents_(clock) {}

// For callers that need a plain string; epoch() is the variant that tells "no epoch known" from a
// stored value.
std::string PaseoSyncModel::epochOrEmpty(const std::string& agentID) const {
  const auto found = epochByAgent_.find(agentID);
  return found == epochByAgent_.end() ? std::string() : found->second;
}

// A replaced waiter is dropped without being called. The private mark is kept beside the waiter
// because agentsReply needs it to decide whether the reply may replace the published snapshot.
void PaseoSyncModel::registerRequest(const std::string& requestId, PaseoSessionWaiter waiter, bool projectDirectory) {
  pendingRequests_[requestId] = std::move(waiter);
  if (!projectDirectory) privateDirectoryReads_.insert(requestId);
}

// Also clears the private mark, even when no waiter is parked, so a caller that needs the mark
// must read it before calling this.
void PaseoSyncModel::fulfill(const std::string& requestId, const PaseoInboundSession& message) {
  privateDirectoryReads_.erase(requestId);
  const auto found = pendingRequests_.find(requestId);
  if (found == pendingRequests_.end()) return;
  // The waiter is taken out of the map before it runs. It may call back into the model, even to
  // park a new request under the same id, and it cannot be resumed twice.
  PaseoSessionWaiter waiter = std::move(found->second);
  pendingRequests_.erase(found);
  if (const auto* error = message.as<inbound::RpcError>()) {
    waiter(PaseoSessionReply{std::nullopt, std::make_exception_ptr(
                                               support::Error(PaseoBridgeError::rpcFailure, error->message))});
    return;
  }
  waiter(PaseoSessionReply{message, nullptr});
}

void PaseoSyncModel::abandon(const std::string& requestId) {
  privateDirectoryReads_.erase(requestId);
  pendingRequests_.erase(requestId);
}

// Ends what belongs to the connection but keeps agents, epochs and turn bookkeeping, which stay
// valid for the next connection.
void PaseoSyncModel::failAllPending(std::exception_ptr error) {
  std::map<std::string, PaseoSessionWaiter> taken;
  // Swapping first leaves an empty map while the waiters run. A request that a waiter parks in
  // response lands in the new map: it is not failed by this loop and does not disturb the
  // iteration.
  taken.swap(pendingRequests_);
  privateDirectoryReads_.clear();
  pagedDirectoryReads_.clear();
  historyFileDenials_.clear();
  providerSubagents_.disconnected();
  for (auto& [id, waiter] : taken) waiter(PaseoSessionReply{std::nullopt, error});
}

void PaseoSyncModel::notePagedDirectoryRead(const std::string& requestId) { pagedDirectoryReads_.insert(requestId); }

void PaseoSyncModel::forgetPagedDirectoryRead(const std::string& requestId) { pagedDirectoryReads_.erase(requestId); }

// Runs for every stream message that carries an epoch, so the unchanged case must return early;
// otherwise each message would wipe the streams it is meant to continue.
void PaseoSyncModel::setEpoch(const std::string& agentID, const std::string& epoch) {
  const auto found = epochByAgent_.find(agentID);
  if (found != epochByAgent_.end() && found->second == epoch) return;
  // Has to be computed before the assignment below, which makes an entry exist in either case.
  const bool changed = found != epochByAgent_.end();
  epochByAgent_[agentID] = epoch;
  historyFileDenials_.erase(agentID);
  openStreams_.erase(agentID);
  openSubagents_.erase(agentID);
  openReasoning_.erase(agentID);
  // Open tools of all agents share one map, so this agent's are picked out by key prefix instead
  // of by a single erase.
  std::erase_if(openTools_, [&](const auto& entry) { return isToolKeyOf(entry.first, agentID); });
  // Turn bookkeeping is dropped only when one epoch replaces another. On the first epoch it is
  // kept, because a directory reply may already have recorded turn starts for the agent, and those
  // are still wanted.
  if (changed) {
    providerSubagents_.retire(agentID);
    currentTurns_.erase(agentID);
    currentTurnOccurrences_.erase(agentID);
    lastTerminalTurns_.erase(agentID);
    lastTerminalOccurrences_.erase(agentID);
    failureProofs_.erase(agentID);
    turnStartedAt_.erase(agentID);
    recoveredTurnStarts_.erase(agentID);
    completeTurns_.erase(agentID);
  }
  // Sequence numbers are meaningful only within their epoch. A remembered 40 from the old one must
  // not be compared with the new epoch's numbers.
  lastSeqByAgent_.erase(agentID);
}

// Starts a lookup only for the epoch the model currently holds. A caller that still has an older
// epoch, an empty one, or an agent with no epoch yet gets nothing, and no lookup is opened.
std::optional<std::string> PaseoSyncModel::beginProviderSubagentLookup(const std::string& agentID,
                                                                       const std::string& epoch,
                                                                       std::int64_t connection) {
  const auto found = epochByAgent_.find(agentID);
  if (epoch.empty() || found == epochByAgent_.end() || found->second != epoch) return std::nullopt;
  return providerSubagents_.beginLookup(agentID, connection);
}

std::optional<std::string> PaseoSyncModel::epoch(const std::string& agentID) const {
  const auto found = epochByAgent_.find(agentID);
  if (found == epochByAgent_.end()) return std::nullopt;
  return found->second;
}

std::optional<PaseoAgentEntry> PaseoSyncModel::latestAgent(const std::string& agentID) const {
  const auto found = latestAgents_.find(agentID);
  if (found == latestAgents_.end()) return std::nullopt;
  return found->second;
}

std::optional<std::string> PaseoSyncModel::currentTurn(const std::string& agentID) const {
  const auto found = currentTurns_.find(agentID);
  if (found == currentTurns_.end()) return std::nullopt;
  return found->second;
}

std::optional<domain::PermissionRequest> PaseoSyncModel::permission(const std::string& requestID) const {
  for (const domain::PermissionRequest& request : domainPermissions_) {
    if (request.id == requestID) return request;
  }
  return std::nullopt;
}

// Reads the stored permissions at the moment of the call, so callers must update that list first
// if the result is to include their change.
domain::TextSet PaseoSyncModel::pendingIDs(const std::string& agentID) const {
  domain::TextSet ids;
  for (const domain::PermissionRequest& request : domainPermissions_) {
    if (request.agentID == agentID) ids.insert(request.id);
  }
  return ids;
}

// --- dispatch ------------------------------------------------------------------------------

std::vector<SyncEvent> PaseoSyncModel::translate(const PaseoInboundSession& message,
                                                 std::optional<std::int64_t> sourceConnection) {
  return match(
      message.value, [](const inbound::Status&) { return Events{}; }, [](const inbound::GlobalProviderSnapshot&) { return Events{}; },
      [&](const inbound::FetchAgentsResponse& m) { return agentsReply(m, message); },
      [&](const inbound::AgentStatus& m) { return agentStatus(m); },
      [&](const inbound::PermissionRequest& m) { return permissionRequest(m); },
      [&](const inbound::AgentStream& m) { return agentStream(m, sourceConnection); },
      [&](const inbound::SendMessageResponse& m) {
        // Replies of this kind only resume their waiter; they change no transcript state and so
        // yield no events.
        fulfill(m.requestId, message);
        return Events{};
      },
      [&](const inbound::ConfigApplyResponse& m) {
        fulfill(m.requestId, message);
        return Events{};
      },
      [&](const inbound::TimelineResponse& m) { return timelineReply(m); },
      [&](const inbound::RequestPayload& m) { return requestPayload(m); },
      [&](const inbound::ProviderSubagentList& m) { return subagentList(m, sourceConnection); },
      [&](const inbound::ProviderSubagentUpdated& m) {
        // A pushed update goes straight to the index, unlike a list, which must first match an
        // open lookup in subagentList.
        return providerSubagents_.observe({m.subagent}, true);
      },
      [&](const inbound::RpcError& m) {
        fulfill(m.requestId, message);
        return Events{};
      },
      [](const inbound::Unknown&) { return Events{}; }, [](const inbound::ProjectUpdate&) { return Events{}; });
}

PaseoSyncModel::Events PaseoSyncModel::agentsReply(const inbound::FetchAgentsResponse& message,
                                                   const PaseoInboundSession& whole) {
  // The erase both tests for the paged mark and forgets it, so the id is treated as a page once.
  // Without this branch a page naming 20 of 50 agents would remove the other 30 from the model.
  if (pagedDirectoryReads_.erase(message.requestId) > 0) {
    // One page of the directory: each agent it names is taken as that
    // agent's update; the others stay as they are.
    fulfill(message.requestId, whole);
    Events events;
    for (const PaseoAgentEntry& entry : message.entries) {
      // Going through agentStatus gives each entry the stale check, so a page that arrives late
      // cannot overwrite a newer status update.
      Events updated = agentStatus(inbound::AgentStatus{entry.id, entry});
      events.insert(events.end(), std::make_move_iterator(updated.begin()), std::make_move_iterator(updated.end()));
    }
    return events;
  }
  for (const PaseoAgentEntry& entry : message.entries) {
    if (entry.activeTurnID && entry.activeTurnStartedAt) {
      recoveredTurnStarts_[entry.id][*entry.activeTurnID] = *entry.activeTurnStartedAt;
    }
  }
  // A full reply is the whole directory: agents it does not name disappear here. This holds for
  // private reads too, which differ only in publishing no snapshot.
  latestAgents_.clear();
  for (const PaseoAgentEntry& entry : message.entries) latestAgents_.insert_or_assign(entry.id, entry);
  // Must be read before fulfill, which erases the mark; afterwards every read would look like a
  // project directory read and publish its snapshot.
  const bool isPrivate = privateDirectoryReads_.contains(message.requestId);
  fulfill(message.requestId, whole);

  domain::TolmSnapshot snapshot = buildSnapshot(message.entries, {}, true);
  std::vector<domain::AttentionFact> facts;
  std::set<std::string> ids;
  // The facts are built from the snapshot's permissions before the snapshot is moved into its
  // event below.
  for (const domain::PermissionRequest& request : snapshot.permissions) {
    facts.push_back(approvalFact(request, request.agentID, domain::AttentionFactOrigin::recovery, false));
    ids.insert(request.id);
  }
  // Forgets generations of approvals that are no longer pending, which keeps the map from growing.
  // Only a full reply can do this, since a page says nothing about agents it omits.
  std::erase_if(approvalGenerations_, [&](const auto& entry) { return !ids.contains(entry.first); });
  Events events;
  if (!isPrivate) events.push_back(se::SnapshotReplaced{std::move(snapshot)});
  if (!facts.empty()) events.push_back(se::AttentionFacts{std::move(facts)});
  return events;
}

PaseoSyncModel::Events PaseoSyncModel::agentStatus(const inbound::AgentStatus& message) {
  const std::string& agentID = message.agentId;
  const PaseoAgentEntry& info = message.info;
  // Dropped only when both records carry a time and the new one is strictly older. With 10:05
  // stored, 10:04 is ignored, while another 10:05 or a record without a time is applied.
  if (const auto stored = latestAgents_.find(agentID);
      stored != latestAgents_.end() && stored->second.updatedAt && info.updatedAt &&
      *info.updatedAt < *stored->second.updatedAt) {
    return {};  // stale
  }
  latestAgents_.insert_or_assign(agentID, info);
  rememberTurnStart(info);
  Events events;
  events.push_back(se::AgentChanged{mapAgent(agentID, info)});
  Events permissions = reconcilePermissions(info);
  events.insert(events.end(), permissions.begin(), permissions.end());
  const auto current = currentTurns_.find(agentID);
  // Notes that the daemon still reports the model's current turn as active, and when. It is
  // recorded before reconcileFailedTurn, which receives just the agent id and so relies on what
  // the model already holds.
  if (info.activeTurnID && current != currentTurns_.end() && current->second == *info.activeTurnID && info.updatedAt) {
    failureProofs_[agentID].runningUpdatedAt = info.updatedAt;
  }
  Events reconciled = reconcileFailedTurn(agentID);
  events.insert(events.end(), reconciled.begin(), reconciled.end());
  // Evaluated after the reconciliation above. An idle or closed status alone is not enough: the
  // record must also state that no turn is active, and the model must hold no current turn. The
  // assigned empty set then says "none active", where an unassigned field would say nothing.
  if (!currentTurns_.contains(agentID) && (info.status == "idle" || info.status == "closed") &&
      info.reportsNoActiveTurn) {
    domain::ThreadControlState state;
    state.activeTurnIDs = domain::TextSet{};
    state.pendingPermissionIDs = pendingIDs(agentID);
    events.push_back(se::ControlObserved{agentID, std::move(state)});
  }
  return events;
}

PaseoSyncModel::Events PaseoSyncModel::permissionRequest(const inbound::PermissionRequest& message) {
  domain::PermissionRequest request = mapPermission(message.agentId, message.request);
  // Stored before pendingIDs is called, so the control state includes it: with p1 already pending,
  // a request p2 reports both p1 and p2.
  domainPermissions_.push_back(request);
  Events events;
  events.push_back(se::PermissionAdded{request});
  // The active turns are left unassigned because a permission request tells nothing about them.
  domain::ThreadControlState state;
  state.pendingPermissionIDs = pendingIDs(message.agentId);
  events.push_back(se::ControlObserved{message.agentId, std::move(state)});
  events.push_back(
      se::AttentionFacts{{approvalFact(request, message.agentId, domain::AttentionFactOrigin::live, false)}});
  return events;
}

PaseoSyncModel::Events PaseoSyncModel::agentStream(const inbound::AgentStream& message,
                                                   std::optional<std::int64_t> sourceConnection) {
  if (message.epoch) {
    // An empty epoch is reported as an identity conflict before setEpoch runs, so the agent's open
    // streams survive the bad message. A message with no epoch at all is translated under the one
    // already known.
    if (message.epoch->empty()) return {failed()};
    setEpoch(message.agentId, *message.epoch);
  }
  return translateAgentStream(message, sourceConnection);
}

// Acts only on a payload announcing a created agent with a non-empty id; other payloads are
// ignored without an error.
PaseoSyncModel::Events PaseoSyncModel::requestPayload(const inbound::RequestPayload& message) {
  const std::string* status = PaseoRawJSON::stringAt(message.payload, "status");
  const std::string* agentID = PaseoRawJSON::stringAt(message.payload, "agentId");
  if (!status || *status != "agent_created" || !agentID || agentID->empty()) return {};
  domain::AgentSummary summary;
  if (const PaseoJsonObject* agent = PaseoRawJSON::objectAt(message.payload, "agent")) {
    summary = mapAgent(*agentID, PaseoAgentEntry::read(*agent));
  } else {
    // Without an agent record the id doubles as the title and the time is the local clock's, so
    // the agent can be shown until a fuller record arrives.
    summary.id = *agentID;
    summary.hostID = hostID_;
    summary.title = *agentID;
    summary.status = domain::AgentStatus::idle;
    summary.updatedAt = now();
  }
  Events events;
  events.push_back(se::AgentChanged{std::move(summary)});
  domain::ThreadControlState state;
  // Both sets are assigned empty, stating that a newly created agent has no active turn and no
  // pending permission.
  state.activeTurnIDs = domain::TextSet{};
  state.pendingPermissionIDs = domain::TextSet{};
  events.push_back(se::ControlObserved{*agentID, std::move(state)});
  return events;
}

PaseoSyncModel::Events PaseoSyncModel::subagentList(const inbound::ProviderSubagentList& message,
                                                    std::optional<std::int64_t> sourceConnection) {
  // Lists that answer no accepted lookup are dropped, so a late reply or one from another
  // connection does not reach the index.
  if (!providerSubagents_.acceptLookup(message.parentAgentId, message.requestId, sourceConnection)) return {};
  if (!message.subagents) return {};
  std::vector<ProviderSubagent> own;
  for (const ProviderSubagent& subagent : *message.subagents) {
    // Entries naming another parent are skipped: the lookup was made for this agent and vouches
    // for its subagents alone.
    if (subagent.parentAgentID == message.parentAgentId) own.push_back(subagent);
  }
  return providerSubagents_.observe(own, false);
}

}  // namespace varn::paseo
