/*
 * Draws a glyph by turning the outline commands from the composer's rules into a `QPainterPath`
 * and stroking it at the item's current size. The property setters store a new value and emit the
 * shared `changed` signal, which the constructor ties to `update`, so a change leads to a repaint.
 */
#include "ui/conversation/composer/composer_glyph_item.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>

#include "ui/conversation/composer/composer_rules.h"

namespace varn::ui::conversation {

namespace {

QPainterPath painterPath(const std::vector<ComposerPlusMenu::GlyphCommand>& commands) {
  using Kind = ComposerPlusMenu::GlyphCommand::Kind;
  QPainterPath path;
  for (const auto& c : commands) {
    switch (c.kind) {
      case Kind::move: path.moveTo(c.x, c.y); break;
      case Kind::line: path.lineTo(c.x, c.y); break;
      case Kind::quad: path.quadTo(c.cx, c.cy, c.x, c.y); break;
      case Kind::close: path.closeSubpath(); break;
      // Here `cx` and `cy` are width and height, not a control point: x 4, y 5, cx 6, cy 6 spans
      // (4, 5) to (10, 11).
      case Kind::ellipse: path.addEllipse(QRectF(c.x, c.y, c.cx, c.cy)); break;
    }
  }
  return path;
}

}  // namespace

ComposerGlyphItem::ComposerGlyphItem(QQuickItem* parent) : QQuickPaintedItem(parent) {
  setAntialiasing(true);
  connect(this, &ComposerGlyphItem::changed, this, [this] { update(); });
}

void ComposerGlyphItem::paint(QPainter* painter) {
  // Any name other than "camera" draws the plan glyph.
  const bool camera = glyph_ == QLatin1String("camera");
  const auto commands = camera ? ComposerPlusMenu::cameraGlyphPath(width(), height())
                               : ComposerPlanGlyph::path(ComposerLayout::Rect{0, 0, width(), height()});
  QPen pen(color_);
  // A width of zero or less paints at 1.8, though `lineWidth()` still returns the stored value.
  pen.setWidthF(lineWidth_ > 0 ? lineWidth_ : 1.8);
  pen.setCapStyle(Qt::RoundCap);
  pen.setJoinStyle(Qt::RoundJoin);
  pen.setMiterLimit(10);
  painter->setRenderHint(QPainter::Antialiasing);
  painter->setPen(pen);
  painter->setBrush(Qt::NoBrush);
  painter->drawPath(painterPath(commands));
}

void ComposerGlyphItem::setGlyph(const QString& glyph) {
  if (glyph == glyph_) return;
  glyph_ = glyph;
  Q_EMIT changed();
}

void ComposerGlyphItem::setColor(const QColor& color) {
  if (color == color_) return;
  color_ = color;
  Q_EMIT changed();
}

void ComposerGlyphItem::setLineWidth(double width) {
  if (width == lineWidth_) return;
  lineWidth_ = width;
  Q_EMIT changed();
}

}  // namespace varn::ui::conversation
