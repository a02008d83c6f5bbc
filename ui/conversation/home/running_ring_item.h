#pragma once
// The running ring of the home list's thread rows as the QML type
// `RunningRingItem` of module "Varn.Conversation": turned by the frame's date
// (home_row_rules.h) on a precise 16 ms timer while it is not `still` and
// can be seen (ui/theme/frame_ticker.h).

#include <QColor>
#include <QQuickPaintedItem>
#include <QString>

#include "ui/theme/frame_ticker.h"

namespace varn::ui::conversation {

class RunningRingItem : public QQuickPaintedItem {
  Q_OBJECT
  Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY changed)
  // Reduced motion or a capture: the ring stands at -90 degrees.
  Q_PROPERTY(bool still READ still WRITE setStill NOTIFY changed)
  Q_PROPERTY(double angle READ angle NOTIFY changed)

 public:
  explicit RunningRingItem(QQuickItem* parent = nullptr);
  void paint(QPainter* painter) override;

  QColor color() const { return color_; }
  void setColor(const QColor& color);
  bool still() const { return still_; }
  void setStill(bool still);
  // The angle of the frame drawn last (or about to be).
  double angle() const;

 Q_SIGNALS:
  void changed();

 private:
  QColor color_ = Qt::black;
  bool still_ = false;
  FrameTicker frames_;
};

}  // namespace varn::ui::conversation
