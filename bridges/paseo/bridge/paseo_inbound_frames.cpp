/*
 * Opens the bounded frame stream, keeps its writing end until that is taken, and reports drops
 * once per look.
 */
#include "bridges/paseo/bridge/paseo_inbound_frames.h"

#include <utility>

namespace varn::paseo {

support::AsyncStream<PaseoInboundFrame> PaseoInboundFrames::open() {
  auto [frames, continuation] = support::makeAsyncStream<PaseoInboundFrame>(support::StreamBuffering::newest(capacity_));
  continuation_ = std::move(continuation);
  return std::move(frames);
}

std::optional<PaseoInboundFrames::Continuation> PaseoInboundFrames::take() {
  // Moving from an optional leaves it engaged, so without the reset isOpen() would still answer
  // true.
  std::optional<Continuation> taken = std::move(continuation_);
  continuation_.reset();
  return taken;
}

bool PaseoInboundFrames::takeDropsSinceLook() {
  const bool dropped = dropsSinceLook_ > 0;
  dropsSinceLook_ = 0;
  return dropped;
}

}  // namespace varn::paseo
