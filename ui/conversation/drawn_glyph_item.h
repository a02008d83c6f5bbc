#pragma once
// The conversation views' drawn glyphs, each stroked (or filled) from the
// path its area's rules give it, as the QML type `DrawnGlyphItem` of module
// "Varn.Conversation": the question heading's bubble, the plan card's steps,
// the tool cards' terminal and the navigation bar's more dots (cards/), the
// home headers' open folder and compose mark (home/), the composer's plan
// pill (composer/). One table names them; every path is in the one
// vocabulary of ui/theme/glyph_path.h.

#include <QColor>
#include <QQuickPaintedItem>
#include <QString>

#include <string_view>
#include <vector>

namespace varn::ui::conversation {

class DrawnGlyphItem : public QQuickPaintedItem {
  Q_OBJECT
  // "questionBubble", "planSteps", "terminal" (the shell calls' prompt in a
  // rounded square), "moreDots" (the more menu's three filled dots, of a
  // fixed size), "folderOpen" or "compose" (stretched to the item's
  // rectangle) or "plan" (the plan pill's list, scaled by the smaller side);
  // any other name draws nothing (a test holds the QML's names to the table).
  Q_PROPERTY(QString glyph READ glyph WRITE setGlyph NOTIFY changed)
  Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY changed)
  // The stroke width; the glyph's own for its side when not positive.
  Q_PROPERTY(double lineWidth READ lineWidth WRITE setLineWidth NOTIFY changed)

 public:
  explicit DrawnGlyphItem(QQuickItem* parent = nullptr);
  // The names of the table, in its order.
  static std::vector<std::string_view> glyphNames();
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
  QString glyph_;
  QColor color_ = Qt::black;
  double lineWidth_ = 0;
};

}  // namespace varn::ui::conversation
