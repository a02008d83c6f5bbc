/*
 * Draws the glow, the sweep text, two line glyphs and tinted bundle images. Glow spots are painted
 * once into shared images; each glow turns them into textures of its own window in updatePaintNode
 * and from then on only moves their rectangles. While a started glow can be seen, the thread's
 * GlideClock calls its step(), which sets the drift and asks for a frame. In the painted items a
 * setter stores a changed value, emits changed() and asks for a repaint. Glyph images start as an
 * SVG file and end as a transparent square filled with one colour.
 */
#include "ui/theme/painted_items.h"

#include <QFile>
#include <QFontMetricsF>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QQuickWindow>
#include <QRadialGradient>
#include <QTimer>
#include <QSGImageNode>
#include <QSvgRenderer>

#include <algorithm>
#include <cmath>
#include <vector>

#include "ui/theme/effects.h"
#include "ui/theme/glyph_item.h"
#include "ui/theme/glyph_painter_path.h"
#include "ui/theme/glyphs.h"
#include "ui/theme/palette.h"
#include "ui/theme/qt_text.h"

namespace varn::ui {

namespace {
// The opacity multiplies the colour's own alpha: 0.5 at opacity 0.5 gives 0.25.
QColor qcolorOf(const Rgba& c, double opacity = 1) {
  return QColor::fromRgbF(static_cast<float>(c.red), static_cast<float>(c.green), static_cast<float>(c.blue),
                          static_cast<float>(c.alpha * opacity));
}
// SVG documents larger than this are not drawn.
constexpr qint64 kMaxGlyphBytes = 64 * 1024;
}  // namespace

// --- Ambient glow ---------------------------------------------------------------

namespace {

// One spot painted once: a filled circle blurred once, as a radial ramp from
// the full colour inside (radius - blur) to nothing outside (radius + blur).
QImage spotImage(const GlowSpot& spot, bool dark) {
  // The square spans the spot's diameter plus a blur radius on both sides. updatePaintNode
  // computes the same side for the node's rectangle, so the two must change together or the image
  // gets scaled.
  const double radius = spot.diameter / 2;
  const double outer = radius + kGlowBlurRadius;
  const int side = static_cast<int>(std::ceil(2 * outer));
  QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  const ColorEnvironment environment{dark ? Appearance::dark : Appearance::light};
  const QColor color = qcolorOf(resolve(spot.color(), environment), spot.opacity);
  // The end stop keeps the spot's red, green and blue and drops only the alpha, so the ramp fades
  // without shifting its hue.
  QColor transparent = color;
  transparent.setAlphaF(0);
  const QPointF center(side / 2.0, side / 2.0);
  QRadialGradient gradient(center, outer);
  gradient.setColorAt(0, color);
  // Full colour holds up to this stop. A radius of 100 with a blur of 60 would put it at 40 / 160
  // = 0.25; a blur wider than the radius would give a negative position, which a gradient doesn't
  // take, hence the floor at 0.
  gradient.setColorAt(std::max(0.0, (radius - kGlowBlurRadius) / outer), color);
  gradient.setColorAt(1, transparent);
  painter.setPen(Qt::NoPen);
  painter.setBrush(gradient);
  painter.drawEllipse(center, outer, outer);
  return image;
}

// The spots of an appearance, painted on first use and kept.
const std::vector<QImage>& spotImages(bool dark) {
  // Both lists are painted on the first call, whichever appearance it asks for, so a later switch
  // only picks the other list.
  static const std::vector<QImage> light = [] {
    std::vector<QImage> images;
    for (const GlowSpot& spot : ambientGlowSpots()) images.push_back(spotImage(spot, false));
    return images;
  }();
  static const std::vector<QImage> darkImages = [] {
    std::vector<QImage> images;
    for (const GlowSpot& spot : ambientGlowSpots()) images.push_back(spotImage(spot, true));
    return images;
  }();
  return dark ? darkImages : light;
}

}  // namespace

// One clock for every glow on the thread: all of them step in one tick, so
// that a window draws one frame per step however many glows it shows.
class GlideClock {
 public:
  // A QTimer works in the thread that made it, so each thread gets its own clock. An item must
  // join and leave on the same thread.
  static GlideClock& shared() {
    static thread_local GlideClock clock;
    return clock;
  }
  // An item already in the list isn't added again, so it steps once per tick. The first one in
  // starts the timer.
  void join(AmbientGlowItem* item) {
    if (std::find(items_.begin(), items_.end(), item) != items_.end()) return;
    items_.push_back(item);
    if (!timer_.isActive()) timer_.start();
  }
  // Leaving without having joined does nothing to the list, which lets the destructor and
  // syncTimer call this without asking first.
  void leave(AmbientGlowItem* item) {
    std::erase(items_, item);
    if (items_.empty()) timer_.stop();
  }
  bool holds(const AmbientGlowItem* item) const {
    return std::find(items_.begin(), items_.end(), item) != items_.end();
  }

