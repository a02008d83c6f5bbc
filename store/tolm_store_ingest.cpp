// Payload ingest: one feed event applied to the store's state, every change
// published as it is made. The message cases are in tolm_store_messages.cpp.

#include <algorithm>

#include "store/tolm_store.h"
#include "store/tolm_store_impl.h"
#include "support/visit.h"

namespace varn::store {

using support::Uuid;

// Applies one feed event to the store's state, choosing the step by the payload's type at compile
// time. The typical step edits the snapshot or the controls, puts fresh random stamps on what it
// touched, and publishes the result through yieldChange. Several steps return early when the event
// is stale or changes nothing, and then neither stamp nor publish. Turn changes reach furthest:
// they can close or demote other turns and settle messages. The feed may be null, in which case
// events that would ask for a refresh do nothing.
void TolmStore::Impl::applyPayload(const SyncEvent& event, const std::shared_ptr<SyncFeed>& feed) {
  std::visit(
      [&](const auto& e) {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, sync_event::SnapshotReplaced>) {
          applySnapshotOnStrand(e.snapshot, std::nullopt, false, false, MessageSource::history, {}, std::nullopt);
        } else if constexpr (std::is_same_v<E, sync_event::AgentChanged>) {
          applyAgentChanged(e.agent);
        } else if constexpr (std::is_same_v<E, sync_event::AgentRemoved>) {
          applyAgentRemoved(e.id);
        } else if constexpr (std::is_same_v<E, sync_event::DirectoryComplete>) {
          applyDirectoryComplete(e.agentIDs);
        } else if constexpr (std::is_same_v<E, sync_event::MessageAppended>) {
          applyMessageAppended(e.message, feed);
        } else if constexpr (std::is_same_v<E, sync_event::MessageDelta>) {
          applyMessageDelta(e, feed);
        } else if constexpr (std::is_same_v<E, sync_event::PartAppended>) {
          applyPartAppended(e);
        } else if constexpr (std::is_same_v<E, sync_event::PartStateChanged>) {
          applyPartStateChanged(e);
        } else if constexpr (std::is_same_v<E, sync_event::SubagentRefChanged>) {
          applySubagentRefChanged(e);
        } else if constexpr (std::is_same_v<E, sync_event::MessageStateChanged>) {
          applyMessageStateChanged(e);
        } else if constexpr (std::is_same_v<E, sync_event::TurnChanged>) {
          applyTurnChanged(e.turn, feed);
        } else if constexpr (std::is_same_v<E, sync_event::StepChanged>) {
          applyStepChanged(e.group);
        } else if constexpr (std::is_same_v<E, sync_event::AttentionFacts>) {
          acceptAttentionFacts(e.facts);
        } else if constexpr (std::is_same_v<E, sync_event::AttentionIssues>) {
          acceptAttentionIssues(e.issues);
        } else if constexpr (std::is_same_v<E, sync_event::PermissionAdded>) {
          applyPermissionAdded(e.request);
        } else if constexpr (std::is_same_v<E, sync_event::PermissionResolved>) {
          applyPermissionResolved(e.id);
        } else if constexpr (std::is_same_v<E, sync_event::ControlObserved>) {
          applyControlObserved(e.agentID, e.state);
        } else if constexpr (std::is_same_v<E, sync_event::SequenceAdvanced>) {
          applySequenceAdvanced(e.opaque);
        } else if constexpr (std::is_same_v<E, sync_event::Record>) {
          applyRecord(e.record);  // its checkpoint belongs to a feed step only
        } else if constexpr (std::is_same_v<E, sync_event::SynchronizationFailed>) {
          remember(e.code, "wire-input", std::nullopt);
        } else if constexpr (std::is_same_v<E, sync_event::ResyncRequired>) {
          if (feed) requestRefresh(feed, false);
        } else if constexpr (std::is_same_v<E, sync_event::SequenceReset>) {
          // A reset asks for a refresh that also replaces seeds, unlike the plain resync above.
          if (feed) requestRefresh(feed, true);
        } else {
          // A new event type without a branch here fails to compile instead of being ignored at
          // run time.
          static_assert(support::kUnhandledCase<E>, "every feed event needs its step");
        }
      },
      event.value);
}

