#pragma once
// The named glyph of the views (QML "TolmGlyph", module "Varn.Ui"): one item
// that draws the glyph provider's image of a name, and for a computer symbol
// its dark tile below it. Views make dozens of glyphs at once (bullets, row
// icons, buttons), so a glyph is one C++ item with no bindings of its own,
// and its image is made once per look: the provider's image of a name in a
// colour at a pixel size is kept while the provider lives (an engine's), and
// its texture is shared by every glyph of a window that draws that look.
// Main thread only (the textures are made and freed by the window's scene
// graph).
//
// What it draws, as the glyphs always have: an asset name in a square of
// `size` (or the default side, which follows the text size), any other symbol
// in a square of `symbolSize` (the surrounding text's size), a computer
// symbol 2 points inside its tile. The image is rendered at twice the side
// and scaled to the side, smooth, centred in the item.

#include <QColor>
#include <QPixmap>
#include <QQuickItem>
#include <QRectF>
#include <QString>

#include <optional>

class QQmlEngine;
class QQuickImageProvider;

namespace varn::ui {

class ThemeObject;

class TolmGlyphItem : public QQuickItem {
  Q_OBJECT
  Q_PROPERTY(QString name READ name WRITE setName NOTIFY nameChanged)
  Q_PROPERTY(double size READ size WRITE setSize NOTIFY sizeChanged)  // negative: the default side
  Q_PROPERTY(QColor color READ color WRITE setColor RESET resetColor NOTIFY colorChanged)
  Q_PROPERTY(double symbolSize READ symbolSize WRITE setSymbolSize RESET resetSymbolSize NOTIFY symbolSizeChanged)
  Q_PROPERTY(int kind READ kind NOTIFY kindChanged)  // 0 asset, 1 tiled symbol, 2 symbol
  Q_PROPERTY(double side READ side NOTIFY sideChanged)
 public:
  explicit TolmGlyphItem(QQuickItem* parent = nullptr);
  ~TolmGlyphItem() override;

  QString name() const { return name_; }
  void setName(const QString& name);
  double size() const { return size_; }
  void setSize(double size);
  // The primary text colour of the appearance in effect until one is given.
  QColor color() const;
  void setColor(const QColor& color);
  void resetColor();
  // The body text's pixel size at the text scale until one is given.
  double symbolSize() const;
  void setSymbolSize(double size);
  void resetSymbolSize();
  int kind() const { return kind_; }
  double side() const { return side_; }

  // How a glyph of `name` in `color` at `size` (the symbol size the
  // theme's) draws under Qt Quick's software renderer in an item as large
  // as its side, at the device pixel ratio `ratio`: the image its texture
  // holds, drawn smooth into `rect` (in the item's coordinates). None for a
  // computer symbol (drawn on a tile of its own) or an engine without the
  // theme's glyphs. Main thread only.
  struct Picture {
    QPixmap pixmap;
    QRectF rect;
    double side = 0;
  };
  static std::optional<Picture> picture(QQmlEngine& engine, const QString& name, const QColor& color, double size,
                                        qreal ratio);

  // The provider's images made so far for every glyph of the process (tests
  // see that a second glyph of a look makes none).
  static int imagesMade();
  // The providers' images (and their pixmaps) kept now, for every glyph of
  // the process.
  static int imagesKept();
  // Forgets what `provider` made: its images go with it (main thread).
  static void forgetImagesOf(const QQuickImageProvider* provider);

 Q_SIGNALS:
  void nameChanged();
  void sizeChanged();
  void colorChanged();
  void symbolSizeChanged();
  void kindChanged();
  void sideChanged();

 protected:
  void classBegin() override;
  void componentComplete() override;
  QSGNode* updatePaintNode(QSGNode* old, UpdatePaintNodeData* data) override;
  void geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) override;
  void itemChange(ItemChange change, const ItemChangeData& value) override;

 private:
  void followTheme();
  void refresh();
  void showTile(bool shown);

  QString name_;
  double size_ = -1;
  QColor color_;
  bool colorGiven_ = false;
  double symbolSize_ = 0;
  bool symbolSizeGiven_ = false;
  int kind_ = 0;
  double side_ = 0;
  ThemeObject* theme_ = nullptr;
  QQuickImageProvider* provider_ = nullptr;
  QString source_;  // the provider's id of the look ("" draws nothing)
  QQuickItem* tile_ = nullptr;
  bool complete_ = true;
};

}  // namespace varn::ui
