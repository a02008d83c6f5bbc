// The richer agent parts of the Happy transcript (tool calls, file edits,
// subagent references) and the attention a turn end yields.

#include "bridges/happy/bridge/happy_json_reading.h"
#include "bridges/happy/bridge/happy_transcript_translator.h"
#include "domain/conversation_key.h"
#include "domain/file_part.h"
#include "domain/message_part.h"
#include "domain/subagent_ref.h"
#include "domain/tool_call_part.h"
#include "support/json_library.h"
#include "support/text.h"

namespace varn::happy {

namespace jr = json_reading;
using domain::SyncEvent;
namespace se = domain::sync_event;

namespace {

// `callID` ties the edit to the tool call part it came from. An absent `before` or `after` means
// the arguments did not give that side.
domain::FileEditPart editPart(std::string path, std::optional<std::string> before, std::optional<std::string> after,
                              const std::string& callID) {
  domain::FileEditPart edit;
  edit.path = std::move(path);
  edit.before = std::move(before);
  edit.after = std::move(after);
  edit.callID = callID;
  return edit;
}

// Decides whether a turn produced something to read: a file, or text that is neither thinking nor
// blank. A message of tool calls, file edits and thinking alone does not count.
bool hasReplyContent(const domain::ChatMessage& message) {
  for (const domain::MessagePart& part : message.parts) {
    if (const domain::TextPart* text = part.asText()) {
      if (!text->thinking && !support::trimWhitespaceAndNewlines(text->content).empty()) return true;
    } else if (part.asFile() != nullptr) {
      return true;
    }
  }
  return false;
}

}  // namespace

// A subagent object takes precedence: when it can be resolved to a reference, that reference
// replaces the tool call entirely. If it cannot, the event is handled as an ordinary call.
std::vector<SyncEvent> HappyTranscriptTranslator::toolCallStart(const support::Json& event,
                                                                const HappyEnvelope& envelope,
                                                                const support::Json* subagentObject,
                                                                const support::Json& document) {
  if (subagentObject != nullptr) {
    if (std::optional<Events> subagent = eventsForSubagentObject(*subagentObject, envelope, document)) {
      return std::move(*subagent);
    }
  }
  const std::string name = jr::stringAt(event, "name").value_or("?");
  // Derived from the message ID, so feeding the same envelope again during a rebuild gives the
  // same call ID.
  const std::string callID = std::string(kToolCallPrefix) + envelope.messageID;
  domain::ToolCallPart call(callID, name, jr::stringAt(event, "title").value_or(""), "", std::nullopt,
                            domain::ToolCallState::running, std::nullopt, std::nullopt, std::nullopt, std::nullopt);
  // The call is appended before its edits, so its event comes first in the returned list.
  Events events = appendAgentPart(domain::MessagePart::toolCall(std::move(call)), envelope, document);
  Events edits = fileEditParts(name, callID, jr::objectAt(event, "args"), envelope, document);
  std::move(edits.begin(), edits.end(), std::back_inserter(events));
  return events;
}

// Closes at most one call, the latest one still running in the current message, restricted to
// `name` when given. With parts [text, running "Bash", running "Edit"], the name "Bash" closes
// index 1 and no name closes index 2. With no current message or no match, nothing changes and no
// event is returned.
std::vector<SyncEvent> HappyTranscriptTranslator::completeToolCall(const std::optional<std::string>& name) {
  if (!current_) return {};
  domain::ChatMessage& message = messages_[*current_];
  for (std::size_t i = message.parts.size(); i-- > 0;) {
    domain::ToolCallPart* call = message.parts[i].asToolCall();
    if (call == nullptr || call->state != domain::ToolCallState::running) continue;
    if (name && call->name != *name) continue;
    call->state = domain::ToolCallState::done;
    // The event addresses the part by its index in the message.
    return {se::PartStateChanged{message.id, static_cast<std::int64_t>(i), domain::ToolCallState::done,
                                 std::nullopt}};
  }
  return {};
}

// Recognises three tool names by exact spelling; any other name, or arguments without "file_path",
// yields no edit parts and leaves just the tool call.
std::vector<SyncEvent> HappyTranscriptTranslator::fileEditParts(const std::string& name, const std::string& callID,
                                                                const support::Json* args,
                                                                const HappyEnvelope& envelope,
                                                                const support::Json& document) {
  if (args == nullptr) return {};
  const std::optional<std::string> path = jr::stringAt(*args, "file_path");
  if (!path) return {};
  std::vector<domain::FileEditPart> parts;
  if (name == "Edit") {
    parts.push_back(editPart(*path, jr::stringAt(*args, "old_string"), jr::stringAt(*args, "new_string"), callID));
  } else if (name == "MultiEdit") {
    const support::Json* edits = jr::member(*args, "edits");
    if (edits == nullptr || !edits->is_array()) return {};
    // All entries are checked before any is used, so one that is not an object drops the whole
    // batch instead of showing part of it.
    for (const support::Json& edit : *edits) {
      if (!edit.is_object()) return {};
    }
    for (const support::Json& edit : *edits) {
      parts.push_back(editPart(*path, jr::stringAt(edit, "old_string"), jr::stringAt(edit, "new_string"), callID));
    }
  } else if (name == "Write") {
    // The arguments carry only the new content, so `before` stays absent.
    parts.push_back(editPart(*path, std::nullopt, jr::stringAt(*args, "content"), callID));
  } else {
    return {};
  }
  Events events;
  for (domain::FileEditPart& part : parts) {
    Events appended = appendAgentPart(domain::MessagePart::fileEdit(std::move(part)), envelope, document);
    std::move(appended.begin(), appended.end(), std::back_inserter(events));
  }
  return events;
}

// Returns no value when the observation yields no reference, which sends `toolCallStart` back to
// its ordinary path. Otherwise the observation either updates a reference in the current message
// or appends a new part.
std::optional<std::vector<SyncEvent>> HappyTranscriptTranslator::eventsForSubagentObject(
    const support::Json& object, const HappyEnvelope& envelope, const support::Json& document) {
  domain::SubagentObservation observation;
  observation.id = jr::stringAt(object, "id");
  observation.nickname = jr::stringAt(object, "nickname");
  observation.taskArgument = jr::stringAt(object, "taskArgument");
  observation.spawnSucceeded = jr::boolAt(object, "spawnSucceeded").value_or(false);
  if (const std::optional<std::string> terminal = jr::stringAt(object, "terminal")) {
    observation.terminal = domain::subagentTerminalFromWire(*terminal);
  }
  // Folding into an empty list shows which reference ID the observation stands for, before earlier
  // references are involved.
  const std::vector<domain::SubagentRef> alone = domain::SubagentFold::reducing({}, observation);
  if (alone.empty()) return std::nullopt;
  const std::string& id = alone.front().id;

  std::vector<domain::SubagentRef> known;
  if (current_) {
    for (const domain::MessagePart& part : messages_[*current_].parts) {
      if (const domain::SubagentRef* ref = part.asSubagent()) known.push_back(*ref);
    }
  }
  // The reference folded alone is the fallback; the one merged with what the current message
  // already knows is preferred. If the message holds A and B and the observation concerns B, the
  // fold over both supplies B with its earlier state taken into account.
  domain::SubagentRef ref = alone.front();
  for (const domain::SubagentRef& folded : domain::SubagentFold::reducing(std::move(known), observation)) {
    if (folded.id == id) {
      ref = folded;
      break;
    }
  }
  if (current_) {
    domain::ChatMessage& message = messages_[*current_];
    for (std::size_t i = 0; i < message.parts.size(); ++i) {
      const domain::SubagentRef* existing = message.parts[i].asSubagent();
      if (existing == nullptr || existing->id != ref.id) continue;
      // Replacing in place keeps one part per subagent and leaves the other indexes unchanged.
      // `existing` points into the part overwritten here, so it must not be read afterwards.
      message.parts[i] = domain::MessagePart::subagent(ref);
      return Events{se::SubagentRefChanged{message.id, static_cast<std::int64_t>(i), std::move(ref)}};
    }
  }
  return appendAgentPart(domain::MessagePart::subagent(std::move(ref)), envelope, document);
}

// Yields one fact or one issue for a turn, each both stored in the translator and returned as an
// event. Without a host ID no conversation key can be formed, so nothing is produced.
std::vector<SyncEvent> HappyTranscriptTranslator::completionFacts(const domain::ChatTurn& turn,
                                                                  const std::optional<domain::ChatMessage>& message,
                                                                  const HappyEnvelope& envelope) {
  if (!hostID_) return {};
  const domain::ConversationKey key{*hostID_, sessionID_};
  // A fact needs all of these: a completed status, a completely seen turn, an anchor, and a
  // message of this very turn with reply content. The anchor test also guards the dereferences
  // below.
  const bool completed = turn.status == domain::TurnStatus::completed && hasCompleteTurn_ && turnAnchor_ &&
                         message && message->turnID == turn.id && hasReplyContent(*message);
  if (completed) {
    domain::AttentionFact fact;
    fact.source.id = domain::AttentionSourceID{key, domain::AttentionKind::completed, turn.id, *turnAnchor_};
    fact.source.version = coordinate(envelope.seq);
    fact.target = domain::AttentionTargetReply{
        turn.id, domain::AttentionMessageTarget{message->id, *turnAnchor_, coordinate(envelope.seq), message->position}};
    fact.origin = feedOrigin_;
    // History facts are marked historical and all others current. Separately, only a live feed
    // counts as a new occurrence, so reading old messages does not announce them as new.
    fact.validity = feedOrigin_ == domain::AttentionFactOrigin::history ? domain::AttentionFactValidity::historical
                                                                        : domain::AttentionFactValidity::current;
    fact.isNewOccurrence = feedOrigin_ == domain::AttentionFactOrigin::live;
    fact.eventAt = envelope.eventAt;
    // Copied into the list first, because the next line moves the fact into the event.
    attentionFacts_.push_back(fact);
    return {se::AttentionFacts{{std::move(fact)}}};
  }
  // Every other turn lands here, not only failed ones. A completed turn holding nothing but tool
  // calls gives an issue of kind `completed`, while a failed turn gives kind `failure`; both carry
  // the code `sourceUnavailable`.
  domain::AttentionIssue issue;
  issue.key = key;
  issue.kind =
      turn.status == domain::TurnStatus::failed ? domain::AttentionKind::failure : domain::AttentionKind::completed;
  issue.objectID = turn.id;
  issue.code = domain::AttentionIssueCode::sourceUnavailable;
  attentionIssues_.push_back(issue);
  return {se::AttentionIssues{{std::move(issue)}}};
}

}  // namespace varn::happy
