#pragma once
// What a timeline delegate draws of its row, as finished values: the room
// above the row and around its divider and hairline, whether its header
// folds, whether it shows a divider, a turn diff retry line, a changes card
// or a subagent disclosure, whether it is the list's tail, and the names the
// QML's states take. The view model (timeline_view_model.h) hands these to
// the delegates as roles; the texts (the header, the fold control's spoken
// value) it writes itself.

#include <string_view>

#include "timeline/timeline_rows.h"

namespace varn::ui::conversation {

struct TimelineRowPresentation {
  // Where the row stands in the list.
  struct Place {
    bool last = false;                // the list's last row
    bool hasBottomAccessory = false;  // something (the composer) stands under the rows
    bool typing = false;              // the typing row stands under the rows
  };

  double topPadding = 0;
  bool headerCollapsible = false;
  bool headerCollapsed = false;
  bool dividerShown = false;
  double dividerTopPadding = 0;
  double dividerBottomPadding = 0;
  double hairlineTopPadding = 0;
  int groupSize = 1;
  bool showsTurnDiffRetry = false;
  bool isTail = false;
  bool showsTurnChanges = false;
  bool hasSubagentDisclosure = false;
  std::string_view divider;            // empty: none
  std::string_view replyPresentation;  // "ordinary", "process" or "conclusion"

  static TimelineRowPresentation of(const timeline::TimelineRow& row, const Place& place);
};

}  // namespace varn::ui::conversation
