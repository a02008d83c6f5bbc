/*
 * Turns encoded bytes into a QImage and paints such an image, scaled about the centre of an item.
 * The decoder's result is copied into the QImage on the background executor, and a failure at any
 * step gives nullopt. The item repaints when its image, fill mode or radius changes.
 */
#include "ui/conversation/decoded_image.h"

#include <QPainter>
#include <QPainterPath>

#include <cstring>

#include "support/actor.h"
#include "surfaces/attachment_transcode.h"

namespace varn::ui::conversation {

support::Task<std::optional<QImage>> decodeImageForDisplay(support::Bytes bytes, support::Executor background) {
  auto decoded = co_await surfaces::attachment_transcode::decodeForDisplay(std::move(bytes));
  if (!decoded) co_return std::nullopt;
  // The lambda may hold `decoded` by reference because this coroutine awaits it: the frame that
  // owns `decoded` stays alive until the copy is done.
  co_return co_await support::onExecutor(background, [&decoded]() -> support::Task<std::optional<QImage>> {
    const auto width = static_cast<int>(decoded->width());
    const auto height = static_cast<int>(decoded->height());
    const support::Bytes pixels = decoded->rgba();
    QImage image(width, height, QImage::Format_RGBA8888);
    // The byte count must match before any copying, or memcpy would read past the pixels: a 3 by 2
    // image needs exactly 3 * 2 * 4 = 24 bytes. The casts make the product in size_t, where int
    // could overflow.
    if (image.isNull() || pixels.size() != static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4) {
      co_return std::nullopt;
    }
    // Source rows are packed at width * 4 bytes; scanLine finds each target row, so the copy does
    // not rely on the QImage's own stride.
    for (int y = 0; y < height; ++y) {
      std::memcpy(image.scanLine(y), pixels.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(width) * 4,
                  static_cast<std::size_t>(width) * 4);
    }
    co_return image;
  });
}

DecodedImageItem::DecodedImageItem(QQuickItem* parent) : QQuickPaintedItem(parent) { setAntialiasing(true); }

void DecodedImageItem::setImage(const QImage& image) {
  // The cache key tells whether both share the same pixel data, not whether the pictures look
  // alike. An equal picture decoded a second time has another key and is painted again.
  if (image.cacheKey() == image_.cacheKey()) return;
  image_ = image;
  Q_EMIT changed();
  update();
}

void DecodedImageItem::setFills(bool fills) {
  if (fills == fills_) return;
  fills_ = fills;
  Q_EMIT changed();
  update();
}

void DecodedImageItem::setRadius(double radius) {
  if (radius == radius_) return;
  radius_ = radius;
  Q_EMIT changed();
  update();
}

void DecodedImageItem::paint(QPainter* painter) {
  // Also keeps the divisions below from dividing by a null image's zero width or height.
  if (image_.isNull() || width() <= 0 || height() <= 0) return;
  const QRectF bounds(0, 0, width(), height());
  const double scaleX = bounds.width() / image_.width();
  const double scaleY = bounds.height() / image_.height();
  // A 200 by 100 picture in a 100 by 100 item has scales 0.5 and 1. Filling takes 1, so the target
  // runs from x = -50 to 150 and the sides are cut; fitting takes 0.5 and gives 100 by 50,
  // starting at y = 25.
  const double scale = fills_ ? std::max(scaleX, scaleY) : std::min(scaleX, scaleY);
  const QSizeF drawn(image_.width() * scale, image_.height() * scale);
  const QRectF target(bounds.center().x() - drawn.width() / 2, bounds.center().y() - drawn.height() / 2,
                      drawn.width(), drawn.height());
  painter->setRenderHint(QPainter::SmoothPixmapTransform);
  painter->setRenderHint(QPainter::Antialiasing);
  QPainterPath clip;
  // When fitting, the corners are rounded on the picture itself; rounding the bounds would leave
  // it square wherever empty space surrounds it.
  clip.addRoundedRect(fills_ ? bounds : target, radius_, radius_);
  painter->setClipPath(clip);
  painter->drawImage(target, image_);
}

}  // namespace varn::ui::conversation
