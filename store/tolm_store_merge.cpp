// The snapshot merge: a whole or partial view of the host folded into the
// store under its read's freshness, with agents, directory, turns,
// permissions and thread controls, issue upkeep, publication and the batch.
// The message half is the snapshot message merge (`mergeMessages`).
//
// The merge writes messages and turns in place; agents and permissions are
// merged into working copies, which are stored at the end. The thread control
// changes published before the end therefore reach consumers that read the
// store (the directory, timelines) with the merged messages and turns and the
// previous agents and permissions.

#include <algorithm>

#include "store/snapshot_message_merge.h"
#include "store/tolm_store.h"
#include "store/tolm_store_impl.h"

namespace varn::store {

using support::Uuid;

namespace {

// A previous entry's project fields for an agent that reports none.
void keepProjectFields(AgentSummary& agent, const AgentSummary& previous) {
  if (!agent.projectAssociation) agent.projectAssociation = previous.projectAssociation;
  if (!agent.projectDirectory) agent.projectDirectory = previous.projectDirectory;
}

// Ids whose entry differs between two agent lists (each keyed by id, a later
// entry of an id winning).
std::vector<std::string> changedAgentIDs(const std::vector<AgentSummary>& before, const std::vector<AgentSummary>& after) {
  TextMap<const AgentSummary*> old;
  for (const AgentSummary& agent : before) old.insert_or_assign(agent.id, &agent);
  TextMap<const AgentSummary*> now;
  for (const AgentSummary& agent : after) now.insert_or_assign(agent.id, &agent);
  std::vector<std::string> changed;
  for (const auto& [id, agent] : now) {
    const auto it = old.find(id);
    if (it == old.end() || !(*it->second == *agent)) changed.push_back(id);
  }
  for (const auto& [id, agent] : old) {
    if (!now.contains(id)) changed.push_back(id);
  }
  return changed;
}

}  // namespace

TolmStore::Impl::MessageMergeOutcome TolmStore::Impl::mergeMessages(const TolmSnapshot& view, const SnapshotRead* read,
                                                         bool qualified, bool seed, bool replacesSeeds,
                                                         MessageSource messageSource) {
  const SnapshotMessageMergeInput input{
      view.messages,
      read,
      qualified,
      seed,
      replacesSeeds,
      messageSource,
      view.coverage.messages,
      [this](const std::string& agentID, const std::string& scope) {
        const auto retired = retiredTranscriptEpochs_.find(agentID);
        return retired != retiredTranscriptEpochs_.end() && retired->second.contains(scope);
      }};
  SnapshotMessageMergeStore store{
      messages_,
      messageIndex_,
      messageMutations_,
      [] { return Uuid::random(); },
      [this](TranscriptSyncError code, const std::string& key, const std::optional<std::string>& agent) {
        remember(code, key, agent);
      },
      [this](const std::string& key) { issues_.forget(key); }};
  SnapshotMessageMergeResult merged = mergeSnapshotMessages(input, store);
  MessageMergeOutcome outcome;
  outcome.upserted = std::move(merged.upserted);
  outcome.coveredAgents.insert(merged.coveredAgents.begin(), merged.coveredAgents.end());
  outcome.result = std::move(merged.foldedInto);
  return outcome;
}

// What one merge works on: the view and its read, and the working copies and
// results its steps hand on.
struct TolmStore::Impl::SnapshotMerge {
  explicit SnapshotMerge(const TolmSnapshot& merged) : view(merged) {}

  const TolmSnapshot& view;
  const SnapshotRead* read = nullptr;  // none for a view read outside the store
  bool qualified = false;              // the read is of this attachment and was still open
  bool seed = false;                   // a seed fills gaps and publishes nothing
  bool controlCurrent = false;         // the thread controls are as the read found them

  std::vector<AgentSummary> storedAgents;
  std::vector<AgentSummary> agents;  // stored at the end
  bool agentsDiffer = false;
  std::vector<ChatTurn> changedTurns;
  std::vector<PermissionRequest> permissions;  // stored at the end
  std::vector<PermissionRequest> added;
  std::vector<std::string> resolved;
  IdSet covered;                               // agents whose issues the merge clears
  TextMap<ThreadControlState> controlUpdates;  // the controls the merge establishes

