#pragma once
// A Rectangle item's look drawn as Qt Quick's software renderer draws it
// (Qt 6.4's rectangle node: the same painter calls in the same order), for
// items that draw in one node what Rectangles drew in nodes of their own:
// the code card's frame, the quote bars beside a painted label. Main thread
// only (the corner images are kept for the process).

#include <QColor>
#include <QPointF>
#include <QSizeF>

class QPainter;

namespace varn::ui::conversation {

// One Rectangle item's look: where it stands in the item that draws it,
// its size, its corners, its fill and its border.
struct RectangleLook {
  QPointF at;
  QSizeF size;
  double radius = 0;
  QColor color;
  double penWidth = 0;
  QColor penColor;
};

// `shape` drawn as the software renderer draws a Rectangle, the painter at
// the Rectangle's own transform (its `at` is the caller's).
void paintRectangle(QPainter& painter, const RectangleLook& shape);

// Whether a Rectangle of that look draws at all: a fill or a border that
// shows.
bool rectangleDraws(const RectangleLook& shape);

}  // namespace varn::ui::conversation
