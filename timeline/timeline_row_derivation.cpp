// The rows of the conversation as the derivation gives them: one pass over
// the sections, the owners of folded messages, the layout plan and the turn
// diff lookups of visible rows. The memo that keeps them is timeline_rows.cpp.
#include "timeline/timeline_rows.h"

#include <algorithm>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "domain/chat_message.h"
#include "domain/chat_turn.h"
#include "domain/step_group.h"
#include "renderer/display_store.h"
#include "support/text.h"
#include "timeline/turn_fold.h"
#include "timeline/turn_header_text.h"

namespace varn::timeline {

// A grouped row answers with the ids of the whole group, because the folded members have no row of
// their own; any other row answers with the one message it stands for.
std::vector<std::string> TimelineRow::drawnMessageIDs() const {
  if (toolGroup) return toolGroup->messageIDs;
  return {messageID};
}

// Sections and archived maps sit behind pointers but compare by content, so a row derived again
// from unchanged data equals the earlier one even though its pointers differ.
bool operator==(const TimelineRow& a, const TimelineRow& b) {
  const auto sameSection = [](const auto& x, const auto& y) { return x == y || (x && y && *x == *y); };
  // A null map and an empty one count as equal. Past the early return both pointers are non-null,
  // which is what makes the dereference valid.
  const auto sameMap = [](const auto& x, const auto& y) {
    const bool xEmpty = !x || x->empty();
    const bool yEmpty = !y || y->empty();
    if (xEmpty || yEmpty) return xEmpty == yEmpty;
    return x == y || *x == *y;
  };
  return a.messageID == b.messageID && sameSection(a.section, b.section) && a.header == b.header &&
         a.startsTurn == b.startsTurn && a.followsUserWithoutHeader == b.followsUserWithoutHeader &&
         a.disclosure == b.disclosure && a.showsHairline == b.showsHairline && a.processDivider == b.processDivider &&
         a.daySeparator == b.daySeparator && a.toolGroup == b.toolGroup && a.recordedEdits == b.recordedEdits &&
         a.turnDiffLookup == b.turnDiffLookup && sameMap(a.archivedTools, b.archivedTools) &&
         sameMap(a.archivedCommandKinds, b.archivedCommandKinds) && a.finalFiles == b.finalFiles &&
         a.showsTurnDiffRetry == b.showsTurnDiffRetry && a.replyPresentation == b.replyPresentation &&
         a.stepPresentation == b.stepPresentation && a.visibleFromPart == b.visibleFromPart;
}

namespace TimelineRowDerivation {

namespace {

using domain::ChatMessage;
using domain::MessageRole;
using renderer::DisplayMessage;

// The pointer is borrowed. The local shared_ptr ends with this call, so the result lasts only
// while another owner keeps the entry; use it within the pass and don't store it.
const DisplayMessage* displayOf(const TimelineListModel& model, const std::string& id) {
  const std::shared_ptr<renderer::DisplayEntry> entry = model.entry(id);
  return entry ? &entry->display() : nullptr;
}

// Ids without a stored message are skipped, so the result can be shorter than `ids` and its
// positions need not match. `from` = 1 leaves out the first id. The pointers last only until the
// model's sources next change.
std::vector<const ChatMessage*> sourcesOf(const TimelineListModel& model, const std::vector<std::string>& ids,
                                          std::size_t from = 0) {
  std::vector<const ChatMessage*> messages;
  messages.reserve(ids.size());
  for (std::size_t i = from; i < ids.size(); ++i) {
    if (const ChatMessage* message = model.sourceMessage(ids[i])) messages.push_back(message);
  }
  return messages;
}

// Thinking text is a text block too, but counts as process rather than prose.
bool isProseNode(const renderer::RenderNode& node) {
  const renderer::node::TextBlock* text = node.asTextBlock();
  return text && !text->thinking;
}

// The last node of the answer that is prose with something to read.
std::optional<std::size_t> lastProseIndex(const DisplayMessage* answer) {
  if (!answer) return std::nullopt;
  // The decrement happens inside the test so that the unsigned index stops at 0 instead of
  // wrapping. For nodes [prose, tool, blank prose] the blank one is passed over and the result is
  // 0.
  for (std::size_t i = answer->nodes.size(); i-- > 0;) {
    const renderer::node::TextBlock* text = answer->nodes[i].asTextBlock();
    if (text && !text->thinking && !support::isBlank(text->content)) return i;
  }
  return std::nullopt;
}

bool isFrozenWorkedCollapsible(const TurnGroupHeaderState& header) {
  return !header.isLive() && header.outcome == TurnGroupHeaderState::Outcome::worked && header.isCollapsible;
}

}  // namespace

const std::string& blockKey(const TurnSection& section) { return section.key(); }

// Decides whether a computed header is shown. A frozen turn needs a bad outcome or something to
// fold away; a live turn shows its header unless every test for a plain question and answer
// passes, so each early `return true` below is one failed test.
bool drawsHeader(const TimelineListModel& model, const TurnGroupHeaderState& header, const TurnSection& section) {
  using Outcome = TurnGroupHeaderState::Outcome;
  if (!header.isLive()) {
    if (header.outcome == Outcome::failed || header.outcome == Outcome::interrupted) return true;
    if (!header.isCollapsible) return false;
    // Starts at 1 so that the anchor, which always keeps its row, doesn't count as foldable
    // content.
    const TurnFold::Split split = TurnFold::split(sourcesOf(model, section.messageIDs, 1));
    if (!split.prefix.empty()) return true;
    if (split.tail.empty()) return false;
    const ChatMessage* first = model.sourceMessage(split.tail.front());
    if (!first) return false;
    // With no earlier messages to fold, process may still precede the answer inside the first tail
    // message. An answer at part 2 leaves parts 0 and 1 to fold, so the header shows; at part 0,
    // or with no answer, there is nothing to fold.
    const std::optional<std::size_t> answer = TurnFold::answerIndex(*first);
    return answer && *answer > 0;
  }
  // A live turn of only a question and a plain prose answer shows no header.
  if (section.messageIDs.size() != 2) return true;
  const ChatMessage* anchor = model.sourceMessage(section.messageIDs[0]);
  const ChatMessage* reply = model.sourceMessage(section.messageIDs[1]);
  if (!anchor || anchor->role != MessageRole::user) return true;
  if (!reply || reply->role != MessageRole::agent || reply->agentPhase != domain::AgentMessagePhase::finalAnswer) {
    return true;
  }
  // Native step groups are work even if neither message shows it, so a non-empty list is enough to
  // keep the header.
  if (section.turnID) {
    const auto groups = model.nativeStepGroups().find(*section.turnID);
    if (groups != model.nativeStepGroups().end() && !groups->second.empty()) return true;
  }
  const DisplayMessage* display = displayOf(model, section.messageIDs[1]);
  if (!display) return true;
  // Both the source parts and the display nodes are checked: a part that is not plain text brings
  // the header even if the display has no node for it.
  for (const domain::MessagePart& part : reply->parts) {
    const domain::TextPart* text = part.asText();
    if (!text || text->thinking) return true;
  }
  if (display->nodes.empty()) return true;
  // One non-blank prose node is enough. A reply of blank text only keeps the header, since there
  // is no answer to read yet.
  bool readable = false;
  for (const renderer::RenderNode& node : display->nodes) {
    if (!isProseNode(node)) return true;
    readable = readable || !support::isBlank(node.asTextBlock()->content);
  }
  return !readable;
}

// A section without a turn id gets a block only if its anchor is a user message; otherwise the
// result is empty, which the caller reads as no disclosure. The turn passed on is null when the
// model doesn't hold it.
SubagentTurnBlock subagentBlock(const TimelineListModel& model, const TimelineRowInputs& inputs,
                                const TurnSection& section) {
  if (!section.turnID) {
    const ChatMessage* anchor = model.sourceMessage(section.anchorMessageID);
    if (!anchor || anchor->role != MessageRole::user) return {};
  }
  const std::string& key = blockKey(section);
  // A missing map and a missing key both mean not expanded. The lookup uses `find` because the map
  // is const and must not gain entries.
  const auto flag = [&](const std::map<std::string, bool>* map) {
    if (!map) return false;
    const auto it = map->find(key);
    return it != map->end() && it->second;
  };
  const domain::ChatTurn* turn = nullptr;
  if (section.turnID) {
    const auto it = model.turns().find(*section.turnID);
    if (it != model.turns().end()) turn = &it->second;
  }
  return SubagentProjection::block(sourcesOf(model, section.messageIDs), turn, flag(inputs.createdExpanded),
                                   flag(inputs.completedExpanded));
}

// Copies the section once into shared ownership, so that the rows made from it share that copy and
// can outlive the caller's reference.
std::vector<TimelineRow> sectionRows(const TimelineListModel& model, const TimelineRowInputs& inputs,
                                     const TurnSection& section, std::size_t position, support::Date now) {
  return sectionRows(model, inputs, std::make_shared<const TurnSection>(section), position, now);
}

// Returns at least the anchor row, at index 0; later steps rely on this when they use
// `rows.front()`, `rows.back()` and `rows.size() - 1`. `section` must not be null. The steps
// depend on each other's order: folding needs the header, grouping needs the step presentations,
// and the dividers need the finished rows.
std::vector<TimelineRow> sectionRows(const TimelineListModel& model, const TimelineRowInputs& inputs,
                                     std::shared_ptr<const TurnSection> section, std::size_t position,
                                     support::Date now) {
  const TurnSection& s = *section;
  std::vector<TimelineRow> rows;

  // 1. The anchor's display and the headers.
  const DisplayMessage* anchorDisplay = displayOf(model, s.anchorMessageID);
  // `computed` is the turn's state and `drawn` is what the row shows. Folding and reply
  // presentation follow `computed`, so they still work in a turn whose header is hidden.
  std::optional<TurnGroupHeaderState> computed;
  if (anchorDisplay && anchorDisplay->hasVisibleContent()) computed = model.header(s, now);
  std::optional<TurnGroupHeaderState> drawn;
  if (computed && drawsHeader(model, *computed, s)) drawn = computed;

  // 2. The final reply.
  const std::optional<std::string> finalReplyID = model.finalReplyID(s);
  const domain::ChatTurn* turn = nullptr;
  if (s.turnID) {
    const auto it = model.turns().find(*s.turnID);
    if (it != model.turns().end()) turn = &it->second;
  }
  // Kept apart from the model's `finalReplyID`: if the turn names a different message, no reply is
  // presented as the conclusion.
  const std::optional<std::string> turnFinalReplyID = turn ? turn->finalReplyMessageID : std::nullopt;

  // 3. Folding.
  const bool collapsed = computed && computed->isCollapsed;
  const std::optional<FoldPoint> fold = collapsed ? model.foldPartIndices(s) : std::nullopt;

  // The order of the tests matters: commentary is process even without a header, and live turns
  // are settled before the outcome is looked at. In a live turn with messages [u, a, b], `a` is
  // process and `b`, the last, is ordinary. Once the turn has worked with `b` as its final reply,
  // `b` becomes the conclusion.
  const auto replyPresentation = [&](const std::string& id, std::optional<MessageRole> role,
                                     std::optional<domain::AgentMessagePhase> phase) {
    if (role != MessageRole::agent) return ReplyPresentation::ordinary;
    if (phase == domain::AgentMessagePhase::commentary) return ReplyPresentation::process;
    if (!computed) return ReplyPresentation::ordinary;
    if (computed->isLive()) {
      return !s.messageIDs.empty() && id == s.messageIDs.back() ? ReplyPresentation::ordinary
                                                                : ReplyPresentation::process;
    }
    if (computed->outcome != TurnGroupHeaderState::Outcome::worked || !finalReplyID) return ReplyPresentation::ordinary;
    if (turnFinalReplyID && *turnFinalReplyID != *finalReplyID) return ReplyPresentation::ordinary;
    return id == *finalReplyID ? ReplyPresentation::conclusion : ReplyPresentation::process;
  };
  const auto phaseOf = [&](const std::string& id) -> std::optional<domain::AgentMessagePhase> {
    const ChatMessage* message = model.sourceMessage(id);
    return message ? message->agentPhase : std::nullopt;
  };

  // 4. The anchor row, always.
  {
    TimelineRow anchor;
    anchor.messageID = s.anchorMessageID;
    anchor.section = section;
    anchor.header = drawn;
    // The first section has no turn above it to be set apart from.
    anchor.startsTurn = position > 0;
    anchor.replyPresentation =
        replyPresentation(s.anchorMessageID, anchorDisplay ? std::optional(anchorDisplay->role) : std::nullopt,
                          phaseOf(s.anchorMessageID));
    if (fold && fold->messageID == s.anchorMessageID) anchor.visibleFromPart = fold->index;
    rows.push_back(std::move(anchor));
  }

  // 5. The visible replies.
  const std::vector<std::string> replies = model.visibleReplyIDs(s, now);

  // 6. The turn's messages.
  const bool hasTurnData =
      s.turnID || (inputs.turnDiffSource && anchorDisplay && anchorDisplay->role == MessageRole::user);
  const std::vector<const ChatMessage*> messages =
      hasTurnData ? sourcesOf(model, s.messageIDs) : std::vector<const ChatMessage*>{};

  // 7. The turn's diff.
  const std::optional<domain::TurnStatus> status = turn ? std::optional(turn->status) : std::nullopt;
  // Used when the caller passes no cache. Being a named object of the same type, it lets the
  // conditional below pick one of two caches without copying either.
  static const diff::TimelineTurnDiffCache kNoCache;
  diff::TimelineTurnDiffRowFacts facts = diff::TimelineTurnDiffRowFacts::forSection(
      inputs.turnDiffSource, inputs.turnDiffCache ? *inputs.turnDiffCache : kNoCache, s.anchorMessageID, s.turnID,
      status, diff::RecordedTurnFileEditRules::Messages(messages.data(), messages.size()));
  // The other facts, such as recorded edits, are kept without a source; only the lookup is
  // dropped, so no row asks for a diff that has nowhere to come from.
  if (!inputs.turnDiffSource) facts.lookup.reset();
  const bool hasProjection = facts.lookup && inputs.turnDiffCache && inputs.turnDiffSource &&
                             inputs.turnDiffCache->projection(inputs.turnDiffSource->scope, *facts.lookup);

  // 8. Step presentations, only in a frozen turn that is not folded.
  TimelineStepPresentation::Rows steps;
  if (drawn && !collapsed && !drawn->isLive()) steps = model.stepPresentation(s);
  const auto stepOf = [&](const std::string& id) {
    const auto it = steps.find(id);
    return it == steps.end() ? TimelineStepPresentation::Row{} : it->second;
  };
  // The anchor row was pushed before the steps were known, so its presentation is filled in here.
  if (const auto it = steps.find(s.anchorMessageID); it != steps.end()) rows.front().stepPresentation = it->second;

  // 9. Tool groups.
  std::vector<DisplayMessage> displays;
  // Messages with an open tool or with a step presentation keep rows of their own; folded into a
  // group, they would lose the row that shows that state.
  std::unordered_set<std::string> ungrouped;
  displays.reserve(replies.size());
  for (const std::string& id : replies) {
    if (const DisplayMessage* display = displayOf(model, id)) {
      // Grouping works on copies with the archived command kinds applied, so the stored displays
      // stay unchanged. This must come before step 12, which moves the kinds out of `facts`.
      displays.push_back(diff::applyingArchivedCommandKinds(*display, facts.archivedCommandKinds));
    }
    if (model.hasOpenTool(id)) ungrouped.insert(id);
  }
  for (const auto& [id, row] : steps) ungrouped.insert(id);
  const std::vector<diff::FileEditsAggregation::MessageGroup> groups =
      diff::FileEditsAggregation::messageGroups(displays, {}, ungrouped, inputs.keyText);
  // Points into `groups`, which is const and outlives the loop below.
  std::unordered_map<std::string, const diff::FileEditsAggregation::MessageGroup*> groupByAnchor;
  std::unordered_set<std::string> members;
  for (const auto& group : groups) {
    groupByAnchor[group.anchorMessageID] = &group;
    // Starts at 1 because the first id is the anchor and keeps its row. For a group [a, b, c], the
    // row of `a` carries the group while `b` and `c` get none.
    for (std::size_t i = 1; i < group.messageIDs.size(); ++i) members.insert(group.messageIDs[i]);
  }

  // 10. The reply rows.
  for (const std::string& id : replies) {
    if (members.contains(id)) continue;
    const DisplayMessage* display = displayOf(model, id);
    if (!display || !display->hasVisibleContent()) {
      // The final reply keeps its row even with nothing visible, so that step 11 can find it. When
      // there is no final reply, the comparison with the empty optional is true and the message is
      // skipped.
      if (id != finalReplyID) continue;
    }
    TimelineStepPresentation::Row step = stepOf(id);
    // A message whose parts are all hidden is dropped only if nothing else would be drawn in its
    // place: no step headers and no annotations. A display without part indices also counts as all
    // hidden.
    if (!step.hiddenParts.empty() && step.headers.empty() && display && display->annotations.empty()) {
      const bool allHidden = std::all_of(display->sourcePartIndices.begin(), display->sourcePartIndices.end(),
                                         [&](std::int64_t index) { return step.hiddenParts.contains(index); });
      if (allHidden) continue;
    }
    TimelineRow row;
    row.messageID = id;
    row.section = section;
    if (const auto it = groupByAnchor.find(id); it != groupByAnchor.end()) row.toolGroup = *it->second;
    row.stepPresentation = std::move(step);
    row.replyPresentation = replyPresentation(id, display ? std::optional(display->role) : std::nullopt, phaseOf(id));
    // Size 1 means that only the anchor has been pushed, so this is the first row directly below
    // the user's message.
    if (rows.size() == 1 && computed && anchorDisplay && anchorDisplay->role == MessageRole::user && !drawn) {
      row.followsUserWithoutHeader = display && display->role == MessageRole::agent && !display->nodes.empty() &&
                                     isProseNode(display->nodes.front());
    }
    if (fold && fold->messageID == id) row.visibleFromPart = fold->index;
    rows.push_back(std::move(row));
  }

  // 11. The subagent block, the conclusion, the hairline and the divider.
  SubagentTurnBlock block = subagentBlock(model, inputs, s);
  // Index of the row that draws the final reply, either as its own message or as a member of its
  // tool group. It is 0 when the anchor itself is the final reply.
  std::optional<std::size_t> k;
  if (finalReplyID) {
    for (std::size_t i = 0; i < rows.size(); ++i) {
      const bool inGroup = rows[i].toolGroup && std::find(rows[i].toolGroup->messageIDs.begin(),
                                                          rows[i].toolGroup->messageIDs.end(),
                                                          *finalReplyID) != rows[i].toolGroup->messageIDs.end();
      if (rows[i].messageID == *finalReplyID || inGroup) {
        k = i;
        break;
      }
    }
  }
  // Without a conclusion row, the recorded edits go to the last row.
  std::size_t editsRow = rows.size() - 1;
  if (!k) {
    if (!collapsed && !block.rows.empty()) rows.back().disclosure = std::move(block);
  } else if (*k >= 1) {
    // The disclosure and the hairline belong to the row just above the conclusion, which is why
    // this branch needs `*k` to be at least 1.
    const std::size_t p = *k - 1;
    const DisplayMessage* answer = displayOf(model, rows[*k].messageID);
    const std::optional<std::size_t> lastProse = lastProseIndex(answer);
    // True if the text shown first already opens with a Markdown rule; a separator drawn next to
    // it would double the line.
    bool startsWithRule = false;
    if (collapsed) {
      if (fold && fold->messageID == *finalReplyID) {
        const ChatMessage* message = model.sourceMessage(*finalReplyID);
        // The fold index is signed, so it is tested against 0 before the cast; a negative value
        // would turn into a huge index.
        if (message && fold->index >= 0 && static_cast<std::size_t>(fold->index) < message->parts.size()) {
          const domain::TextPart* text = message->parts[static_cast<std::size_t>(fold->index)].asText();
          startsWithRule = text && TurnHeaderText::startsWithMarkdownRule(text->content);
        }
      }
    } else if (lastProse) {
      // `lastProse` has a value only if `answer` is non-null, so no separate null test is needed.
      startsWithRule = TurnHeaderText::startsWithMarkdownRule(answer->nodes[*lastProse].asTextBlock()->content);
    }
    if (!block.rows.empty()) {
      if (collapsed) {
        // A folded turn leaves the block out, but still separates the conclusion with a hairline.
        rows[p].showsHairline = !startsWithRule;
      } else {
        rows[p].disclosure = std::move(block);
        // The answer's own rule replaces the hairline only when it opens the message. If the last
        // prose is node 2, nodes 0 and 1 stand between the disclosure and that rule, so the
        // hairline stays.
        rows[p].showsHairline = !(startsWithRule && lastProse == std::size_t{0});
      }
    } else if (steps.empty() && !startsWithRule && drawn && isFrozenWorkedCollapsible(*drawn)) {
      // The divider goes where process ends. Folded, that is right after the header. With the last
      // prose at node 0, or no prose, the process lies in the rows above; with it at node 2, nodes
      // 0 and 1 are process within the answer, so the conclusion row itself carries the divider.
      if (collapsed) {
        rows[p].processDivider = ProcessDivider::afterHeader;
      } else if (!lastProse || *lastProse == 0) {
        rows[p].processDivider = ProcessDivider::afterProcess;
      } else {
        rows[*k].processDivider = ProcessDivider::insideAnswerMessage;
      }
    }
    editsRow = *k;
  } else {
    editsRow = 0;
  }

  // 12. The turn's data.
  if (hasTurnData) {
    // One shared copy serves all rows of the section, which also lets row comparison succeed on
    // the pointer alone.
    const auto tools = std::make_shared<const diff::ArchivedToolFiles>(std::move(facts.archivedTools));
    const auto kinds = std::make_shared<const domain::TextMap<std::string>>(std::move(facts.archivedCommandKinds));
    for (TimelineRow& row : rows) {
      row.turnDiffLookup = facts.lookup;
      row.archivedTools = tools;
      row.archivedCommandKinds = kinds;
    }
    // Final files need both a conclusion row to sit on and a cached projection; recorded edits are
    // placed without either.
    if (k && hasProjection) {
      rows[editsRow].finalFiles = std::move(facts.finalFiles);
      rows[editsRow].showsTurnDiffRetry = facts.showsTurnDiffRetry;
    }
    rows[editsRow].recordedEdits = std::move(facts.recordedEdits);
  }
  return rows;
}

std::vector<TimelineRow> rows(const TimelineListModel& model, const TimelineRowInputs& inputs, support::Date now) {
  std::vector<TimelineRow> all;
  const std::vector<TurnSection>& sections = model.turnSections();
  for (std::size_t i = 0; i < sections.size(); ++i) {
    // `i` is the position in the whole timeline, which decides `startsTurn`; a section derived
    // alone must be given the same position to yield the same rows.
    std::vector<TimelineRow> part = sectionRows(model, inputs, sections[i], i, now);
    all.insert(all.end(), std::make_move_iterator(part.begin()), std::make_move_iterator(part.end()));
  }
  return all;
}

}  // namespace TimelineRowDerivation

// Maps each folded message to the anchor whose row draws it. A group [a, b, c] gives b to a and c
// to a; the anchor and ungrouped messages are absent, so a missing key means the message has no
// other owner.
std::map<std::string, std::string> displayOwners(const std::vector<TimelineRow>& rows) {
  std::map<std::string, std::string> owners;
  for (const TimelineRow& row : rows) {
    if (!row.toolGroup || row.toolGroup->messageIDs.size() <= 1) continue;
    for (std::size_t i = 1; i < row.toolGroup->messageIDs.size(); ++i) {
      owners[row.toolGroup->messageIDs[i]] = row.toolGroup->anchorMessageID;
    }
  }
  return owners;
}

// Without a typing row the last message row is set apart: 5 rows give {4, true}, but {5, false}
// while typing. Zero rows return early, since 0 - 1 would wrap.
TimelineLayoutPlan TimelineLayoutPlan::make(std::size_t rowCount, bool hasTyping) {
  if (hasTyping || rowCount == 0) return TimelineLayoutPlan{rowCount, false};
  return TimelineLayoutPlan{rowCount - 1, true};
}

// Picks the lowest element present, tested from the bottom up. A null `lastRowMessageID` means
// there are no rows, which leaves the bottom anchor as the target.
std::string tailScrollID(bool hasBottomAccessory, bool hasTyping, const std::string* lastRowMessageID) {
  if (hasBottomAccessory) return std::string(kBottomAccessoryID);
  if (hasTyping) return std::string(kTypingAnchorID);
  if (lastRowMessageID) return *lastRowMessageID;
  return std::string(kBottomAnchorID);
}

std::vector<diff::TimelineTurnDiffLookup> visibleTurnDiffLookups(const std::vector<const TimelineRow*>& rows,
                                                                 const std::map<std::string, Rect>& frames,
                                                                 const Rect& viewport) {
  std::vector<diff::TimelineTurnDiffLookup> result;
  // Walks from the bottom, so the result lists the lowest turn first and stops at two distinct
  // lookups. Rows of one turn share a lookup, hence the duplicate check: visible rows with lookups
  // [A, B, B, C] give [C, B].
  for (auto it = rows.rbegin(); it != rows.rend() && result.size() < 2; ++it) {
    const TimelineRow& row = **it;
    if (!row.turnDiffLookup) continue;
    const auto frame = frames.find(row.messageID);
    // A row without a recorded frame counts as not visible.
    if (frame == frames.end() || !frame->second.meets(viewport)) continue;
    if (std::find(result.begin(), result.end(), *row.turnDiffLookup) == result.end()) {
      result.push_back(*row.turnDiffLookup);
    }
  }
  return result;
}

}  // namespace varn::timeline
