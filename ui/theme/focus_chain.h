#pragma once
// What the keyboard's focus rules read of the item tree and do to the
// scrolling views in it, for the files of ui/theme that move the focus
// (keyboard_focus.cpp, rows_tab.cpp). A scrolling view is a Flickable; it
// may say what covers it (`coveredTop`, `coveredBottom`, `revealBottom`:
// keyboard_focus.h). Main thread only.

#include <QRectF>

#include <vector>

#include "ui/theme/scroll_room_rules.h"

class QQuickItem;

namespace varn::ui::focus_chain {

// The controls in `scope` (`KeyboardFocus::standsAsControl`), in the order
// of the focus chain from it.
std::vector<QQuickItem*> controlsAlong(QQuickItem& scope);
// The first control along the way Tab (`forward`) or Shift+Tab goes from
// `from`; none where the chain comes round to it first.
QQuickItem* nextControlFrom(QQuickItem& from, bool forward);

// The nearest scrolling view above `item`, none when there is none.
QQuickItem* scrollingViewOf(QQuickItem& item);
// A length a view says of itself under `name`; 0 where it says none.
double lengthNamed(const QQuickItem& view, const char* name);
// A view's room: its height less what it says covers its top and its foot
// (`revealBottom`, else `coveredBottom`).
ScrollRoom roomOf(const QQuickItem& view);
// What of the view nothing is drawn over: its height less `coveredTop` and
// `coveredBottom` (a fade above the foot shows what it fades).
ScrollRoom uncoveredOf(const QQuickItem& view);
// The offsets a view takes: from its content's top (its top margin above
// it) to its end (its bottom margin below it).
ScrollBounds boundsOf(const QQuickItem& view);
double contentYOf(const QQuickItem& view);
// `item`'s rectangle in `in`'s coordinates.
QRectF frameIn(const QQuickItem& item, const QQuickItem& in);
// A view that keeps a reading place is told a move is the reader's own
// (its function `readerMoves`), so that it does not put the list back
// under the focus: `moving` as the move begins and ends.
void tellReaderMoves(QQuickItem& view, bool moving);
// Sets the view's content offset and has a list make the rows it now
// shows.
void placeContent(QQuickItem& view, double contentY);
// The two, as one move of the reader's.
void scrollTo(QQuickItem& view, double contentY);

}  // namespace varn::ui::focus_chain
