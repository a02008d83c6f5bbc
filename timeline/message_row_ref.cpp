/*
 * Derives what a row draws of one message in a single pass through `present`. The archived command
 * kinds go onto a copy of the entry's display, the fold then cuts that copy, and the annotations
 * and actions are worked out from what is left, so text before the fold counts for neither. These
 * functions keep no state between calls and read the model afresh. `TimelineLiveRefresh` stands
 * apart from that path: it drains the entries' marks and turns them into a revision number.
 */
#include "timeline/message_row_ref.h"

#include <algorithm>
#include <utility>

#include "diff/turn_diff.h"
#include "domain/chat_message.h"
#include "renderer/display_store.h"
#include "support/text.h"
#include "timeline/timeline_list_model.h"

namespace varn::timeline {

namespace MessageRowRef {

namespace {

// The first text block outside thinking that `accepts`.
template <class Accepts>
bool anyReplyText(const renderer::DisplayMessage& display, Accepts accepts) {
  // The scan stops at the first match, and a display without nodes gives false. Nodes that are no
  // text block come back as null and are passed over.
  return std::any_of(display.nodes.begin(), display.nodes.end(), [&](const renderer::RenderNode& node) {
    const renderer::node::TextBlock* block = node.asTextBlock();
    return block && !block->thinking && accepts(block->content.view());
  });
}

}  // namespace

renderer::DisplayMessage sliceAtFold(renderer::DisplayMessage display, std::optional<std::int64_t> visibleFromPart) {
  if (!visibleFromPart || display.sourcePartIndices.empty()) return display;
  const auto& indices = display.sourcePartIndices;
  // A linear search, because the indices need not be sorted. With indices {0, 1, 3, 4} and a fold
  // at 2 the first match is 3, so two nodes go; with a fold at 9 nothing matches and all four go.
  const auto first = std::find_if(indices.begin(), indices.end(),
                                  [&](std::int64_t index) { return index >= *visibleFromPart; });
  // Kept as a count because the erase below invalidates `first`, and the nodes need the same
  // number.
  const auto cut = static_cast<std::size_t>(first - indices.begin());
  if (cut == 0) return display;
  // One index per node; a display that broke this loses no more nodes than
  // it has.
  display.sourcePartIndices.erase(display.sourcePartIndices.begin(), display.sourcePartIndices.begin() +
                                                                          static_cast<std::ptrdiff_t>(cut));
  const std::size_t nodes = std::min(cut, display.nodes.size());
  display.nodes.erase(display.nodes.begin(), display.nodes.begin() + static_cast<std::ptrdiff_t>(nodes));
  return display;
}

std::vector<domain::ConversationAnnotation> annotationsReferenced(const TimelineListModel& model,
                                                                  const std::string& messageID,
                                                                  const renderer::DisplayMessage& display) {
  if (display.role != domain::MessageRole::agent) return {};
  const bool names = anyReplyText(display, [](std::string_view text) {
    return text.find(":codex-annotation") != std::string_view::npos;
  });
  // The marker only decides whether the model is asked. The answer is then the turn's whole list,
  // not just the annotation the text names.
  return names ? model.turnAnnotations(messageID) : std::vector<domain::ConversationAnnotation>{};
}

std::optional<domain::AssistantActionRow> replyActions(const TimelineListModel& model, const std::string& messageID,
                                                       const renderer::DisplayMessage& sliced,
                                                       ReplyPresentation presentation,
                                                       const std::optional<support::SharedText>& copyText,
                                                       const ActionSettings& settings) {
  if (presentation != ReplyPresentation::conclusion) return std::nullopt;
  // Judged on the cut display: a reply whose only text lies before the fold, or is blank, gets no
  // actions.
  if (!anyReplyText(sliced, [](std::string_view text) { return !support::isBlank(text); })) return std::nullopt;
  const domain::ChatMessage* message = model.sourceMessage(messageID);
  if (!message) return std::nullopt;
  // Being the streaming tail outweighs the state stored in the message, so a tail already marked
  // otherwise still counts as streaming here.
  const domain::MessageState state =
      model.isStreamingTail(messageID) ? domain::MessageState::streaming : message->state;
  // A streaming reply gets no row whatever its prompt: the prompt's lookup
  // walks the sections, so it is left out for the tail that changes at every
  // frame.
  if (state == domain::MessageState::streaming) return std::nullopt;
  const std::optional<support::SharedText> prompt = model.turnUserPrompt(messageID);
  std::optional<domain::AssistantActionRow> row = domain::AssistantActions::row(
      message->role, state, copyText, prompt, message->createdAt, settings.now, *settings.calendar, settings.locale,
      settings.allowsMessageShare, settings.showsTimelineTimestamp);
  if (!row || !row->copyText) return std::nullopt;
  return row;
}

std::optional<Presented> present(const TimelineListModel& model, const TimelineRow& row,
                                 const ActionSettings& settings) {
  const std::shared_ptr<renderer::DisplayEntry> entry = model.entry(row.messageID);
  if (!entry) return std::nullopt;
  // The values are positional and follow the field order of `Presented`; a field added or moved
  // there must be matched here.
  Presented presented{entry->display(), false, false, std::nullopt, {}, false, false, std::nullopt};
  if (row.archivedCommandKinds && !row.archivedCommandKinds->empty()) {
    presented.display = diff::applyingArchivedCommandKinds(presented.display, *row.archivedCommandKinds);
  }
  presented.display = sliceAtFold(std::move(presented.display), row.visibleFromPart);
  presented.copyText = model.shareableText(row.messageID);
  presented.isOpenTail = model.isStreamingTail(row.messageID);
  presented.aggregatesTools = !model.hasOpenTool(row.messageID);
  // Needs the cut display, so it has to stay after `sliceAtFold`. The actions below need both that
  // display and `copyText`.
  presented.replyAnnotations = annotationsReferenced(model, row.messageID, presented.display);
  presented.rendersProcessText = row.replyPresentation == ReplyPresentation::process;
  presented.separatesFinalAnswer = row.processDivider == ProcessDivider::insideAnswerMessage;
  presented.actions =
      replyActions(model, row.messageID, presented.display, row.replyPresentation, presented.copyText, settings);
  return presented;
}

}  // namespace MessageRowRef

bool TimelineLiveRefresh::marksChanged(const std::vector<std::shared_ptr<renderer::DisplayEntry>>& entries,
                                       bool reduceMotion) {
  // Guards against re-entry: a nested call returns before it touches the marks or the revision,
  // and the outer call goes on consuming.
  if (consuming_) return false;
  consuming_ = true;
  bool fresh = false;
  // Every mark is consumed, not only up to the first fresh one.
  for (const std::shared_ptr<renderer::DisplayEntry>& entry : entries) {
    if (entry && entry->takeLiveRefresh()) fresh = true;
  }
  consuming_ = false;
  // Tested after the loop, so that reduced motion leaves no mark behind to set off a pulse in a
  // later call.
  if (!fresh || reduceMotion) return false;
  // One step for each call, however many entries were fresh: three fresh marks take the revision
  // from 4 to 5.
  ++revision_;
  return true;
}

}  // namespace varn::timeline
