#include "ui/theme/glyph_item.h"

#include <QHash>
#include <QImage>
#include <QPixmap>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickImageProvider>
#include <QQuickWindow>
#include <QSGImageNode>
#include <QSGNode>
#include <QSGTexture>
#include <QtQml>

#include <atomic>
#include <cmath>
#include <mutex>
#include <optional>

#include "ui/theme/quick_text_layout.h"
#include "ui/theme/theme_object.h"

namespace varn::ui {

namespace {

// The provider's images by id and pixel size. A window holds few looks (a
// handful of names in a few colours); the bound only keeps a text-size or
// theme sweep from growing it without end.
constexpr qsizetype kMaxKeptImages = 512;
std::atomic<int> imagesMadeCount{0};

struct ImageKey {
  const QQuickImageProvider* provider;
  QString source;
  int pixels;
  bool operator==(const ImageKey&) const = default;
};
size_t qHash(const ImageKey& key, size_t seed = 0) {
  return qHashMulti(seed, key.provider, key.source, key.pixels);
}

// Textures are made on the window's render thread, which may be another
// thread for each window; the maps are guarded for that.
std::mutex imagesMutex;
QHash<ImageKey, QImage>& keptImages() {
  static QHash<ImageKey, QImage> images;
  return images;
}
// The textures' pixmaps under the software renderer, the GUI thread's.
QHash<ImageKey, QPixmap>& keptPixmaps() {
  static QHash<ImageKey, QPixmap> pixmaps;
  return pixmaps;
}

// The image at twice the side in device pixels, as an image item with that
// source size asks its provider for.
int glyphPixels(double side, double ratio) { return std::min(qRound(std::ceil(side * 2) * ratio), 1024); }

QImage glyphImage(QQuickImageProvider* provider, const QString& source, int pixels) {
  const ImageKey key{provider, source, pixels};
  {
    std::lock_guard lock(imagesMutex);
    if (auto it = keptImages().constFind(key); it != keptImages().constEnd()) return *it;
  }
  QSize size;
  QImage image = provider->requestImage(source, &size, QSize(pixels, pixels));
  // What the image item's texture would hold.
  if (image.format() != QImage::Format_ARGB32_Premultiplied && image.format() != QImage::Format_RGB32) {
    image = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  }
  ++imagesMadeCount;
  std::lock_guard lock(imagesMutex);
  if (keptImages().size() >= kMaxKeptImages) keptImages().clear();
  keptImages().insert(key, image);
  return image;
}

// One texture per look and window, freed with the last glyph node that draws
// it (nodes go on the render thread while the window's graphics live).
struct TextureKey {
  const QQuickWindow* window;
  ImageKey image;
  bool operator==(const TextureKey&) const = default;
};
size_t qHash(const TextureKey& key, size_t seed = 0) { return qHashMulti(seed, key.window, key.image); }
struct SharedTexture {
  QSGTexture* texture = nullptr;
  int users = 0;
};
std::mutex texturesMutex;
QHash<TextureKey, SharedTexture>& sharedTextures() {
  static QHash<TextureKey, SharedTexture> textures;
  return textures;
}

QSGTexture* acquireTexture(QQuickWindow* window, const TextureKey& key) {
  {
    std::lock_guard lock(texturesMutex);
    if (auto it = sharedTextures().find(key); it != sharedTextures().end()) {
      ++it->users;
      return it->texture;
    }
  }
  const QImage image = glyphImage(const_cast<QQuickImageProvider*>(key.image.provider), key.image.source, key.image.pixels);
  QSGTexture* texture = window->createTextureFromImage(image, QQuickWindow::TextureCanUseAtlas);
  std::lock_guard lock(texturesMutex);
  sharedTextures().insert(key, SharedTexture{texture, 1});
  return texture;
}

void releaseTexture(const TextureKey& key) {
  QSGTexture* unused = nullptr;
  {
    std::lock_guard lock(texturesMutex);
    auto it = sharedTextures().find(key);
    if (it == sharedTextures().end()) return;
    if (--it->users > 0) return;
    unused = it->texture;
    sharedTextures().erase(it);
  }
  delete unused;
}

// The glyph's node: the backend's image node over a shared texture.
class GlyphNode final : public QSGNode {
 public:
  GlyphNode(QSGImageNode* image, const TextureKey& key, QSGTexture* texture) : image_(image), key_(key) {
    image_->setOwnsTexture(false);
    image_->setTexture(texture);
    image_->setFiltering(QSGTexture::Linear);
    appendChildNode(image_);
  }
  ~GlyphNode() override {
    removeChildNode(image_);
    delete image_;
    releaseTexture(key_);
  }
  QSGImageNode* image() const { return image_; }
  void setLook(QQuickWindow* window, const TextureKey& key) {
    if (key == key_) return;
    image_->setTexture(acquireTexture(window, key));
    releaseTexture(key_);
    key_ = key;
  }

