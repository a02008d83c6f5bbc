/*
 * Paints a rectangle with fill, border and rounded corners from straight strips plus quarters of a
 * cached circle image. paintRectangle() first settles on a whole-point box and corner radius, then
 * lays down the border strips, the corners and the fill, each part meeting the next without
 * overlap. The circle images sit in a static map without a lock and are never dropped, so calls
 * must stay on one thread. rectangleDraws() lets a caller find out beforehand whether anything
 * would show.
 */
#include "ui/conversation/prose/rectangle_painting.h"

#include <QMarginsF>
#include <QPainter>
#include <QPixmap>
#include <QRect>

#include <algorithm>
#include <cmath>
#include <map>
#include <tuple>
#include <utility>
#include <vector>

namespace varn::ui::conversation {

namespace {

// A Rectangle of `size` whose corners are `radius` draws them no rounder
// than half its shorter side, on whole points.
int cornerRadius(const QRect& rect, double radius) {
  // A 100 by 9 box asking for radius 6 gets 4: half of 9 is 4.5, rounded down.
  return static_cast<int>(std::floor(std::min(std::min(rect.width(), rect.height()) * 0.5, radius)));
}

// The image of a circle as wide as two corners, which a Rectangle under the
// software renderer cuts its four corners from: its border's colour, and
// within the border its fill (the fill replaces the border's pixels, so a
// transparent fill leaves the ring). Made once for every shape of a look
// whose corners are rounded.
const QPixmap& cornerImage(int radius, qreal ratio, const RectangleLook& shape) {
  using Key = std::tuple<int, qreal, QRgb, double, QRgb>;
  // The key holds all that affects the pixels. The rectangle's size is not among it, so boxes of
  // different sizes share an image. A std::map keeps its entries in place, so the returned
  // reference survives later insertions.
  static std::map<Key, QPixmap> made;
  const Key key{radius, ratio, shape.color.rgba(), shape.penWidth, shape.penColor.rgba()};
  if (const auto found = made.find(key); found != made.end()) return found->second;
  // In device pixels: radius 6 at ratio 1.5 gives an image 18 pixels wide. With the ratio set on
  // the pixmap, the drawing below is in points.
  const auto width = static_cast<int>(std::lround(radius * 2 * ratio));
  QPixmap corners(width, width);
  corners.setDevicePixelRatio(ratio);
  corners.fill(Qt::transparent);
  QPainter painter(&corners);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setCompositionMode(QPainter::CompositionMode_Source);
  if (shape.penWidth > 0) {
    painter.setPen(Qt::NoPen);
    painter.setBrush(shape.penColor);
    painter.drawRoundedRect(QRectF(0, 0, radius * 2, radius * 2), radius, radius);
  }
  // A border as thick as the radius leaves no room for fill, and the circle stays wholly in the
  // border's colour.
  if (radius > shape.penWidth) {
    painter.setPen(Qt::NoPen);
    painter.setBrush(QBrush(shape.color));
    const QMarginsF border(shape.penWidth, shape.penWidth, shape.penWidth, shape.penWidth);
    // The radius is not reduced for the smaller box because Qt caps it at half the side. With
    // radius 6 and a border of 1, the box is 10 wide and is drawn as a circle of radius 5.
    painter.drawRoundedRect(QRectF(0, 0, radius * 2, radius * 2).marginsRemoved(border), radius, radius);
  }
  // The painter has to let go of the pixmap before it is moved into the map.
  painter.end();
  return made.emplace(key, std::move(corners)).first->second;
}

}  // namespace

// On whole points: its border in strips, its corners cut from the corner
// image, its fill in strips between them, none of it antialiased but the
// corners.
void paintRectangle(QPainter& painter, const RectangleLook& shape) {
  // Rounds outwards, so a width of 20.2 becomes 21.
  const QRect rect = QRectF(QPointF(0, 0), shape.size).toAlignedRect();
  const int radius = cornerRadius(rect, shape.radius);
  const qreal ratio = painter.device()->devicePixelRatio();
  const QPainter::RenderHints hints = painter.renderHints();
  painter.setRenderHint(QPainter::Antialiasing, false);
  const double penWidth = shape.penWidth;
  if (penWidth > 0) {
    // Capped at half the box so that opposite sides cannot overlap: a border of 2 on a box 3 wide
    // gives 1.5 a side.
    const double borderWidth = std::min(penWidth, rect.width() * 0.5);
    const double borderHeight = std::min(penWidth, rect.height() * 0.5);
    std::vector<QRectF> strips;
    // A border thicker than the radius reaches past the corner squares, so top and bottom take two
    // strips each. For a 40 by 20 box, border 6 and radius 4, the top is x 4 to 36 for y 0 to 4,
    // then x 6 to 34 for y 4 to 6. The side strips fill x 0 to 6 and 34 to 40 from y 4 to 16. No
    // point is covered twice, which would show with a translucent colour.
    if (borderWidth > radius) {
      strips.emplace_back(QPointF(rect.x() + radius, rect.y()),
                          QPointF(rect.x() + rect.width() - radius, rect.y() + radius));
      strips.emplace_back(QPointF(rect.x() + borderWidth, rect.y() + radius),
                          QPointF(rect.x() + rect.width() - borderWidth, rect.y() + borderHeight));
      strips.emplace_back(QPointF(rect.x() + radius, rect.y() + rect.height() - radius),
                          QPointF(rect.x() + rect.width() - radius, rect.y() + rect.height()));
      strips.emplace_back(QPointF(rect.x() + borderWidth, rect.y() + rect.height() - borderHeight),
                          QPointF(rect.x() + rect.width() - borderWidth, rect.y() + rect.height() - radius));
    } else {
      // Here the border ends within the corner squares, so one strip a side is enough and the
      // corner image supplies the bends.
      strips.emplace_back(QPointF(rect.x() + radius, rect.y()),
                          QPointF(rect.x() + rect.width() - radius, rect.y() + borderHeight));
      strips.emplace_back(QPointF(rect.x() + radius, rect.y() + rect.height() - borderHeight),
                          QPointF(rect.x() + rect.width() - radius, rect.y() + rect.height()));
    }
    strips.emplace_back(QPointF(rect.x(), rect.y() + radius),
                        QPointF(rect.x() + borderWidth, rect.y() + rect.height() - radius));
    strips.emplace_back(QPointF(rect.x() + rect.width() - borderWidth, rect.y() + radius),
                        QPointF(rect.x() + rect.width(), rect.y() + rect.height() - radius));
    for (const QRectF& strip : strips) {
      // Strips without width or height are skipped, such as the first one when the radius is 0.
      if (strip.isValid()) painter.fillRect(strip, shape.penColor);
    }
  }
  if (radius > 0) {
    const QPixmap& corners = cornerImage(radius, ratio, shape);
    // True only when the corners make up the whole box, as for 12 by 12 with radius 6. The circle
    // is then drawn in one piece.
    if (radius * 2 >= rect.width() && radius * 2 >= rect.height()) {
      painter.drawPixmap(QRectF(rect), corners, QRectF(corners.rect()));
    } else {
      // Source rectangles count image pixels while targets count points: radius 6 at ratio 2 takes
      // quarters 12 pixels wide from an image of 24.
      const auto scaled = static_cast<double>(std::lround(radius * ratio));
      const double left = rect.x();
      const double top = rect.y();
      const double right = rect.x() + rect.width();
      const double bottom = rect.y() + rect.height();
      painter.drawPixmap(QRectF(QPointF(left, top), QPointF(left + radius, top + radius)), corners,
                         QRectF(0, 0, scaled, scaled));
      painter.drawPixmap(QRectF(QPointF(right - radius, top), QPointF(right, top + radius)), corners,
                         QRectF(scaled, 0, scaled, scaled));
      painter.drawPixmap(QRectF(QPointF(left, bottom - radius), QPointF(left + radius, bottom)), corners,
                         QRectF(0, scaled, scaled, scaled));
      painter.drawPixmap(QRectF(QPointF(right - radius, bottom - radius), QPointF(right, bottom)), corners,
                         QRectF(scaled, scaled, scaled, scaled));
    }
  }
  QRectF inner = QRectF(rect).marginsRemoved(QMarginsF(penWidth, penWidth, penWidth, penWidth));
  // A border thicker than half the box would give a negative size, for example 3 - 2 - 2 = -1.
  if (inner.width() < 0) inner.setWidth(0);
  if (inner.height() < 0) inner.setHeight(0);
  const double innerRadius = std::max(0.0, radius - penWidth);
  if (shape.color.alpha() > 0) {
    // The same condition under which the corner image holds fill. With border 2 and radius 6 on a
    // 40 by 20 box, the inner radius is 4: the middle strip runs from x 6 to 34 at full inner
    // height, and the side strips from y 6 to 14, up to the corner squares.
    if (innerRadius > 0) {
      painter.fillRect(QRectF(QPointF(inner.x() + innerRadius, inner.y()),
                              QPointF(inner.x() + inner.width() - innerRadius, inner.y() + inner.height())),
                       shape.color);
      painter.fillRect(QRectF(QPointF(inner.x(), inner.y() + innerRadius),
                              QPointF(inner.x() + innerRadius, inner.y() + inner.height() - innerRadius)),
                       shape.color);
      painter.fillRect(QRectF(QPointF(inner.x() + inner.width() - innerRadius, inner.y() + innerRadius),
                              QPointF(inner.x() + inner.width(), inner.y() + inner.height() - innerRadius)),
                       shape.color);
    } else {
      // The border has used up the rounding, so the fill has square corners.
      painter.fillRect(inner, shape.color);
    }
  }
  // Only antialiasing was changed, and only switched off, so switching the saved hints on again
  // restores the caller's state.
  painter.setRenderHints(hints);
}

// Judges the size before rounding: a width of 0.4 counts, since painting widens it to 1. A
// transparent fill still draws if a visible border surrounds it.
bool rectangleDraws(const RectangleLook& shape) {
  if (shape.size.width() <= 0 || shape.size.height() <= 0) return false;
  return shape.color.alpha() > 0 || (shape.penWidth > 0 && shape.penColor.alpha() > 0);
}

}  // namespace varn::ui::conversation