void TolmStore::Impl::askResync(const std::shared_ptr<SyncFeed>& feed) {
  if (feed) requestRefresh(feed, false);
}

// --- agents ----------------------------------------------------------------------------

void TolmStore::Impl::applyAgentChanged(const AgentSummary& summary) {
  auto it = std::find_if(snapshot_.agents.begin(), snapshot_.agents.end(),
                         [&](const AgentSummary& agent) { return textEquals(agent.id, summary.id); });
  if (it == snapshot_.agents.end()) {
    snapshot_.agents.push_back(summary);
    // push_back may move the vector's storage, so the iterator is taken again before the agent is
    // published through it.
    it = std::prev(snapshot_.agents.end());
  } else {
    AgentSummary merged = summary;
    // A summary without project data keeps what is already known. The other fields are taken from
    // the new summary as they are, even when empty.
    if (!merged.projectAssociation) merged.projectAssociation = it->projectAssociation;
    if (!merged.projectDirectory) merged.projectDirectory = it->projectDirectory;
    *it = std::move(merged);
  }
  // The arrival is renewed by each summary, not just the first, so the grace period in
  // applyDirectoryComplete runs from the latest one.
  agentArrivals_.insert_or_assign(summary.id, clock_->monotonicNow());
  agentMutations_.insert_or_assign(summary.id, Uuid::random());
  controlMutation_ = Uuid::random();
  yieldChange(change::AgentsChanged{{*it}});
}

// Runs the same way for an id that is not stored: the removal is still stamped and published. The
// agent's messages, turns, permissions and step groups are left in place here.
void TolmStore::Impl::applyAgentRemoved(const std::string& id) {
  std::erase_if(snapshot_.agents, [&](const AgentSummary& agent) { return textEquals(agent.id, id); });
  agentArrivals_.erase(id);
  // The stamp is replaced, not erased, so that the removal itself counts as a change to this
  // agent.
  agentMutations_.insert_or_assign(id, Uuid::random());
  controls_.erase(id);
  yieldChange(change::ControlChanged{id, ThreadControlState{}});
  yieldChange(change::DirectoryChanged{DirectoryChange::removed({id})});
  controlMutation_ = Uuid::random();
}

// Prunes agents the complete list leaves out, but only those with no messages or turns whose last
// arrival lies outside the grace period. An agent without a recorded arrival gets no grace.
void TolmStore::Impl::applyDirectoryComplete(const TextSet& agentIDs) {
  IdSet busy;  // agents that still have messages or turns
  for (const ChatMessage& message : messages_) busy.insert(message.agentID);
  for (const ChatTurn& turn : snapshot_.turns) busy.insert(turn.agentID);
  const support::Instant now = clock_->monotonicNow();
  std::vector<std::string> stale;
  for (const AgentSummary& agent : snapshot_.agents) {
    if (agentIDs.contains(agent.id) || busy.contains(agent.id)) continue;
    const auto arrival = agentArrivals_.find(agent.id);
    // With a grace period of 30 seconds, an agent that arrived 10 seconds ago stays, while one
    // that arrived exactly 30 seconds ago is stale.
    if (arrival != agentArrivals_.end() && now - arrival->second < pruneGracePeriod_) continue;
    stale.push_back(agent.id);
  }
  // The set serves the lookups; the vector keeps directory order for the changes published below.
  const IdSet staleIDs(stale.begin(), stale.end());
  std::erase_if(snapshot_.agents, [&](const AgentSummary& agent) { return staleIDs.contains(agent.id); });
  for (const std::string& id : staleIDs) {
    agentArrivals_.erase(id);
    agentMutations_.insert_or_assign(id, Uuid::random());
  }
  for (const std::string& id : stale) {
    controls_.erase(id);
    yieldChange(change::ControlChanged{id, ThreadControlState{}});
  }
  yieldChange(change::WireDirectorySnapshot{agentIDs});
  // The wire snapshot above carries the list as received, while this one adds the agents that
  // survived pruning. If the list is {a, b} and the store still holds a and a busy c, the
  // published set is {a, b, c}.
  TextSet complete = agentIDs;
  for (const AgentSummary& agent : snapshot_.agents) complete.insert(agent.id);
  yieldChange(change::DirectoryChanged{DirectoryChange::complete(std::move(complete))});
}

