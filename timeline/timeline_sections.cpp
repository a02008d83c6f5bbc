// The read-only questions about one section or one message: the header, the
// fold point, the visible replies, open tools, the reply text and the turn's
// prompt; the answer, cut and step presentation of a turn; the step groups for
// display and the Paseo tool rows that a host sends twice.

#include <algorithm>

#include "domain/conversation_annotation.h"
#include "domain/paseo_row_id.h"
#include "domain/step_group.h"
#include "renderer/agent_system_error.h"
#include "support/text.h"
#include "timeline/timeline_model_state.h"
#include "timeline/turn_fold.h"

namespace varn::timeline {
namespace {

// The first id of a section is its anchor and the rest are the replies: {u1, a1, a2} gives {a1,
// a2}. The empty check must come first, because begin() + 1 is not valid on an empty vector.
std::vector<std::string> repliesOf(const TurnSection& section) {
  if (section.messageIDs.empty()) return {};
  return std::vector<std::string>(section.messageIDs.begin() + 1, section.messageIDs.end());
}

bool contains(const std::vector<std::string>& ids, const std::string& id) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

// A turn's duration in whole seconds: from 1 s to a day, else -1 (none shown).
std::int64_t frozenDuration(const domain::ChatTurn& turn) {
  if (!turn.endedAt) return -1;
  const double seconds = turn.endedAt->secondsSince(turn.startedAt);
  if (!(seconds >= 1.0)) return -1;  // also for a duration that is not a number
  const std::int64_t whole = truncatedSeconds(seconds);
  // The upper limit is tested on the whole seconds, so exactly 86400 still counts and 86401 gives
  // -1.
  return whole > 86400 ? -1 : whole;
}

}  // namespace

// Decides first whether the section is live and only then looks at folding. A live header returns
// early as neither collapsible nor collapsed, so foldPartIndices and visibleReplyIDs, which both
// ask this method, leave a running turn unfolded.
TurnGroupHeaderState TimelineListModel::header(const TurnSection& section, support::Date now) const {
  const State& s = *state_;
  const domain::ChatTurn* turn = nullptr;
  if (section.turnID) {
    const auto found = s.turns.find(*section.turnID);
    if (found != s.turns.end()) turn = &found->second;
  }
  // Few messages stream at once, and those that do close their section: the
  // streaming ids are looked for from the section's end.
  const bool streaming = std::any_of(s.streamingIDs.begin(), s.streamingIDs.end(), [&](const std::string& id) {
    return std::find(section.messageIDs.rbegin(), section.messageIDs.rend(), id) != section.messageIDs.rend();
  });
  std::optional<support::Date> liveSince;
  std::int64_t frozen = -1;
  // A stored turn decides by its status, and streaming counts only when that status is unknown: a
  // turn that has ended stays frozen even if one of its messages is still in streamingIDs. Without
  // a stored turn, streaming alone makes the section live, counted from the anchor's creation, or
  // from now (0 s) when the anchor is not stored.
  if (!turn) {
    if (streaming) {
      const domain::ChatMessage* anchor = s.sources.find(section.anchorMessageID);
      liveSince = anchor ? anchor->createdAt : now;
    }
  } else if (turn->status == domain::TurnStatus::active ||
             (turn->status == domain::TurnStatus::unknown && streaming)) {
    liveSince = turn->startedAt;
  } else {
    frozen = frozenDuration(*turn);
  }
  if (liveSince) {
    // A start that lies after `now` would give a negative time. It is held at 0, so a start 3 s
    // ahead shows 0.
    const std::int64_t seconds = std::max<std::int64_t>(truncatedSeconds(now.secondsSince(*liveSince)), 0);
    return TurnGroupHeaderState(TurnGroupHeaderState::Live{seconds}, false, false, TurnGroupHeaderState::Outcome::worked);
  }

  bool collapsible = false;
  const TurnFold::Split split = TurnFold::split(messagesOf(repliesOf(section)));
  // Folding must have something to hide. A non-empty prefix is enough, since visibleReplyIDs
  // returns no more than the tail when it falls back on the split. Otherwise the first tail
  // message must hold content beside its answer: with the answer at part 1 and content in part 0
  // the section is collapsible, with the answer alone it is not.
  if (!split.prefix.empty()) {
    collapsible = true;
  } else if (!split.tail.empty()) {
    if (const domain::ChatMessage* first = s.sources.find(split.tail.front())) {
      const std::optional<std::size_t> answer = TurnFold::answerIndex(*first);
      for (std::size_t i = 0; i < first->parts.size() && !collapsible; ++i) {
        // Without an answer index no part is skipped, so any part with content makes the section
        // collapsible.
        if (answer && i == *answer) continue;
        collapsible = TurnFold::hasContent(first->parts[i]);
      }
    }
  }
  TurnGroupHeaderState::Outcome outcome = TurnGroupHeaderState::Outcome::worked;
  if (turn && turn->status == domain::TurnStatus::failed) outcome = TurnGroupHeaderState::Outcome::failed;
  if (turn && turn->status == domain::TurnStatus::cancelled) outcome = TurnGroupHeaderState::Outcome::interrupted;
  // A turn counts as folded until its key is in expandedTurns; a newly finished one therefore
  // starts folded. A section without a stored turn gets the outcome `worked`, a frozen duration of
  // -1 and no end date.
  return TurnGroupHeaderState(TurnGroupHeaderState::Frozen{frozen}, collapsible, !s.expandedTurns.contains(section.key()),
                              outcome, turn ? turn->endedAt : std::nullopt);
}

// Names the message and the part inside it where the folded turn's answer stands. The final reply
// that the turn itself names is preferred, if it is in this section and has an answer part.
// Otherwise the first message of the split's tail is used, and nullopt means there is no fold
// point.
std::optional<FoldPoint> TimelineListModel::foldPartIndices(const TurnSection& section) const {
  const State& s = *state_;
  const auto anchor = s.display->entry(section.anchorMessageID);
  // Without a visible anchor the section does not fold. visibleReplyIDs makes the same test, and
  // the two must stay alike: otherwise a fold point could be given for a section whose replies are
  // all shown, or the reverse.
  if (!anchor || !anchor->display().hasVisibleContent()) return std::nullopt;
  if (!header(section, s.clock->now()).isCollapsed) return std::nullopt;
  if (section.turnID) {
    const auto turn = s.turns.find(*section.turnID);
    if (turn != s.turns.end() && turn->second.finalReplyMessageID &&
        contains(section.messageIDs, *turn->second.finalReplyMessageID)) {
      const std::string& finalID = *turn->second.finalReplyMessageID;
      if (const domain::ChatMessage* message = s.sources.find(finalID)) {
        if (const auto index = TurnFold::answerIndex(*message)) {
          return FoldPoint{finalID, static_cast<std::int64_t>(*index)};
        }
      }
    }
  }
  const TurnFold::Split split = TurnFold::split(messagesOf(repliesOf(section)));
  if (split.tail.empty()) return std::nullopt;
  const domain::ChatMessage* first = s.sources.find(split.tail.front());
  if (!first) return std::nullopt;
  const auto index = TurnFold::answerIndex(*first);
  if (!index) return std::nullopt;
  return FoldPoint{first->id, static_cast<std::int64_t>(*index)};
}

// Works in two steps: tool rows shown twice are dropped, then the fold is applied to what is left.
// Pass the same `now` as for the header, since the fold state is taken from header().
std::vector<std::string> TimelineListModel::visibleReplyIDs(const TurnSection& section, support::Date now) const {
  const State& s = *state_;
  std::vector<std::string> replies;
  for (const std::string& id : repliesOf(section)) {
    // A sequence row that a tool row of this section already shows is drawn
    // inside that row.
    if (const domain::ChatMessage* message = s.sources.find(id)) {
      // The matching row must be in this very section. If it stands in another one, this message
      // is kept, as the section would otherwise lose the call.
      if (const auto row = matchingPaseoToolRow(*message); row && contains(section.messageIDs, *row)) continue;
    }
    replies.push_back(id);
  }
  const auto anchor = s.display->entry(section.anchorMessageID);
  if (!anchor || !anchor->display().hasVisibleContent()) return replies;
  if (!header(section, now).isCollapsed) return replies;
  // The cut is an index into the filtered `replies`, not into section.messageIDs, so it has to be
  // computed from the same list it is applied to. With replies {r1, r2, r3} and a cut of 1, {r2,
  // r3} stay visible.
  if (const auto cut = settledCutIndex(section, replies)) {
    return std::vector<std::string>(replies.begin() + static_cast<std::ptrdiff_t>(*cut), replies.end());
  }
  return TurnFold::split(messagesOf(replies)).tail;
}

bool TimelineListModel::hasOpenTool(const std::string& messageID) const {
  const State& s = *state_;
  const auto disclosures = s.toolDisclosures.find(messageID);
  const auto shown = s.display->entry(messageID);
  if (disclosures == s.toolDisclosures.end() || !shown) return false;
  // A stored disclosure counts only while the displayed message still has a card with that call id
  // and with detail to show. An open flag left from a call that is no longer displayed is ignored.
  for (const renderer::RenderNode& node : shown->display().nodes) {
    const renderer::node::ToolCard* card = node.asToolCard();
    if (!card || !card->model->hasDetail()) continue;
    const auto open = disclosures->second.find(card->model->callID);
    if (open != disclosures->second.end() && open->second) return true;
  }
  return false;
}

namespace {

// A message's texts that are not thinking and not empty, joined by a blank
// line, without an agent's system-error reports. With `asWritten`, a user's
// annotated prompt gives the request its author wrote: the first text that
// reads as one loses the annotations' header in front of it, as the display
// shows it.
std::optional<support::SharedText> joinedText(const domain::ChatMessage& message, bool asWritten) {
  std::optional<support::SharedText> text;
  // True from the start when there is nothing to strip, which turns decoding off for agent
  // messages and for the text as sent.
  bool annotationsTaken = !asWritten || message.role != domain::MessageRole::user;
  for (const domain::MessagePart& part : message.parts) {
    const domain::TextPart* piece = part.asText();
    if (!piece || piece->thinking || piece->content.empty()) continue;
    // Only an agent's text is tested for an error report; a user who pastes such a report keeps it
    // in the prompt.
    if (message.role == domain::MessageRole::agent && renderer::AgentSystemError::decode(piece->content)) continue;
    std::string_view content = piece->content;
    std::optional<domain::DodivAnnotationPrompt::Decoded> decoded;
    // The flag is tested before decoding, so after one success later parts are taken literally. A
    // text that does not decode leaves `decoded` empty and the flag unset, and the next part is
    // tried.
    if (!annotationsTaken && (decoded = domain::DodivAnnotationPrompt::decode(content, message.id))) {
      annotationsTaken = true;
      // `content` now views text held by `decoded`, which lives until the end of this iteration.
      // That is why a first text of this kind is built from the view below rather than taken from
      // the part.
      content = decoded->text;
      // A prompt of annotations without a request adds nothing. Going on here avoids a blank line
      // with no text beside it.
      if (content.empty()) continue;
    }
    if (text) {
      *text += "\n\n";
      *text += content;
    } else if (!decoded) {
      text = piece->content;  // the part's own buffer
    } else {
      text = support::SharedText(content);
    }
  }
  return text;
}

}  // namespace

// Gives nullopt both for an unknown message and for one with no text that qualifies, so a caller
// does not receive an empty text for a message of tool calls alone. A user's annotations stay in
// the text as sent.
std::optional<support::SharedText> TimelineListModel::shareableText(const std::string& messageID) const {
  const domain::ChatMessage* message = state_->sources.find(messageID);
  if (!message) return std::nullopt;
  return joinedText(*message, false);
}

namespace {

// The result points into the given vector, so it holds only until the sections are changed or
// rebuilt. Use it at once and do not store it.
const TurnSection* sectionHolding(const std::vector<TurnSection>& sections, const std::string& messageID) {
  for (const TurnSection& section : sections) {
    if (contains(section.messageIDs, messageID)) return &section;
  }
  return nullptr;
}

}  // namespace

// Accepts the id of any message in the section, reply or anchor. A section that an agent's message
// opened has no user prompt and gives nullopt.
std::optional<support::SharedText> TimelineListModel::turnUserPrompt(const std::string& messageID) const {
  const TurnSection* section = sectionHolding(state_->turnSections, messageID);
  if (!section) return std::nullopt;
  const domain::ChatMessage* anchor = state_->sources.find(section->anchorMessageID);
  if (!anchor || anchor->role != domain::MessageRole::user) return std::nullopt;
  return joinedText(*anchor, true);
}

std::vector<domain::ConversationAnnotation> TimelineListModel::turnAnnotations(const std::string& messageID) const {
  const TurnSection* section = sectionHolding(state_->turnSections, messageID);
  if (!section) return {};
  const domain::ChatMessage* anchor = state_->sources.find(section->anchorMessageID);
  if (!anchor || anchor->role != domain::MessageRole::user) return {};
  // The annotations are read from the displayed anchor, not from the stored message, so the result
  // is empty while the anchor has no display entry.
  const auto shown = state_->display->entry(section->anchorMessageID);
  if (!shown) return {};
  return shown->display().annotations;
}

// --- turn folds and step presentation ---

bool TimelineListModel::hasAnswer(const std::string& messageID) const {
  const domain::ChatMessage* message = state_->sources.find(messageID);
  // A message still streaming, or ended in any state but done, has no answer here, and neither has
  // commentary, whatever text it holds.
  if (!message || message->role != domain::MessageRole::agent || message->state != domain::MessageState::done ||
      message->agentPhase == domain::AgentMessagePhase::commentary) {
    return false;
  }
  return std::any_of(message->parts.begin(), message->parts.end(), [](const domain::MessagePart& part) {
    const domain::TextPart* text = part.asText();
    return text && !text->thinking && !text->content.empty() && !renderer::AgentSystemError::decode(text->content);
  });
}

// Tries three sources in falling order of certainty: the reply the turn names, the last message
// marked as final answer, then the section's last message. Each must pass hasAnswer, so a named
// reply that is still streaming is passed over.
std::optional<std::string> TimelineListModel::finalReplyID(const TurnSection& section) const {
  const State& s = *state_;
  if (section.turnID) {
    const auto turn = s.turns.find(*section.turnID);
    if (turn != s.turns.end() && turn->second.finalReplyMessageID &&
        contains(section.messageIDs, *turn->second.finalReplyMessageID) &&
        hasAnswer(*turn->second.finalReplyMessageID)) {
      return turn->second.finalReplyMessageID;
    }
  }
  // Searched from the end, so that of several final answers the latest wins.
  for (auto it = section.messageIDs.rbegin(); it != section.messageIDs.rend(); ++it) {
    const domain::ChatMessage* message = s.sources.find(*it);
    if (message && message->agentPhase == domain::AgentMessagePhase::finalAnswer && hasAnswer(*it)) return *it;
  }
  // Only the very last message is tried without a phase mark. A section that ends in a tool row
  // gets no final reply from an unmarked text before it.
  if (!section.messageIDs.empty() && hasAnswer(section.messageIDs.back())) return section.messageIDs.back();
  return std::nullopt;
}

// The index refers to the `replies` passed in, which the caller may have filtered. With {a1, t1,
// a2} and a2 as the turn's final reply, the cut is 2. If the named reply is absent from the list
// or has no answer part, the split decides; nullopt leaves the choice to the caller.
std::optional<std::size_t> TimelineListModel::settledCutIndex(const TurnSection& section,
                                                              const std::vector<std::string>& replies) const {
  const State& s = *state_;
  if (section.turnID) {
    const auto turn = s.turns.find(*section.turnID);
    if (turn != s.turns.end() && turn->second.finalReplyMessageID) {
      const std::string& finalID = *turn->second.finalReplyMessageID;
      const auto at = std::find(replies.begin(), replies.end(), finalID);
      const domain::ChatMessage* message = s.sources.find(finalID);
      if (at != replies.end() && message && TurnFold::answerIndex(*message)) {
        return static_cast<std::size_t>(at - replies.begin());
      }
    }
  }
  const TurnFold::Split split = TurnFold::split(messagesOf(replies));
  if (split.tail.empty()) return std::nullopt;
  const domain::ChatMessage* answer = s.sources.find(split.tail.front());
  if (!answer || !TurnFold::answerIndex(*answer)) return std::nullopt;
  const auto at = std::find(replies.begin(), replies.end(), answer->id);
  if (at == replies.end()) return std::nullopt;
  return static_cast<std::size_t>(at - replies.begin());
}

TimelineStepPresentation::Rows TimelineListModel::stepPresentation(const TurnSection& section) const {
  const State& s = *state_;
  const std::vector<const domain::ChatMessage*> messages = messagesOf(section.messageIDs);
  if (messages.empty()) return {};
  std::vector<domain::StepGroup> groups;
  if (const auto found = s.nativeStepGroups.find(section.turnID.value_or("")); found != s.nativeStepGroups.end()) {
    groups = found->second;
  }
  // any_of is false for an empty list, so this one test covers both a turn without native groups
  // and one whose groups name no anchor part. In both cases the groups are synthesised from the
  // messages.
  const bool anchored = std::any_of(groups.begin(), groups.end(),
                                    [](const domain::StepGroup& group) { return group.anchorPartIndex.has_value(); });
  if (!anchored) {
    std::vector<domain::ChatMessage> copies;
    copies.reserve(messages.size());
    for (const domain::ChatMessage* message : messages) copies.push_back(*message);
    groups = domain::StepGroupSynthesis::synthesize(copies, messages.front()->agentID);
  }
  return TimelineStepPresentation::rows(messages, groups, s.expandedStepIDs, s.texts);
}

// --- step groups for display and Paseo tool rows ---

std::vector<domain::StepGroup> TimelineListModel::stepGroupsForDisplay() const {
  const State& s = *state_;
  std::vector<const domain::ChatMessage*> messages;
  messages.reserve(s.sources.size());
  s.sources.forEach([&](const domain::ChatMessage& message) {
    // The pointers refer to the stored messages, so the sources must not change while this method
    // runs.
    if (matchesAgent(message.agentID)) messages.push_back(&message);
  });
  // Messages of one instant keep an order of their own (by id), so that the
  // groups do not depend on how the map iterates.
  std::sort(messages.begin(), messages.end(), [](const domain::ChatMessage* a, const domain::ChatMessage* b) {
    if (a->createdAt != b->createdAt) return a->createdAt < b->createdAt;
    return a->id < b->id;
  });
  std::map<std::string, std::vector<const domain::ChatMessage*>> byTurn;
  std::vector<std::string> keys;  // in order of each turn's first message
  for (const domain::ChatMessage* message : messages) {
    // Messages without a turn share the empty key and are grouped together as if they were one
    // turn.
    const std::string key = message->turnID.value_or("");
    auto [found, isNew] = byTurn.try_emplace(key);
    if (isNew) keys.push_back(key);
    found->second.push_back(message);
  }
  std::vector<domain::StepGroup> result;
  for (const std::string& key : keys) {
    const auto native = s.nativeStepGroups.find(key);
    // Any native groups are enough here, while stepPresentation also asks for an anchor part. A
    // turn uses either its native groups or synthesised ones, not a mix, which would list its
    // steps twice.
    if (native != s.nativeStepGroups.end() && !native->second.empty()) {
      result.insert(result.end(), native->second.begin(), native->second.end());
      continue;
    }
    const std::vector<const domain::ChatMessage*>& group = byTurn[key];
    std::vector<domain::ChatMessage> copies;
    copies.reserve(group.size());
    for (const domain::ChatMessage* message : group) copies.push_back(*message);
    const std::string agent = s.agentID ? *s.agentID : group.front()->agentID;
    const std::vector<domain::StepGroup> synthesized = domain::StepGroupSynthesis::synthesize(copies, agent);
    result.insert(result.end(), synthesized.begin(), synthesized.end());
  }
  // The sort must be stable: groups that start at the same instant keep the turn order of `keys`
  // and their order within the turn.
  std::stable_sort(result.begin(), result.end(),
                   [](const domain::StepGroup& a, const domain::StepGroup& b) { return a.startedAt < b.startedAt; });
  return result;
}

// Finds the stored tool row that shows the same call as a sequence row. Since visibleReplyIDs
// hides the message on this answer, each doubt ends in nullopt and the message stays visible.
std::optional<std::string> TimelineListModel::matchingPaseoToolRow(const domain::ChatMessage& message) const {
  if (message.role != domain::MessageRole::agent || message.version || !message.turnID || !message.position ||
      message.position->scope.empty()) {
    return std::nullopt;
  }
  const domain::ToolCallPart* call = message.singleToolCall();
  if (!call || call->callID.empty()) return std::nullopt;
  const std::string& scope = message.position->scope;
  // The id is rebuilt from agent, scope and position and must match exactly; having the right
  // fields alone does not make a message a sequence row.
  if (message.id != domain::PaseoRowID::sequenceID(message.agentID, scope, message.position->value)) {
    return std::nullopt;
  }
  const std::string rowID = domain::PaseoRowID::toolID(message.agentID, scope, call->callID);
  const domain::ChatMessage* row = state_->sources.find(rowID);
  // The row must belong to the same agent, turn and scope and be at least as new as the message:
  // version 7 covers position 5, version 4 does not.
  if (!row || row->agentID != message.agentID || row->role != domain::MessageRole::agent || !row->turnID ||
      *row->turnID != *message.turnID || !row->position || row->position->scope != scope || !row->version ||
      row->version->scope != scope || row->version->value < message.position->value) {
    return std::nullopt;
  }
  const domain::ToolCallPart* rowCall = row->singleToolCall();
  // The calls must be equal in full, not only in their id, so a row with a different state or
  // result does not hide this message.
  if (!rowCall || !(*rowCall == *call)) return std::nullopt;
  return rowID;
}

}  // namespace varn::timeline
