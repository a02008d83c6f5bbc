/*
 * Builds a session's messages and turns from numbered envelopes with one state machine. `feed`
 * checks the sequence number, parses the payload and hands it through `route` and `feedEvent` to
 * the handler for its kind, which changes the stored lists and returns the matching events. The
 * handlers share `currentTurn_`, the turn being built, `current_`, the position of the open agent
 * message, and `hasCompleteTurn_`, which tells whether the turn was followed without a break from
 * its start. `turnEnd` clears all three for the next turn; `flush` closes what is still open when
 * no turn end has arrived.
 */
#include "bridges/happy/bridge/happy_transcript_translator.h"
#include "support/json_library.h"

#include <algorithm>

#include "bridges/happy/bridge/happy_json_reading.h"
#include "crypto/key_agreement.h"
#include "domain/file_part.h"
#include "domain/message_part.h"
#include "domain/tool_call_part.h"

namespace varn::happy {

namespace jr = json_reading;
using domain::SyncEvent;
namespace se = domain::sync_event;

HappySequenceResult HappySequence::accept(std::int64_t seq, support::ByteView identity) {
  support::Bytes digest = crypto::sha256(identity);
  // Known numbers are looked up before the comparison with `latest`, or every replay would be a
  // conflict. After 1, 2 and 5, the same 2 again is a duplicate, while a first 3 is a conflict: a
  // skipped number cannot be filled in later.
  if (const auto known = identities.find(seq); known != identities.end()) {
    return known->second == digest ? HappySequenceResult::duplicate : HappySequenceResult::conflict;
  }
  if (latest >= seq) return HappySequenceResult::conflict;
  latest = seq;
  identities.emplace(seq, std::move(digest));
  return HappySequenceResult::accepted;
}

HappyTranscriptTranslator::HappyTranscriptTranslator(std::string sessionID, std::optional<std::string> hostID)
    : sessionID_(std::move(sessionID)), hostID_(std::move(hostID)) {}

std::string HappyTranscriptTranslator::turnIdentity(std::string_view sessionID, std::string_view boundaryEnvelopeID) {
  std::string id = "h-turn:";
  // The length prefix keeps ids apart when the parts contain colons: session "a:b" with boundary
  // "c" gives "h-turn:3:a:b:c", session "a" with boundary "b:c" gives "h-turn:1:a:b:c".
  id += std::to_string(sessionID.size());
  id += ':';
  id += sessionID;
  id += ':';
  id += boundaryEnvelopeID;
  return id;
}

std::optional<HappyTranscriptTranslator::WireEvent> HappyTranscriptTranslator::wireEvent(std::string_view t) {
  if (t == "text") return WireEvent::text;
  if (t == "tool-call-start") return WireEvent::toolCallStart;
  if (t == "tool-call-end") return WireEvent::toolCallEnd;
  if (t == "file") return WireEvent::file;
  if (t == "service") return WireEvent::service;
  if (t == "turn-start") return WireEvent::turnStart;
  if (t == "turn-end") return WireEvent::turnEnd;
  return std::nullopt;
}

domain::TurnStatus HappyTranscriptTranslator::mapTurnStatus(const std::optional<std::string>& status) {
  // A missing or unfamiliar status becomes `unknown`, so a turn is not reported as completed
  // unless the payload says so.
  if (!status) return domain::TurnStatus::unknown;
  if (*status == "completed") return domain::TurnStatus::completed;
  if (*status == "failed" || *status == "error") return domain::TurnStatus::failed;
  if (*status == "cancelled" || *status == "canceled" || *status == "aborted") return domain::TurnStatus::cancelled;
  return domain::TurnStatus::unknown;
}

std::optional<domain::UsageSample> HappyTranscriptTranslator::mapUsage(const support::Json& document) {
  const support::Json* usage = jr::objectAt(document, "usage");
  if (usage == nullptr) return std::nullopt;
  const std::optional<std::int64_t> input = jr::intAt(*usage, "input_tokens");
  const std::optional<std::int64_t> output = jr::intAt(*usage, "output_tokens");
  // One of the two counts is enough and the other becomes 0: only "output_tokens" of 12 gives
  // input 0 and output 12. The cache counts stay optional, so "not reported" remains distinct from
  // zero.
  if (!input && !output) return std::nullopt;
  domain::UsageSample sample;
  sample.inputTokens = input.value_or(0);
  sample.outputTokens = output.value_or(0);
  sample.cacheReadTokens = jr::intAt(*usage, "cache_read_input_tokens");
  sample.cacheWriteTokens = jr::intAt(*usage, "cache_creation_input_tokens");
  sample.modelID = jr::stringAt(*usage, "model");
  return sample;
}

std::optional<std::string> HappyTranscriptTranslator::sourceMessageID(const support::Json& document) {
  if (auto uuid = jr::stringAt(document, "claudeUuid")) return uuid;
  return jr::stringAt(document, "dodivItemId");
}

domain::TranscriptCoordinate HappyTranscriptTranslator::coordinate(std::int64_t seq) const {
  return domain::TranscriptCoordinate{std::string(kOrderScope), seq};
}

std::vector<domain::ChatMessage> HappyTranscriptTranslator::messagesWithID(std::string_view id) const {
  std::vector<domain::ChatMessage> found;
  const auto first = messageIndex_.find(std::string(id));
  if (first == messageIndex_.end()) return found;
  // Several messages may share an id and the index knows just the first, so the scan starts there
  // and runs to the end of the list.
  for (std::size_t i = first->second; i < messages_.size(); ++i) {
    if (messages_[i].id == id) found.push_back(messages_[i]);
  }
  return found;
}

std::pair<std::vector<domain::ChatMessage>, std::vector<domain::ChatTurn>> HappyTranscriptTranslator::transcript()
    const {
  return {messages_, turns_};
}

void HappyTranscriptTranslator::appendMessage(domain::ChatMessage message) {
  // `try_emplace` keeps the position of the first message when an id repeats. The index and
  // `current_` both hold positions in `messages_`, so removing or reordering messages would make
  // them point at the wrong one.
  messageIndex_.try_emplace(message.id, messages_.size());
  messages_.push_back(std::move(message));
}

void HappyTranscriptTranslator::upsertTurn(const domain::ChatTurn& turn) {
  // Replaces a known turn in place, so it keeps its position in the list and `turnIndex_` stays
  // valid.
  if (const auto found = turnIndex_.find(turn.id); found != turnIndex_.end()) {
    turns_[found->second] = turn;
    return;
  }
  turnIndex_.emplace(turn.id, turns_.size());
  turns_.push_back(turn);
}

// Unlike `upsertTurn` this leaves a listed turn untouched, so the handlers can call it for each
// new message without overwriting what is stored.
void HappyTranscriptTranslator::insertTurnIfMissing(const domain::ChatTurn& turn) {
  if (turnIndex_.contains(turn.id)) return;
  turnIndex_.emplace(turn.id, turns_.size());
  turns_.push_back(turn);
}

std::vector<SyncEvent> HappyTranscriptTranslator::feed(const HappyEnvelope& envelope,
                                                       domain::AttentionFactOrigin origin) {
  feedOrigin_ = origin;
  // The gap test has to run before `accept`, which moves `latest`. With `latest` at 4, number 5
  // follows on, while 7 means 5 and 6 were skipped and the turn can no longer count as complete.
  if (sequence_.latest + 1 < envelope.seq) hasCompleteTurn_ = false;
  switch (sequence_.accept(envelope.seq, envelope.payload)) {
    case HappySequenceResult::duplicate:
      return {};
    case HappySequenceResult::conflict:
      return {se::SequenceReset{}};
    case HappySequenceResult::accepted:
      break;
  }
  const std::optional<support::Json> document = jr::parseObject(envelope.payload);
  // The number has been used up by now, so the same unreadable payload fed again is a duplicate
  // and gives no second failure event.
  if (!document) return {se::SynchronizationFailed{domain::TranscriptSyncError::identityConflict}};
  std::optional<std::string> metaModel;
  if (const support::Json* meta = jr::objectAt(*document, "meta")) metaModel = jr::stringAt(*meta, "model");
  return route(*document, envelope, metaModel);
}

std::vector<SyncEvent> HappyTranscriptTranslator::route(const support::Json& document, const HappyEnvelope& envelope,
                                                        const std::optional<std::string>& metaModel) {
  if (const support::Json* content = jr::objectAt(document, "content")) {
    // Content that holds a "data" object yields no events, even if it also has a "text" or an
    // "ev".
    if (jr::objectAt(*content, "data") != nullptr) return {};
    const std::optional<std::string> text = jr::stringAt(*content, "text");
    if (text && jr::stringAt(*content, "type") == "text") return feedUserDirect(*text, envelope, metaModel);
    if (const support::Json* ev = jr::objectAt(*content, "ev")) {
      // The role inside "content" wins over the outer one, and "agent" is the fallback. It matters
      // for text events, where "user" leads to `feedUserDirect`.
      std::string role = jr::stringAt(*content, "role").value_or(jr::stringAt(document, "role").value_or("agent"));
      // The "subagent" member's presence and its object are passed separately, because presence
      // alone already makes the turn incomplete. The whole document goes along too, since usage
      // and source message ids are read from its top level.
      return feedEvent(*ev, envelope, role, metaModel, jr::stringAt(*content, "turn"),
                       jr::member(*content, "subagent") != nullptr, jr::objectAt(*content, "subagent"), document);
    }
    return {};
  }
  if (const support::Json* ev = jr::objectAt(document, "ev")) {
    std::string role = jr::stringAt(document, "role").value_or("agent");
    return feedEvent(*ev, envelope, role, metaModel, jr::stringAt(document, "turn"),
                     jr::member(document, "subagent") != nullptr, jr::objectAt(document, "subagent"), document);
  }
  return {};
}

std::vector<SyncEvent> HappyTranscriptTranslator::feedEvent(const support::Json& event, const HappyEnvelope& envelope,
                                                            const std::string& outerRole,
                                                            const std::optional<std::string>& metaModel,
                                                            const std::optional<std::string>& sourceTurn,
                                                            bool isSubagent, const support::Json* subagentObject,
                                                            const support::Json& document) {
  const std::string t = jr::stringAt(event, "t").value_or("");
  if (isSubagent) hasCompleteTurn_ = false;
  // An event must name the same turn as the last turn start, otherwise the turn loses its
  // completeness and `turnEnd` names no final reply. A turn start is exempt because it sets
  // `sourceTurn_` itself.
  if (t != "turn-start" && (!sourceTurn || !sourceTurn_ || *sourceTurn != *sourceTurn_)) hasCompleteTurn_ = false;
  const std::optional<WireEvent> kind = wireEvent(t);
  // Kinds without a handler can still carry usage for the open turn.
  if (!kind) return otherEvent(document);
  switch (*kind) {
    case WireEvent::text: {
      std::string text = jr::stringAt(event, "text").value_or("");
      if (outerRole == "user") return feedUserDirect(text, envelope, metaModel);
      // Outside a turn this marker is dropped; passing it on would make `appendAgentPart` open a
      // turn for it.
      if (!currentTurn_ && text == "[ready]") return {};
      const bool thinking = jr::boolAt(event, "thinking").value_or(false);
      return appendAgentPart(domain::MessagePart::text(std::move(text), thinking), envelope, document);
    }
    case WireEvent::toolCallStart:
      return toolCallStart(event, envelope, subagentObject, document);
    case WireEvent::toolCallEnd:
      return completeToolCall(jr::stringAt(event, "name"));
    case WireEvent::file: {
      domain::FilePart file;
      file.name = jr::stringAt(event, "name").value_or("file");
      file.ref = jr::stringAt(event, "ref").value_or("");
      return appendAgentPart(domain::MessagePart::file(std::move(file)), envelope, document);
    }
    case WireEvent::service: {
      // Service text that trails a turn end is ignored, as it would otherwise open a new turn. The
      // next user message or turn start clears `afterTurnEnd_`.
      if (afterTurnEnd_ && !currentTurn_) return {};
      std::string text = jr::stringAt(event, "text").value_or("");
      if (text.empty()) return {};
      return appendAgentPart(domain::MessagePart::status(std::move(text)), envelope, document);
    }
    case WireEvent::turnStart:
      return turnStart(sourceTurn, isSubagent, envelope);
    case WireEvent::turnEnd:
      return turnEnd(event, envelope, document);
  }
  return {};
}

std::vector<SyncEvent> HappyTranscriptTranslator::feedUserDirect(const std::string& text, const HappyEnvelope& envelope,
                                                                 const std::optional<std::string>& metaModel) {
  Events events;
  afterTurnEnd_ = false;
  // A user message sent during an active turn joins that turn. The status is tested as well
  // because `flush` leaves a completed turn in `currentTurn_`.
  if (!currentTurn_ || currentTurn_->status != domain::TurnStatus::active) {
    turnAnchor_ = envelope.messageID;
    hasCompleteTurn_ = true;
    currentTurn_ = openTurn(envelope.createdAt);
    insertTurnIfMissing(*currentTurn_);
    events.emplace_back(se::TurnChanged{*currentTurn_});
  }
  // The open agent message is closed before the user message is stored, so agent parts that follow
  // start a new message after it instead of growing the earlier one.
  Events finalized = finalizeCurrentMessage(domain::MessageState::done);
  std::move(finalized.begin(), finalized.end(), std::back_inserter(events));
  // Empty text that comes with a model adds no message, though the turn may have been opened and
  // the agent message closed. Empty text without a model is still stored as a message.
  if (!text.empty() || !metaModel) {
    domain::ChatMessage message;
    message.id = std::string(kMessagePrefix) + envelope.messageID;
    message.agentID = sessionID_;
    message.role = domain::MessageRole::user;
    message.turnID = currentTurn_->id;
    message.parts.push_back(domain::MessagePart::text(text, false));
    message.state = domain::MessageState::done;
    message.createdAt = envelope.createdAt;
    message.position = coordinate(envelope.seq);
    message.version = coordinate(envelope.seq);
    appendMessage(message);
    current_.reset();
    events.emplace_back(se::MessageAppended{std::move(message)});
  } else {
    current_.reset();
  }
  return events;
}

std::vector<SyncEvent> HappyTranscriptTranslator::appendAgentPart(domain::MessagePart part,
                                                                  const HappyEnvelope& envelope,
                                                                  const support::Json& document) {
  if (!currentTurn_ || currentTurn_->status != domain::TurnStatus::active) {
    // An anchor that is already set is kept; otherwise the first agent envelope lends its message
    // id to the turn.
    if (!turnAnchor_) turnAnchor_ = envelope.messageID;
    currentTurn_ = openTurn(envelope.createdAt);
  }
  if (!current_) {
    domain::ChatMessage message;
    message.id = std::string(kMessagePrefix) + envelope.messageID;
    message.agentID = sessionID_;
    message.role = domain::MessageRole::agent;
    message.turnID = currentTurn_->id;
    message.parts.push_back(std::move(part));
    message.state = domain::MessageState::streaming;
    message.createdAt = envelope.createdAt;
    message.sourceMessageID = sourceMessageID(document);
    message.position = coordinate(envelope.seq);
    message.version = coordinate(envelope.seq);
    // The position must be taken before the append, while the list size still equals the index the
    // new message will get.
    current_ = messages_.size();
    appendMessage(message);
    // A turn opened by `turnStart` is not in `turns_` yet; its first message puts it there.
    insertTurnIfMissing(*currentTurn_);
    return {se::TurnChanged{*currentTurn_}, se::MessageAppended{std::move(message)}};
  }
  domain::ChatMessage& message = messages_[*current_];
  message.parts.push_back(part);
  // The version moves to the latest envelope while the position stays at the first: a message
  // begun at 10 and extended at 12 has position 10 and version 12.
  message.version = coordinate(envelope.seq);
  return {se::PartAppended{message.id, std::move(part)}};
}

std::vector<SyncEvent> HappyTranscriptTranslator::finalizeCurrentMessage(domain::MessageState state) {
  // Returns an event only if a streaming message was open. In either case `current_` ends up
  // empty, so the next agent part starts a new message.
  if (current_ && messages_[*current_].state == domain::MessageState::streaming) {
    domain::ChatMessage& message = messages_[*current_];
    message.state = state;
    current_.reset();
    return {se::MessageStateChanged{message.id, state}};
  }
  current_.reset();
  return {};
}

domain::ChatTurn HappyTranscriptTranslator::openTurn(support::Date startedAt) const {
  // The turn id named by the service is preferred over the anchor, so `sourceTurn_` and
  // `turnAnchor_` must be set before this call. For session "s1" and source turn "t9" the id is
  // "h-turn:2:s1:t9".
  const std::string boundary = sourceTurn_ ? *sourceTurn_ : turnAnchor_.value_or("unknown");
  domain::ChatTurn turn;
  turn.id = turnIdentity(sessionID_, boundary);
  turn.agentID = sessionID_;
  turn.status = domain::TurnStatus::active;
  turn.startedAt = startedAt;
  return turn;
}

std::vector<SyncEvent> HappyTranscriptTranslator::turnStart(const std::optional<std::string>& sourceTurn,
                                                            bool isSubagent, const HappyEnvelope& envelope) {
  Events events;
  sourceTurn_ = sourceTurn;
  afterTurnEnd_ = false;
  if (sourceTurn) {
    hasCompleteTurn_ = !sourceTurn->empty() && !isSubagent;
    events = finalizeCurrentMessage(domain::MessageState::done);
    // A turn start naming another turn closes the previous one as `unknown`, since no end was seen
    // for it. If the open turn is "h-turn:2:s1:m1" and "t9" starts, the ids differ and the first
    // is given up; a repeated start of "t9" keeps the turn.
    if (currentTurn_ && currentTurn_->id != turnIdentity(sessionID_, *sourceTurn)) {
      currentTurn_->status = domain::TurnStatus::unknown;
      // A turn that never got a message may not be listed; it is then reported in the event but
      // not added.
      if (const auto found = turnIndex_.find(currentTurn_->id); found != turnIndex_.end()) {
        turns_[found->second] = *currentTurn_;
      }
      events.emplace_back(se::TurnChanged{*currentTurn_});
      currentTurn_.reset();
    }
  } else {
    hasCompleteTurn_ = false;
    events = finalizeCurrentMessage(domain::MessageState::done);
  }
  // Still active here means the start repeated the same turn or named none, so the turn goes on
  // under its id.
  if (currentTurn_ && currentTurn_->status == domain::TurnStatus::active) return events;
  turnAnchor_ = envelope.messageID;
  currentTurn_ = openTurn(envelope.createdAt);
  events.emplace_back(se::TurnChanged{*currentTurn_});
  return events;
}

std::vector<SyncEvent> HappyTranscriptTranslator::turnEnd(const support::Json& event, const HappyEnvelope& envelope,
                                                          const support::Json& document) {
  const domain::TurnStatus status = mapTurnStatus(jr::stringAt(event, "status"));
  std::optional<domain::ChatMessage> finalMessage;
  if (current_) {
    // The version is set and the copy taken before `finalizeCurrentMessage`, which clears
    // `current_` and with it the way to find the message.
    messages_[*current_].version = coordinate(envelope.seq);
    finalMessage = messages_[*current_];
  }
  domain::MessageState state = domain::MessageState::unknown;
  switch (status) {
    case domain::TurnStatus::completed:
      state = domain::MessageState::done;
      break;
    case domain::TurnStatus::failed:
      state = domain::MessageState::failed;
      break;
    case domain::TurnStatus::cancelled:
      state = domain::MessageState::cancelled;
      break;
    case domain::TurnStatus::active:
    case domain::TurnStatus::unknown:
      state = domain::MessageState::unknown;
      break;
  }
  Events events = finalizeCurrentMessage(state);
  domain::ChatTurn turn;
  if (currentTurn_) {
    turn = *currentTurn_;
  } else {
    // An end without an open turn still produces a turn, whose start and end are both this
    // envelope's time.
    turn.id = turnIdentity(sessionID_, turnAnchor_.value_or(envelope.messageID));
    turn.agentID = sessionID_;
    turn.startedAt = envelope.createdAt;
  }
  turn.status = status;
  turn.version = coordinate(envelope.seq);
  // The final reply is the message open at the end, and it is named only if the turn was followed
  // completely.
  turn.finalReplyMessageID =
      hasCompleteTurn_ && finalMessage ? std::optional<std::string>(finalMessage->id) : std::nullopt;
  turn.endedAt = envelope.createdAt;
  // Usage is replaced only when this payload has some, so figures stored earlier by `otherEvent`
  // survive.
  if (std::optional<domain::UsageSample> usage = mapUsage(document)) turn.usage = std::move(usage);
  upsertTurn(turn);
  events.emplace_back(se::TurnChanged{turn});
  Events completion = completionFacts(turn, finalMessage, envelope);
  std::move(completion.begin(), completion.end(), std::back_inserter(events));
  // The reset comes last because the steps above read this state. An old `sourceTurn_` or anchor
  // left behind would give the next turn this turn's id.
  hasCompleteTurn_ = false;
  currentTurn_.reset();
  sourceTurn_.reset();
  turnAnchor_.reset();
  afterTurnEnd_ = true;
  return events;
}

std::vector<SyncEvent> HappyTranscriptTranslator::otherEvent(const support::Json& document) {
  std::optional<domain::UsageSample> usage = mapUsage(document);
  // Usage belongs to a turn, so it is dropped when none is open.
  if (!usage || !currentTurn_) return {};
  currentTurn_->usage = std::move(usage);
  upsertTurn(*currentTurn_);
  return {se::TurnChanged{*currentTurn_}};
}

std::vector<SyncEvent> HappyTranscriptTranslator::flush(support::Date now) {
  Events events;
  if (currentTurn_ && currentTurn_->status == domain::TurnStatus::active) {
    // The turn stays in `currentTurn_` but is no longer active, which makes the next message open
    // a turn instead of joining this one.
    currentTurn_->status = domain::TurnStatus::completed;
    currentTurn_->endedAt = now;
    upsertTurn(*currentTurn_);
    events.emplace_back(se::TurnChanged{*currentTurn_});
  }
  Events finalized = finalizeCurrentMessage(domain::MessageState::done);
  std::move(finalized.begin(), finalized.end(), std::back_inserter(events));
  return events;
}

}  // namespace varn::happy
