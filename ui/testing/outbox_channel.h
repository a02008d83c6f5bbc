#pragma once
// The host's outbox as the views host's screens see it: the bytes of the
// fixture photo staged as "outbox/photo.png" (a drawn picture), answered at
// once; any other reference has no bytes.

#include <memory>

namespace varn::surfaces {
class AttachmentResourceChannel;
}

namespace varn::ui::testing {

std::shared_ptr<surfaces::AttachmentResourceChannel> stagedOutboxChannel();

}  // namespace varn::ui::testing