// --- permissions and controls ------------------------------------------------------------------

void TolmStore::Impl::applyPermissionAdded(const PermissionRequest& request) {
  auto it = std::find_if(snapshot_.permissions.begin(), snapshot_.permissions.end(),
                         [&](const PermissionRequest& stored) { return textEquals(stored.id, request.id); });
  if (it != snapshot_.permissions.end()) {
    // An identical repeat leaves the stamps alone and publishes nothing; a differing request
    // replaces the stored one in its place.
    if (*it == request) return;
    *it = request;
  } else {
    snapshot_.permissions.push_back(request);
  }
  controlMutation_ = Uuid::random();
  permissionMutations_.insert_or_assign(request.agentID, Uuid::random());
  yieldChange(change::PermissionsAdded{{request}});
}

void TolmStore::Impl::applyPermissionResolved(const std::string& id) {
  // The owner has to be looked up before the erase, since the event names only the request. For an
  // unknown id there is no agent to stamp, but the resolution is still published.
  std::optional<std::string> agent;
  for (const PermissionRequest& request : snapshot_.permissions) {
    if (textEquals(request.id, id)) {
      agent = request.agentID;
      break;
    }
  }
  std::erase_if(snapshot_.permissions, [&](const PermissionRequest& request) { return textEquals(request.id, id); });
  controlMutation_ = Uuid::random();
  if (agent) permissionMutations_.insert_or_assign(*agent, Uuid::random());
  yieldChange(change::PermissionsResolved{{id}});
}

void TolmStore::Impl::applyControlObserved(const std::string& agentID, const ThreadControlState& state) {
  // Stays above the early return below, so that the receipt desk hears of observations that change
  // nothing in the stored controls.
  receipts_.hostStateObserved(agentID, state.pendingPermissionIDs);
  const auto it = controls_.find(agentID);
  const ThreadControlState stored = it != controls_.end() ? it->second : ThreadControlState{};
  const ThreadControlState merged = stored.merging(state);
  // An agent's first observation is stored and published even if it merges to an empty state; only
  // later repeats are dropped.
  if (it != controls_.end() && merged == stored) return;
  // The turn stamp moves only when the set of active turns differs, so other control changes do
  // not mark the agent's turn list as changed.
  if (!valueEquals(merged.activeTurnIDs, stored.activeTurnIDs)) turnMutations_.insert_or_assign(agentID, Uuid::random());
  controls_.insert_or_assign(agentID, merged);
  controlMutation_ = Uuid::random();
  yieldChange(change::ControlChanged{agentID, merged});
}

// --- turns and step groups ----------------------------------------------------------------------

