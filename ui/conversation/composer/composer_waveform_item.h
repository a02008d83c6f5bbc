#pragma once
// The dictation waveform drawn from the composer's send model
// (`ComposerSendModel::waveformBars`) as the QML type `ComposerWaveformItem`:
// while animated, on the view layer's 16 ms frame timer while it can be seen
// (ui/theme/frame_ticker.h); under reduce motion once, still.

#include <QColor>
#include <QPointer>
#include <QQuickPaintedItem>

#include "ui/theme/frame_ticker.h"

namespace varn::ui::conversation {

class ComposerSendModel;

class ComposerWaveformItem : public QQuickPaintedItem {
  Q_OBJECT
  Q_PROPERTY(QObject* model READ model WRITE setModel NOTIFY changed)
  Q_PROPERTY(bool animate READ animate WRITE setAnimate NOTIFY changed)
  Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY changed)

 public:
  explicit ComposerWaveformItem(QQuickItem* parent = nullptr);
  void paint(QPainter* painter) override;

  QObject* model() const;
  void setModel(QObject* model);
  bool animate() const { return animate_; }
  void setAnimate(bool animate);
  QColor color() const { return color_; }
  void setColor(const QColor& color);

 Q_SIGNALS:
  void changed();

 private:
  QPointer<ComposerSendModel> model_;
  bool animate_ = true;
  QColor color_ = Qt::gray;
  FrameTicker frames_;
};

}  // namespace varn::ui::conversation