 private:
  GlideClock() {
    timer_.setInterval(static_cast<int>(kGlowStepSeconds * 1000));
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      const std::vector<AmbientGlowItem*> items = items_;  // a step may make an item leave
      for (AmbientGlowItem* item : items) {
        // The copy may still name an item that left, or was destroyed, earlier in this tick.
        // holds() only compares the pointer, so a gone item is skipped without being touched.
        if (holds(item)) item->step();
      }
    });
  }
  QTimer timer_;
  std::vector<AmbientGlowItem*> items_;
};

AmbientGlowItem::AmbientGlowItem(QQuickItem* parent) : QQuickItem(parent) {
  setFlag(ItemHasContents);
  // Connected before the watch gets its item, so that no change it reports from then on is missed.
  connect(&seen_, &ShownWatch::shownChanged, this, &AmbientGlowItem::syncTimer);
  seen_.setItem(this);
}

// The clock keeps plain pointers, so an item has to be out of its list before it goes.
AmbientGlowItem::~AmbientGlowItem() { GlideClock::shared().leave(this); }

// The textures show one appearance, so they are marked for rebuilding in the next updatePaintNode.
void AmbientGlowItem::setDark(bool dark) {
  if (dark == dark_) return;
  dark_ = dark;
  texturesStale_ = true;
  Q_EMIT changed();
  update();
}

// Drift only moves the rectangles; the textures stay as they are.
void AmbientGlowItem::setDrift(double drift) {
  if (drift == drift_) return;
  drift_ = drift;
  Q_EMIT changed();
  update();
}

void AmbientGlowItem::startGliding() {
  if (gliding_) return;
  gliding_ = true;
  Q_EMIT changed();
  syncTimer();
}

// Time is counted in steps, not read from a clock: a glow hidden for a while resumes where it
// stopped instead of jumping ahead.
void AmbientGlowItem::step() {
  elapsed_ += kGlowStepSeconds;
  ++steps_;
  setDrift(glowDrift(elapsed_));
}

// The glide waits while nobody can see it.
void AmbientGlowItem::syncTimer() {
  if (gliding_ && seen_.shown()) {
    GlideClock::shared().join(this);
  } else {
    GlideClock::shared().leave(this);
  }
}

void AmbientGlowItem::itemChange(ItemChange change, const ItemChangeData& value) {
  QQuickItem::itemChange(change, value);
  if (change == ItemSceneChange) texturesStale_ = true;  // textures belong to their window
}

void AmbientGlowItem::geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) {
  QQuickItem::geometryChange(newGeometry, oldGeometry);
  // The spots are placed relative to the item from its width and height, so a pure move needs no
  // new frame from here.
  if (newGeometry.size() != oldGeometry.size()) update();
}

// The root holds one image node per spot, in the order of ambientGlowSpots(). They are rebuilt
// when stale or when their number differs, and repositioned on every call.
QSGNode* AmbientGlowItem::updatePaintNode(QSGNode* old, UpdatePaintNodeData*) {
  auto* root = old;
  if (!root) root = new QSGNode;
  const auto spots = ambientGlowSpots();
  if (texturesStale_ || root->childCount() != static_cast<int>(spots.size())) {
    // Each node owns its texture, so deleting the node frees the texture too.
    while (QSGNode* child = root->firstChild()) {
      root->removeChildNode(child);
      delete child;
    }
    const std::vector<QImage>& images = spotImages(dark_);
    for (const QImage& image : images) {
      QSGImageNode* node = window()->createImageNode();
      node->setTexture(window()->createTextureFromImage(image));
      node->setOwnsTexture(true);
      node->setFiltering(QSGTexture::Linear);
      root->appendChildNode(node);
    }
    texturesStale_ = false;
  }
  // Nodes and spots are walked side by side; the count check above ensures a node for each spot.
  QSGNode* child = root->firstChild();
  for (const GlowSpot& spot : spots) {
    const Rect rest = glowSpotRect(spot, width(), height(), false);
    const Rect moved = glowSpotRect(spot, width(), height(), true);
    // Whole pixels: a spot is then copied, never resampled.
    const double x = std::round(rest.x + (moved.x - rest.x) * drift_ - kGlowBlurRadius);
    // Drift blends linearly between the two places: from 10 to 30, a drift of 0.5 gives 20. The
    // blur radius is taken off because the image begins that far outside the spot's own rectangle.
    const double y = std::round(rest.y + (moved.y - rest.y) * drift_ - kGlowBlurRadius);
    const double side = spot.diameter + 2 * kGlowBlurRadius;
    static_cast<QSGImageNode*>(child)->setRect(QRectF(x, y, side, side));
    child = child->nextSibling();
  }
  return root;
}

