// The message list and its index, and payload ingest of transcript messages:
// whole messages, streamed text, new parts, tool states, subagent references
// and message states.

#include <algorithm>

#include "domain/image_journey.h"
#include "domain/subagent_ref.h"
#include "store/file_denial_alias_rules.h"
#include "store/message_merge_decisions.h"
#include "store/tolm_store.h"
#include "store/tolm_store_impl.h"
#include "store/tool_call_folding.h"

namespace varn::store {

// --- the message index -----------------------------------------------------------------

std::optional<std::size_t> TolmStore::Impl::indexOf(std::string_view id) const { return messageIndex_.find(id); }

std::optional<std::size_t> TolmStore::Impl::streamingMessageIndex(std::string_view id) const {
  return messageIndex_.streamingMessageIndex(messages_, id);
}

void TolmStore::Impl::rebuildMessageIDIndex() { messageIndex_.rebuild(messages_); }

// An id the index does not know ends here, so a second retraction of the same message publishes
// nothing.
void TolmStore::Impl::retractLocalMessageOnStrand(const std::string& id) {
  const auto index = indexOf(id);
  if (!index) return;
  // Taken out of the list before the erase below, which removes the message that holds it; the
  // change still has to name the agent.
  std::string agentID = messages_[*index].agentID;
  messageIndex_.erase(messages_, CanonicalIDSet{id});
  const TolmChange retracted = change::LocalMessageRetracted{id, std::move(agentID)};
  // Inside an open batch the retraction joins it, and whoever opened the batch closes it.
  // Otherwise the retraction forms a batch of its own, opened before the change is yielded and
  // closed with no checkpoint cursor and no rejection.
  if (persistence_.isOpen()) {
    yieldChange(retracted);
    return;
  }
  persistence_.open();
  yieldChange(retracted);
  closeStep(std::nullopt, false);
}

// The id is taken by value and moved into the closure, so the work on the strand does not depend
// on the caller's string.
support::Task<void> TolmStore::retractLocalMessage(std::string id) {
  return impl_->onStrandSync([impl = impl_.get(), id = std::move(id)] { impl->retractLocalMessageOnStrand(id); });
}

// The common last step of the edits below: callers change a copy and hand it in, so the list is
// written through the index and the two stay in step. The offset must be current, found after the
// last insertion or removal. The id is copied first because the message itself is moved into the
// published change at the end.
void TolmStore::Impl::updateMessageInPlace(std::size_t index, ChatMessage message) {
  const std::string id = message.id;
  messageIndex_.replace(messages_, index, message);
  // A fresh stamp records that the message changed. The snapshot merge is handed the same stamps,
  // so an edit that skipped this would look to it like an untouched message.
  messageMutations_.insert_or_assign(id, support::Uuid::random());
  messageIndex_.setSeedGraded(id, false);
  yieldChange(change::MessagesUpserted{{std::move(message)}, MessageSource::live});
}

void TolmStore::Impl::forgetFileDenialAliases(const std::vector<std::string>& ids) {
  TolmRules::forgetFileDenialAliases(ids, messageMutations_, messageIndex_, issues_);
}

// Works in two steps: the rule picks the aliases this message retires and returns their ids, then
// their mutation stamps, index entries and issues are dropped together.
void TolmStore::Impl::retireLiveFileDenialAliases(const ChatMessage& canonical) {
  const std::vector<std::string> retired =
      TolmRules::retireLiveFileDenialAliases(canonical, messages_, messageIndex_);
  if (!retired.empty()) forgetFileDenialAliases(retired);
}

void TolmStore::Impl::raiseMessageIssue(TranscriptSyncError code, const std::string& key,
                                  const std::optional<std::string>& agent, const std::shared_ptr<SyncFeed>& feed,
                                  bool resync) {
  // Marks the batch as having refused something even when the same issue is held already; in that
  // case no second issue change is published. The resync is asked for last, after the issue is on
  // the books.
  remember(code, key, agent);
  publishSyncIssueSummaryIfNeeded();
  if (resync) askResync(feed);
}

// --- whole messages ---------------------------------------------------------------------

void TolmStore::Impl::applyMessageAppended(const ChatMessage& message, const std::shared_ptr<SyncFeed>& feed) {
  // The checks below run in a fixed order and most of them can end the ingest: stale or retired
  // copies first, then echoes, aliases, identity proofs and tool folds. Insertion comes last
  // because an echo, a replay or a repeated tool call that got that far under an id of its own
  // would become a second message.
  MessageList& messages = messages_;

  // A message of a transcript epoch that a history replacement retired is stale.
  if (const std::optional<TranscriptCoordinate>& coordinate = message.position ? message.position : message.version) {
    // The position decides when there is one, else the version; a message with neither skips this
    // check. A stale message is dropped silently, with no issue and no rejection mark.
    const auto retired = retiredTranscriptEpochs_.find(message.agentID);
    if (retired != retiredTranscriptEpochs_.end() && retired->second.contains(coordinate->scope)) return;
  }
  // A file-denial proof that does not prove this message is not trusted.
  if (const ToolCallPart* call = message.singleToolCall(); call && call->fileDenialAlias && !message.fileDenialAlias()) {
    return;
  }
  // A late copy of a retired legacy alias stays retired.
  if (TolmRules::isRetiredFileDenialAlias(message, messages, messageIndex_)) return;

  // The host's echo of a local message with an inline image adopts the local
  // one; an echo that could be several of them is an identity conflict.
  const std::vector<std::size_t> candidates = messageIndex_.inlineImageOffsets(message.agentID);
  const std::vector<std::size_t> matches = TolmRules::inlineEchoMatches(message, messages, &candidates);
  if (matches.size() >= 2) {
    raiseMessageIssue(TranscriptSyncError::identityConflict, message.id, message.agentID, feed, true);
    return;
  }
  // The adoption can still decline the pair. The message then goes on through the remaining checks
  // like any other.
  if (matches.size() == 1) {
    if (std::optional<ChatMessage> adopted = ImageJourney::adoptEcho(messages[matches.front()], message)) {
      updateMessageInPlace(matches.front(), std::move(*adopted));
      return;
    }
  }

  // A replayed copy of a canonical message changes nothing (or is a conflict).
  if (const std::optional<TolmRules::AliasOwner> owner = TolmRules::aliasOwner(message.id, messageIndex_, messages)) {
    // The owner is the stored message that has taken over this id. Both outcomes return, so an id
    // that has become an alias is not inserted again as a message of its own.
    const std::optional<TranscriptSyncError> issue =
        TolmRules::aliasReplayIssue(message, messages[owner->offset], owner->proof);
    if (issue) raiseMessageIssue(*issue, message.id, message.agentID, feed, true);
    return;
  }

  // A message that carries an identity merge must carry a valid one that
  // matches the stored proof, unless it covers only its own position.
  if (message.identityMerge) {
    // Malformed merge data is recorded as a conflict without asking for a resync, unlike the proof
    // mismatch below.
    if (!TolmRules::metadataValid(message)) {
      raiseMessageIssue(TranscriptSyncError::identityConflict, message.id, message.agentID, feed, false);
      return;
    }
    const TranscriptIdentityMerge& merge = *message.identityMerge;
    const std::optional<std::size_t> stored = streamingMessageIndex(message.id);
    const bool sameProof = stored && messages[*stored].identityMerge && *messages[*stored].identityMerge == merge;
    // With a canonical position of 7, the single range 7 to 7 claims nothing beyond the message
    // itself and passes without a stored proof. A range of 5 to 7, or two ranges, passes only if
    // the stored message already carries an equal merge; otherwise the message is refused as
    // stale.
    const bool ownPositionOnly = merge.sourceRanges.size() == 1 &&
                                 merge.sourceRanges.front().lower == merge.canonicalPosition.value &&
                                 merge.sourceRanges.front().upper == merge.canonicalPosition.value;
    if (!sameProof && !ownPositionOnly) {
      raiseMessageIssue(TranscriptSyncError::staleRead, message.id, message.agentID, feed, true);
      return;
    }
  }

  // A later copy of a stored tool call folds into it.
  const WireToolFold fold = TolmRules::foldWireTool(message, messages, messageIndex_);
  if (std::holds_alternative<wire_tool_fold::KeepExisting>(fold)) return;
  if (const auto* update = std::get_if<wire_tool_fold::Update>(&fold)) {
    // The fold names the message to update, whose id need not be the incoming one, so the offset
    // is looked up by the fold's id.
    const std::optional<std::size_t> index = streamingMessageIndex(update->message.id);
    if (!index) return;
    const ChatMessage folded = update->message;
    // The same steps as `updateMessageInPlace`, written out so that the file-denial aliases are
    // retired before the change is published.
    messageIndex_.replace(messages, *index, folded);
    messageMutations_.insert_or_assign(folded.id, support::Uuid::random());
    messageIndex_.setSeedGraded(folded.id, false);
    retireLiveFileDenialAliases(folded);
    yieldChange(change::MessagesUpserted{{folded}, MessageSource::live});
    return;
  }

  // Everything else is placed: a new message is inserted, a known one keeps
  // its place.
  const std::optional<std::size_t> index = streamingMessageIndex(message.id);
  if (!index) {
    messageIndex_.insert(messages, message);
    messageMutations_.insert_or_assign(message.id, support::Uuid::random());
    messageIndex_.setSeedGraded(message.id, false);
    retireLiveFileDenialAliases(message);
    yieldChange(change::MessagesUpserted{{message}, MessageSource::live});
    return;
  }
  // For a known id the incoming copy does not overwrite the content. Here a user message with an
  // inline image takes over just the unknown state and keeps its stored parts.
  if (message.state == MessageState::unknown) {
    const ChatMessage& stored = messages[*index];
    if (stored.state != MessageState::unknown && stored.role == MessageRole::user && stored.hasInlineImage()) {
      ChatMessage unknown = stored;
      unknown.state = MessageState::unknown;
      updateMessageInPlace(*index, std::move(unknown));
    }
  }
  // A copy that differs only in its turn id moves the stored message to that turn.
  ChatMessage retagged = messages[*index];
  // The turn id is set on a copy, which is then compared whole: equality means the turn was the
  // sole difference. If the stored message has turn A and the incoming one has turn B with the
  // same parts, it moves to B; if the parts differ too, nothing happens. The copy was read after
  // the state step above, so it includes that change.
  if (!valueEquals(retagged.turnID, message.turnID)) {
    retagged.turnID = message.turnID;
    if (retagged == message) {
      messageIndex_.replace(messages, *index, retagged);
      yieldChange(change::MessagesUpserted{{std::move(retagged)}, MessageSource::live});
    }
  }
}

// --- streamed changes ----------------------------------------------------------------------

namespace {

// A finished message still accepts text and parts, so content that arrives after the done state is
// not lost. In other states it is refused.
bool openForContent(const ChatMessage& message) {
  return message.state == MessageState::streaming || message.state == MessageState::done;
}

// For a message with three parts, 0 to 2 fit, while 3 and -1 do not. The sign is tested before the
// cast, which would turn a negative index into a huge one.
bool partIndexFits(const ChatMessage& message, std::int64_t index) {
  return index >= 0 && static_cast<std::size_t>(index) < message.parts.size();
}

// Whether two parts are the same thing by their own identity: tool calls by
// their call id, subagent references by theirs. Other parts have none.
bool samePartIdentity(const MessagePart& a, const MessagePart& b) {
  const ToolCallPart* callA = a.asToolCall();
  const ToolCallPart* callB = b.asToolCall();
  // Empty ids match nothing, so two calls without a call id count as different parts.
  if (callA && callB) return !callA->callID.empty() && textEquals(callA->callID, callB->callID);
  const SubagentRef* refA = a.asSubagent();
  const SubagentRef* refB = b.asSubagent();
  if (refA && refB) return !refA->id.empty() && textEquals(refA->id, refB->id);
  return false;
}

}  // namespace

void TolmStore::Impl::applyMessageDelta(const sync_event::MessageDelta& event, const std::shared_ptr<SyncFeed>& feed) {
  std::string target = event.messageID;
  if (const std::optional<TolmRules::AliasOwner> owner =
          TolmRules::aliasOwner(event.messageID, messageIndex_, messages_)) {
    // A delta sent to an alias id is redirected to the canonical message, but only with a version:
    // without one, nothing tells whether the canonical text includes it already.
    if (!event.version) {
      const std::string agent = messages_[owner->offset].agentID;
      raiseMessageIssue(TranscriptSyncError::staleRead, event.messageID, agent, feed, true);
      return;
    }
    target = messages_[owner->offset].id;
  }
  const std::optional<std::size_t> index = streamingMessageIndex(target);
  if (!index) return;
  // The edit is made on a copy, and the text pointer below points into that copy. The early
  // returns therefore leave the stored message untouched.
  ChatMessage message = messages_[*index];
  if (!openForContent(message) || !partIndexFits(message, event.partIndex)) return;
  TextPart* text = message.parts[static_cast<std::size_t>(event.partIndex)].asText();
  if (text == nullptr) return;
  if (event.version) {
    // The order is that of the event relative to the stored revision. With the message at 4 in the
    // same scope, a delta at 3 or 4 is dropped and one at 5 is applied. A delta without a version
    // skips this test and is applied whenever it arrives.
    switch (TolmRules::compare(message.revisionCoordinate(), event.version)) {
      case VersionOrder::older:
      case VersionOrder::equal:
        return;
      case VersionOrder::incomparable:
        raiseMessageIssue(TranscriptSyncError::versionConflict, target, message.agentID, feed, true);
        return;
      case VersionOrder::newer:
        // The message takes the delta's version along with its text, so later deltas are measured
        // against it.
        message.version = event.version;
        break;
    }
  }
  event.delta.applyTo(text->content);
  updateMessageInPlace(*index, std::move(message));
}

void TolmStore::Impl::applyPartAppended(const sync_event::PartAppended& event) {
  const std::optional<std::size_t> index = streamingMessageIndex(event.messageID);
  if (!index || !openForContent(messages_[*index])) return;
  // A part the message holds already (a replayed event) is not appended twice.
  const std::vector<MessagePart>& held = messages_[*index].parts;
  // Parts without an identity of their own, such as text, match nothing here and are appended each
  // time.
  if (std::any_of(held.begin(), held.end(), [&](const MessagePart& part) { return samePartIdentity(part, event.part); })) {
    return;
  }
  ChatMessage message = messages_[*index];
  // New parts go at the end, so the part indexes that other events use keep their meaning.
  message.parts.push_back(event.part);
  updateMessageInPlace(*index, std::move(message));
}

void TolmStore::Impl::applyPartStateChanged(const sync_event::PartStateChanged& event) {
  const std::optional<std::size_t> index = streamingMessageIndex(event.messageID);
  if (!index || !partIndexFits(messages_[*index], event.partIndex)) return;
  const auto at = static_cast<std::size_t>(event.partIndex);
  const ToolCallPart* call = messages_[*index].parts[at].asToolCall();
  if (call == nullptr) return;
  ToolCallPart applied = call->applying(event.presentation, event.toolState);
  // An event that changes nothing ends here, without a new stamp or a published change. The
  // message state is not consulted, so a tool call can still be updated in a message that no
  // longer takes content.
  if (applied == *call) return;
  ChatMessage message = messages_[*index];
  message.parts[at] = MessagePart::toolCall(std::move(applied));
  updateMessageInPlace(*index, std::move(message));
}

void TolmStore::Impl::applySubagentRefChanged(const sync_event::SubagentRefChanged& event) {
  const std::optional<std::size_t> index = streamingMessageIndex(event.messageID);
  if (!index || !partIndexFits(messages_[*index], event.partIndex)) return;
  const auto at = static_cast<std::size_t>(event.partIndex);
  const SubagentRef* ref = messages_[*index].parts[at].asSubagent();
  // The index alone is not enough: the reference found there must have the event's id, or the
  // event would be merged into a different subagent.
  if (ref == nullptr || !textEquals(ref->id, event.ref.id)) return;
  ChatMessage message = messages_[*index];
  message.parts[at] = MessagePart::subagent(SubagentFold::merge(*ref, event.ref));
  updateMessageInPlace(*index, std::move(message));
}

void TolmStore::Impl::applyMessageStateChanged(const sync_event::MessageStateChanged& event) {
  const std::optional<std::size_t> index = streamingMessageIndex(event.messageID);
  if (!index) return;
  ChatMessage message = messages_[*index];
  // The new state is taken as given, whatever the old one was. It also decides whether later
  // deltas and parts are accepted, through `openForContent`.
  message.state = event.state;
  updateMessageInPlace(*index, std::move(message));
}

}  // namespace varn::store