 private:
  QSGImageNode* image_;
  TextureKey key_;
};

// Where a glyph's image stands in an item of `item` size: fitted into the
// side and centred in the item, where the image item was.
QRectF glyphRect(const QSizeF& item, double side, const QSize& texture, double ratio) {
  const double textureWidth = texture.width() / ratio;
  const double textureHeight = texture.height() / ratio;
  const double widthScale = side / textureWidth;
  const double heightScale = side / textureHeight;
  double paintedWidth = side;
  double paintedHeight = side;
  if (widthScale <= heightScale) {
    paintedHeight = widthScale * textureHeight;
  } else {
    paintedWidth = heightScale * textureWidth;
  }
  const double x = anchoredCentre(item.width()) - anchoredCentre(side);
  const double y = anchoredCentre(item.height()) - anchoredCentre(side);
  const int insetX = static_cast<int>((side - paintedWidth) / 2);
  const int insetY = static_cast<int>((side - paintedHeight) / 2);
  return {x + insetX, y + insetY, paintedWidth, paintedHeight};
}

// A value that follows the theme until one is given: gives `next`, or with
// none follows the theme again; says whether the value read changed.
template <class T, class Read>
bool giveOrFollow(T& value, bool& given, std::optional<T> next, Read read) {
  const T before = read();
  given = next.has_value();
  if (next) value = *next;
  return read() != before;
}

ThemeObject* themeOf(QQmlEngine* engine) {
  if (!engine) return nullptr;
  const int type = qmlTypeId("Varn.Ui", 1, 0, "Theme");
  return type < 0 ? nullptr : engine->singletonInstance<ThemeObject*>(type);
}

// The computer symbols' tile: a rounded rectangle of the theme's tile colour,
// drawn by Qt Quick's own rectangle so it looks as every other rounded
// rectangle of the views. One component per engine.
QQmlComponent* tileComponent(QQmlEngine* engine) {
  static QHash<QQmlEngine*, QQmlComponent*> components;
  if (auto it = components.constFind(engine); it != components.constEnd()) return *it;
  auto* component = new QQmlComponent(engine, QUrl(QStringLiteral("qrc:/varn/ui/GlyphTile.qml")), engine);
  components.insert(engine, component);
  QObject::connect(engine, &QObject::destroyed, [engine] { components.remove(engine); });
  return component;
}

}  // namespace

TolmGlyphItem::TolmGlyphItem(QQuickItem* parent) : QQuickItem(parent) {}

TolmGlyphItem::~TolmGlyphItem() = default;

int TolmGlyphItem::imagesMade() { return imagesMadeCount.load(); }

int TolmGlyphItem::imagesKept() {
  std::lock_guard lock(imagesMutex);
  return static_cast<int>(keptImages().size() + keptPixmaps().size());
}

void TolmGlyphItem::forgetImagesOf(const QQuickImageProvider* provider) {
  keptPixmaps().removeIf([provider](QHash<ImageKey, QPixmap>::iterator it) { return it.key().provider == provider; });
  std::lock_guard lock(imagesMutex);
  keptImages().removeIf([provider](QHash<ImageKey, QImage>::iterator it) { return it.key().provider == provider; });
}

void TolmGlyphItem::classBegin() {
  complete_ = false;
  QQuickItem::classBegin();
  followTheme();
}

void TolmGlyphItem::componentComplete() {
  QQuickItem::componentComplete();
  complete_ = true;
  if (!theme_) followTheme();
  refresh();
}

void TolmGlyphItem::followTheme() {
  QQmlEngine* engine = qmlEngine(this);
  theme_ = themeOf(engine);
  if (!theme_) return;
  if (engine) provider_ = dynamic_cast<QQuickImageProvider*>(engine->imageProvider(QStringLiteral("glyph")));
  connect(theme_, &ThemeObject::appearanceChanged, this, [this] {
    if (!colorGiven_) Q_EMIT colorChanged();
    refresh();
  });
  connect(theme_, &ThemeObject::textScaleChanged, this, [this] {
    if (!symbolSizeGiven_) Q_EMIT symbolSizeChanged();
    refresh();
  });
}

void TolmGlyphItem::setName(const QString& name) {
  if (name == name_) return;
  name_ = name;
  Q_EMIT nameChanged();
  refresh();
}

void TolmGlyphItem::setSize(double size) {
  if (size == size_) return;
  size_ = size;
  Q_EMIT sizeChanged();
  refresh();
}

QColor TolmGlyphItem::color() const {
  if (colorGiven_) return color_;
  return theme_ ? theme_->primaryText() : QColor(Qt::black);
}

void TolmGlyphItem::setColor(const QColor& color) {
  if (giveOrFollow(color_, colorGiven_, std::optional(color), [this] { return this->color(); })) {
    Q_EMIT colorChanged();
    refresh();
  }
}

void TolmGlyphItem::resetColor() {
  if (giveOrFollow(color_, colorGiven_, std::optional<QColor>(), [this] { return color(); })) {
    Q_EMIT colorChanged();
    refresh();
  }
}

double TolmGlyphItem::symbolSize() const {
  if (symbolSizeGiven_) return symbolSize_;
  return theme_ ? theme_->font(QStringLiteral("body")).pixelSize() : 0;
}

void TolmGlyphItem::setSymbolSize(double size) {
  if (giveOrFollow(symbolSize_, symbolSizeGiven_, std::optional(size), [this] { return symbolSize(); })) {
    Q_EMIT symbolSizeChanged();
    refresh();
  }
}

void TolmGlyphItem::resetSymbolSize() {
  if (giveOrFollow(symbolSize_, symbolSizeGiven_, std::optional<double>(), [this] { return symbolSize(); })) {
    Q_EMIT symbolSizeChanged();
    refresh();
  }
}

// The kind, side and size follow the name, the sizes and the text scale; the
// image follows the name and the colour (a computer symbol is drawn in the
// accent's ink on its tile, whatever the colour).
void TolmGlyphItem::refresh() {
  if (!complete_ || !theme_) return;
  const int kind = theme_->glyphKind(name_);
  const double side = kind == 0 ? theme_->glyphSide(size_) : symbolSize();
  const bool kindMoved = kind != kind_;
  const bool sideMoved = side != side_;
  kind_ = kind;
  side_ = side;
  const double implicit = kind_ == 1 ? side_ + 4 : side_;
  setImplicitSize(implicit, implicit);
  if (kindMoved) Q_EMIT kindChanged();
  if (sideMoved) Q_EMIT sideChanged();
  const QString source = theme_->glyphSource(name_, kind_ == 1 ? theme_->color(QStringLiteral("onAccent")) : color());
  source_ = provider_ ? source.mid(static_cast<qsizetype>(sizeof("image://glyph/") - 1)) : QString();
  showTile(kind_ == 1);
  setFlag(ItemHasContents, !source_.isEmpty());
  update();
}

void TolmGlyphItem::showTile(bool shown) {
  if (tile_) tile_->setVisible(shown);
  if (!shown || tile_) return;
  QQmlEngine* engine = qmlEngine(this);
  if (!engine) return;
  QQmlComponent* component = tileComponent(engine);
  QObject* made = component->beginCreate(qmlContext(this));
  tile_ = qobject_cast<QQuickItem*>(made);
  if (!tile_) {
    delete made;
    return;
  }
  tile_->setParent(this);
  tile_->setParentItem(this);
  component->completeCreate();
}

void TolmGlyphItem::geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) {
  QQuickItem::geometryChange(newGeometry, oldGeometry);
  if (newGeometry.size() != oldGeometry.size()) update();
}

