#pragma once
// One line of text with the conversation's sweep (shimmer_sweep.h) drawn
// for a given phase; without the sweep, the plain text at full opacity.
// QML animates the phase. Main thread only.

#include <QColor>
#include <QFont>
#include <QQuickPaintedItem>
#include <QString>

namespace varn::ui::conversation {

class SweepTextItem : public QQuickPaintedItem {
  Q_OBJECT
  Q_PROPERTY(QString text READ text WRITE setText NOTIFY changed)
  Q_PROPERTY(QFont font READ font WRITE setFont NOTIFY changed)
  Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY changed)
  Q_PROPERTY(double phase READ phase WRITE setPhase NOTIFY changed)
  Q_PROPERTY(bool swept READ swept WRITE setSwept NOTIFY changed)

 public:
  explicit SweepTextItem(QQuickItem* parent = nullptr);
  QString text() const { return text_; }
  void setText(const QString& text);
  QFont font() const { return font_; }
  void setFont(const QFont& font);
  QColor color() const { return color_; }
  void setColor(const QColor& color);
  double phase() const { return phase_; }
  void setPhase(double phase);
  bool swept() const { return swept_; }
  void setSwept(bool swept);
  void paint(QPainter* painter) override;

 Q_SIGNALS:
  void changed();

 private:
  void updateSize();
  QString text_;
  QFont font_;
  QColor color_;
  double phase_ = 0;
  bool swept_ = false;
};

}  // namespace varn::ui::conversation