  // An agent's pending requests and active turns: as this merge sets them,
  // else as the store holds them.
  std::optional<TextSet> pendingIDsFor(const std::string& agent, const TextMap<ThreadControlState>& controls) const {
    if (const auto update = controlUpdates.find(agent); update != controlUpdates.end()) {
      return update->second.pendingPermissionIDs;
    }
    if (const auto stored = controls.find(agent); stored != controls.end()) return stored->second.pendingPermissionIDs;
    return std::nullopt;
  }
  std::optional<TextSet> activeIDsFor(const std::string& agent, const TextMap<ThreadControlState>& controls) const {
    if (const auto update = controlUpdates.find(agent); update != controlUpdates.end()) {
      return update->second.activeTurnIDs;
    }
    if (const auto stored = controls.find(agent); stored != controls.end()) return stored->second.activeTurnIDs;
    return std::nullopt;
  }
};

TolmStore::Impl::IdMap<ChatMessage> TolmStore::Impl::applySnapshotOnStrand(
    const TolmSnapshot& view, const std::optional<SnapshotRead>& read, bool seed, bool replacesSeeds,
    MessageSource messageSource, const IdSet& holdingReplyIDs,
    const std::optional<TranscriptHistoryReplacement>& historyReplacement) {
  // A read of an earlier attachment is dropped; a read still open qualifies
  // the view (and closes): only then may it remove or replace what is stored.
  if (read && read->generation != generation_) return {};
  SnapshotMerge merge(view);
  merge.read = read ? &*read : nullptr;
  merge.qualified = read && openReadRequests_.erase(read->requestID) > 0;
  merge.seed = seed;
  merge.controlCurrent = merge.qualified && read->control == controlMutation_;
  if (!seed) persistence_.open();

  MessageMergeOutcome messages = mergeMessages(view, merge.read, merge.qualified, seed, replacesSeeds, messageSource);
  merge.covered = std::move(messages.coveredAgents);
  mergeAgents(merge);
  mergeTurns(merge);
  retireIdleTurns(merge);
  mergePermissions(merge);
  // The thread controls are the first changes the merge publishes.
  storeControls(merge);

  snapshot_.agents = std::move(merge.agents);
  snapshot_.permissions = std::move(merge.permissions);
  snapshot_.idleAgentIDs = view.idleAgentIDs;
  if (view.cursor) {
    snapshot_.cursor = view.cursor;
    ledger_.rememberPosition(view.cursor->opaque);
  }

  // Agents the view covered have no issues left; transcripts with mixed
  // ordering scopes get theirs.
  issues_.clearIssues(TextSet(merge.covered.begin(), merge.covered.end()));
  markScopeGapsIfNeeded();
  publishSyncIssueSummaryIfNeeded();
  if (seed) return {};

  publishMerge(merge, messages, messageSource, holdingReplyIDs, historyReplacement);
  acceptAttentionIssues(view.attentionIssues ? *view.attentionIssues : std::vector<AttentionIssue>{});
  acceptAttentionFacts(view.attentionFacts ? *view.attentionFacts : std::vector<AttentionFact>{});

  // The view's cursor becomes the batch's checkpoint when the read grants one
  // and the merge refused nothing.
  if (merge.qualified && read->grantsCheckpoint && !persistence_.hasRejection()) {
    closeStep(view.cursor, false);
  } else {
    closeStep(std::nullopt, persistence_.hasRejection());
  }
  return std::move(messages.result);
}

// Agents: a complete directory read that nothing changed since replaces the
// list (keeping project fields the view leaves out); otherwise each listed
// agent is upserted unless it changed since the read.
void TolmStore::Impl::mergeAgents(SnapshotMerge& merge) {
  const TolmSnapshot& view = merge.view;
  merge.storedAgents = snapshot_.agents;
  merge.agents = merge.storedAgents;
  bool upsert = true;
  if (merge.qualified && view.coverage.directory && !merge.seed) {
    directoryReadCompleted_ = true;
    if (merge.controlCurrent) {
      issues_.forget("directory");
      merge.agents.clear();
      for (AgentSummary agent : view.agents) {
        const auto previous = std::find_if(merge.storedAgents.begin(), merge.storedAgents.end(),
                                           [&](const AgentSummary& a) { return textEquals(a.id, agent.id); });
        if (previous != merge.storedAgents.end()) keepProjectFields(agent, *previous);
        merge.agents.push_back(std::move(agent));
      }
      upsert = false;
    } else {
      remember(TranscriptSyncError::staleRead, "directory", std::nullopt);
    }
  }
  if (upsert) {
    for (const AgentSummary& incoming : view.agents) {
      if (merge.qualified && !stampUnchanged(&merge.read->agentMutations, agentMutations_, incoming.id)) continue;
      auto it = std::find_if(merge.agents.begin(), merge.agents.end(),
                             [&](const AgentSummary& a) { return textEquals(a.id, incoming.id); });
      if (it == merge.agents.end()) {
        merge.agents.push_back(incoming);
      } else {
        AgentSummary merged = incoming;
        keepProjectFields(merged, *it);
        *it = std::move(merged);
      }
    }
  }
  merge.agentsDiffer = !(merge.agents == merge.storedAgents);
  if (!merge.seed && merge.agentsDiffer) {
    for (const std::string& id : changedAgentIDs(merge.storedAgents, merge.agents)) {
      agentMutations_.insert_or_assign(id, Uuid::random());
    }
    controlMutation_ = Uuid::random();
  }
}

// Turns: upserted in place, except those of a retired transcript epoch. For
// an agent whose turns the view covers and that nothing changed since the
// read, the view is the whole truth: a stored active turn it does not list is
// no longer active, and the agent's active turns become the view's.
void TolmStore::Impl::mergeTurns(SnapshotMerge& merge) {
  const TolmSnapshot& view = merge.view;
  std::vector<ChatTurn>& turns = snapshot_.turns;
  TextMap<std::vector<const ChatTurn*>> grouped;
  for (const ChatTurn& turn : view.turns) {
    if (turn.version) {
      const auto retired = retiredTranscriptEpochs_.find(turn.agentID);
      if (retired != retiredTranscriptEpochs_.end() && retired->second.contains(turn.version->scope)) continue;
    }
    grouped[turn.agentID].push_back(&turn);
  }
  IdMap<std::size_t> offsets;
  for (std::size_t i = 0; i < turns.size(); ++i) offsets.insert_or_assign(turns[i].id, i);
  const auto upsert = [&](const ChatTurn& turn) {
    const auto at = offsets.find(turn.id);
    if (at == offsets.end()) {
      offsets.emplace(turn.id, turns.size());
      turns.push_back(turn);
      merge.changedTurns.push_back(turn);
    } else if (!(turns[at->second] == turn)) {
      turns[at->second] = turn;
      merge.changedTurns.push_back(turn);
    }
  };
  TextSet agentIDs = view.coverage.turns;
  for (const auto& [agent, rows] : grouped) agentIDs.insert(agent);
  static const std::vector<const ChatTurn*> kNone;
  for (const std::string& agent : agentIDs) {
    const auto group = grouped.find(agent);
    const std::vector<const ChatTurn*>& rows = group == grouped.end() ? kNone : group->second;
    const bool authoritative = merge.qualified && !merge.seed && view.coverage.turns.contains(agent) &&
                               stampUnchanged(&merge.read->turnMutations, turnMutations_, agent);
    if (!authoritative) {
      for (const ChatTurn* turn : rows) upsert(*turn);
      continue;
    }
    IdSet listed;
    for (const ChatTurn* turn : rows) listed.insert(turn->id);
    for (ChatTurn& stored : turns) {
      if (textEquals(stored.agentID, agent) && stored.status == TurnStatus::active && !listed.contains(stored.id)) {
        stored.status = TurnStatus::unknown;
        merge.changedTurns.push_back(stored);
      }
    }
    for (const ChatTurn* turn : rows) upsert(*turn);
    merge.covered.insert(agent);
    turnMutations_.insert_or_assign(agent, Uuid::random());
    ThreadControlState state;
    state.activeTurnIDs.emplace();
    for (const ChatTurn* turn : rows) {
      if (turn->status == TurnStatus::active) state.activeTurnIDs->insert(turn->id);
    }
    state.pendingPermissionIDs = merge.pendingIDsFor(agent, controls_);
    merge.controlUpdates.insert_or_assign(agent, std::move(state));
  }
}

// Agents the view reports idle have no active turn left, when the view covers
// their turns and nothing changed them since the read.
void TolmStore::Impl::retireIdleTurns(SnapshotMerge& merge) {
  const TolmSnapshot& view = merge.view;
  if (!merge.qualified || merge.seed || !view.idleAgentIDs) return;
  for (const std::string& agent : *view.idleAgentIDs) {
    if (!view.coverage.turns.contains(agent) || !stampUnchanged(&merge.read->turnMutations, turnMutations_, agent)) {
      continue;
    }
    bool retired = false;
    for (ChatTurn& stored : snapshot_.turns) {
      if (textEquals(stored.agentID, agent) && stored.status == TurnStatus::active) {
        stored.status = TurnStatus::unknown;
        merge.changedTurns.push_back(stored);
        retired = true;
      }
    }
    if (retired) turnMutations_.insert_or_assign(agent, Uuid::random());
    ThreadControlState state;
    state.activeTurnIDs.emplace();
    state.pendingPermissionIDs = merge.pendingIDsFor(agent, controls_);
    merge.controlUpdates.insert_or_assign(agent, std::move(state));
  }
}

// Permission requests, merged into a working copy. For an agent whose
// requests the view covers and that nothing changed since the read, the view
// is the whole list: unlisted requests are resolved and the agent's pending
// requests become the view's. Otherwise new requests are added, and an edited
// one replaces the stored request only with a newer current approval fact for
// it in the view.
void TolmStore::Impl::mergePermissions(SnapshotMerge& merge) {
  const TolmSnapshot& view = merge.view;
  merge.permissions = snapshot_.permissions;
  std::vector<PermissionRequest>& permissions = merge.permissions;
  TextMap<std::vector<const PermissionRequest*>> grouped;
  for (const PermissionRequest& request : view.permissions) grouped[request.agentID].push_back(&request);
  TextSet agentIDs = view.coverage.permissions;
  for (const auto& [agent, rows] : grouped) agentIDs.insert(agent);
  static const std::vector<const PermissionRequest*> kNone;
  const std::vector<AttentionFact> noFacts;
  const std::vector<AttentionFact>& viewFacts = view.attentionFacts ? *view.attentionFacts : noFacts;
  for (const std::string& agent : agentIDs) {
    const auto group = grouped.find(agent);
    const std::vector<const PermissionRequest*>& rows = group == grouped.end() ? kNone : group->second;
    const bool authoritative = merge.qualified && !merge.seed && view.coverage.permissions.contains(agent) &&
                               stampUnchanged(&merge.read->permissionMutations, permissionMutations_, agent);
    if (authoritative) {
      IdSet listed;
      for (const PermissionRequest* request : rows) listed.insert(request->id);
      for (const PermissionRequest& stored : permissions) {
        if (textEquals(stored.agentID, agent) && !listed.contains(stored.id)) merge.resolved.push_back(stored.id);
      }
      std::erase_if(permissions, [&](const PermissionRequest& stored) { return textEquals(stored.agentID, agent); });
      ThreadControlState state;
      state.activeTurnIDs = merge.activeIDsFor(agent, controls_);
      state.pendingPermissionIDs.emplace();
      for (const PermissionRequest* request : rows) {
        permissions.push_back(*request);
        merge.added.push_back(*request);
        state.pendingPermissionIDs->insert(request->id);
      }
      permissionMutations_.insert_or_assign(agent, Uuid::random());
      merge.covered.insert(agent);
      merge.controlUpdates.insert_or_assign(agent, std::move(state));
      continue;
    }
    for (const PermissionRequest* request : rows) {
      auto stored = std::find_if(permissions.begin(), permissions.end(),
                                 [&](const PermissionRequest& p) { return textEquals(p.id, request->id); });
      if (stored == permissions.end()) {
        permissions.push_back(*request);
        merge.added.push_back(*request);
        continue;
      }
      if (merge.seed || *stored == *request) continue;
      const auto fact = std::find_if(viewFacts.begin(), viewFacts.end(), [&](const AttentionFact& f) {
        const AttentionSourceID& id = f.source.id;
        return id.kind == AttentionKind::approval && textEquals(id.objectID, request->id) &&
               textEquals(id.key.agentID, request->agentID) && f.validity == AttentionFactValidity::current;
      });
      if (fact == viewFacts.end()) continue;
      const bool known = std::any_of(attention_.attentionFacts().begin(), attention_.attentionFacts().end(),
                                     [&](const AttentionFact& storedFact) {
                                       if (!(storedFact.source.id == fact->source.id)) return false;
                                       const TranscriptCoordinate& was = storedFact.source.version;
                                       const TranscriptCoordinate& now = fact->source.version;
                                       return !textEquals(was.scope, now.scope) || was.value >= now.value;
                                     });
      if (known) continue;
      *stored = *request;
      merge.added.push_back(*request);
    }
  }
}

// The thread controls the merge established, in ascending agent order, each
// published when it differs from the stored one.
void TolmStore::Impl::storeControls(const SnapshotMerge& merge) {
  for (const auto& [agent, state] : merge.controlUpdates) {
    receipts_.hostStateObserved(agent, state.pendingPermissionIDs);
    const auto stored = controls_.find(agent);
    if (stored != controls_.end() && stored->second == state) continue;
    controls_.insert_or_assign(agent, state);
    controlMutation_ = Uuid::random();
    yieldChange(change::ControlChanged{agent, state});
  }
}

// What the merge changed, published: messages and turns (as one history
// replacement when the merge applies one), permissions, agents, and for a
// complete directory read that nothing overtook, the directory itself with
// the controls of agents that left it.
void TolmStore::Impl::publishMerge(SnapshotMerge& merge, MessageMergeOutcome& messages, MessageSource messageSource,
                                   const IdSet& holdingReplyIDs,
                                   const std::optional<TranscriptHistoryReplacement>& historyReplacement) {
  if (historyReplacement) {
    TranscriptHistoryReplacement replaced;
    replaced.agentID = historyReplacement->agentID;
    replaced.retiredEpoch = historyReplacement->retiredEpoch;
    replaced.epoch = historyReplacement->epoch;
    replaced.messages = std::move(messages.upserted);
    replaced.turns = std::move(merge.changedTurns);
    yieldChange(change::HistoryReplaced{std::move(replaced)});
  } else {
    if (!messages.upserted.empty()) {
      yieldChange(change::MessagesUpserted{std::move(messages.upserted), messageSource}, holdingReplyIDs);
    }
    for (const ChatTurn& turn : merge.changedTurns) yieldChange(change::TurnChanged{turn});
  }
  if (!merge.added.empty()) yieldChange(change::PermissionsAdded{std::move(merge.added)});
  if (!merge.resolved.empty()) yieldChange(change::PermissionsResolved{std::move(merge.resolved)});
  if (merge.agentsDiffer && !snapshot_.agents.empty()) yieldChange(change::AgentsChanged{snapshot_.agents});
  if (!merge.controlCurrent || !merge.view.coverage.directory) return;
  TextSet listed;
  for (const AgentSummary& agent : snapshot_.agents) listed.insert(agent.id);
  std::vector<std::string> gone;
  for (const auto& [agent, state] : controls_) {
    if (!listed.contains(agent)) gone.push_back(agent);
  }
  for (const std::string& agent : gone) {
    controls_.erase(agent);
    yieldChange(change::ControlChanged{agent, ThreadControlState{}});
  }
  yieldChange(change::WireDirectorySnapshot{listed});
  yieldChange(change::DirectoryChanged{DirectoryChange::complete(listed)});
}

}  // namespace varn::store
