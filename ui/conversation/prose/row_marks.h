#pragma once
// The marks beside a prose row's painted label, drawn by the label's own
// node: the quote bars of the row's nesting and its list item's marker (its
// number or its bullet's glyph). Each was an item of its own (a rounded
// Rectangle, a Text or a glyph in an Item), and a settle makes one for every
// quote and list item in sight; a node of the row's own would cost the
// software renderer about what those items' nodes cost, so the label's node,
// which is drawn anyway, draws them in the same pass, first, where the
// items stood below the label. They are drawn as those items draw under the
// software renderer (the same painter calls at the same transforms, so the
// same pixels), in colours read from the theme as they are drawn.
// Main thread only.

#include <QColor>
#include <QGlyphRun>
#include <QList>
#include <QRectF>
#include <QString>

#include <vector>

class QMatrix4x4;
class QPainter;
class QQmlEngine;

namespace varn::ui::conversation {

class RowMarks {
 public:
  // In the label's coordinates, each mark as tall as the label: the quote
  // bars' left edges, and the marker's box (its left edge and width) with
  // its number's text or its glyph's name and their size (the number's
  // pixel size, the glyph's side as the theme reads it); no `bullet`, no
  // marker.
  struct Look {
    std::vector<double> bars;
    QString bullet;
    bool numbered = false;
    double size = 0;
    double markerX = 0;
    double markerWidth = 0;
    // The marker in the user bubble's ink, else in the primary text's.
    bool userBubble = false;
    // Beside a right-to-left paragraph: a number 4 points inside its box's
    // left edge, read right to left.
    bool rightToLeft = false;
  };
  // The colours the marks are drawn in, as the theme gives them now.
  struct Colors {
    QColor bar;
    QColor ink;
  };

  // A number is laid out as its Text lays it out.
  explicit RowMarks(Look look);

  const Look& look() const { return look_; }
  // What the marks may cover beside a label `height` tall, in its
  // coordinates.
  QRectF bounds(double height) const;
  // Draws the marks beside a label `height` tall whose node's matrix is
  // `label`, the painter's state left as found; a glyph's image comes from
  // `engine`'s theme.
  void paint(QPainter& painter, const QMatrix4x4& label, double height, const Colors& colors,
             QQmlEngine* engine) const;

 private:
  Look look_;
  QList<QGlyphRun> numberRuns_;
  double numberX_ = 0;  // the number's Text in the marker's box
};

}  // namespace varn::ui::conversation
