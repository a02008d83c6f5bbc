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
      snapshot_.messages,
      messageIndex_,
      messageMutations_,
      seedGradeIDs_,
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

TolmStore::Impl::IdMap<ChatMessage> TolmStore::Impl::applySnapshotOnStrand(
    const TolmSnapshot& view, const std::optional<SnapshotRead>& read, bool seed, bool replacesSeeds,
    MessageSource messageSource, const IdSet& holdingReplyIDs,
    const std::optional<TranscriptHistoryReplacement>& historyReplacement) {
  // 1, 2. The read: of this attachment, and still open to qualify.
  if (read && read->generation != generation_) return {};
  const bool qualified = read && openReadRequests_.erase(read->requestID) > 0;
  // 3. The batch.
  if (!seed) persistence_.open();
  // 4.
  const bool controlCurrent = qualified && read->control == controlMutation_;
  const SnapshotRead* readPtr = read ? &*read : nullptr;

  // 6. Messages.
  MessageMergeOutcome messages = mergeMessages(view, readPtr, qualified, seed, replacesSeeds, messageSource);

  // 7, 8. Directory and agents.
  const std::vector<AgentSummary> storedAgents = snapshot_.agents;
  std::vector<AgentSummary> agents = storedAgents;
  bool upsertAgents = true;
  if (qualified && view.coverage.directory && !seed) {
    directoryReadCompleted_ = true;
    if (controlCurrent) {
      issues_.forget("directory");
      agents.clear();
      for (AgentSummary agent : view.agents) {
        const auto previous = std::find_if(storedAgents.begin(), storedAgents.end(),
                                           [&](const AgentSummary& a) { return textEquals(a.id, agent.id); });
        if (previous != storedAgents.end()) keepProjectFields(agent, *previous);
        agents.push_back(std::move(agent));
      }
      upsertAgents = false;
    } else {
      remember(TranscriptSyncError::staleRead, "directory", std::nullopt);
    }
  }
  if (upsertAgents) {
    for (const AgentSummary& incoming : view.agents) {
      if (qualified && !stampUnchanged(&read->agentMutations, agentMutations_, incoming.id)) continue;
      auto it = std::find_if(agents.begin(), agents.end(),
                             [&](const AgentSummary& a) { return textEquals(a.id, incoming.id); });
      if (it == agents.end()) {
        agents.push_back(incoming);
      } else {
        AgentSummary merged = incoming;
        keepProjectFields(merged, *it);
        *it = std::move(merged);
      }
    }
  }
  // 9. Agent stamps.
  const bool agentsDiffer = !(agents == storedAgents);
  if (!seed && agentsDiffer) {
    for (const std::string& id : changedAgentIDs(storedAgents, agents)) agentMutations_.insert_or_assign(id, Uuid::random());
    controlMutation_ = Uuid::random();
  }

  // 11. Turns.
  std::vector<ChatTurn>& turns = snapshot_.turns;
  std::vector<ChatTurn> changedTurns;
  IdSet covered = std::move(messages.coveredAgents);
  TextMap<ThreadControlState> controlUpdates;
  const auto pendingIDsFor = [&](const std::string& agent) -> std::optional<TextSet> {
    if (const auto update = controlUpdates.find(agent); update != controlUpdates.end()) {
      return update->second.pendingPermissionIDs;
    }
    if (const auto stored = controls_.find(agent); stored != controls_.end()) return stored->second.pendingPermissionIDs;
    return std::nullopt;
  };
  const auto activeIDsFor = [&](const std::string& agent) -> std::optional<TextSet> {
    if (const auto update = controlUpdates.find(agent); update != controlUpdates.end()) {
      return update->second.activeTurnIDs;
    }
    if (const auto stored = controls_.find(agent); stored != controls_.end()) return stored->second.activeTurnIDs;
    return std::nullopt;
  };
  {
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
        changedTurns.push_back(turn);
      } else if (!(turns[at->second] == turn)) {
        turns[at->second] = turn;
        changedTurns.push_back(turn);
      }
    };
    TextSet agentIDs = view.coverage.turns;
    for (const auto& [agent, rows] : grouped) agentIDs.insert(agent);
    static const std::vector<const ChatTurn*> kNone;
    for (const std::string& agent : agentIDs) {
      const auto group = grouped.find(agent);
      const std::vector<const ChatTurn*>& rows = group == grouped.end() ? kNone : group->second;
      const bool authoritative = qualified && !seed && view.coverage.turns.contains(agent) &&
                                 stampUnchanged(&read->turnMutations, turnMutations_, agent);
      if (authoritative) {
        IdSet listed;
        for (const ChatTurn* turn : rows) listed.insert(turn->id);
        for (ChatTurn& stored : turns) {
          if (textEquals(stored.agentID, agent) && stored.status == TurnStatus::active && !listed.contains(stored.id)) {
            stored.status = TurnStatus::unknown;
            changedTurns.push_back(stored);
          }
        }
        for (const ChatTurn* turn : rows) upsert(*turn);
        covered.insert(agent);
        turnMutations_.insert_or_assign(agent, Uuid::random());
        ThreadControlState state;
        state.activeTurnIDs.emplace();
        for (const ChatTurn* turn : rows) {
          if (turn->status == TurnStatus::active) state.activeTurnIDs->insert(turn->id);
        }
        state.pendingPermissionIDs = pendingIDsFor(agent);
        controlUpdates.insert_or_assign(agent, std::move(state));
      } else {
        for (const ChatTurn* turn : rows) upsert(*turn);
      }
    }
  }

  // 12. Idle agents: their active turns are retired.
  if (qualified && !seed && view.idleAgentIDs) {
    for (const std::string& agent : *view.idleAgentIDs) {
      if (!view.coverage.turns.contains(agent) || !stampUnchanged(&read->turnMutations, turnMutations_, agent)) continue;
      bool retired = false;
      for (ChatTurn& stored : turns) {
        if (textEquals(stored.agentID, agent) && stored.status == TurnStatus::active) {
          stored.status = TurnStatus::unknown;
          changedTurns.push_back(stored);
          retired = true;
        }
      }
      if (retired) turnMutations_.insert_or_assign(agent, Uuid::random());
      ThreadControlState state;
      state.activeTurnIDs.emplace();
      state.pendingPermissionIDs = pendingIDsFor(agent);
      controlUpdates.insert_or_assign(agent, std::move(state));
    }
  }

  // 13. Permissions.
  std::vector<PermissionRequest> permissions = snapshot_.permissions;
  std::vector<PermissionRequest> added;
  std::vector<std::string> resolved;
  {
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
      const bool authoritative = qualified && !seed && view.coverage.permissions.contains(agent) &&
                                 stampUnchanged(&read->permissionMutations, permissionMutations_, agent);
      if (authoritative) {
        IdSet listed;
        for (const PermissionRequest* request : rows) listed.insert(request->id);
        for (const PermissionRequest& stored : permissions) {
          if (textEquals(stored.agentID, agent) && !listed.contains(stored.id)) resolved.push_back(stored.id);
        }
        std::erase_if(permissions, [&](const PermissionRequest& stored) { return textEquals(stored.agentID, agent); });
        ThreadControlState state;
        state.activeTurnIDs = activeIDsFor(agent);
        state.pendingPermissionIDs.emplace();
        for (const PermissionRequest* request : rows) {
          permissions.push_back(*request);
          added.push_back(*request);
          state.pendingPermissionIDs->insert(request->id);
        }
        permissionMutations_.insert_or_assign(agent, Uuid::random());
        covered.insert(agent);
        controlUpdates.insert_or_assign(agent, std::move(state));
        continue;
      }
      for (const PermissionRequest* request : rows) {
        auto stored = std::find_if(permissions.begin(), permissions.end(),
                                   [&](const PermissionRequest& p) { return textEquals(p.id, request->id); });
        if (stored == permissions.end()) {
          permissions.push_back(*request);
          added.push_back(*request);
          continue;
        }
        if (seed || *stored == *request) continue;
        // An edited request replaces the stored one only with a newer current approval fact for it.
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
        added.push_back(*request);
      }
    }
  }

  // 14. Thread controls: the first changes the merge publishes.
  for (const auto& [agent, state] : controlUpdates) {  // ascending agent id
    const auto stored = controls_.find(agent);
    if (stored != controls_.end() && stored->second == state) continue;
    controls_.insert_or_assign(agent, state);
    controlMutation_ = Uuid::random();
    yieldChange(change::ControlChanged{agent, state});
  }

  // 15. Store.
  snapshot_.agents = std::move(agents);
  snapshot_.permissions = std::move(permissions);
  snapshot_.idleAgentIDs = view.idleAgentIDs;
  if (view.cursor) {
    snapshot_.cursor = view.cursor;
    seenSequences_.insert(view.cursor->opaque);
  }

  // 16. Issue upkeep.
  {
    TextSet coveredAgents(covered.begin(), covered.end());
    issues_.clearIssues(coveredAgents);
  }
  markScopeGapsIfNeeded();
  publishSyncIssueSummaryIfNeeded();

  // 17. A seed publishes nothing more.
  if (seed) return {};

  // 18. Publication.
  if (historyReplacement) {
    TranscriptHistoryReplacement replaced;
    replaced.agentID = historyReplacement->agentID;
    replaced.retiredEpoch = historyReplacement->retiredEpoch;
    replaced.epoch = historyReplacement->epoch;
    replaced.messages = std::move(messages.upserted);
    replaced.turns = std::move(changedTurns);
    yieldChange(change::HistoryReplaced{std::move(replaced)});
  } else {
    if (!messages.upserted.empty()) {
      yieldChange(change::MessagesUpserted{std::move(messages.upserted), messageSource}, holdingReplyIDs);
    }
    for (const ChatTurn& turn : changedTurns) yieldChange(change::TurnChanged{turn});
  }
  if (!added.empty()) yieldChange(change::PermissionsAdded{std::move(added)});
  if (!resolved.empty()) yieldChange(change::PermissionsResolved{std::move(resolved)});
  if (agentsDiffer && !snapshot_.agents.empty()) yieldChange(change::AgentsChanged{snapshot_.agents});
  if (controlCurrent && view.coverage.directory) {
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

  // 19. Attention.
  acceptAttentionIssues(view.attentionIssues ? *view.attentionIssues : std::vector<AttentionIssue>{});
  acceptAttentionFacts(view.attentionFacts ? *view.attentionFacts : std::vector<AttentionFact>{});

  // 20. The batch, with the view's cursor as checkpoint when the read grants one and nothing was refused.
  if (qualified && read->grantsCheckpoint && !persistence_.hasRejection()) {
    closeStep(view.cursor, false);
  } else {
    closeStep(std::nullopt, persistence_.hasRejection());
  }
  return std::move(messages.result);
}

}  // namespace varn::store
