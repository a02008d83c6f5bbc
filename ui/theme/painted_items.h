#pragma once
// The effects and glyphs that QML draws through QPainter, so that they look
// the same on every scene graph backend (the software one included, which
// tests use under Xvfb): the ambient glow, the sweep text, the outline
// pencil, the search glyph and the glyph image provider. Main thread only.
//
// The glow paints each spot once (per appearance) and only moves the painted
// spots: a step of its glide costs the window one frame that blends three
// images, never a repaint of window-sized gradients, and between steps
// nothing is drawn at all.

#include <QColor>
#include <QFont>
#include <QPointF>
#include <QQuickImageProvider>
#include <QQuickPaintedItem>
#include <QString>

#include <filesystem>

#include "ui/theme/shown_watch.h"

namespace varn::ui {

class AmbientGlowItem : public QQuickItem {
  Q_OBJECT
  Q_PROPERTY(bool dark READ dark WRITE setDark NOTIFY changed)
  Q_PROPERTY(double drift READ drift WRITE setDrift NOTIFY changed)  // 0 at rest, 1 drifted
  Q_PROPERTY(bool gliding READ gliding NOTIFY changed)
 public:
  explicit AmbientGlowItem(QQuickItem* parent = nullptr);
  ~AmbientGlowItem() override;
  bool dark() const { return dark_; }
  void setDark(bool dark);
  double drift() const { return drift_; }
  void setDrift(double drift);
  // Starts the glide (once, as the glow comes on screen): one step each
  // `kGlowStepSeconds` while the glow can be seen (shown_watch.h), every
  // glow of the thread on the same tick.
  Q_INVOKABLE void startGliding();
  bool gliding() const { return gliding_; }
  // One step of the glide, as its timer takes it.
  void step();
  // The steps taken so far (what the window drew for the glide).
  int steps() const { return steps_; }

 Q_SIGNALS:
  void changed();

 protected:
  QSGNode* updatePaintNode(QSGNode* old, UpdatePaintNodeData* data) override;
  void itemChange(ItemChange change, const ItemChangeData& value) override;
  void geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) override;

 private:
  void syncTimer();

  bool dark_ = false;
  double drift_ = 0;
  bool gliding_ = false;
  double elapsed_ = 0;  // seconds of glide, counted in steps
  int steps_ = 0;
  bool texturesStale_ = true;
  ShownWatch seen_;
};

// One line of text that a band sweeps across while `swept`, at `phase`
// (where the band stands; QML animates it); otherwise the plain text. This
// item's band is the theme's bright one, added onto the glyphs alone; a look
// of its own overrides paintSwept. Main thread only.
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
  void paint(QPainter* painter) final;
 Q_SIGNALS:
  void changed();

 protected:
  // The text with its band, on an item of some size; `baseline` is where
  // the text's baseline begins.
  virtual void paintSwept(QPainter* painter, QPointF baseline);

 private:
  void updateSize();
  QString text_;
  QFont font_;
  QColor color_;
  double phase_ = 0;
  bool swept_ = false;
};

class OutlinePencilItem : public QQuickPaintedItem {
  Q_OBJECT
  Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY changed)
 public:
  explicit OutlinePencilItem(QQuickItem* parent = nullptr);
  QColor color() const { return color_; }
  void setColor(const QColor& color);
  void paint(QPainter* painter) override;
 Q_SIGNALS:
  void changed();

 private:
  QColor color_ = Qt::black;
};

class SearchGlyphItem : public QQuickPaintedItem {
  Q_OBJECT
  Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY changed)
  Q_PROPERTY(double lineWidth READ lineWidth WRITE setLineWidth NOTIFY changed)
 public:
  explicit SearchGlyphItem(QQuickItem* parent = nullptr);
  QColor color() const { return color_; }
  void setColor(const QColor& color);
  double lineWidth() const { return lineWidth_; }
  void setLineWidth(double width);
  void paint(QPainter* painter) override;
 Q_SIGNALS:
  void changed();

 private:
  QColor color_ = Qt::black;
  double lineWidth_ = 1.5;
};

// "image://glyph/<asset>?<AARRGGBB>": the bundle image, tinted, at the
// requested size. An unknown or unreadable image is a transparent square.
class GlyphImageProvider : public QQuickImageProvider {
 public:
  explicit GlyphImageProvider(std::filesystem::path bundle);
  ~GlyphImageProvider() override;
  QImage requestImage(const QString& id, QSize* size, const QSize& requestedSize) override;

 private:
  std::filesystem::path bundle_;
};

// A bundle image tinted with a colour, `side` pixels square (for tests too).
QImage renderGlyph(const std::filesystem::path& bundle, const std::string& asset, const QColor& color, int side);

}  // namespace varn::ui
