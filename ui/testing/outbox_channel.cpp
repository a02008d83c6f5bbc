/*
 * Draws one picture when the channel is built and serves its PNG bytes from memory to whoever asks
 * for the staged photo.
 */
#include "ui/testing/outbox_channel.h"

#include <QColor>

#include <optional>
#include <string>

#include "surfaces/resource_channel.h"
#include "ui/testing/host_images.h"

namespace varn::ui::testing {

namespace {

class StagedOutboxChannel final : public surfaces::AttachmentResourceChannel {
 public:
  StagedOutboxChannel() : photo_(picturePng(320, 240, QColor(0x6f, 0xa8, 0xdc), QColor(0xf6, 0xc9, 0x4a))) {}

  // Only the reference decides the answer; the other strings are ignored. The bytes are copied
  // out, so repeated requests get the same picture.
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
