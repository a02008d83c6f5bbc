// Conversation content that reaches the store outside its own feed: timeline
// heads and backfills, history replacements, relay approval lists and
// attention, timeline events, delivery echoes, message revisions, runtime
// facts and host transcript pages; and the normalisation of timeline rows.

#include <algorithm>

#include "store/file_denial_alias_rules.h"
#include "store/tolm_store.h"
#include "store/tolm_store_impl.h"
#include "store/tool_call_folding.h"
#include "support/error.h"

namespace varn::store {

using support::Task;
using support::Uuid;

namespace {

// Fills rows and turns only; every other field, such as coverage and attention facts, stays as a
// default snapshot leaves it.
TolmSnapshot messagesAndTurns(std::vector<ChatMessage> messages, std::vector<ChatTurn> turns) {
  TolmSnapshot view;
  view.messages = std::move(messages);
  view.turns = std::move(turns);
  return view;
}

// Active and unknown are the two states still open to change here: a backfill may overwrite them
// with a settled status, but not the other way round.
bool isSettled(TurnStatus status) {
  return status == TurnStatus::completed || status == TurnStatus::failed || status == TurnStatus::cancelled;
}

}  // namespace

// --- timeline heads and history replacements ------------------------------------------------

bool TolmStore::Impl::applyTimelineHeadOnStrand(const ConversationHead& head, const SnapshotRead& read,
                                          const std::optional<Presentation>& presentation,
                                          const std::vector<ChatMessage>& replayCandidates) {
  if (read.generation != generation_) support::throwCancellation();  // the read stays open
  // A history replacement of any agent the head speaks for, since the read,
  // makes the whole head stale: its rows may belong to the retired epoch.
  std::vector<std::string_view> agents;
  // The views point into the strings of head, so head has to outlive this vector. An agent named
  // by several rows is simply checked several times.
  for (const ChatMessage& message : head.messages) agents.push_back(message.agentID);
  for (const ChatTurn& turn : head.turns) agents.push_back(turn.agentID);
  if (head.stepGroups) {
    for (const StepGroup& group : *head.stepGroups) agents.push_back(group.agentID);
  }
  if (head.runtime) agents.push_back(head.runtime->agentID);
  if (head.permissions) agents.push_back(head.permissions->agentID);
  for (std::string_view agent : agents) {
    if (!stampUnchanged(&read.transcriptReplacements, transcriptReplacementMutations_, agent)) {
      // Unlike the generation check above, this path closes the read before cancelling, so a later
      // call with the same read finds it no longer open.
      openReadRequests_.erase(read.requestID);
      support::throwCancellation();
    }
  }
  // Taken once, before the snapshot is applied, and reused below. A closed read does not stop the
  // head: its rows still go to applySnapshotOnStrand, but replay proofs, the end of recovery, step
  // groups and the runtime are skipped.
  const bool open = openReadRequests_.contains(read.requestID);

  std::vector<ChatMessage> rows = normalizeTimelineRows(head.messages, replayCandidates, open);
  bool applyRuntime = false;
  std::vector<ChatTurn> turns;
  if (head.runtime) {
    // Turns and runtime stand or fall together. If the agent's turn stamp has moved since the
    // read, both are dropped, because an older set of active turns would otherwise override newer
    // turn changes. A head without a runtime passes its turns on and leaves the judgement to the
    // snapshot step, which also gets the read.
    applyRuntime = open && stampUnchanged(&read.turnMutations, turnMutations_, head.runtime->agentID);
    if (applyRuntime) turns = head.turns;
  } else {
    turns = head.turns;
  }
  applySnapshotOnStrand(messagesAndTurns(std::move(rows), std::move(turns)), read, false, false,
                        MessageSource::history, {}, std::nullopt);
  // Follows the snapshot step, so recovery finishes only after the head's rows have been handed
  // over.
  if (open && presentation) finishRecoveryOnStrand(presentation->agentID, presentation->owner);
  if (open && head.stepGroups) {
    for (const StepGroup& group : *head.stepGroups) {
      // Checked per group, so one group that changed since the read is left alone while its
      // neighbours are still fed.
      if (stampUnchanged(&read.stepGroupMutations, stepGroupMutations_, group.id)) {
        feedStep(sync_event::StepChanged{group}, nullptr);
      }
    }
  }
  // Has to come after the turns are applied: it scans snapshot_.turns for active turns the runtime
  // doesn't list, and would miss those this head has just brought.
  if (applyRuntime) applyTimelineRuntimeOnStrand(*head.runtime);
  if (!head.permissions) return false;
  // True means that the approval list was accepted, not that the head was applied. Approvals are
  // judged by their own revision, so they are tried even when the read is closed.
  return applyRelayApprovalsOnStrand({*head.permissions}).contains(head.permissions->agentID);
}

Task<bool> TolmStore::applyTimelineHead(ConversationHead head, SnapshotRead read,
                                        std::optional<Presentation> presentation,
                                        std::vector<ChatMessage> replayCandidates) {
  return impl_->onStrand([impl = impl_.get(), head = std::move(head), read = std::move(read),
                          presentation = std::move(presentation),
                          replayCandidates = std::move(replayCandidates)]() -> Task<bool> {
    // Cancellation is checked before the first change. The work after it runs without suspending,
    // so a cancelled task can't leave a head half applied at this point.
    co_await support::checkCancellation();
    co_return impl->applyTimelineHeadOnStrand(head, read, presentation, replayCandidates);
  });
}

void TolmStore::Impl::applyHistoryReplacementOnStrand(const TranscriptHistoryReplacement& replacement,
                                                const std::string& expectedAgentID) {
  // Every conflict is raised before the first erase, so a rejected replacement leaves rows, turns
  // and stamps as they were. Keep new checks above the removal of the retired rows.
  const auto conflict = [] { support::raise(TranscriptSyncError::identityConflict); };
  if (!replacement.belongs(expectedAgentID)) conflict();
  for (const ChatMessage& message : replacement.messages) {
    if (!TolmRules::metadataValid(message)) conflict();
  }
  if (const auto retired = retiredTranscriptEpochs_.find(expectedAgentID); retired != retiredTranscriptEpochs_.end()) {
    // Makes a repeated delivery harmless. Once e1 has been replaced by e2, a second e1 to e2
    // returns without change, while e1 to e3 is a conflict.
    if (const auto epoch = retired->second.find(replacement.retiredEpoch); epoch != retired->second.end()) {
      if (textEquals(epoch->second, replacement.epoch)) return;  // applied before
      conflict();
    }
  }
  for (const ChatTurn& turn : replacement.turns) {
    // An id belongs to one agent. A turn already stored under another agent would be taken over by
    // this replacement, so it is refused; the messages get the same test below.
    const bool foreign = std::any_of(snapshot_.turns.begin(), snapshot_.turns.end(), [&](const ChatTurn& stored) {
      return textEquals(stored.id, turn.id) && !textEquals(stored.agentID, expectedAgentID);
    });
    if (foreign) conflict();
  }
  for (const ChatMessage& message : replacement.messages) {
    const std::optional<std::size_t> index = indexOf(message.id);
    if (index && !textEquals(messages_[*index].agentID, expectedAgentID)) conflict();
  }

  // The rows of the retired epoch leave without a change of their own.
  CanonicalIDSet retiredMessages;
  // The ids are collected before anything is erased, because the step groups below are matched
  // against both the retired turns and the retired messages.
  for (const ChatMessage& message : messages_) {
    if (replacement.retires(message)) retiredMessages.insert(message.id);
  }
  CanonicalIDSet retiredTurns;
  for (const ChatTurn& turn : snapshot_.turns) {
    if (replacement.retires(turn)) retiredTurns.insert(turn.id);
  }
  std::erase_if(snapshot_.turns, [&](const ChatTurn& turn) { return retiredTurns.contains(turn.id); });
  if (snapshot_.stepGroups) {
    // A group goes when either its turn or its anchor message is retired. A group of this agent
    // that refers to neither stays.
    std::erase_if(*snapshot_.stepGroups, [&](const StepGroup& group) {
      return textEquals(group.agentID, expectedAgentID) &&
             ((group.turnID && retiredTurns.contains(*group.turnID)) ||
              (group.anchorMessageID && retiredMessages.contains(*group.anchorMessageID)));
    });
  }
  if (!retiredMessages.empty()) messageIndex_.erase(messages_, retiredMessages);
  forgetFileDenialAliases(std::vector<std::string>(retiredMessages.begin(), retiredMessages.end()));

  // Remembers the pair that the repeat check at the top looks up, so the same replacement can be
  // recognised when it arrives again.
  retiredTranscriptEpochs_[expectedAgentID].insert_or_assign(replacement.retiredEpoch, replacement.epoch);
  // Fresh random stamps invalidate reads taken earlier: heads and pages for this agent are then
  // cancelled on the replacement stamp, and the turn stamp marks turn data from such reads as
  // stale.
  transcriptReplacementMutations_.insert_or_assign(expectedAgentID, Uuid::random());
  turnMutations_.insert_or_assign(expectedAgentID, Uuid::random());

  // Retired active turns leave the agent's active turns.
  if (const auto control = controls_.find(expectedAgentID); control != controls_.end() && control->second.activeTurnIDs) {
    // Works on a copy, so the held set changes only through the fed event. With t1 and t2 active
    // and t1 retired, a ControlObserved carrying t2 alone is fed; if no active turn was retired,
    // nothing is fed.
    TextSet active = *control->second.activeTurnIDs;
    const std::size_t removed = std::erase_if(active, [&](const std::string& id) { return retiredTurns.contains(id); });
    if (removed > 0) {
      ThreadControlState state;
      state.activeTurnIDs = std::move(active);
      feedStep(sync_event::ControlObserved{expectedAgentID, std::move(state)}, nullptr);
    }
  }
  // Comes last, when the retired rows are gone and the new stamps are set. No read is passed, as
  // the replacement is not the answer to one; the replacement itself goes along instead.
  applySnapshotOnStrand(messagesAndTurns(replacement.messages, replacement.turns), std::nullopt, false, false,
                        MessageSource::history, {}, replacement);
}

Task<void> TolmStore::applyHistoryReplacement(TranscriptHistoryReplacement replacement, std::string expectedAgentID) {
  return impl_->onStrand([impl = impl_.get(), replacement = std::move(replacement),
                          expectedAgentID = std::move(expectedAgentID)]() -> Task<void> {
    co_await support::checkCancellation();
    impl->applyHistoryReplacementOnStrand(replacement, expectedAgentID);
  });
}

// --- relay approvals ----------------------------------------------------------------------------

bool TolmStore::Impl::acceptsApprovalList(const ConversationPermissions& list) {
  const std::string& agent = list.agentID;
  const auto received = receivedApprovals_.find(agent);
  // A list without a revision can't be ordered, so it counts only while no list is held for the
  // agent. It is not recorded here, so further unrevised lists pass too, until a revised one has
  // been stored.
  if (!list.revision) return received == receivedApprovals_.end();
  const auto retired = retiredApprovalSources_.find(agent);
  // A source that has been replaced stays refused whatever its sequence. If A at 9 gives way to B
  // at 1, a later A at 10 is still rejected.
  if (retired != retiredApprovalSources_.end() && retired->second.contains(list.revision->source)) return false;
  if (received != receivedApprovals_.end() && received->second.revision &&
      received->second.revision->source == list.revision->source) {
    // Within one source the sequence decides. With 5 held, 4 is refused and 6 replaces it.
    const std::uint64_t held = received->second.revision->sequence;
    if (list.revision->sequence < held) return false;
    if (list.revision->sequence > held) {
      received->second = list;
      return true;
    }
    // An equal sequence must carry the very same list. Even then it is applied again only when the
    // agent's control state has no set of pending permissions; otherwise the repeat would bring
    // nothing new.
    if (!(list == received->second)) return false;
    const auto control = controls_.find(agent);
    return control == controls_.end() || !control->second.pendingPermissionIDs;
  }
  // A new publisher replaces the previous one for good.
  if (received != receivedApprovals_.end() && received->second.revision) {
    retiredApprovalSources_[agent].insert(received->second.revision->source);
  }
  receivedApprovals_.insert_or_assign(agent, list);
  return true;
}

TextSet TolmStore::Impl::applyRelayApprovalsOnStrand(const std::vector<ConversationPermissions>& lists) {
  TextSet accepted;
  TolmSnapshot view;
  // Engaged up front, so accepted lists without facts yield an empty list of facts rather than an
  // absent one.
  view.attentionFacts.emplace();
  for (const ConversationPermissions& list : lists) {
    if (!acceptsApprovalList(list)) continue;
    accepted.insert(list.agentID);
    view.permissions.insert(view.permissions.end(), list.requests.begin(), list.requests.end());
    view.attentionFacts->insert(view.attentionFacts->end(), list.facts.begin(), list.facts.end());
  }
  // With nothing accepted, no read is made and no snapshot is applied.
  if (accepted.empty()) return accepted;
  // Coverage names each accepted agent, including one whose request list is empty. Without it such
  // a list would leave no trace of its agent among the view's permissions.
  view.coverage.permissions = accepted;
  const SnapshotRead read = makeSnapshotRead(false);
  applySnapshotOnStrand(view, read, false, false, MessageSource::history, {}, std::nullopt);
  return accepted;
}

Task<TextSet> TolmStore::applyRelayApprovals(std::vector<ConversationPermissions> lists) {
  return impl_->onStrand([impl = impl_.get(), lists = std::move(lists)]() -> Task<TextSet> {
    co_await support::checkCancellation();
    co_return impl->applyRelayApprovalsOnStrand(lists);
  });
}

Task<bool> TolmStore::applyTimelinePermissions(ConversationPermissions permissions) {
  return impl_->onStrand([impl = impl_.get(), permissions = std::move(permissions)]() -> Task<bool> {
    co_await support::checkCancellation();
    co_return impl->applyRelayApprovalsOnStrand({permissions}).contains(permissions.agentID);
  });
}

// --- timeline events, echoes and revisions -----------------------------------------------------

Task<void> TolmStore::applyTimelineEvents(std::vector<SyncEvent> events) {
  return impl_->onStrand([impl = impl_.get(), events = std::move(events)]() -> Task<void> {
    co_await support::checkCancellation();
    // Each event is its own step, fed in the order given, so a later event sees the effect of the
    // earlier ones.
    for (const SyncEvent& event : events) impl->feedStep(event, nullptr);
  });
}

void TolmStore::Impl::applyTimelineDeliveryEchoesOnStrand(const std::vector<ChatMessage>& messages) {
  for (const ChatMessage& message : messages) {
    // Looked up anew for each message, because feeding the previous echo may have changed
    // messages_ and with it the offsets.
    const std::vector<std::size_t> candidates = messageIndex_.inlineImageOffsets(message.agentID);
    const std::vector<std::size_t> matches = TolmRules::inlineEchoMatches(message, messages_, &candidates);
    // Three outcomes: an echo whose match has a position is skipped; an echo whose matches all
    // lack one is fed; an echo without a match is fed only if its id is not stored yet.
    if (!matches.empty()) {
      const bool placed = std::any_of(matches.begin(), matches.end(),
                                      [&](std::size_t at) { return messages_[at].position.has_value(); });
      if (placed) continue;  // the message it echoes already stands in the transcript
    } else if (indexOf(message.id)) {
      continue;
    }
    feedStep(sync_event::MessageAppended{message}, nullptr);
  }
}

Task<void> TolmStore::applyTimelineDeliveryEchoes(std::vector<ChatMessage> messages) {
  return impl_->onStrand([impl = impl_.get(), messages = std::move(messages)]() -> Task<void> {
    co_await support::checkCancellation();
    impl->applyTimelineDeliveryEchoesOnStrand(messages);
  });
}

void TolmStore::Impl::applyTimelineMessageRevisionsOnStrand(const std::vector<ChatMessage>& messages) {
  std::vector<ChatMessage> revisions;
  for (const ChatMessage& message : messages) {
    const std::optional<std::size_t> index = indexOf(message.id);
    // A revision changes a row that is already stored; an unknown id is dropped rather than added.
    if (!index) continue;
    const ChatMessage& existing = messages_[*index];
    if (!textEquals(existing.agentID, message.agentID) || existing.role != message.role) continue;
    // Both sides need a position and it must be the same one. A row that has moved or was not
    // placed yet is not a revision of the stored one.
    if (!existing.position || !message.position || !store_detail::sameCoordinate(existing.position, message.position)) {
      continue;
    }
    if (!message.version) continue;
    // A row that was not revised before counts its position as its version. Stored at value 12
    // with no version, it ignores a revision with value 12 and takes one with 13. Values are
    // compared only within the same scope.
    const TranscriptCoordinate& base = existing.version ? *existing.version : *existing.position;
    if (!textEquals(base.scope, message.version->scope) || base.value >= message.version->value) continue;
    ChatMessage revision = message;
    // The stored creation time is kept, so a revision changes the content of the row but not when
    // it was made.
    revision.createdAt = existing.createdAt;
    revisions.push_back(std::move(revision));
  }
  if (revisions.empty()) return;
  applySnapshotOnStrand(messagesAndTurns(std::move(revisions), {}), std::nullopt, false, false, MessageSource::live, {},
                        std::nullopt);
}

Task<void> TolmStore::applyTimelineMessageRevisions(std::vector<ChatMessage> messages) {
  return impl_->onStrand([impl = impl_.get(), messages = std::move(messages)]() -> Task<void> {
    co_await support::checkCancellation();
    impl->applyTimelineMessageRevisionsOnStrand(messages);
  });
}

// --- backfill, attention and runtime -------------------------------------------------------------

void TolmStore::Impl::applyTimelineBackfillOnStrand(const ConversationHead& head, const SnapshotRead& read) {
  // Stricter than a head, which still delivers its rows when the read is closed: a backfill is
  // cancelled as a whole.
  if (!readIsOpen(read)) support::throwCancellation();
  IdMap<const ChatTurn*> stored;
  // The pointers refer to elements of snapshot_.turns and hold only while that vector is
  // untouched, so they must not be used after the head is applied below.
  for (const ChatTurn& turn : snapshot_.turns) stored.try_emplace(turn.id, &turn);
  ConversationHead backfill;
  // Runtime and permissions are deliberately not copied, so a backfill can change neither the
  // active turns through a runtime nor the approvals.
  backfill.messages = head.messages;
  backfill.stepGroups = head.stepGroups;
  for (const ChatTurn& turn : head.turns) {
    // Older content can't tell what is running now, so an active turn is not taken from a
    // backfill.
    if (turn.status == TurnStatus::active) continue;
    const auto twin = stored.find(turn.id);
    if (twin != stored.end()) {
      const ChatTurn& s = *twin->second;
      // A stored turn is overwritten only to settle it. Stored active and backfilled completed
      // passes if the agent's turn stamp is unchanged; stored completed and backfilled failed does
      // not.
      const bool settles = textEquals(s.agentID, turn.agentID) && isSettled(turn.status) &&
                           (s.status == TurnStatus::active || s.status == TurnStatus::unknown) &&
                           stampUnchanged(&read.turnMutations, turnMutations_, turn.agentID);
      if (!settles) continue;
    }
    backfill.turns.push_back(turn);
  }
  applyTimelineHeadOnStrand(backfill, read, std::nullopt, {});
}

Task<void> TolmStore::applyTimelineBackfill(ConversationHead head, SnapshotRead read) {
  return impl_->onStrand([impl = impl_.get(), head = std::move(head), read = std::move(read)]() -> Task<void> {
    co_await support::checkCancellation();
    impl->applyTimelineBackfillOnStrand(head, read);
  });
}

void TolmStore::Impl::applyRelayAttentionOnStrand(const HostConversationDirectory::Attention& attention) {
  IdMap<const ChatTurn*> stored;
  for (const ChatTurn& turn : snapshot_.turns) stored.try_emplace(turn.id, &turn);
  TolmSnapshot view;
  for (const ChatTurn& turn : attention.turns) {
    const auto twin = stored.find(turn.id);
    // A turn is taken if it is new or if the stored one, of the same agent, is still active or
    // unknown. A turn that has settled is not reopened.
    if (twin == stored.end() || (textEquals(twin->second->agentID, turn.agentID) &&
                                 (twin->second->status == TurnStatus::active ||
                                  twin->second->status == TurnStatus::unknown))) {
      view.turns.push_back(turn);
    }
  }
  for (ChatMessage message : attention.messages) {
    if (const std::optional<std::size_t> index = indexOf(message.id)) {
      const ChatMessage& existing = messages_[*index];
      if (textEquals(existing.agentID, message.agentID) &&
          store_detail::sameCoordinate(existing.position, message.position)) {
        // The row keeps the time it was first stored with when both copies stand at the same
        // position. Unlike the turns, messages are passed on whether or not they are stored.
        message.createdAt = existing.createdAt;
      }
    }
    view.messages.push_back(std::move(message));
  }

  // Replies to conversations whose presentation is being rebuilt are held back.
  IdSet replyTargets;
  for (const AttentionFact& fact : attention.facts) {
    const auto* reply = std::get_if<AttentionTargetReply>(&fact.target);
    // Only agents under recovery are considered; replies for other agents go through unheld.
    if (reply && timelinePresentationRecoveries_.contains(store_detail::factAgent(fact))) {
      replyTargets.insert(reply->message.messageID);
    }
  }
  IdSet held;
  for (const ChatMessage& message : view.messages) {
    if (!replyTargets.contains(message.id) || message.role != MessageRole::agent) continue;
    const auto recovery = timelinePresentationRecoveries_.find(message.agentID);
    // A reply the recovery already lists stays held. The next test adds replies that are not
    // stored and belong to a turn for which the agent has no user message here: showing them would
    // put an answer in the transcript without its question.
    bool hold = recovery != timelinePresentationRecoveries_.end() && recovery->second.replies.contains(message.id);
    if (!hold && !indexOf(message.id) && message.turnID) {
      hold = std::none_of(messages_.begin(), messages_.end(), [&](const ChatMessage& other) {
        return textEquals(other.agentID, message.agentID) && other.turnID && textEquals(*other.turnID, *message.turnID) &&
               other.role == MessageRole::user;
      });
    }
    if (hold) held.insert(message.id);
  }
  // Facts and issues go in unfiltered, even for a reply that is held; the held ids are passed
  // separately to the snapshot step.
  view.attentionFacts = attention.facts;
  view.attentionIssues = attention.issues;
  applySnapshotOnStrand(view, std::nullopt, false, false, MessageSource::history, held, std::nullopt);
}

Task<void> TolmStore::applyRelayAttention(HostConversationDirectory::Attention attention) {
  return impl_->onStrand([impl = impl_.get(), attention = std::move(attention)]() -> Task<void> {
    co_await support::checkCancellation();
    impl->applyRelayAttentionOnStrand(attention);
  });
}

void TolmStore::Impl::applyTimelineRuntimeOnStrand(const ConversationRuntime& runtime) {
  // Opens one step that closeStep ends below. The payloads in between go through applyPayload, not
  // feedStep, so the ended turns and the new active set land together.
  persistence_.open();
  std::vector<ChatTurn> ended;
  for (const ChatTurn& turn : snapshot_.turns) {
    if (textEquals(turn.agentID, runtime.agentID) && turn.status == TurnStatus::active &&
        !runtime.activeTurnIDs.contains(turn.id)) {
      // Copied out first, because applying a turn change alters snapshot_.turns, which must not
      // happen while it is being iterated.
      ended.push_back(turn);
    }
  }
  for (ChatTurn& turn : ended) {
    // The runtime says only that the turn is no longer active, not how it ended. With t1 and t2
    // stored as active and a runtime listing t2, t1 becomes unknown, which a later settled status
    // may still replace.
    turn.status = TurnStatus::unknown;
    applyPayload(sync_event::TurnChanged{turn}, nullptr);
  }
  ThreadControlState state;
  // Replaces the whole set and is sent even when empty, so an idle agent is recorded as having no
  // active turns.
  state.activeTurnIDs = runtime.activeTurnIDs;
  applyPayload(sync_event::ControlObserved{runtime.agentID, std::move(state)}, nullptr);
  closeStep(std::nullopt, persistence_.hasRejection());
}

Task<void> TolmStore::applyTimelineRuntime(ConversationRuntime runtime) {
  return impl_->onStrand([impl = impl_.get(), runtime = std::move(runtime)]() -> Task<void> {
    co_await support::checkCancellation();
    impl->applyTimelineRuntimeOnStrand(runtime);
  });
}

TextMap<ChatMessage> TolmStore::Impl::timelineMessagesOnStrand(const std::vector<std::string>& ids) const {
  TextMap<ChatMessage> found;
  for (const std::string& id : ids) {
    // An id without a stored row is left out of the result, so callers must look ids up rather
    // than expect one entry for each.
    if (const std::optional<std::size_t> index = indexOf(id)) found.insert_or_assign(id, messages_[*index]);
  }
  return found;
}

Task<TextMap<ChatMessage>> TolmStore::timelineMessages(std::vector<std::string> ids) {
  return impl_->onStrandSync(
      [impl = impl_.get(), ids = std::move(ids)] { return impl->timelineMessagesOnStrand(ids); });
}

// --- host transcript pages ------------------------------------------------------------------------

void TolmStore::Impl::applyHostTranscriptPageOnStrand(const std::vector<TolmChange>& changes, const std::string& agentID,
                                                const SnapshotRead& read, MessageSource source) {
  if (!readIsOpen(read)) support::throwCancellation();
  if (!stampUnchanged(&read.transcriptReplacements, transcriptReplacementMutations_, agentID)) {
    openReadRequests_.erase(read.requestID);
    support::throwCancellation();
  }
  // A stale turn stamp discards the page's turns and active set only; its messages and step groups
  // are still applied.
  const bool turnsFresh = stampUnchanged(&read.turnMutations, turnMutations_, agentID);
  std::vector<ChatMessage> messages;
  std::vector<ChatTurn> turns;
  std::vector<StepGroup> groups;
  std::optional<ConversationRuntime> runtime;
  for (const TolmChange& change : changes) {
    if (const auto* upserted = change.as<change::MessagesUpserted>()) {
      messages.insert(messages.end(), upserted->messages.begin(), upserted->messages.end());
    } else if (const auto* turn = change.as<change::TurnChanged>()) {
      if (turnsFresh) turns.push_back(turn->turn);
    } else if (const auto* control = change.as<change::ControlChanged>()) {
      // If the page holds several control changes with active turns, the last one wins. Changes of
      // kinds not tested here are passed over.
      if (turnsFresh && control->state.activeTurnIDs) runtime = ConversationRuntime{agentID, *control->state.activeTurnIDs};
    } else if (const auto* stepGroups = change.as<change::StepGroupsChanged>()) {
      groups.insert(groups.end(), stepGroups->groups.begin(), stepGroups->groups.end());
    }
  }
  TolmSnapshot view;
  // Replay proofs are allowed outright, because the read was found open above.
  view.messages = normalizeTimelineRows(messages, {}, true);
  // For live pages the turns are kept out of the snapshot and fed as separate events once the rows
  // are in.
  if (source != MessageSource::live) view.turns = turns;
  // Names the agent even when the page has no rows, so the view still says whose messages it
  // covers.
  view.coverage.messages = TextSet{agentID};
  applySnapshotOnStrand(view, read, false, false, source, {}, std::nullopt);
  if (source == MessageSource::live) {
    for (const ChatTurn& turn : turns) {
      // Compares the whole turn, not just its id: an identical one causes no event, while one with
      // any difference is fed.
      const bool held = std::find(snapshot_.turns.begin(), snapshot_.turns.end(), turn) != snapshot_.turns.end();
      if (!held) feedStep(sync_event::TurnChanged{turn}, nullptr);
    }
  }
  for (const StepGroup& group : groups) {
    if (stampUnchanged(&read.stepGroupMutations, stepGroupMutations_, group.id)) {
      feedStep(sync_event::StepChanged{group}, nullptr);
    }
  }
  // Last, so that turns this page has just added are also checked against its active set.
  if (runtime) applyTimelineRuntimeOnStrand(*runtime);
}

Task<void> TolmStore::applyHostTranscriptPage(std::vector<TolmChange> changes, std::string agentID, SnapshotRead read,
                                              MessageSource source) {
  return impl_->onStrand([impl = impl_.get(), changes = std::move(changes), agentID = std::move(agentID),
                          read = std::move(read), source]() -> Task<void> {
    co_await support::checkCancellation();
    impl->applyHostTranscriptPageOnStrand(changes, agentID, read, source);
  });
}

// --- timeline rows ---------------------------------------------------------------------------------

std::vector<ChatMessage> TolmStore::Impl::normalizeTimelineRows(const std::vector<ChatMessage>& rows,
                                                          const std::vector<ChatMessage>& cached,
                                                          bool qualifiesReplay) const {
  IdMap<const ChatMessage*> cachedByID;
  // The first cached copy of an id wins; later duplicates are ignored.
  for (const ChatMessage& message : cached) cachedByID.try_emplace(message.id, &message);

  const auto replayKey = [](const ChatMessage& message) -> std::optional<std::string> {
    std::optional<std::string> record = TranscriptIdentityMerge::ProviderReplay::recordID(message);
    if (!record) return std::nullopt;
    // The role is part of the key, so a prompt and its answer with the same record r1 stay apart
    // as user:r1 and agent:r1. Every role other than agent falls under user.
    return std::string(message.role == MessageRole::agent ? "agent" : "user") + ":" + *record;
  };

  std::vector<std::optional<std::string>> keys;
  keys.reserve(rows.size());
  bool anyReplay = false;
  for (const ChatMessage& row : rows) {
    keys.push_back(replayKey(row));
    anyReplay = anyReplay || keys.back().has_value();
  }
  // The keys don't contain the agent, so rows of different agents could fall into one group. Mixed
  // rows therefore get no replay handling at all.
  const bool oneAgent =
      !rows.empty() && std::all_of(rows.begin(), rows.end(),
                                   [&](const ChatMessage& row) { return textEquals(row.agentID, rows.front().agentID); });

  TextMap<std::vector<ChatMessage>> groups;
  TextMap<std::string> finished;  // replay key → id of its last finished row
  IdSet covered;
  if (qualifiesReplay && oneAgent && anyReplay) {
    const std::string& agent = rows.front().agentID;
    IdSet seen;
    const auto addKnown = [&](const ChatMessage& message) {
      // Stored messages are added before cached ones, so for an id found in both the stored copy
      // is the one that enters the group.
      if (!seen.insert(message.id).second) return;
      if (std::optional<std::string> key = replayKey(message)) groups[*key].push_back(message);
    };
    for (const ChatMessage& message : messages_) {
      if (textEquals(message.agentID, agent)) addKnown(message);
    }
    for (const ChatMessage& message : cached) addKnown(message);
    for (std::size_t i = 0; i < rows.size(); ++i) {
      if (!keys[i]) continue;
      // Incoming rows bypass the seen check, so a row that is also stored stands in its group in
      // both versions.
      groups[*keys[i]].push_back(rows[i]);
      // Overwrites on purpose: if a and then b finish under the same key, b is kept, and only b
      // can receive the proof below.
      if (rows[i].state == MessageState::done) finished.insert_or_assign(*keys[i], rows[i].id);
    }
  }

  std::vector<ChatMessage> transformed;
  transformed.reserve(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    ChatMessage result = rows[i];
    const ChatMessage* base = nullptr;
    if (const std::optional<std::size_t> index = indexOf(result.id)) {
      // A stored row takes precedence over a cached one as the source of earlier facts.
      base = &messages_[*index];
    } else if (const auto it = cachedByID.find(result.id); it != cachedByID.end()) {
      base = it->second;
    }
    // Time and merge proof carry over only at the same position and for the same agent; a mere
    // match of ids is not enough.
    if (base && textEquals(base->agentID, result.agentID) && base->position && result.position &&
        store_detail::sameCoordinate(base->position, result.position)) {
      result.createdAt = base->createdAt;
      if (!result.identityMerge) result.identityMerge = base->identityMerge;
    }
    if (result.state == MessageState::done && keys[i]) {
      const auto last = finished.find(*keys[i]);
      const auto group = groups.find(*keys[i]);
      if (last != finished.end() && textEquals(last->second, result.id) && group != groups.end() &&
          (!result.identityMerge || result.identityMerge->providerReplay)) {
        if (std::optional<TranscriptIdentityMerge> proof = TranscriptIdentityMerge::replaying(result, group->second)) {
          if (proof->providerReplay) {
            // Ids in the proof's positions are represented by this row, so rows of this batch with
            // those ids are dropped below.
            for (const auto& [id, position] : proof->providerReplay->positions) covered.insert(id);
          }
          result.identityMerge = std::move(proof);
        }
      }
    }
    transformed.push_back(std::move(result));
  }

  std::vector<ChatMessage> output;
  output.reserve(transformed.size());
  // A second pass is needed because a row can be covered by one that comes after it, so covered is
  // complete only when all rows have been transformed.
  for (std::size_t i = 0; i < transformed.size(); ++i) {
    const ChatMessage& row = transformed[i];
    if (covered.contains(row.id)) continue;
    // A streaming row is dropped when a finished copy of the same record stands elsewhere:
    // streaming in scope s1 and done in s2 drops it, both in s1 keeps it. When no groups were
    // built, streaming rows pass.
    if (row.state == MessageState::streaming && keys[i]) {
      const auto group = groups.find(*keys[i]);
      const bool stale = group != groups.end() &&
                         std::any_of(group->second.begin(), group->second.end(), [&](const ChatMessage& other) {
                           if (other.state != MessageState::done) return false;
                           // Handles the case where just one side has a position. Past it both
                           // have one or both lack one, which is what makes reading row.position
                           // on the next line valid.
                           if (other.position.has_value() != row.position.has_value()) return true;
                           return other.position && !textEquals(other.position->scope, row.position->scope);
                         });
      if (stale) continue;
    }
    output.push_back(row);
  }
  return output;
}

}  // namespace varn::store
