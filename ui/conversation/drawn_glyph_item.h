#pragma once
// `DrawnGlyphItem` (QML, module "Varn.Conversation"): a glyph named by its
// `glyph`, stroked or filled from a path in the vocabulary of
// ui/theme/glyph_path.h. The item knows no glyph of its own: the module
// hands it its table once, as it registers its types
// (conversation_qml_glyphs.h), so the areas whose rules give the paths stand
// above it. A name the table has not draws nothing.

#include <QColor>
#include <QQuickPaintedItem>
#include <QString>

#include <span>
#include <string_view>
#include <vector>

#include "ui/theme/glyph_path.h"

namespace varn::ui::conversation {

// A named glyph: its path in an item of `width` by `height`, and how it is
// drawn: stroked (with its own stroke width for the item's smaller side,
// when the item sets none) or, with no `stroke`, filled.
struct DrawnGlyph {
  std::string_view name;
  GlyphPath (*path)(double width, double height) = nullptr;
  double (*stroke)(double side) = nullptr;
  Qt::PenJoinStyle join = Qt::RoundJoin;
};

class DrawnGlyphItem : public QQuickPaintedItem {
  Q_OBJECT
  Q_PROPERTY(QString glyph READ glyph WRITE setGlyph NOTIFY changed)
  Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY changed)
  // The stroke width; the glyph's own for its side when not positive.
  Q_PROPERTY(double lineWidth READ lineWidth WRITE setLineWidth NOTIFY changed)

 public:
  explicit DrawnGlyphItem(QQuickItem* parent = nullptr);
  // The table every item draws from; set once, before any item paints.
  static void drawFrom(std::span<const DrawnGlyph> table);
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