// --- Sweep text ------------------------------------------------------------------

SweepTextItem::SweepTextItem(QQuickItem* parent) : QQuickPaintedItem(parent) {}

// Rounded up so that a fraction of a pixel isn't cut off: an advance of 40.2 asks for a width of
// 41.
void SweepTextItem::updateSize() {
  const QFontMetricsF metrics(font_);
  setImplicitWidth(std::ceil(metrics.horizontalAdvance(text_)));
  setImplicitHeight(std::ceil(metrics.height()));
}

void SweepTextItem::setText(const QString& text) {
  if (text == text_) return;
  text_ = text;
  updateSize();
  Q_EMIT changed();
  update();
}

void SweepTextItem::setFont(const QFont& font) {
  if (font == font_) return;
  font_ = font;
  updateSize();
  Q_EMIT changed();
  update();
}

void SweepTextItem::setColor(const QColor& color) {
  if (color == color_) return;
  color_ = color;
  Q_EMIT changed();
  update();
}

void SweepTextItem::setPhase(double phase) {
  if (phase == phase_) return;
  phase_ = phase;
  Q_EMIT changed();
  // The plain text doesn't depend on the phase, so an animation running while not swept costs no
  // repaint.
  if (swept_) update();
}

void SweepTextItem::setSwept(bool swept) {
  if (swept == swept_) return;
  swept_ = swept;
  Q_EMIT changed();
  update();
}

void SweepTextItem::paint(QPainter* painter) {
  const QFontMetricsF metrics(font_);
  // drawText places text by its baseline, so the first line starts one ascent below the top edge.
  const QPointF baseline(0, metrics.ascent());
  // paintSwept makes an image of the item's size, so an item without an area takes the plain path.
  if (swept_ && width() > 0 && height() > 0) {
    paintSwept(painter, baseline);
    return;
  }
  painter->setFont(font_);
  painter->setPen(color_);
  painter->drawText(baseline, text_);
}

void SweepTextItem::paintSwept(QPainter* painter, QPointF baseline) {
  painter->setFont(font_);
  painter->setPen(color_);
  painter->drawText(baseline, text_);
  // The band lights only the glyphs: drawn into the glyphs' own mask, then
  // added onto the base text.
  QImage band(QSize(std::ceil(width()), std::ceil(height())), QImage::Format_ARGB32_Premultiplied);
  band.fill(Qt::transparent);
  QPainter mask(&band);
  mask.setFont(font_);
  mask.setPen(Qt::white);
  mask.drawText(baseline, text_);
  // From here the fill keeps only as much of itself as the glyphs cover: nothing outside them,
  // half on a half-covered edge pixel.
  mask.setCompositionMode(QPainter::CompositionMode_SourceIn);
  const ShimmerBand geometry = shimmerBand(phase_, width());
  // Both end stops are transparent and a gradient extends its end colours, so the glyphs outside
  // the band get no light.
  QLinearGradient gradient(geometry.x, 0, geometry.x + geometry.width, 0);
  gradient.setColorAt(0, QColor(255, 255, 255, 0));
  gradient.setColorAt(0.5, QColor::fromRgbF(1, 1, 1, kShimmerPeakOpacity));
  gradient.setColorAt(1, QColor(255, 255, 255, 0));
  mask.fillRect(band.rect(), gradient);
  // The painter must let go of the image before it is drawn from.
  mask.end();
  // Channels add up and stop at full: 0.5 with a band of 0.3 gives 0.8. Empty band pixels add
  // nothing.
  painter->setCompositionMode(QPainter::CompositionMode_Plus);
  painter->drawImage(0, 0, band);
}