void TolmGlyphItem::itemChange(ItemChange change, const ItemChangeData& value) {
  QQuickItem::itemChange(change, value);
  if (change == ItemDevicePixelRatioHasChanged) update();
}

QSGNode* TolmGlyphItem::updatePaintNode(QSGNode* old, UpdatePaintNodeData*) {
  auto* node = static_cast<GlyphNode*>(old);
  QQuickWindow* shown = window();
  if (source_.isEmpty() || side_ <= 0 || !shown || !provider_) {
    delete node;
    return nullptr;
  }
  const double ratio = shown->effectiveDevicePixelRatio();
  const int pixels = glyphPixels(side_, ratio);
  const TextureKey key{shown, ImageKey{provider_, source_, pixels}};
  if (!node) {
    node = new GlyphNode(shown->createImageNode(), key, acquireTexture(shown, key));
  } else {
    node->setLook(shown, key);
  }
  const QSize texture = node->image()->texture()->textureSize();
  node->image()->setRect(glyphRect(QSizeF(width(), height()), side_, texture, ratio));
  node->image()->setSourceRect(QRectF(QPointF(0, 0), texture));
  return node;
}

std::optional<TolmGlyphItem::Picture> TolmGlyphItem::picture(QQmlEngine& engine, const QString& name,
                                                             const QColor& color, double size, qreal ratio) {
  ThemeObject* theme = themeOf(&engine);
  auto* provider = dynamic_cast<QQuickImageProvider*>(engine.imageProvider(QStringLiteral("glyph")));
  if (!theme || !provider) return std::nullopt;
  // As the item reads its side: an asset's from its size, a symbol's the
  // body text's size; a computer symbol has a tile of its own.
  const int kind = theme->glyphKind(name);
  if (kind == 1) return std::nullopt;
  const double side = kind == 0 ? theme->glyphSide(size) : theme->font(QStringLiteral("body")).pixelSize();
  const QString source =
      theme->glyphSource(name, color).mid(static_cast<qsizetype>(sizeof("image://glyph/") - 1));
  if (source.isEmpty() || side <= 0) return std::nullopt;
  const int pixels = glyphPixels(side, ratio);
  // The texture's pixmap, as the software renderer's texture holds it.
  QHash<ImageKey, QPixmap>& pixmaps = keptPixmaps();
  const ImageKey key{provider, source, pixels};
  auto it = pixmaps.find(key);
  if (it == pixmaps.end()) {
    if (pixmaps.size() >= kMaxKeptImages) pixmaps.clear();
    it = pixmaps.insert(key, QPixmap::fromImage(glyphImage(provider, source, pixels)));
  }
  if (it->isNull()) return std::nullopt;
  return Picture{*it, glyphRect(QSizeF(side, side), side, it->size(), ratio), side};
}

}  // namespace varn::ui