void TolmStore::Impl::applyTurnChanged(const ChatTurn& turn, const std::shared_ptr<SyncFeed>& feed) {
  // A turn of a transcript epoch that a history replacement retired is stale.
  if (turn.version) {
    // Only a versioned turn can be matched to a retired epoch; one without a version goes on to
    // the checks below.
    const auto retired = retiredTranscriptEpochs_.find(turn.agentID);
    if (retired != retiredTranscriptEpochs_.end() && retired->second.contains(turn.version->scope)) return;
  }

  // A terminal scoped turn ends the active bare turn it names too.
  const std::string prefix = ChatTurn::scopedID("paseo", turn.agentID, "");
  // The id must be longer than the prefix, so the remainder is not empty. With a prefix of 9
  // characters and an id of 12, the last 3 become providerID.
  const bool scoped = turn.id.size() > prefix.size() && turn.id.compare(0, prefix.size(), prefix) == 0;
  const std::optional<std::string> providerID =
      scoped ? std::optional<std::string>(turn.id.substr(prefix.size())) : std::nullopt;
  if (isTerminal(turn.status) && providerID) {
    const auto bare = std::find_if(snapshot_.turns.begin(), snapshot_.turns.end(), [&](const ChatTurn& stored) {
      return textEquals(stored.id, *providerID) && textEquals(stored.agentID, turn.agentID) &&
             stored.status == TurnStatus::active;
    });
    if (bare != snapshot_.turns.end()) {
      // A copy keeps the bare turn's own id and version and takes only the status and end time
      // from the scoped turn. The recursive call then settles the messages bound to the bare id
      // and publishes them before the scoped turn is handled.
      ChatTurn closed = *bare;
      closed.status = turn.status;
      closed.endedAt = turn.endedAt;
      applyTurnChanged(closed, feed);
    }
  }

  // Stored, unless it would reopen a finished turn, or make a second active
  // turn of an agent from an occurrence whose state was unknown.
  const bool occurrence = ChatTurn::paseoNativeID(turn.id).has_value();
  auto stored = std::find_if(snapshot_.turns.begin(), snapshot_.turns.end(),
                             [&](const ChatTurn& candidate) { return textEquals(candidate.id, turn.id); });
  if (stored == snapshot_.turns.end()) {
    snapshot_.turns.push_back(turn);
  } else {
    // A finished turn may still be replaced by another finished status, for instance to correct
    // its end time.
    if (isTerminal(stored->status) && !isTerminal(turn.status)) return;
    if (turn.status == TurnStatus::active && stored->status == TurnStatus::unknown && occurrence) {
      // If T1 is stored as unknown while T2 is active, a report that T1 is active is dropped and
      // T2 stays active. An occurrence not stored before skips this check and demotes T2 in the
      // loop below.
      const bool otherActive = std::any_of(snapshot_.turns.begin(), snapshot_.turns.end(), [&](const ChatTurn& other) {
        return textEquals(other.agentID, turn.agentID) && !textEquals(other.id, turn.id) &&
               other.status == TurnStatus::active;
      });
      if (otherActive) return;
    }
    *stored = turn;
  }

  // An active occurrence turn demotes the agent's other active turns.
  if (turn.status == TurnStatus::active && occurrence) {
    for (ChatTurn& other : snapshot_.turns) {
      if (!textEquals(other.agentID, turn.agentID) || textEquals(other.id, turn.id) ||
          other.status != TurnStatus::active) {
        continue;
      }
      // Demoted turns become unknown, not finished, so their streaming messages are not settled
      // here. They are published before the new active turn, and the agent's turn stamp at the end
      // covers them as well.
      other.status = TurnStatus::unknown;
      yieldChange(change::TurnChanged{other});
    }
  }

  // A finished turn settles its streaming messages and binds its final reply
  // to itself.
  std::vector<std::size_t> collected;
  // Empty for a status that does not settle messages, which skips the loop.
  if (const std::optional<MessageState> settled = terminalMessageState(turn.status)) {
    for (std::size_t i = 0; i < messages_.size(); ++i) {
      ChatMessage& message = messages_[i];
      // Both the turn and the agent must match, and messages that already left streaming keep
      // their state.
      if (message.state != MessageState::streaming || !message.turnID || !textEquals(*message.turnID, turn.id) ||
          !textEquals(message.agentID, turn.agentID)) {
        continue;
      }
      message.state = *settled;
      messageMutations_.insert_or_assign(message.id, Uuid::random());
      messageIndex_.setSeedGraded(message.id, false);
      collected.push_back(i);
    }
  }
  if (turn.version && turn.status != TurnStatus::active && turn.finalReplyMessageID) {
    if (const std::optional<std::size_t> index = indexOf(*turn.finalReplyMessageID)) {
      ChatMessage& message = messages_[*index];
      // The reply may still carry the bare provider id from before the scoped turn was known;
      // either id counts as this turn's.
      const bool ownTurn =
          message.turnID && (textEquals(*message.turnID, turn.id) || (providerID && textEquals(*message.turnID, *providerID)));
      // Versions compare only within one scope, and a newer reply is not pulled back. For a turn
      // at 9, a reply at 7 is bound to the turn and raised to 9, while a reply at 12 is left
      // alone.
      if (textEquals(message.agentID, turn.agentID) && ownTurn && message.version &&
          textEquals(message.version->scope, turn.version->scope) && message.version->value <= turn.version->value) {
        message.turnID = turn.id;
        message.version = turn.version;
        messageMutations_.insert_or_assign(message.id, Uuid::random());
        // The reply may have been settled by the loop above; collecting it twice would publish it
        // twice.
        if (std::find(collected.begin(), collected.end(), *index) == collected.end()) collected.push_back(*index);
      }
    }
  }

  // Stamps and publication.
  controlMutation_ = Uuid::random();
  turnMutations_.insert_or_assign(turn.agentID, Uuid::random());
  yieldChange(change::TurnChanged{turn});
  if (!collected.empty()) {
    // Messages are copied only after both passes, so one that was settled and then rebound goes
    // out once, in its final form, after the turn it belongs to.
    std::vector<ChatMessage> messages;
    messages.reserve(collected.size());
    for (std::size_t index : collected) messages.push_back(messages_[index]);
    yieldChange(change::MessagesUpserted{std::move(messages), MessageSource::live});
  }
}

