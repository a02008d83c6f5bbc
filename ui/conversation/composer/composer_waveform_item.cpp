/*
 * Paints the bars that the send model computes for the item's current size as rounded rectangles.
 * The property setters share one change signal, and its handler both switches the frame timer and
 * asks for a repaint, so a new model, colour or animation setting takes the same path.
 */
#include "ui/conversation/composer/composer_waveform_item.h"

#include <QPainter>
#include <QPainterPath>

#include "ui/conversation/composer/composer_send_model.h"

namespace varn::ui::conversation {

ComposerWaveformItem::ComposerWaveformItem(QQuickItem* parent)
    : QQuickPaintedItem(parent), frames_(*this, std::chrono::milliseconds(16), [this] { update(); }) {
  setAntialiasing(true);
  connect(this, &ComposerWaveformItem::changed, this, [this] {
    // The timer is wanted only with a model to draw; without animation the update below still
    // paints one frame.
    frames_.setWanted(animate_ && model_);
    update();
  });
}

QObject* ComposerWaveformItem::model() const { return model_.data(); }

void ComposerWaveformItem::setModel(QObject* model) {
  // An object of another type casts to null, which clears the model.
  auto* typed = qobject_cast<ComposerSendModel*>(model);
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

void ComposerWaveformItem::paint(QPainter* painter) {
  // The QPointer goes null if the model is destroyed first, and then nothing is drawn.
  if (!model_) return;
  painter->setRenderHint(QPainter::Antialiasing);
  painter->setPen(Qt::NoPen);
  painter->setBrush(color_);
  for (const auto& bar : model_->waveformBars(width(), height(), animate_)) {
    painter->drawRoundedRect(QRectF(bar.x, bar.y, bar.width, bar.height), 1.5, 1.5);
  }
}

}  // namespace varn::ui::conversation
