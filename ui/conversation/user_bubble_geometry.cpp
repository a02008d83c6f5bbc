/*
 * Walks a laid-out document block by block and line by line, to find the rectangles its text
 * covers and whether any line wrapped. Nothing is cached, so each call reads the layout as it
 * stands.
 */
#include "ui/conversation/user_bubble_geometry.h"

#include <QAbstractTextDocumentLayout>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>

#include <algorithm>
#include <limits>

namespace varn::ui::conversation {

namespace UserBubbleMenuArea {

// All arguments must share one coordinate system. QRectF::contains counts the edges as inside, so
// a point on the border of an excluded rectangle opens nothing.
bool opensMenu(QPointF point, QRectF bubble, const std::vector<QRectF>& excluded) {
  if (!bubble.contains(point)) return false;
  return std::none_of(excluded.begin(), excluded.end(), [&](const QRectF& rect) { return rect.contains(point); });
}

std::vector<QRectF> lineRects(const QTextDocument& document) {
  std::vector<QRectF> rects;
  const QAbstractTextDocumentLayout* layout = document.documentLayout();
  if (!layout) return rects;
  for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
    const QTextLayout* lines = block.layout();
    if (!lines) continue;
    const QPointF origin = lines->position();  // the block's place in the document
    for (int i = 0; i < lines->lineCount(); ++i) {
      const QTextLine line = lines->lineAt(i);
      // Line positions are relative to their block: a line at y 18 in a block at y 40 has its top
      // at 58.
      rects.emplace_back(origin.x() + line.x(), origin.y() + line.y(), line.naturalTextWidth(),
                         line.ascent() + line.descent());
    }
  }
  return rects;
}

}  // namespace UserBubbleMenuArea

namespace UserBubbleWidth {

double naturalWidth(const QTextDocument& document) {
  const double ideal = document.idealWidth();  // lays out whatever is not laid out yet
  for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
    const QTextLayout* lines = block.layout();
    if (!lines || lines->lineCount() < 2) continue;
    const QString text = block.text();
    // The last line is left out, since the block's end closes it, not a wrap.
    for (int i = 0; i + 1 < lines->lineCount(); ++i) {
      const QTextLine line = lines->lineAt(i);
      const int end = line.textStart() + line.textLength();
      // end is exclusive and counted within the block. "ab", a separator and "cd" give a first
      // line with end 3 and the separator at 2: no wrap. "hello world" broken after the space has
      // end 6 and a space at 5: wrapped.
      if (end < 1 || end > text.size() || text.at(end - 1) != QChar::LineSeparator) {
        return std::numeric_limits<double>::infinity();
      }
    }
  }
  return ideal;
}

}  // namespace UserBubbleWidth

}  // namespace varn::ui::conversation
