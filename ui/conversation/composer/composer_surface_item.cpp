/*
 * Paints a rounded panel in two passes: the shape is filled first, then a border is laid over its
 * edge, both with brushes from the same builder, which turns a theme map or a plain colour into a
 * QBrush. The setters drop values that are equal to the current one, and the numeric ones also
 * drop non-finite values. What remains is stored and announced through the one shared signal,
 * which the constructor ties to a repaint.
 */
#include "ui/conversation/composer/composer_surface_item.h"

#include <QBrush>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPen>
#include <QPointF>
#include <QVariantList>

#include <algorithm>
#include <cmath>

namespace varn::ui::conversation {

namespace {

// A unit point of the theme's form; a missing or broken one is the origin.
QPointF unitPoint(const QVariant& value) {
  // A variant that holds no point converts to (0, 0), so a missing key needs no check of its own.
  // Each coordinate is tested alone: (NaN, 0.5) becomes (0, 0.5).
  const QPointF point = value.toPointF();
  return QPointF(std::isfinite(point.x()) ? point.x() : 0, std::isfinite(point.y()) ? point.y() : 0);
}

}  // namespace

ComposerSurfaceItem::ComposerSurfaceItem(QQuickItem* parent) : QQuickPaintedItem(parent) {
  setAntialiasing(true);
  // The setters emit `changed` and never call update() themselves; without this connection a new
  // value would not be painted.
  connect(this, &ComposerSurfaceItem::changed, this, [this] { update(); });
}

QBrush ComposerSurfaceItem::brush(const QColor& color, const QVariantMap& gradient) {
  const QVariantList stops = gradient.value(QStringLiteral("stops")).toList();
  if (stops.isEmpty()) return QBrush(color);
  QLinearGradient linear(unitPoint(gradient.value(QStringLiteral("start"))),
                         unitPoint(gradient.value(QStringLiteral("end"))));
  // Scales the unit points to the bounds of what is painted; otherwise a gradient from (0, 0) to
  // (0, 1) would run its whole length within one unit.
  linear.setCoordinateMode(QGradient::ObjectMode);
  for (const QVariant& stop : stops) {
    const QVariantMap map = stop.toMap();
    const double position = map.value(QStringLiteral("position")).toDouble();
    // QGradient ignores positions outside 0 to 1, so 1.2 is pulled back to 1 to keep its colour.
    // Of two stops that end at the same position, the later one replaces the earlier.
    linear.setColorAt(std::isfinite(position) ? std::clamp(position, 0.0, 1.0) : 0,
                      map.value(QStringLiteral("color")).value<QColor>());
  }
  return QBrush(linear);
}

void ComposerSurfaceItem::paint(QPainter* painter) {
  const QRectF bounds(0, 0, width(), height());
  if (bounds.isEmpty()) return;
  painter->setRenderHint(QPainter::Antialiasing);
  // Half the shorter side is the largest radius that fits: in a 100 by 40 panel a radius of 30
  // becomes 20. A negative radius gives square corners.
  const double radius = std::clamp(radius_, 0.0, std::min(bounds.width(), bounds.height()) / 2);
  QPainterPath shape;
  shape.addRoundedRect(bounds, radius, radius);
  painter->fillPath(shape, brush(fillColor_, fillGradient_));

  const bool strokes = !strokeGradient_.value(QStringLiteral("stops")).toList().isEmpty() || strokeColor_.alpha() > 0;
  // A zero width has to stop here, because QPen treats it as a cosmetic line one pixel wide
  // instead of no line.
  if (!strokes || !(strokeWidth_ > 0)) return;
  // Inset by half the line, so that the whole line lies inside the shape.
  const double half = strokeWidth_ / 2;
  const QRectF inner = bounds.adjusted(half, half, -half, -half);
  if (inner.isEmpty()) return;
  QPen pen(brush(strokeColor_, strokeGradient_), strokeWidth_);
  painter->setPen(pen);
  painter->setBrush(Qt::NoBrush);
  // The border's path runs half a line inside the fill, so its radius shrinks as much: radius 20
  // with a width of 2 gives 19, and the line's outer edge follows the filled corner.
  const double innerRadius = std::max(0.0, radius - half);
  painter->drawRoundedRect(inner, innerRadius, innerRadius);
}

void ComposerSurfaceItem::setRadius(double radius) {
  if (radius == radius_ || !std::isfinite(radius)) return;
  radius_ = radius;
  Q_EMIT changed();
}

void ComposerSurfaceItem::setFillColor(const QColor& color) {
  if (color == fillColor_) return;
  fillColor_ = color;
  Q_EMIT changed();
}

void ComposerSurfaceItem::setFillGradient(const QVariantMap& gradient) {
  if (gradient == fillGradient_) return;
  fillGradient_ = gradient;
  Q_EMIT changed();
}

void ComposerSurfaceItem::setStrokeColor(const QColor& color) {
  if (color == strokeColor_) return;
  strokeColor_ = color;
  Q_EMIT changed();
}

void ComposerSurfaceItem::setStrokeGradient(const QVariantMap& gradient) {
  if (gradient == strokeGradient_) return;
  strokeGradient_ = gradient;
  Q_EMIT changed();
}

void ComposerSurfaceItem::setStrokeWidth(double width) {
  if (width == strokeWidth_ || !std::isfinite(width)) return;
  strokeWidth_ = width;
  Q_EMIT changed();
}

}  // namespace varn::ui::conversation
