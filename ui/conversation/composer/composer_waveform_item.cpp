#include "ui/conversation/composer/composer_waveform_item.h"

#include <QPainter>
#include <QPainterPath>

#include "ui/conversation/composer/composer_view_model.h"

namespace varn::ui::conversation {

ComposerWaveformItem::ComposerWaveformItem(QQuickItem* parent) : QQuickPaintedItem(parent) {
  setAntialiasing(true);
  frames_.setTimerType(Qt::PreciseTimer);
  frames_.setInterval(16);
  connect(&frames_, &QTimer::timeout, this, [this] { update(); });
  connect(this, &ComposerWaveformItem::changed, this, [this] {
    followTimer();
    update();
  });
}

QObject* ComposerWaveformItem::model() const { return model_.data(); }

void ComposerWaveformItem::setModel(QObject* model) {
  auto* typed = qobject_cast<ComposerViewModel*>(model);
  if (typed == model_) return;
  model_ = typed;
  Q_EMIT changed();
}

void ComposerWaveformItem::setAnimate(bool animate) {
  if (animate == animate_) return;
  animate_ = animate;
  Q_EMIT changed();
}

void ComposerWaveformItem::setColor(const QColor& color) {
  if (color == color_) return;
  color_ = color;
  Q_EMIT changed();
}

void ComposerWaveformItem::itemChange(ItemChange change, const ItemChangeData& value) {
  QQuickPaintedItem::itemChange(change, value);
  if (change == ItemVisibleHasChanged || change == ItemSceneChange) followTimer();
}

// Frames run only while an animated waveform is on screen.
void ComposerWaveformItem::followTimer() {
  const bool run = animate_ && model_ && isVisible() && window();
  if (run && !frames_.isActive()) frames_.start();
  if (!run && frames_.isActive()) frames_.stop();
}

void ComposerWaveformItem::paint(QPainter* painter) {
  if (!model_) return;
  painter->setRenderHint(QPainter::Antialiasing);
  painter->setPen(Qt::NoPen);
  painter->setBrush(color_);
  for (const auto& bar : model_->waveformBars(width(), height(), animate_)) {
    painter->drawRoundedRect(QRectF(bar.x, bar.y, bar.width, bar.height), 1.5, 1.5);
  }
}

}  // namespace varn::ui::conversation
