#include "ui/conversation/prose/row_marks.h"

#include <QBrush>
#include <QFont>
#include <QMatrix4x4>
#include <QPainter>
#include <QPaintDevice>
#include <QTextLayout>

#include <algorithm>
#include <cmath>
#include <optional>
#include <utility>

#include "ui/conversation/prose/rectangle_painting.h"
#include "ui/conversation/prose/text_edit_painter.h"
#include "ui/theme/glyph_item.h"
#include "ui/theme/quick_text_layout.h"
#include "ui/theme/theme_tokens.h"

namespace varn::ui::conversation {

namespace {

constexpr double kBarWidth = tokens::md_blockquote_marker::width;

QMatrix4x4 movedBy(QMatrix4x4 matrix, double x, double y) {
  matrix.translate(static_cast<float>(x), static_cast<float>(y));
  return matrix;
}

}  // namespace

RowMarks::RowMarks(Look look) : look_(std::move(look)) {
  if (look_.bullet.isEmpty() || !look_.numbered) return;
  // As a plain Text of that pixel size in the default font: the item as
  // wide as its line, its right edge 4 points inside the box.
  QFont font;
  font.setPixelSize(static_cast<int>(look_.size));
  QTextLayout layout;
  if (look_.rightToLeft) {
    // Read right to left, its left edge 4 points inside the box.
    layOutAsText(layout, QString(QChar(0x200F)) + look_.bullet, font, Qt::RightToLeft);
    if (layout.lineCount() == 0) return;
    numberRuns_ = layout.glyphRuns();
    numberX_ = 4;
    return;
  }
  layOutAsText(layout, look_.bullet, font);
  if (layout.lineCount() == 0) return;
  numberRuns_ = layout.glyphRuns();
  numberX_ = look_.markerWidth - 4 - layout.lineAt(0).naturalTextWidth();
}

QRectF RowMarks::bounds(double height) const {
  QRectF covered;
  for (const double x : look_.bars) covered |= QRectF(x, 0, kBarWidth, height);
  if (!look_.bullet.isEmpty()) {
    const double left = look_.markerX + std::min(0.0, numberX_);
    covered |= QRectF(left, 0, look_.markerX + look_.markerWidth - left, std::max(height, look_.size * 3));
  }
  // Whole points each, a glyph standing out of its box.
  return covered.isEmpty() ? covered : covered.adjusted(-kGlyphOverhang, -1, kGlyphOverhang, 1);
}

void RowMarks::paint(QPainter& painter, const QMatrix4x4& label, double height, const Colors& colors,
                     QQmlEngine* engine) const {
  painter.save();
  for (const double x : look_.bars) {
    // As the bar's Rectangle: its node at the row's transform moved to it.
    painter.setTransform(movedBy(label, x, 0).toTransform());
    paintRectangle(painter, RectangleLook{{}, QSizeF(kBarWidth, height), kBarWidth / 2, colors.bar, 0, {}});
  }
  if (!look_.bullet.isEmpty()) {
    const QMatrix4x4 box = movedBy(label, look_.markerX, 0);
    if (look_.numbered) {
      // As the software renderer's glyph node draws a Text's runs: at the
      // origin, where their glyphs' own positions place them.
      painter.setTransform(movedBy(box, numberX_, 0).toTransform());
      painter.setBrush(QBrush());
      painter.setPen(colors.ink);
      for (const QGlyphRun& run : numberRuns_) painter.drawGlyphRun(QPointF(0, 0), run);
    } else if (engine) {
      const qreal ratio = std::max<qreal>(1, painter.device()->devicePixelRatioF());
      if (const auto picture = TolmGlyphItem::picture(*engine, look_.bullet, colors.ink, look_.size, ratio)) {
        // As the glyph's image node: smooth, not antialiased, its item
        // centred in the box and as far down as the glyph's size.
        const double x = anchoredCentre(look_.markerWidth) - anchoredCentre(picture->side);
        painter.setTransform(movedBy(box, x, look_.size).toTransform());
        painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
        painter.setRenderHint(QPainter::Antialiasing, false);
        painter.drawPixmap(picture->rect, picture->pixmap, QRectF(QPointF(0, 0), picture->pixmap.size()));
      }
    }
  }
  painter.restore();
}

}  // namespace varn::ui::conversation
