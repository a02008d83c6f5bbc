#pragma once
// The placeholder of a provider row still loading, as the QML type
// `ProviderSkeletonItem` of module "Varn.Conversation": an 18-point rounded
// square and two capsules (120 × 12 and 72 × 8) beside it, filled with
// `color`. While it `shimmers` the conversation's sweep crosses them
// (shimmer_sweep.h), on a precise 16 ms timer while it can be seen
// (ui/theme/frame_ticker.h), from phase 0 each time it starts; with reduced
// motion they are drawn plain, and with a capture phase the band stands
// still at it.

#include <QColor>
#include <QElapsedTimer>
#include <QQuickPaintedItem>
#include <QVariant>

#include <optional>

#include "ui/theme/frame_ticker.h"

namespace varn::ui::conversation {

class ProviderSkeletonItem : public QQuickPaintedItem {
  Q_OBJECT
  Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY changed)
  Q_PROPERTY(bool shimmers READ shimmers WRITE setShimmers NOTIFY changed)
  Q_PROPERTY(bool reduceMotion READ reduceMotion WRITE setReduceMotion NOTIFY changed)
  // A number between 0 and 1 fixes the band there; undefined lets it run.
  Q_PROPERTY(QVariant capturePhase READ capturePhase WRITE setCapturePhase NOTIFY changed)
  // The phase drawn now; undefined while no band shows.
  Q_PROPERTY(QVariant phase READ phaseValue NOTIFY changed)

 public:
  static constexpr double kSquare = 18;
  static constexpr double kGap = 8;        // the stack's spacing (block)
  static constexpr double kLineGap = 4;    // between the capsules (inline)
  static constexpr double kLongLine = 120;
  static constexpr double kShortLine = 72;

  explicit ProviderSkeletonItem(QQuickItem* parent = nullptr);
  void paint(QPainter* painter) override;

  QColor color() const { return color_; }
  void setColor(const QColor& color);
  bool shimmers() const { return shimmers_; }
  void setShimmers(bool shimmers);
  bool reduceMotion() const { return reduceMotion_; }
  void setReduceMotion(bool reduceMotion);
  QVariant capturePhase() const;
  void setCapturePhase(const QVariant& phase);
  // The phase drawn: none while it does not shimmer or motion is reduced,
  // the capture phase (clamped into [0, 1]) when one is set, else the
  // running one.
  std::optional<double> phase() const;
  QVariant phaseValue() const;

 Q_SIGNALS:
  void changed();

 private:
  void runTimer();

  QColor color_ = Qt::gray;
  bool shimmers_ = true;
  bool reduceMotion_ = false;
  std::optional<double> capturePhase_;
  QElapsedTimer shown_;  // since the sweep started
  FrameTicker frames_;
};

}  // namespace varn::ui::conversation
