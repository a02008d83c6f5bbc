/*
 * Decides what a text selection offers, turns it into a plain passage, places its actions on
 * screen and sizes its text. Nothing here keeps state between calls. Placement runs one search
 * twice, first in the room and then in the window, and gives up clearance from the words when both
 * fail. The two reducers at the end fold the reports of many views into one flag.
 */
#include "ui/conversation/message_text_selection.h"

#include <algorithm>
#include <cmath>

#include "support/text.h"
#include "ui/theme/effects.h"

namespace varn::ui::conversation {

MessageTextSelection::Offer MessageTextSelection::offer(std::string_view selected, bool annotates, bool savesPrompt,
                                                        bool shares) {
  if (support::isBlank(selected)) return {};
  return Offer{annotates, savesPrompt, shares};
}

std::string MessageTextSelection::passage(std::string_view selected) {
  static constexpr std::string_view kParagraph = "\xE2\x80\xA9";
  static constexpr std::string_view kLine = "\xE2\x80\xA8";
  static constexpr std::string_view kObject = "\xEF\xBF\xBC";
  std::string out;
  out.reserve(selected.size());
  for (std::size_t i = 0; i < selected.size();) {
    // Each of the three marks takes three bytes, and in valid UTF-8 such a sequence cannot start
    // inside another character, so stepping by bytes is enough. "a", U+2028, "b" is five bytes and
    // comes out as "a\nb", three bytes.
    const std::string_view rest = selected.substr(i);
    if (rest.starts_with(kParagraph) || rest.starts_with(kLine)) {
      out.push_back('\n');
      i += 3;
    } else if (rest.starts_with(kObject)) {
      i += 3;
    } else {
      out.push_back(selected[i]);
      ++i;
    }
  }
  return out;
}

namespace {

using Box = MessageTextSelection::Box;

// `at` moved into [low, high - size], its low end when it cannot fit.
double within(double at, double size, double low, double high) { return std::max(low, std::min(at, high - size)); }

// The place in `area` below, above or beside the selection, if any holds
// the actions whole.
std::optional<Box> placeIn(const Box& area, const Box& selection, double width, double height, bool rightToLeft) {
  constexpr double kGap = MessageTextSelection::kActionsGap;
  // This is the left edge either way: a right-to-left selection from 300 to 380 with actions 200
  // wide starts them at 180, so the right edges meet.
  const double leading = rightToLeft ? selection.right() - width : selection.x;
  const double x = within(leading, width, area.x, area.right());
  if (width > area.width || height > area.height) return std::nullopt;
  // With an area from 0 to 600, a selection from 540 to 570 and actions 40 high, below would end
  // at 616, so they go above, at 494.
  if (const double y = selection.bottom() + kGap; y >= area.y && y + height <= area.bottom()) {
    return Box{x, y, width, height};
  }
  if (const double y = selection.y - kGap - height; y >= area.y && y + height <= area.bottom()) {
    return Box{x, y, width, height};
  }
  const double y = within(selection.y, height, area.y, area.bottom());
  const double after = rightToLeft ? selection.x - kGap - width : selection.right() + kGap;
  const double before = rightToLeft ? selection.right() + kGap : selection.x - kGap - width;
  for (const double side : {after, before}) {
    if (side >= area.x && side + width <= area.right()) return Box{side, y, width, height};
  }
  return std::nullopt;
}

}  // namespace

std::optional<Box> MessageTextSelection::actionsPlace(const Box& selection, double width, double height,
                                                      const Box& room, const Box& window, bool rightToLeft) {
  // A selection that merely touches the room's edge counts as scrolled away.
  if (selection.bottom() <= room.y || selection.y >= room.bottom()) return std::nullopt;
  for (const Box& area : {room, window}) {
    if (auto place = placeIn(area, selection, width, height, rightToLeft)) return place;
  }
  // Nowhere clear of the selection: at the window's foot.
  const double leading = rightToLeft ? selection.right() - width : selection.x;
  // The outer maximum keeps the top of the actions visible when they are higher than the window.
  return Box{within(leading, width, window.x, window.right()), std::max(window.y, window.bottom() - height), width,
             height};
}

std::optional<double> MessageBlockSelection::selectionPointSize(std::optional<double> pointSize,
                                                               double scaledBodyPointSize) {
  if (!pointSize) return std::nullopt;
  // A nominal 20 with a scaled body of 19 gives 22.35, hence 22.
  return std::round(*pointSize * scaledBodyPointSize / kBodyPointSize);  // halves away from zero
}

bool TimelineTextSelectionPresented::reduce(bool gathered, const std::function<bool()>& next) {
  return gathered || next();
}

bool TimelineAwaitingInitialAnchor::reduce(bool gathered, const std::function<bool()>& next) {
  return combineAwaitingInitialAnchor(gathered, next);
}

}  // namespace varn::ui::conversation
