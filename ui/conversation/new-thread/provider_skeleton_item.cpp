/*
 * Paints a loading row's placeholder shapes, either plain or with a band of opacity moving across
 * them. Setters store their value, let runTimer() decide whether frames are needed, and emit
 * changed(), which schedules a repaint; each frame tick emits the same signal. The band's position
 * is not stored: paint() asks phase(), which derives it from the time since the ticker last
 * started, so a late frame does not slow the sweep.
 */
#include "ui/conversation/new-thread/provider_skeleton_item.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

#include "ui/conversation/shimmer_sweep.h"

namespace varn::ui::conversation {

namespace {

// Enough stops that the band's bell reads smooth across the content.
constexpr int kBandSamples = 64;

}  // namespace

ProviderSkeletonItem::ProviderSkeletonItem(QQuickItem* parent)
    : QQuickPaintedItem(parent), frames_(*this, std::chrono::milliseconds(16), [this] { Q_EMIT changed(); }) {
  setAntialiasing(true);
  setImplicitWidth(kSquare + kGap + kLongLine);
  setImplicitHeight(kSquare + 6);
  // Each start, on coming into view or once motion is allowed again, sweeps
  // from 0.
  connect(&frames_, &FrameTicker::tickingChanged, this, [this] {
    if (frames_.ticking()) shown_.start();
  });
  connect(this, &ProviderSkeletonItem::changed, this, [this] { update(); });
  // Comes after the connections: a start that went unheard would leave shown_ invalid, and phase()
  // would then stay at zero seconds elapsed.
  runTimer();
}

std::optional<double> ProviderSkeletonItem::phase() const {
  if (!shimmers_ || reduceMotion_) return std::nullopt;
  if (capturePhase_) return std::clamp(*capturePhase_, 0.0, 1.0);
  const double elapsed = shown_.isValid() ? static_cast<double>(shown_.elapsed()) / 1000.0 : 0.0;
  return ShimmerSweep::phaseAt(elapsed);
}

QVariant ProviderSkeletonItem::phaseValue() const {
  const auto shown = phase();
  return shown ? QVariant(*shown) : QVariant();
}

void ProviderSkeletonItem::paint(QPainter* painter) {
  painter->setRenderHint(QPainter::Antialiasing);
  painter->setPen(Qt::NoPen);
  const double contentWidth = kSquare + kGap + kLongLine;
  const double top = (height() - kSquare) / 2;
  // At the implicit height of 24 the square starts at 3, and the capsules fill 0–12 and 16–24.
  const double linesTop = (height() - (12 + kLineGap + 8)) / 2;
  QPainterPath shapes;
  shapes.addRoundedRect(QRectF(0, top, kSquare, kSquare), 6, 6);
  shapes.addRoundedRect(QRectF(kSquare + kGap, linesTop, kLongLine, 12), 6, 6);
  shapes.addRoundedRect(QRectF(kSquare + kGap, linesTop + 12 + kLineGap, kShortLine, 8), 4, 4);

  const auto shown = phase();
  if (!shown) {
    painter->setBrush(color_);
    painter->drawPath(shapes);
    return;
  }
  // The sweep as a horizontal gradient of the fill's own alpha.
  QLinearGradient band(QPointF(0, 0), QPointF(contentWidth, 0));
  // Runs to kBandSamples inclusive, 65 stops, so both ends of the gradient are set; stop 32 lies
  // at 0.5, x = 73 of 146.
  for (int i = 0; i <= kBandSamples; ++i) {
    const double at = static_cast<double>(i) / kBandSamples;
    QColor stop = color_;
    // Multiplied, not replaced, so a translucent fill stays so: alpha 0.5 at opacity 0.4 gives
    // 0.2.
    stop.setAlphaF(static_cast<float>(color_.alphaF() * ShimmerSweep::visibleOpacity(at * contentWidth, contentWidth, *shown)));
    band.setColorAt(at, stop);
  }
  painter->setBrush(band);
  painter->drawPath(shapes);
}

void ProviderSkeletonItem::setColor(const QColor& color) {
  if (color == color_) return;
  color_ = color;
  Q_EMIT changed();
}

void ProviderSkeletonItem::setShimmers(bool shimmers) {
  if (shimmers == shimmers_) return;
  shimmers_ = shimmers;
  runTimer();
  Q_EMIT changed();
}

void ProviderSkeletonItem::setReduceMotion(bool reduceMotion) {
  if (reduceMotion == reduceMotion_) return;
  reduceMotion_ = reduceMotion;
  runTimer();
  Q_EMIT changed();
}

QVariant ProviderSkeletonItem::capturePhase() const { return capturePhase_ ? QVariant(*capturePhase_) : QVariant(); }

void ProviderSkeletonItem::setCapturePhase(const QVariant& phase) {
  bool number = false;
  const double value = phase.toDouble(&number);
  // Undefined, non-numeric and non-finite values release the band. Others are stored unclamped:
  // 1.5 reads back as 1.5 but is drawn at 1.
  const std::optional<double> next = phase.isValid() && number && std::isfinite(value) ? std::optional(value) : std::nullopt;
  if (next == capturePhase_) return;
  capturePhase_ = next;
  runTimer();
  Q_EMIT changed();
}

// The same conditions under which phase() reads the clock; a setter that changes one of them must
// call this.
void ProviderSkeletonItem::runTimer() { frames_.setWanted(shimmers_ && !reduceMotion_ && !capturePhase_); }

}  // namespace varn::ui::conversation
