/*
 * Paints a glyph looked up by name, stroked or filled, from one table that drawFrom() sets for all
 * items. Setters signal only real changes, and the constructor ties that signal to a repaint, so
 * paint() looks up the name afresh.
 */
#include "ui/conversation/drawn_glyph_item.h"

#include <QPainter>

#include <algorithm>

#include "ui/theme/glyph_painter_path.h"

namespace varn::ui::conversation {

namespace {

// Only a view: the array given to drawFrom() must outlive the painting.
std::span<const DrawnGlyph> drawnTable;

const DrawnGlyph* namedGlyph(const QString& name) {
  for (const DrawnGlyph& glyph : drawnTable) {
    if (name == QLatin1String(glyph.name.data(), static_cast<qsizetype>(glyph.name.size()))) return &glyph;
  }
  return nullptr;
}

}  // namespace

void DrawnGlyphItem::drawFrom(std::span<const DrawnGlyph> glyphs) { drawnTable = glyphs; }

DrawnGlyphItem::DrawnGlyphItem(QQuickItem* parent) : QQuickPaintedItem(parent) {
  setAntialiasing(true);
  connect(this, &DrawnGlyphItem::changed, this, [this] { update(); });
}

void DrawnGlyphItem::paint(QPainter* painter) {
  const DrawnGlyph* glyph = namedGlyph(glyph_);
  // An unknown name or a glyph without a path function paints nothing.
  if (!glyph || !glyph->path) return;
  painter->setRenderHint(QPainter::Antialiasing);
  if (glyph->stroke) {
    QPen pen(color_);
    // A positive lineWidth_ overrides the glyph's own width, which is derived from the shorter
    // side: 16 for a 24 by 16 item.
    pen.setWidthF(lineWidth_ > 0 ? lineWidth_ : glyph->stroke(std::min(width(), height())));
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(glyph->join);
    pen.setMiterLimit(10);
    painter->setPen(pen);
    painter->setBrush(Qt::NoBrush);
  } else {
    painter->setPen(Qt::NoPen);
    painter->setBrush(color_);
  }
  painter->drawPath(painterPath(glyph->path(width(), height())));
}

void DrawnGlyphItem::setGlyph(const QString& glyph) {
  if (glyph == glyph_) return;
  glyph_ = glyph;
  Q_EMIT changed();
}

void DrawnGlyphItem::setColor(const QColor& color) {
  if (color == color_) return;
  color_ = color;
  Q_EMIT changed();
}

void DrawnGlyphItem::setLineWidth(double width) {
  if (width == lineWidth_) return;
  lineWidth_ = width;
  Q_EMIT changed();
}

}  // namespace varn::ui::conversation
