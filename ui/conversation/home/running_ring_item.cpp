/*
 * Paints an arc that fades along its length and turns with the clock. The ticker asks for repaints
 * and `paint` reads the angle afresh, so no rotation is stored and a late frame lands where the
 * time puts it. The setters emit `changed`, which also repaints, so a new colour shows even while
 * the ring is still.
 */
#include "ui/conversation/home/running_ring_item.h"

#include <QConicalGradient>
#include <QDateTime>
#include <QPainter>

#include <algorithm>

#include "support/date.h"
#include "ui/conversation/home/home_row_rules.h"
#include "ui/theme/theme_tokens.h"

namespace varn::ui::conversation {

RunningRingItem::RunningRingItem(QQuickItem* parent)
    : QQuickPaintedItem(parent), frames_(*this, std::chrono::milliseconds(16), [this] { update(); }) {
  setAntialiasing(true);
  frames_.setWanted(!still_);
  connect(this, &RunningRingItem::changed, this, [this] { update(); });
}

double RunningRingItem::angle() const {
  const double now = static_cast<double>(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
  return HomeThreadRowRules::ringRotationDegrees(support::Date::fromUnixSeconds(now), still_);
}

void RunningRingItem::paint(QPainter* painter) {
  namespace ring = tokens::control_home_thread;
  const double stroke = ring::ringStroke;
  // The pen is centred on the arc, so half a stroke is kept free all round; without it the outer
  // edge would be cut off.
  const double radius = (std::min(width(), height()) - stroke) / 2;
  painter->setRenderHint(QPainter::Antialiasing);
  painter->translate(width() / 2, height() / 2);
  // Turned before the mirror below, so a positive angle still turns the ring clockwise on screen.
  painter->rotate(angle());
  // Mirrored, so that Qt's counter-clockwise arcs and conical gradient run
  // clockwise on screen, as the trim (8 % to 95 % of the outline from the
  // trailing edge) and its gradient from clear to full colour do.
  painter->scale(1, -1);
  QConicalGradient gradient(QPointF(0, 0), 0);
  QColor clear = color_;
  clear.setAlphaF(0);
  gradient.setColorAt(0, clear);
  gradient.setColorAt(1, color_);
  QPen pen(QBrush(gradient), stroke);
  pen.setCapStyle(Qt::RoundCap);
  pen.setJoinStyle(Qt::MiterJoin);
  pen.setMiterLimit(10);
  painter->setPen(pen);
  painter->setBrush(Qt::NoBrush);
  constexpr int kTurn = 360 * 16;  // Qt's arcs count 1/16 degree
  // Cut to whole sixteenths: a start of 8 % is 0.08 * 5760 = 460.8, passed as 460.
  painter->drawArc(QRectF(-radius, -radius, 2 * radius, 2 * radius), static_cast<int>(ring::ringStart * kTurn),
                   static_cast<int>((ring::ringEnd - ring::ringStart) * kTurn));
}

void RunningRingItem::setColor(const QColor& color) {
  if (color == color_) return;
  color_ = color;
  Q_EMIT changed();
}

void RunningRingItem::setStill(bool still) {
  if (still == still_) return;
  still_ = still;
  frames_.setWanted(!still_);
  Q_EMIT changed();
}

}  // namespace varn::ui::conversation
