#pragma once
// The composer's drawn glyphs, stroked from their outlines (composer_rules.h)
// as the QML type `ComposerGlyphItem`: the plan pill's glyph ("plan") and the
// camera of the media rows ("camera").

#include <QColor>
#include <QQuickPaintedItem>
#include <QString>

namespace varn::ui::conversation {

class ComposerGlyphItem : public QQuickPaintedItem {
  Q_OBJECT
  Q_PROPERTY(QString glyph READ glyph WRITE setGlyph NOTIFY changed)
  Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY changed)
  Q_PROPERTY(double lineWidth READ lineWidth WRITE setLineWidth NOTIFY changed)

 public:
  explicit ComposerGlyphItem(QQuickItem* parent = nullptr);
  void paint(QPainter* painter) override;

  QString glyph() const { return glyph_; }
  void setGlyph(const QString& glyph);
  QColor color() const { return color_; }
  void setColor(const QColor& color);
  double lineWidth() const { return lineWidth_; }
  void setLineWidth(double width);

 Q_SIGNALS:
  void changed();

 private:
  QString glyph_ = QStringLiteral("plan");
  QColor color_ = Qt::black;
  double lineWidth_ = 1.8;
};

}  // namespace varn::ui::conversation
