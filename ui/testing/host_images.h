#pragma once
// The pictures the fixture hosts hold for their conversations' attachments,
// by reference: "photo-desk" and "photo-window" (photos a user sent),
// "file-plan" (a picture an agent sent as a file). Their channel answers each
// at once, as history images and as file bytes alike; a reference it does not
// hold is not available.

#include <QColor>

#include <memory>

#include "support/bytes.h"

namespace varn::surfaces {
class AttachmentResourceChannel;
}

namespace varn::ui::testing {

// A picture of that size in two colours, a disc on a ground, as PNG bytes.
support::Bytes picturePng(int width, int height, QColor ground, QColor disc);

std::shared_ptr<surfaces::AttachmentResourceChannel> hostImageChannel();

}  // namespace varn::ui::testing
