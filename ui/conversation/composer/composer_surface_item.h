#pragma once
// The composer panel's surface as the QML type `ComposerSurfaceItem`: a
// rounded rectangle filled with a colour or a linear gradient and bordered,
// inside its edge, with a colour or a gradient. A gradient is the theme's
// form (`Theme.composer`): {stops: [{position, color}], start, end}, the
// two ends unit points of the rectangle. An empty gradient falls back to
// the colour; a transparent stroke colour without a gradient draws no
// border.

#include <QColor>
#include <QQuickPaintedItem>
#include <QVariantMap>

class QBrush;

namespace varn::ui::conversation {

class ComposerSurfaceItem : public QQuickPaintedItem {
  Q_OBJECT
  Q_PROPERTY(double radius READ radius WRITE setRadius NOTIFY changed)
  Q_PROPERTY(QColor fillColor READ fillColor WRITE setFillColor NOTIFY changed)
  Q_PROPERTY(QVariantMap fillGradient READ fillGradient WRITE setFillGradient NOTIFY changed)
  Q_PROPERTY(QColor strokeColor READ strokeColor WRITE setStrokeColor NOTIFY changed)
  Q_PROPERTY(QVariantMap strokeGradient READ strokeGradient WRITE setStrokeGradient NOTIFY changed)
  Q_PROPERTY(double strokeWidth READ strokeWidth WRITE setStrokeWidth NOTIFY changed)

 public:
  explicit ComposerSurfaceItem(QQuickItem* parent = nullptr);
  void paint(QPainter* painter) override;

  double radius() const { return radius_; }
  void setRadius(double radius);
  QColor fillColor() const { return fillColor_; }
  void setFillColor(const QColor& color);
  QVariantMap fillGradient() const { return fillGradient_; }
  void setFillGradient(const QVariantMap& gradient);
  QColor strokeColor() const { return strokeColor_; }
  void setStrokeColor(const QColor& color);
  QVariantMap strokeGradient() const { return strokeGradient_; }
  void setStrokeGradient(const QVariantMap& gradient);
  double strokeWidth() const { return strokeWidth_; }
  void setStrokeWidth(double width);

  // The brush of a colour or, when it holds stops, a gradient over the
  // rectangle's own bounds.
  static QBrush brush(const QColor& color, const QVariantMap& gradient);

 Q_SIGNALS:
  void changed();

 private:
  double radius_ = 0;
  QColor fillColor_ = Qt::transparent;
  QVariantMap fillGradient_;
  QColor strokeColor_ = Qt::transparent;
  QVariantMap strokeGradient_;
  double strokeWidth_ = 1;
};

}  // namespace varn::ui::conversation