void TolmStore::Impl::applyStepChanged(const StepGroup& group) {
  if (!snapshot_.stepGroups) snapshot_.stepGroups.emplace();
  std::vector<StepGroup>& groups = *snapshot_.stepGroups;
  auto stored = std::find_if(groups.begin(), groups.end(),
                             [&](const StepGroup& candidate) { return textEquals(candidate.id, group.id); });
  if (stored == groups.end()) {
    groups.push_back(group);
    stored = std::prev(groups.end());
  } else {
    // A group id already held by another agent is not taken over; the event is dropped.
    if (!textEquals(stored->agentID, group.agentID)) return;
    StepGroup merged = group;
    // The first stored start time stands, even if a later event gives another. The optional fields
    // below fall back to the stored values only when the event leaves them out.
    merged.startedAt = stored->startedAt;
    if (!merged.turnID) merged.turnID = stored->turnID;
    if (!merged.title) merged.title = stored->title;
    if (!merged.endedAt) merged.endedAt = stored->endedAt;
    // A part index has meaning only within its anchor message. With m1 and part 2 stored, an event
    // naming m1 or no anchor keeps part 2, while one naming m2 without a part ends with no index,
    // since 2 would point into the wrong message.
    const bool sameAnchor = !group.anchorMessageID ||
                            (stored->anchorMessageID && textEquals(*group.anchorMessageID, *stored->anchorMessageID));
    if (!merged.anchorMessageID) merged.anchorMessageID = stored->anchorMessageID;
    if (!merged.anchorPartIndex && sameAnchor) merged.anchorPartIndex = stored->anchorPartIndex;
    // A repeat that adds nothing leaves the stamp alone and publishes nothing.
    if (merged == *stored) return;
    *stored = std::move(merged);
  }
  // Step groups are stamped by group id, unlike turns and permissions, which are stamped by agent.
  stepGroupMutations_.insert_or_assign(group.id, Uuid::random());
  yieldChange(change::StepGroupsChanged{{*stored}});
}

// --- sequence markers ----------------------------------------------------------------------------

void TolmStore::Impl::applySequenceAdvanced(const std::string& opaque) {
  // Remembered only (a feed's own positions already were, by `feedEvent`);
  // what a repeated one means is the ledger's rule.
  ledger_.rememberPosition(opaque);
}

}  // namespace varn::store
