#pragma once
// How the conversation's list moves by keys, as a desktop chat client has
// it. While the list or a control of its rows holds the focus: Page Up and
// Page Down a page of the room (the part of the list nothing covers: the
// dock, the composer and the fade above them) less a line or two, the
// lines of the room that stay in view between two pages; Up and Down to
// the top of the row before or after the room's top (a row's top coming to
// the room's top), at most a third of the room (at least a line) through a
// row taller than that; Home and End (Control+Home and Control+End as
// well) to the list's first row and to its tail. From another control of
// the screen that hands its keys on (the composer's field, which keeps what
// its draft needs, composer_keys.h): Page Up, Page Down, Control+Home and
// Control+End. A move up at the list's top still counts as the reader's,
// so that the next older page comes as it does for a drag there.

#include <Qt>

#include <vector>

#include "ui/theme/scroll_room_rules.h"

namespace varn::ui::conversation {

// What the list measures as the key comes, in points.
struct TimelineKeyGeometry {
  double contentY = 0;
  ScrollBounds bounds;  // the offsets the list may take
  ScrollRoom room;      // in the list's own coordinates (0 at its top edge)
  // The tops of the rows laid out now, in the list's coordinates, in any
  // order.
  std::vector<double> rowTops;
  double lineHeight = 0;  // a line of the rows' body text
};

struct TimelineKeyScroll {
  enum class Kind {
    none,    // not the list's key
    offset,  // to `contentY` (where it stands, for a move up at the top)
    top,     // to the list's first row
    tail,    // to the list's tail: the latest output
  };
  Kind kind = Kind::none;
  double contentY = 0;
  friend bool operator==(const TimelineKeyScroll&, const TimelineKeyScroll&) = default;
};

// `inList`: the list or a control of its rows holds the focus; else the key
// comes from another control of the screen.
TimelineKeyScroll timelineKeyScroll(int key, Qt::KeyboardModifiers modifiers, bool inList,
                                    const TimelineKeyGeometry& geometry);

}  // namespace varn::ui::conversation
