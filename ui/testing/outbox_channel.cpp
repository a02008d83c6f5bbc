#include "ui/testing/outbox_channel.h"

#include <QBuffer>
#include <QColor>
#include <QImage>
#include <QPainter>

#include <optional>
#include <string>

#include "surfaces/resource_channel.h"

namespace varn::ui::testing {

namespace {

class StagedOutboxChannel final : public surfaces::AttachmentResourceChannel {
 public:
  StagedOutboxChannel() {
    QImage image(320, 240, QImage::Format_RGB32);
    image.fill(QColor(0x6f, 0xa8, 0xdc));
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0xf6, 0xc9, 0x4a));
    painter.drawEllipse(QRectF(80, 48, 160, 144));
    painter.end();
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    photo_ = support::Bytes(png.begin(), png.end());
  }

  support::Task<std::optional<support::Bytes>> bytes(std::string, std::string ref, std::string, std::string) override {
    if (ref != "outbox/photo.png") co_return std::nullopt;
    co_return photo_;
  }

 private:
  support::Bytes photo_;
};

}  // namespace

std::shared_ptr<surfaces::AttachmentResourceChannel> stagedOutboxChannel() {
  return std::make_shared<StagedOutboxChannel>();
}

}  // namespace varn::ui::testing
