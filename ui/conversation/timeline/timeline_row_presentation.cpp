/*
 * Computes a delegate's drawing values in one pass from a row and its place, keeping no state
 * between calls. Two local helpers turn enum values into names. The result refers to nothing in
 * the row: its string views point at literals, so it may outlive the row.
 */
#include "ui/conversation/timeline/timeline_row_presentation.h"

#include "ui/theme/theme_tokens.h"

namespace varn::ui::conversation {

namespace {

std::string_view dividerName(const std::optional<timeline::ProcessDivider>& divider) {
  if (!divider) return {};
  switch (*divider) {
    case timeline::ProcessDivider::afterHeader: return "afterHeader";
    case timeline::ProcessDivider::afterProcess: return "afterProcess";
    case timeline::ProcessDivider::insideAnswerMessage: return "insideAnswerMessage";
  }
  // Reached only by a value outside the cases above; the name is then empty, as for no divider.
  return {};
}

std::string_view presentationName(timeline::ReplyPresentation presentation) {
  switch (presentation) {
    case timeline::ReplyPresentation::ordinary: return "ordinary";
    case timeline::ReplyPresentation::process: return "process";
    case timeline::ReplyPresentation::conclusion: return "conclusion";
  }
  return {};
}

}  // namespace

TimelineRowPresentation TimelineRowPresentation::of(const timeline::TimelineRow& row, const Place& place) {
  TimelineRowPresentation out;
  // A group row takes no room for a user's message without header.
  namespace gaps = tokens::timeline;
  // The two gaps add up, so a row that meets both conditions gets their sum.
  out.topPadding = (row.startsTurn ? gaps::messageTopGap : 0) +
                   (!row.toolGroup && row.followsUserWithoutHeader ? gaps::directReplyTopGap : 0);
  // A live header can't be folded by hand, yet headerCollapsed below ignores that and follows the
  // header alone.
  out.headerCollapsible = row.header && !row.header->isLive() && row.header->isCollapsible;
  out.headerCollapsed = row.header && row.header->isCollapsed;
  // The divider inside the answer message is the message's own to draw.
  out.dividerShown = row.processDivider == timeline::ProcessDivider::afterHeader ||
                     row.processDivider == timeline::ProcessDivider::afterProcess;
  const bool afterHeader = row.processDivider == timeline::ProcessDivider::afterHeader;
  // A divider after the process is shown too, but with no padding.
  out.dividerTopPadding = afterHeader ? gaps::collapsedDividerTopGap : 0;
  out.dividerBottomPadding = afterHeader ? gaps::collapsedDividerBottomGap : 0;
  out.hairlineTopPadding = row.disclosure ? 0 : gaps::hairlineTopGap;
  // A group of three messages gives 3 and an empty one 0; a row without a group counts as 1.
  out.groupSize = row.toolGroup ? static_cast<int>(row.toolGroup->messageIDs.size()) : 1;
  out.showsTurnDiffRetry = row.showsTurnDiffRetry && row.turnDiffLookup.has_value();
  out.isTail = !place.hasBottomAccessory && !place.typing && place.last;
  out.showsTurnChanges = !row.finalFiles.empty() || !row.recordedEdits.empty();
  out.hasSubagentDisclosure = row.disclosure.has_value() && !row.disclosure->rows.empty();
  out.divider = dividerName(row.processDivider);
  out.replyPresentation = presentationName(row.replyPresentation);
  return out;
}

}  // namespace varn::ui::conversation
