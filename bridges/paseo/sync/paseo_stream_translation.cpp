// The live side of the Paseo sync model: agent stream messages become
// sequence checkpoints, turn changes, control observations, appended
// messages, text deltas and message-state changes; turns are finished; tool
// calls, collaboration items and todo lists become structured messages.

#include <limits>

#include "bridges/paseo/sync/paseo_sync_helpers.h"
#include "bridges/paseo/sync/paseo_sync_model.h"
#include "bridges/paseo/wire/paseo_text.h"
#include "markdown/context_fold.h"
#include "support/uuid.h"

namespace varn::paseo {

using domain::ChatMessage;
using domain::ChatTurn;
using domain::MessagePart;
using domain::MessageRole;
using domain::MessageState;
using domain::SyncEvent;
using domain::TextDelta;
using domain::ToolCallPart;
using domain::ToolCallState;
using domain::TurnStatus;
namespace se = domain::sync_event;
using namespace sync_detail;

namespace {

// Turn ids made of this prefix plus a decimal number, such as "opencode-turn-7", get a random
// occurrence id from mintOccurrence, so two turns that carry the same id stay distinct.
constexpr std::string_view kOccurrencePrefix = "opencode-turn-";

// Returns a copy, so the value stays usable after the map entry is erased, which finishTurn
// depends on. A missing key gives nullopt, and that compares equal to an absent turn id in callers
// such as turnStarted.
std::optional<std::string> mapped(const std::map<std::string, std::string>& map, const std::string& key) {
  const auto found = map.find(key);
  if (found == map.end()) return std::nullopt;
  return found->second;
}

// Joins agent and sequence number with a colon: agent "a1" at 42 gives "a1:42".
std::string checkpoint(const std::string& agentID, std::int64_t seq) { return agentID + ":" + std::to_string(seq); }

}  // namespace

// Picks the id under which the events here publish a provider turn. A minted occurrence of the
// current turn wins, then the occurrence kept for the last finished turn, then the plain scoped
// id. The answer depends on the maps at the moment of the call, so turnStarted calls it after
// storing its occurrence and finishTurn before erasing it.
std::string PaseoSyncModel::liveTurnIdentity(const std::string& agentID, const std::string& providerID) const {
  if (const auto current = currentTurns_.find(agentID); current != currentTurns_.end() && current->second == providerID) {
    if (const auto occurrence = currentTurnOccurrences_.find(agentID); occurrence != currentTurnOccurrences_.end()) {
      return occurrence->second.id;
    }
  }
  // Lets a late item for the turn that just ended attach to the same occurrence, although
  // finishTurn has already removed it from the current maps.
  if (const auto terminal = lastTerminalTurns_.find(agentID);
      terminal != lastTerminalTurns_.end() && terminal->second == providerID) {
    if (const auto occurrence = lastTerminalOccurrences_.find(agentID); occurrence != lastTerminalOccurrences_.end()) {
      return occurrence->second;
    }
  }
  return ChatTurn::scopedID("paseo", agentID, providerID);
}

// Each successful call yields a different id because of the random UUID. The caller must therefore
// mint once per new turn and store the result; liveTurnIdentity then reads the stored id instead
// of minting again.
std::optional<PaseoSyncModel::TurnOccurrence> PaseoSyncModel::mintOccurrence(
    const std::string& agentID, const std::string& turnID, std::optional<std::int64_t> connection) const {
  if (!turnID.starts_with(kOccurrencePrefix)) return std::nullopt;
  const std::string_view rest = std::string_view(turnID).substr(kOccurrencePrefix.size());
  // The bare prefix with nothing after it is refused too, and such a turn falls back to its scoped
  // id.
  if (rest.empty() || !parseDecimal(rest)) return std::nullopt;
  return TurnOccurrence{ChatTurn::paseoOccurrenceID(ChatTurn::scopedID("paseo", agentID, turnID), support::Uuid::random()),
                        connection};
}

// --- 1. the sequence check, 2. dispatch by event type ------------------------------------------

PaseoSyncModel::Events PaseoSyncModel::translateAgentStream(const inbound::AgentStream& message,
                                                            std::optional<std::int64_t> sourceConnection) {
  const std::string& agentID = message.agentId;
  // Empty when no epoch is known. Handlers that build a message id from the epoch then refuse the
  // item or return no events.
  const std::string epoch = epochOrEmpty(agentID);
  Events events;
  if (!message.seq) {
    // A timeline item without a sequence number cannot be checked for gaps, so the turn no longer
    // counts as followed whole and finishTurn will not name a final reply for it.
    if (message.eventType == "timeline") completeTurns_.erase(agentID);
  } else {
    const std::int64_t seq = *message.seq;
    if (const auto last = lastSeqByAgent_.find(agentID); last != lastSeqByAgent_.end()) {
      // With 7 as the last number, 8 follows on, 10 reveals a gap, a second 7 is a repeat and 5 is
      // out of order. The comparison with the maximum keeps last + 1 from overflowing a signed
      // integer.
      if (last->second != std::numeric_limits<std::int64_t>::max() && last->second + 1 < seq) {
        completeTurns_.erase(agentID);  // a gap: the turn was not followed whole
      }
      // A repeat confirms the checkpoint again but skips the dispatch below, so its text is not
      // appended twice. A lower number is reported as a failure and leaves the stored sequence
      // unchanged.
      if (seq == last->second) return {se::SequenceAdvanced{checkpoint(agentID, seq)}};
      if (seq < last->second) return {failed()};
    }
    // An agent's first number is accepted whatever its value, as there is nothing to compare it
    // with. The store precedes the dispatch, so it moves forward even if the handler then rejects
    // the item.
    lastSeqByAgent_[agentID] = seq;
    events.push_back(se::SequenceAdvanced{checkpoint(agentID, seq)});
  }

  const std::string& type = message.eventType;
  if (type == "turn_started") {
    turnStarted(message, sourceConnection, events);
  } else if (type == "timeline") {
    timelineItem(message, epoch, events);
  } else if (type == "turn_completed" || type == "turn_canceled") {
    const TurnStatus status = type == "turn_completed" ? TurnStatus::completed : TurnStatus::cancelled;
    Events finished = finishTurn(agentID, message.turnId, status, message.seq, epoch, message.usage);
    events.insert(events.end(), finished.begin(), finished.end());
  } else if (type == "turn_failed") {
    // A failure message does not end the turn by itself. It records which turn failed, and
    // reconcileFailedTurn finishes it once the agent's reported state agrees. A failure for a turn
    // other than the current one is ignored.
    if (message.turnId && mapped(currentTurns_, agentID) == message.turnId) {
      failureProofs_[agentID].failedTurnID = message.turnId;
      Events reconciled = reconcileFailedTurn(agentID);
      events.insert(events.end(), reconciled.begin(), reconciled.end());
    }
  }
  return events;
}

// --- 3. turn_started ---------------------------------------------------------------------------

void PaseoSyncModel::turnStarted(const inbound::AgentStream& message, std::optional<std::int64_t> sourceConnection,
                                 Events& events) {
  const std::string& agentID = message.agentId;
  const std::optional<std::string>& turnID = message.turnId;
  // Evidence gathered for an earlier start must not fail this one. The proof is rebuilt below if
  // the latest agent entry already shows this turn active.
  failureProofs_.erase(agentID);
  std::optional<OpenStream> previousStream;
  // Copied because the map entry is erased before the old message's state change is emitted
  // further down.
  if (const auto stream = openStreams_.find(agentID); stream != openStreams_.end()) previousStream = stream->second;

  bool connectionChanged = false;
  // The same turn id on a different connection counts as a new turn, but just when both connection
  // numbers are known. Stored 1 against incoming 2 is a change; stored 1 against an absent number
  // is not.
  if (const auto occurrence = currentTurnOccurrences_.find(agentID);
      occurrence != currentTurnOccurrences_.end() && occurrence->second.connection && sourceConnection) {
    connectionChanged = *occurrence->second.connection != *sourceConnection;
  }
  // A repeated turn_started for the current turn on the same connection gives false, which keeps
  // its open messages, start time and occurrence. Two absent ids also compare equal and do not
  // count as new.
  const bool newTurn = connectionChanged || mapped(currentTurns_, agentID) != turnID;
  if (newTurn) {
    completeTurns_.erase(agentID);
    // Membership means the turn has been followed from its start without a known gap. Gaps,
    // unnumbered timeline items and conflicting turn ids remove it, and finishTurn requires it
    // before naming a final reply.
    if (nonEmptyTrimmed(turnID)) completeTurns_.insert(agentID);
  }
  if (turnID) {
    currentTurns_[agentID] = *turnID;
  } else {
    currentTurns_.erase(agentID);
  }
  if (turnID) {
    // The update time of an entry that shows this turn running becomes the baseline:
    // reconcileFailedTurn later accepts an error report just if it is newer than this.
    if (const auto latest = latestAgents_.find(agentID);
        latest != latestAgents_.end() && latest->second.activeTurnID == turnID && latest->second.updatedAt) {
      failureProofs_[agentID] = FailureProof{std::nullopt, latest->second.updatedAt};
    }
  }
  if (newTurn) {
    if (const auto reasoning = openReasoning_.find(agentID); reasoning != openReasoning_.end()) {
      // The new turn began without an end being seen for the old reasoning, so its outcome is
      // unknown rather than done. The open reply gets the same state below.
      events.push_back(stateChanged(reasoning->second.messageID, MessageState::unknown));
      openReasoning_.erase(reasoning);
    }
    openStreams_.erase(agentID);
    if (turnID) {
      // Set for a new turn and left alone on a repeated start, so the reported start time does not
      // move.
      turnStartedAt_[agentID] = now();
    } else {
      turnStartedAt_.erase(agentID);
    }
    std::optional<TurnOccurrence> occurrence = turnID ? mintOccurrence(agentID, *turnID, sourceConnection) : std::nullopt;
    if (occurrence) {
      currentTurnOccurrences_[agentID] = *occurrence;
      // When a minted turn reuses the id of the last finished one, that terminal record has to go.
      // Otherwise assistantItem would take the new turn's text for late text of the old turn and
      // drop it.
      if (mapped(lastTerminalTurns_, agentID) == turnID) {
        lastTerminalTurns_.erase(agentID);
        lastTerminalOccurrences_.erase(agentID);
      }
    } else {
      currentTurnOccurrences_.erase(agentID);
    }
    if (previousStream) events.push_back(stateChanged(previousStream->messageID, MessageState::unknown));
  }
  // Runs for repeated starts as well, publishing the same identity and start time again. The
  // identity is read after the maps above are updated, so a freshly minted occurrence is already
  // in use.
  if (turnID) {
    const std::string identity = liveTurnIdentity(agentID, *turnID);
    ChatTurn turn;
    turn.id = identity;
    turn.agentID = agentID;
    turn.status = TurnStatus::active;
    const auto started = turnStartedAt_.find(agentID);
    turn.startedAt = started != turnStartedAt_.end() ? started->second : now();
    events.push_back(se::TurnChanged{std::move(turn)});
    domain::ThreadControlState state;
    // The set names this turn alone, and finishTurn later publishes an empty set when the current
    // turn ends.
    state.activeTurnIDs = domain::TextSet{identity};
    events.push_back(se::ControlObserved{agentID, std::move(state)});
  }
}

// --- 4. timeline items --------------------------------------------------------------------------

void PaseoSyncModel::timelineItem(const inbound::AgentStream& message, const std::string& epoch, Events& events) {
  if (!message.itemType) return;
  const std::string& agentID = message.agentId;
  const std::string& itemType = *message.itemType;
  // Any item of another type marks the end of the reasoning block, because reasoning chunks have
  // no closing message here. An item that names a different turn leaves it open.
  if (itemType != "reasoning") {
    if (const auto reasoning = openReasoning_.find(agentID);
        reasoning != openReasoning_.end() && (!message.turnId || reasoning->second.turnID == message.turnId)) {
      events.push_back(stateChanged(reasoning->second.messageID, MessageState::done));
      openReasoning_.erase(reasoning);
    }
  }
  if (itemType == "reasoning") {
    reasoningItem(message, epoch, events);
  } else if (itemType == "user_message") {
    userItem(message, epoch, events);
  } else if (itemType == "assistant_message") {
    assistantItem(message, epoch, events);
  } else if (itemType == "collab_agent") {
    Events collab = collabItem(message, epoch);
    events.insert(events.end(), collab.begin(), collab.end());
  } else if (itemType == "tool_call") {
    if (message.tool) {
      // Items without a turn id are credited to the agent's current turn, if there is one; the
      // other item handlers use the same fallback.
      const std::optional<std::string> turn = message.turnId ? message.turnId : mapped(currentTurns_, agentID);
      Events tool = toolEvents(agentID, turn, message.seq, epoch, *message.tool);
      events.insert(events.end(), tool.begin(), tool.end());
    }
  } else if (itemType == "todo") {
    Events todo = todoItem(message, epoch);
    events.insert(events.end(), todo.begin(), todo.end());
  }
}

// Turns consecutive reasoning chunks into one message. The first chunk appends it and later chunks
// of the same turn become deltas, until timelineItem, turnStarted or finishTurn closes it.
void PaseoSyncModel::reasoningItem(const inbound::AgentStream& message, const std::string& epoch, Events& events) {
  const std::string& agentID = message.agentId;
  // The sequence number is required because the message id is built from it; reasoning items are
  // not identified by an item message id.
  if (!message.itemText || !message.seq || epoch.empty()) {
    events.push_back(failed());
    return;
  }
  const std::optional<std::string> current = mapped(currentTurns_, agentID);
  if (message.turnId && current && *current != *message.turnId) {
    events.push_back(failed());
    return;
  }
  const std::int64_t seq = *message.seq;
  const std::optional<std::string> effective = message.turnId ? message.turnId : current;
  const auto open = openReasoning_.find(agentID);
  if (open != openReasoning_.end() && open->second.turnID == effective) {
    OpenReasoning& reasoning = open->second;
    // Chunks at or below the last applied number are skipped without a failure. With 12 applied,
    // another 12 adds nothing and 13 appends its text.
    if (reasoning.lastSeq < seq) {
      // The state change has to precede the delta, so the message is back in streaming before more
      // text reaches it. The flag is cleared so that this happens once.
      if (reasoning.needsStreamingState) events.push_back(stateChanged(reasoning.messageID, MessageState::streaming));
      reasoning.lastSeq = seq;
      reasoning.needsStreamingState = false;
      events.push_back(
          se::MessageDelta{reasoning.messageID, 0, TextDelta::append(*message.itemText), coordinate(epoch, seq)});
    }
    return;
  }
  // The first chunk's number names the whole message: chunks 12, 13 and 14 form one message whose
  // id ends in 12.
  const std::string id = PaseoIdentity::seqIdentityPrefix(agentID, epoch) + std::to_string(seq);
  openReasoning_[agentID] = OpenReasoning{id, effective, seq, false};
  ChatMessage reasoning = transcriptMessage(
      id, agentID, MessageRole::agent, effective ? std::optional(liveTurnIdentity(agentID, *effective)) : std::nullopt,
      MessagePart::text(*message.itemText, true), MessageState::streaming, now());
  reasoning.position = coordinate(epoch, seq);
  reasoning.version = coordinate(epoch, seq);
  events.push_back(se::MessageAppended{std::move(reasoning)});
}

void PaseoSyncModel::userItem(const inbound::AgentStream& message, const std::string& epoch, Events& events) {
  // Text that consists of injected context alone is not something to show as a user message, so it
  // is skipped silently, unlike the missing id below, which is reported as a failure.
  if (!message.itemText || markdown::ContextFold::isInjectionOnly(*message.itemText)) return;
  if (!message.itemMessageId || epoch.empty()) {
    events.push_back(failed());
    return;
  }
  const std::string& agentID = message.agentId;
  const std::optional<std::string> effective = message.turnId ? message.turnId : mapped(currentTurns_, agentID);
  // The id depends on agent, epoch and source message id but not on the sequence number, so the
  // same source message delivered again maps to the same chat message.
  ChatMessage user = transcriptMessage(
      PaseoIdentity::messageIdentity(agentID, epoch, *message.itemMessageId), agentID, MessageRole::user,
      effective ? std::optional(liveTurnIdentity(agentID, *effective)) : std::nullopt,
      MessagePart::text(*message.itemText, false), MessageState::done, now());
  user.sourceMessageID = message.itemMessageId;
  // A user message without a sequence number is still appended, but without position or version.
  if (message.seq) {
    user.position = coordinate(epoch, *message.seq);
    user.version = coordinate(epoch, *message.seq);
  }
  user.clientMessageID = nonEmptyTrimmed(message.clientMessageId);
  events.push_back(se::MessageAppended{std::move(user)});
}

// Extends the agent's open reply when the source message id matches, and otherwise starts a new
// message. The turn checks come first, so text of a finished or conflicting turn cannot alter the
// open reply.
void PaseoSyncModel::assistantItem(const inbound::AgentStream& message, const std::string& epoch, Events& events) {
  const std::string& agentID = message.agentId;
  const std::optional<std::string> current = mapped(currentTurns_, agentID);
  const std::optional<std::string> effective = message.turnId ? message.turnId : current;
  if (effective && mapped(lastTerminalTurns_, agentID) == effective) return;  // its turn has finished
  // If turn A is current and the text names turn B, the text is not applied and the conflict is
  // reported against A. A also stops counting as complete, so finishing it later yields an issue
  // instead of a final reply.
  if (message.turnId && current && *current != *message.turnId) {
    completeTurns_.erase(agentID);
    domain::AttentionIssue issue;
    issue.key = key(agentID);
    issue.kind = domain::AttentionKind::completed;
    issue.objectID = liveTurnIdentity(agentID, *current);
    issue.code = domain::AttentionIssueCode::identityConflict;
    events.push_back(se::AttentionIssues{{std::move(issue)}});
    return;
  }
  if (!message.itemText) return;
  const std::optional<std::int64_t>& seq = message.seq;
  const auto open = openStreams_.find(agentID);
  if (message.itemMessageId && open != openStreams_.end() && open->second.sourceMessageID == *message.itemMessageId) {
    OpenStream& stream = open->second;
    // Numbered chunks must move past the last one applied. If either number is absent no order can
    // be checked, and the text is appended.
    if (!seq || !stream.lastSeq || *stream.lastSeq < *seq) {
      if (stream.needsStreamingState) {
        events.push_back(stateChanged(stream.messageID, MessageState::streaming));
        stream.needsStreamingState = false;
      }
      if (seq) stream.lastSeq = seq;
      std::optional<domain::TranscriptCoordinate> version;
      if (seq) version = coordinate(epoch, *seq);
      events.push_back(se::MessageDelta{stream.messageID, 0, TextDelta::append(*message.itemText), version});
    }
    return;
  }
  // Checked this late because extending an open reply needs no epoch to build an id; a new message
  // does.
  if (epoch.empty()) {
    events.push_back(failed());
    return;
  }
  std::string id;
  if (message.itemMessageId) {
    // A different source message id means the previous reply is complete, so it is marked done
    // before its successor is appended.
    if (open != openStreams_.end()) events.push_back(stateChanged(open->second.messageID, MessageState::done));
    id = PaseoIdentity::messageIdentity(agentID, epoch, *message.itemMessageId);
    // First and last sequence number start out equal. Later chunks move just the last one, and
    // finishTurn uses both to place and version the final reply.
    openStreams_[agentID] = OpenStream{id, *message.itemMessageId, seq, effective, seq, now(), false};
  } else {
    if (!seq) {
      events.push_back(failed());
      return;
    }
    // Without a source message id no later chunk could be matched, so the message is named by its
    // sequence number and not stored as the open stream. It therefore receives no deltas and
    // cannot become the final reply.
    id = PaseoIdentity::seqIdentityPrefix(agentID, epoch) + std::to_string(*seq);
  }
  ChatMessage reply = transcriptMessage(
      id, agentID, MessageRole::agent, effective ? std::optional(liveTurnIdentity(agentID, *effective)) : std::nullopt,
      MessagePart::text(*message.itemText, false), MessageState::streaming, now());
  if (seq) {
    reply.position = coordinate(epoch, *seq);
    reply.version = coordinate(epoch, *seq);
  }
  events.push_back(se::MessageAppended{std::move(reply)});
}

// --- turn lifecycle ---------------------------------------------------------------------------------

PaseoSyncModel::Events PaseoSyncModel::finishTurn(const std::string& agentID,
                                                  const std::optional<std::string>& turnID, TurnStatus status,
                                                  std::optional<std::int64_t> seq, const std::string& epoch,
                                                  const std::optional<std::map<std::string, std::int64_t>>& usage) {
  const std::optional<std::string> current = mapped(currentTurns_, agentID);
  std::optional<OpenStream> stream;
  if (const auto open = openStreams_.find(agentID); open != openStreams_.end()) stream = open->second;

  // The message's own turn id wins, then the current turn, then the turn of the open reply. If
  // none exists, no turn change is emitted.
  std::optional<std::string> resolved = turnID;
  if (!resolved) resolved = current;
  if (!resolved && stream) resolved = stream->turnID;
  const std::optional<std::string> identity =
      resolved ? std::optional(liveTurnIdentity(agentID, *resolved)) : std::nullopt;
  // A finish for an older turn is not current and must leave the running turn's maps, open tools
  // and control state alone.
  const bool isCurrent = resolved && current == resolved;
  const bool isComplete = isCurrent && completeTurns_.contains(agentID);
  std::optional<OpenStream> closing;
  // The open reply is closed if the finished turn is current or if the reply belongs to it. A late
  // finish for another turn leaves it streaming.
  if (stream && (isCurrent || (stream->turnID && resolved && *stream->turnID == *resolved))) closing = stream;

  std::optional<std::int64_t> finalSeq;
  // A final reply is named just for a completed turn that was followed whole and whose open reply
  // belongs to it. Anything less leaves finalSeq empty, and completion then becomes an attention
  // issue.
  if (status == TurnStatus::completed && isComplete && !epoch.empty() && closing && closing->turnID == resolved) {
    if (seq) {
      finalSeq = seq;
    } else if (turnID == resolved && closing->startSeq && closing->lastSeq) {
      if (const auto last = lastSeqByAgent_.find(agentID); last != lastSeqByAgent_.end() && last->second == *closing->lastSeq) {
        finalSeq = closing->lastSeq;
      }
    }
  }

  if (resolved) {
    const auto latest = latestAgents_.find(agentID);
    // Covers a turn known from the agent entry whose start was not seen live. It is considered
    // just while no terminal turn is stored, so such a finish cannot replace an existing record.
    const bool reportedActive = !lastTerminalTurns_.contains(agentID) && latest != latestAgents_.end() &&
                                latest->second.activeTurnID == resolved;
    if (isCurrent || closing || reportedActive) {
      lastTerminalTurns_[agentID] = *resolved;
      // Scoped ids need no storage, as liveTurnIdentity can rebuild them from the provider id.
      // Erasing the entry stops an older occurrence from being paired with this turn.
      if (identity && ChatTurn::paseoNativeID(*identity)) {
        lastTerminalOccurrences_[agentID] = *identity;
      } else {
        lastTerminalOccurrences_.erase(agentID);
      }
    }
  }
  if (closing) openStreams_.erase(agentID);

  std::optional<support::Date> startedAt;
  if (isCurrent) {
    if (const auto started = turnStartedAt_.find(agentID); started != turnStartedAt_.end()) startedAt = started->second;
  }
  // The live start time is preferred, then one that rememberTurnStart saved from an agent entry.
  // If both are missing, the end time is used, giving a turn of zero length.
  if (!startedAt && resolved) {
    if (const auto recovered = recoveredTurnStarts_.find(agentID); recovered != recoveredTurnStarts_.end()) {
      if (const auto start = recovered->second.find(*resolved); start != recovered->second.end()) startedAt = start->second;
    }
  }
  const support::Date endedAt = now();

  Events events;
  const std::optional<MessageState> terminalState = domain::terminalMessageState(status);
  // Reasoning closes just when its turn is known and equals the finished one. It takes the turn's
  // terminal state, not the plain done that a following timeline item would give it.
  if (const auto reasoning = openReasoning_.find(agentID); reasoning != openReasoning_.end() &&
                                                           reasoning->second.turnID && resolved &&
                                                           *reasoning->second.turnID == *resolved && terminalState) {
    events.push_back(stateChanged(reasoning->second.messageID, *terminalState));
    openReasoning_.erase(reasoning);
  }
  if (isCurrent) {
    completeTurns_.erase(agentID);
    failureProofs_.erase(agentID);
    openStreams_.erase(agentID);
    currentTurns_.erase(agentID);
    currentTurnOccurrences_.erase(agentID);
    turnStartedAt_.erase(agentID);
  }
  if (closing && terminalState) events.push_back(stateChanged(closing->messageID, *terminalState));
  if (identity) {
    if (isCurrent) {
      // Must use the identity computed before the maps were cleared, since stored tool messages
      // carry that published id. Cancelled turns leave their running tools interrupted; completed
      // and failed turns mark them done.
      Events swept = sweepOpenTools(agentID, *identity,
                                    status == TurnStatus::cancelled ? ToolCallState::interrupted : ToolCallState::done);
      events.insert(events.end(), swept.begin(), swept.end());
    }
    ChatTurn turn;
    turn.id = *identity;
    turn.agentID = agentID;
    turn.status = status;
    turn.startedAt = startedAt.value_or(endedAt);
    turn.endedAt = endedAt;
    if (usage) turn.usage = mapUsage(*usage);
    // The finish message's own number is the version when present; otherwise the inferred final
    // number serves, and with neither the turn has no version.
    if (seq) {
      turn.version = coordinate(epoch, *seq);
    } else if (finalSeq) {
      turn.version = coordinate(epoch, *finalSeq);
    }
    if (finalSeq && closing) turn.finalReplyMessageID = closing->messageID;
    events.push_back(se::TurnChanged{std::move(turn)});
    if (isCurrent) {
      domain::ThreadControlState state;
      // An explicit empty set reports that no turn is active. It is sent just for the current
      // turn, so a late finish of an older one does not make a running agent look idle.
      state.activeTurnIDs = domain::TextSet{};
      events.push_back(se::ControlObserved{agentID, std::move(state)});
    }
  }
  if (status == TurnStatus::completed) {
    // Completion produces either a fact pointing at the final reply or an issue saying that the
    // source is unavailable. Failed and cancelled turns produce neither.
    if (identity && closing && finalSeq) {
      domain::AttentionMessageTarget target;
      target.messageID = closing->messageID;
      target.generation = epoch;
      target.version = coordinate(epoch, *finalSeq);
      // Position is where the reply began and version is where it ended: a reply that opens at 20
      // in a turn finished at 26 gets position 20 and version 26.
      if (closing->startSeq) target.position = coordinate(epoch, *closing->startSeq);
      domain::AttentionFact fact;
      fact.source.id = domain::AttentionSourceID{key(agentID), domain::AttentionKind::completed, *identity, epoch};
      fact.source.version = coordinate(epoch, *finalSeq);
      fact.target = domain::AttentionTargetReply{*identity, std::move(target)};
      fact.origin = domain::AttentionFactOrigin::live;
      fact.validity = domain::AttentionFactValidity::current;
      fact.isNewOccurrence = true;
      events.push_back(se::AttentionFacts{{std::move(fact)}});
    } else {
      domain::AttentionIssue issue;
      issue.key = key(agentID);
      issue.kind = domain::AttentionKind::completed;
      issue.objectID = identity;
      issue.code = domain::AttentionIssueCode::sourceUnavailable;
      events.push_back(se::AttentionIssues{{std::move(issue)}});
    }
  }
  return events;
}

// Finishes a turn as failed once two sources agree: a failure message naming the current turn, and
// an agent entry with status "error", no active turn and an update time later than the running
// baseline. Until then it returns no events and keeps the proof, so it can be called again after
// newer agent data arrives.
PaseoSyncModel::Events PaseoSyncModel::reconcileFailedTurn(const std::string& agentID) {
  const auto proof = failureProofs_.find(agentID);
  if (proof == failureProofs_.end() || !proof->second.failedTurnID) return {};
  const std::optional<std::string> current = mapped(currentTurns_, agentID);
  if (!current || *current != *proof->second.failedTurnID || !proof->second.runningUpdatedAt) return {};
  const auto latest = latestAgents_.find(agentID);
  if (latest == latestAgents_.end() || latest->second.status != "error" || !latest->second.reportsNoActiveTurn ||
      !latest->second.updatedAt || !(*latest->second.updatedAt > *proof->second.runningUpdatedAt)) {
    return {};
  }
  // Copied out because finishTurn erases the proof entry that holds the string.
  const std::string failedTurn = *proof->second.failedTurnID;
  return finishTurn(agentID, failedTurn, TurnStatus::failed, std::nullopt, epochOrEmpty(agentID), std::nullopt);
}

// Removes every open tool call of one turn and emits a closing message for those still running.
// The turn id here is the published identity from liveTurnIdentity, not the provider's id.
PaseoSyncModel::Events PaseoSyncModel::sweepOpenTools(const std::string& agentID, const std::string& turnID,
                                                      ToolCallState state) {
  Events events;
  for (auto it = openTools_.begin(); it != openTools_.end();) {
    if (!isToolKeyOf(it->first, agentID) || it->second.turnID != turnID) {
      ++it;
      continue;
    }
    const ChatMessage& message = it->second;
    const ToolCallPart* tool = message.parts.empty() ? nullptr : message.parts.front().asToolCall();
    // Calls that already finished are forgotten without an event, as their last message carries
    // the right state.
    if (tool && tool->state == ToolCallState::running) {
      ChatMessage closed = message;
      closed.parts.front().asToolCall()->state = state;
      events.push_back(se::MessageAppended{std::move(closed)});
    }
    // The erase comes after the copy, because message and tool refer into this entry. It returns
    // the next iterator, so the loop does not advance separately.
    it = openTools_.erase(it);
  }
  return events;
}

// Keeps start times per agent and provider turn id, so finishTurn can report a real start for a
// turn whose turn_started was not received live.
void PaseoSyncModel::rememberTurnStart(const PaseoAgentEntry& entry) {
  if (entry.activeTurnID && entry.activeTurnStartedAt) {
    recoveredTurnStarts_[entry.id][*entry.activeTurnID] = *entry.activeTurnStartedAt;
  }
}

// --- tool calls, subagents, todo lists --------------------------------------------------------------

PaseoSyncModel::Events PaseoSyncModel::toolEvents(const std::string& agentID, const std::optional<std::string>& turnID,
                                                  std::optional<std::int64_t> seq, const std::string& epoch,
                                                  const PaseoToolFact& tool) {
  if (tool.callID.empty() || epoch.empty()) return {failed()};
  std::optional<std::string> summary = tool.summary;
  std::string description = tool.note.value_or("");
  std::optional<domain::ToolCallBody> body = tool.body;
  std::optional<std::string> shellCommand = tool.shellCommand;
  std::optional<std::int64_t> exitCode = tool.exitCode;
  const ToolCallState state = toolState(tool.status);
  const std::string key = toolKey(agentID, tool.callID);
  if (const auto open = openTools_.find(key); open != openTools_.end()) {
    const ToolCallPart* existing = open->second.parts.empty() ? nullptr : open->second.parts.front().asToolCall();
    if (existing) {
      // A running update that arrives after a failure would reopen a finished call, so it is
      // dropped.
      if (existing->state == ToolCallState::failed && state == ToolCallState::running) return {};
      // A running update is worth publishing just if it fills a gap: a summary, description, body
      // or shell command that the stored copy lacks. Changed text for a field already present does
      // not count, which keeps repeated progress reports from flooding the transcript.
      const bool improves = ((!existing->argsSummary || existing->argsSummary->empty()) && summary && !summary->empty()) ||
                            (existing->description.empty() && !description.empty()) || (!existing->body && body) ||
                            (!existing->shellCommand() && shellCommand);
      if (state == ToolCallState::running && !improves) return {};
      // Each update replaces the whole message, so details missing from it are carried over;
      // without this a short completion report would wipe the earlier summary or command.
      if (!summary) summary = existing->argsSummary;
      if (description.empty()) description = existing->description;
      if (!body) body = existing->body;
      if (!shellCommand) shellCommand = existing->shellCommand();
      // The old exit code is reused just for a repeated final report with an unchanged state. A
      // call moving from failed to done does not inherit the failure's code.
      if (!exitCode && state == existing->state && (tool.status == "completed" || tool.status == "failed")) {
        exitCode = existing->exitCode;
      }
    }
  }
  std::optional<domain::FileDenialAliasProof> alias;
  // The alias proof ties a second call id to this one and needs a source position, so it is built
  // just with a known turn, a non-negative sequence number and a non-blank alias. Otherwise the
  // call is published without it.
  if (tool.rawFileDenialAliasID && seq && *seq >= 0 && turnID && nonEmptyTrimmed(tool.rawFileDenialAliasID)) {
    domain::FileDenialAliasProof proof;
    proof.canonicalCallID = tool.callID;
    proof.legacyCallID = *tool.rawFileDenialAliasID;
    proof.sourcePosition = coordinate(epoch, *seq);
    proof.legacyMessageIDs = {PaseoIdentity::messageIdentity(agentID, epoch, "tool:" + *tool.rawFileDenialAliasID)};
    alias = std::move(proof);
  }
  ToolCallPart part(tool.callID, tool.name, tool.name, description, summary, state, body, exitCode, shellCommand, alias);
  ChatMessage message = transcriptMessage(
      PaseoIdentity::messageIdentity(agentID, epoch, "tool:" + tool.callID), agentID, MessageRole::agent,
      turnID ? std::optional(liveTurnIdentity(agentID, *turnID)) : std::nullopt, MessagePart::toolCall(std::move(part)),
      MessageState::done, now());
  if (seq) {
    message.position = coordinate(epoch, *seq);
    message.version = coordinate(epoch, *seq);
    // Binding sits inside the sequence check, so a subagent tool message reaches it with position
    // and version already set.
    if (tool.isProviderSubagentTool) message = providerSubagents_.bind(std::move(message));
  }
  // Finished calls are stored as well, so that a later update can still merge with them;
  // sweepOpenTools clears them with the turn. The copy is taken before the message is moved into
  // the event.
  openTools_[key] = message;
  return {se::MessageAppended{std::move(message)}};
}

// Announces a subagent once and afterwards updates that first message. Items lacking a proven
// reference, a turn, an epoch or a message id are ignored without a failure event.
PaseoSyncModel::Events PaseoSyncModel::collabItem(const inbound::AgentStream& message, const std::string& epoch) {
  const std::string& agentID = message.agentId;
  const std::optional<domain::SubagentRef> ref = provenSubagent(message.collab);
  if (!ref) return {};
  const std::optional<std::string> turnKey =
      nonEmptyTrimmed(message.turnId ? message.turnId : mapped(currentTurns_, agentID));
  if (!turnKey) return {};
  if (epoch.empty() || !message.itemMessageId || message.itemMessageId->empty()) return {};
  std::map<std::string, OpenSubagent>& open = openSubagents_[agentID];
  // A known subagent gets no second message. Its stored reference is merged and a change event
  // points at the message and part that introduced it, whatever message id the new item carries.
  if (const auto stored = open.find(ref->id); stored != open.end()) {
    stored->second.ref = domain::SubagentFold::merge(stored->second.ref, *ref);
    return {se::SubagentRefChanged{stored->second.messageID, stored->second.partIndex, stored->second.ref}};
  }
  const std::string id = PaseoIdentity::messageIdentity(agentID, epoch, *message.itemMessageId);
  open[ref->id] = OpenSubagent{id, 0, *ref};
  ChatMessage spawn = transcriptMessage(id, agentID, MessageRole::agent, liveTurnIdentity(agentID, *turnKey),
                                        MessagePart::subagent(*ref), MessageState::done, now());
  if (message.seq) {
    spawn.position = coordinate(epoch, *message.seq);
    spawn.version = coordinate(epoch, *message.seq);
  }
  return {se::MessageAppended{std::move(spawn)}};
}

PaseoSyncModel::Events PaseoSyncModel::todoItem(const inbound::AgentStream& message, const std::string& epoch) {
  if (!message.tool || !message.seq || epoch.empty()) return {};
  const std::string& agentID = message.agentId;
  const std::int64_t seq = *message.seq;
  const std::optional<std::string> turn = message.turnId ? message.turnId : mapped(currentTurns_, agentID);
  ToolCallPart part(agentID + "-tl-" + std::to_string(seq), message.tool->name, message.tool->name, "",
                    message.tool->summary, ToolCallState::done, std::nullopt, std::nullopt, std::nullopt, std::nullopt);
  ChatMessage todo = transcriptMessage(PaseoIdentity::seqIdentityPrefix(agentID, epoch) + std::to_string(seq), agentID,
                                       MessageRole::agent,
                                       turn ? std::optional(liveTurnIdentity(agentID, *turn)) : std::nullopt,
                                       MessagePart::toolCall(std::move(part)), MessageState::done, now());
  todo.position = coordinate(epoch, seq);
  return {se::MessageAppended{std::move(todo)}};
}

// Preloads the subagent table from timeline entries, so a later live collabItem updates the known
// message instead of announcing the subagent again. It emits no events itself.
void PaseoSyncModel::seedOpenSubagents(const std::string& agentID, const std::string& epoch,
                                       const std::vector<PaseoTimelineEntry>& entries) {
  if (epoch.empty()) return;
  std::map<std::string, OpenSubagent> working;
  if (const auto found = openSubagents_.find(agentID); found != openSubagents_.end()) working = found->second;
  // Entries are walked from the back, so of two with the same subagent id the one later in the
  // vector supplies the message id and the other is merged into it. Subagents already in the table
  // keep their existing message.
  for (auto entry = entries.rbegin(); entry != entries.rend(); ++entry) {
    const std::optional<domain::SubagentRef> ref = provenSubagent(entry->collab);
    // Applies the same conditions as collabItem, except that an entry must name its turn itself;
    // the current turn is not used as a fallback.
    if (!ref || !nonEmptyTrimmed(entry->turnID) || !entry->messageId || entry->messageId->empty()) continue;
    if (const auto stored = working.find(ref->id); stored != working.end()) {
      stored->second.ref = domain::SubagentFold::merge(stored->second.ref, *ref);
    } else {
      working[ref->id] = OpenSubagent{PaseoIdentity::messageIdentity(agentID, epoch, *entry->messageId), 0, *ref};
    }
  }
  openSubagents_[agentID] = std::move(working);
}

}  // namespace varn::paseo
