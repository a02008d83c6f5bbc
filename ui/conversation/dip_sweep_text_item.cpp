#include "ui/conversation/dip_sweep_text_item.h"

#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QQuickWindow>

#include <cmath>

#include "ui/conversation/shimmer_sweep.h"

namespace varn::ui::conversation {

void DipSweepTextItem::paintSwept(QPainter* painter, QPointF baseline) {
  // The text drawn on its own, the band cut out of its alpha (only the
  // text's: the mask is composited alone), then put down at 0.8.
  const qreal ratio = window() ? window()->effectiveDevicePixelRatio() : 1;
  QImage layer(QSize(std::ceil(width() * ratio), std::ceil(height() * ratio)), QImage::Format_ARGB32_Premultiplied);
  layer.setDevicePixelRatio(ratio);
  layer.fill(Qt::transparent);
  QPainter text(&layer);
  text.setFont(font());
  text.setPen(color());
  text.drawText(baseline, this->text());
  const double w = width();
  const double leading = ShimmerSweep::bandLeadingEdge(phase(), w);
  QLinearGradient band(leading, 0, leading + ShimmerSweep::kBandWidth * w, 0);
  for (const auto& stop : ShimmerSweep::dipStops()) band.setColorAt(stop.location, QColor::fromRgbF(0, 0, 0, stop.opacity));
  band.setSpread(QGradient::PadSpread);
  text.setCompositionMode(QPainter::CompositionMode_DestinationOut);
  // Outside the band nothing is cut: the gradient's ends are nearly clear,
  // and the fill covers only the band's own span.
  text.fillRect(QRectF(leading, 0, ShimmerSweep::kBandWidth * w, height()), band);
  text.end();
  painter->setOpacity(ShimmerSweep::kContentOpacity);
  painter->drawImage(QPointF(0, 0), layer);
}

}  // namespace varn::ui::conversation