// --- Outline pencil and search glyph ----------------------------------------------

OutlinePencilItem::OutlinePencilItem(QQuickItem* parent) : QQuickPaintedItem(parent) {}

void OutlinePencilItem::setColor(const QColor& color) {
  if (color == color_) return;
  color_ = color;
  Q_EMIT changed();
  update();
}

void OutlinePencilItem::paint(QPainter* painter) {
  // The pencil is a centred square: an item of 30 by 20 gets a size of 20, starting at x 5 and y
  // 0. Its line width follows that size.
  const double size = std::min(width(), height());
  const QPainterPath path = painterPath(outlinePencilPath((width() - size) / 2, (height() - size) / 2, size));
  painter->setRenderHint(QPainter::Antialiasing);
  QPen pen(color_, outlinePencilLineWidth(size), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
  pen.setMiterLimit(10);
  painter->strokePath(path, pen);
}

SearchGlyphItem::SearchGlyphItem(QQuickItem* parent) : QQuickPaintedItem(parent) {}

void SearchGlyphItem::setColor(const QColor& color) {
  if (color == color_) return;
  color_ = color;
  Q_EMIT changed();
  update();
}

void SearchGlyphItem::setLineWidth(double width) {
  if (width == lineWidth_) return;
  lineWidth_ = width;
  Q_EMIT changed();
  update();
}

void SearchGlyphItem::paint(QPainter* painter) {
  painter->setRenderHint(QPainter::Antialiasing);
  // The path gets the item's whole box, and the line keeps its set width at any size.
  painter->strokePath(painterPath(searchGlyphPath(0, 0, width(), height())),
                      QPen(color_, lineWidth_, Qt::SolidLine, Qt::RoundCap));
}

// --- Glyph images -------------------------------------------------------------------

QImage renderGlyph(const std::filesystem::path& bundle, const std::string& asset, const QColor& color, int side) {
  // Cleared first, so that every early return below hands back the same transparent square.
  QImage image(QSize(side, side), QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  const auto file = glyphFile(bundle, asset);
  if (!file || bundle.empty()) return image;
  QFile in(qs(file->string()));
  // The size is checked before reading, so a larger document is never loaded; one of exactly
  // 65,536 bytes is still drawn.
  if (!in.open(QIODevice::ReadOnly) || in.size() > kMaxGlyphBytes) return image;
  QSvgRenderer renderer(in.readAll());
  if (!renderer.isValid()) return image;
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  renderer.render(&painter, QRectF(0, 0, side, side));
  // The tint replaces the document's own colours and keeps its coverage, so a multicoloured image
  // comes out in one colour.
  painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
  painter.fillRect(image.rect(), color);
  return image;
}

GlyphImageProvider::GlyphImageProvider(std::filesystem::path bundle)
    : QQuickImageProvider(QQuickImageProvider::Image), bundle_(std::move(bundle)) {}

// An engine made for each screen makes a provider for each: the images of a
// gone one would stay in the glyphs' caches until their bound.
GlyphImageProvider::~GlyphImageProvider() { TolmGlyphItem::forgetImagesOf(this); }

QImage GlyphImageProvider::requestImage(const QString& id, QSize* size, const QSize& requestedSize) {
  // "send?80FF0000" asks for the asset "send" in half-transparent red. Without a question mark the
  // whole id is the asset and the colour is black.
  const qsizetype query = id.indexOf('?');
  const QString asset = query < 0 ? id : id.left(query);
  QColor color(Qt::black);
  if (query >= 0) {
    const QString hex = id.mid(query + 1);
    // Other lengths are ignored and leave black; eight characters that aren't hex digits give an
    // invalid colour, which the next line turns into black.
    if (hex.size() == 8) color = QColor(QStringLiteral("#") + hex);
    if (!color.isValid()) color = Qt::black;
  }
  // The larger side wins, so 24 by 16 gives 24. An unset size is negative and becomes 16; the
  // upper bound keeps an image to about 4 MB.
  int side = std::max(requestedSize.width(), requestedSize.height());
  if (side <= 0) side = 16;
  side = std::min(side, 1024);
  QImage image = renderGlyph(bundle_, asset.toStdString(), color, side);
  if (size) *size = image.size();
  return image;
}

}  // namespace varn::ui
