/*
 * Draws three small pictures in memory as PNG bytes and answers requests for them by reference.
 * The channel fills its map once, in its constructor, and its lookups read that map; host, agent
 * and the other arguments play no part in the answer. `hostImageChannel` makes a new channel, with
 * pictures of its own, on each call.
 */
#include "ui/testing/host_images.h"

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QPainter>

#include <map>
#include <optional>
#include <string>

#include "surfaces/resource_channel.h"

namespace varn::ui::testing {

namespace {

class HostImageChannel final : public surfaces::AttachmentResourceChannel {
 public:
  HostImageChannel() {
    images_["photo-desk"] = picturePng(320, 240, QColor(0x8a, 0x6d, 0x4b), QColor(0xe8, 0xd9, 0xb5));
    images_["photo-window"] = picturePng(200, 300, QColor(0x6f, 0xa8, 0xdc), QColor(0xf6, 0xc9, 0x4a));
    images_["file-plan"] = picturePng(640, 360, QColor(0xf2, 0xf2, 0xee), QColor(0x3d, 0x7a, 0x5a));
  }

  // The reference is taken by value, so it lives in the coroutine and stays valid whenever the
  // task runs. An unknown one gives an empty optional, not an error.
  support::Task<std::optional<support::Bytes>> bytes(std::string, std::string ref, std::string, std::string) override {
    co_return find(ref);
  }
  support::Task<std::optional<support::Bytes>> historyImage(std::string, std::string ref, std::string,
                                                            std::optional<std::int64_t>, support::Uuid) override {
    co_return find(ref);
  }
  // Counts the encoded PNG bytes, so it matches the length of what `find` returns.
  std::optional<std::int64_t> historyImageByteCount(const std::string& ref) override {
    const auto found = images_.find(ref);
    if (found == images_.end()) return std::nullopt;
    return static_cast<std::int64_t>(found->second.size());
  }

 private:
  std::optional<support::Bytes> find(const std::string& ref) const {
    const auto found = images_.find(ref);
    if (found == images_.end()) return std::nullopt;
    return found->second;
  }

  std::map<std::string, support::Bytes> images_;
};

}  // namespace

support::Bytes picturePng(int width, int height, QColor ground, QColor disc) {
  QImage image(width, height, QImage::Format_RGB32);
  image.fill(ground);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(disc);
  // The disc follows the picture's proportions: 320 by 240 gives an ellipse at (80, 48), 160 wide
  // and 144 high.
  painter.drawEllipse(QRectF(width * 0.25, height * 0.2, width * 0.5, height * 0.6));
  // Painting ends before the image is read for encoding.
  painter.end();
  QByteArray png;
  QBuffer buffer(&png);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return support::Bytes(png.begin(), png.end());
}

std::shared_ptr<surfaces::AttachmentResourceChannel> hostImageChannel() {
  return std::make_shared<HostImageChannel>();
}

}  // namespace varn::ui::testing
