/*
 * Keeps the item's implicit size and its repaints in step with the text and its look, and paints
 * in one of two ways. Each setter drops an equal value, so writing the same value again causes no
 * signal or repaint. Painting goes through a temporary image only when the sweep has an area to
 * cross.
 */
#include "ui/conversation/timeline/sweep_text_item.h"

#include <QFontMetricsF>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QQuickWindow>

#include <cmath>

#include "ui/conversation/timeline/shimmer_sweep.h"

namespace varn::ui::conversation {

SweepTextItem::SweepTextItem(QQuickItem* parent) : QQuickPaintedItem(parent) {}

// The height comes from the font alone, so empty text keeps a line's height while its width is 0.
void SweepTextItem::updateSize() {
  const QFontMetricsF metrics(font_);
  setImplicitWidth(std::ceil(metrics.horizontalAdvance(text_)));
  setImplicitHeight(std::ceil(metrics.height()));
}

void SweepTextItem::setText(const QString& text) {
  if (text == text_) return;
  text_ = text;
  updateSize();
  Q_EMIT changed();
  update();
}

void SweepTextItem::setFont(const QFont& font) {
  if (font == font_) return;
  font_ = font;
  updateSize();
  Q_EMIT changed();
  update();
}

void SweepTextItem::setColor(const QColor& color) {
  if (color == color_) return;
  color_ = color;
  Q_EMIT changed();
  update();
}

void SweepTextItem::setPhase(double phase) {
  if (phase == phase_) return;
  phase_ = phase;
  Q_EMIT changed();
  // Plain text ignores the phase, so its animation costs no repaints then; setSwept repaints with
  // the phase stored meanwhile.
  if (swept_) update();
}

void SweepTextItem::setSwept(bool swept) {
  if (swept == swept_) return;
  swept_ = swept;
  Q_EMIT changed();
  update();
}

void SweepTextItem::paint(QPainter* painter) {
  const QFontMetricsF metrics(font_);
  const QPointF baseline(0, metrics.ascent());
  if (!swept_ || width() <= 0 || height() <= 0) {
    painter->setFont(font_);
    painter->setPen(color_);
    painter->drawText(baseline, text_);
    return;
  }
  // The text drawn on its own, the band cut out of its alpha (only the
  // text's: the mask is composited alone), then put down at 0.8.
  const qreal ratio = window() ? window()->effectiveDevicePixelRatio() : 1;
  // Sized in device pixels, rounded up: a width of 100.5 at ratio 1.5 gives 151. The ratio set
  // next lets the drawing below use item coordinates.
  QImage layer(QSize(std::ceil(width() * ratio), std::ceil(height() * ratio)), QImage::Format_ARGB32_Premultiplied);
  layer.setDevicePixelRatio(ratio);
  layer.fill(Qt::transparent);
  QPainter text(&layer);
  text.setFont(font_);
  text.setPen(color_);
  text.drawText(baseline, text_);
  const double w = width();
  const double leading = ShimmerSweep::bandLeadingEdge(phase_, w);
  QLinearGradient band(leading, 0, leading + ShimmerSweep::kBandWidth * w, 0);
  for (const auto& stop : ShimmerSweep::dipStops()) band.setColorAt(stop.location, QColor::fromRgbF(0, 0, 0, stop.opacity));
  band.setSpread(QGradient::PadSpread);
  // This mode keeps the text times one minus the band's alpha: a stop of 0.25 leaves 75% of it,
  // and the band's black never shows.
  text.setCompositionMode(QPainter::CompositionMode_DestinationOut);
  // Outside the band nothing is cut: the gradient's ends are nearly clear,
  // and the fill covers only the band's own span.
  text.fillRect(QRectF(leading, 0, ShimmerSweep::kBandWidth * w, height()), band);
  text.end();
  painter->setOpacity(ShimmerSweep::kContentOpacity);
  painter->drawImage(QPointF(0, 0), layer);
}

}  // namespace varn::ui::conversation
