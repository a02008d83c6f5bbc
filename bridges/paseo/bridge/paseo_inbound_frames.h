#pragma once
// The Paseo bridge's buffer of received frames on their way to the sync
// state: one stream at a time of at most `capacity` frames (the oldest go
// when it is full), made anew once the last one was taken away, and the
// count of the frames it dropped, in all and since the ingress last looked.
//
// Not thread-safe: the bridge holds it under its own mutex. A stream end
// taken out is yielded to or finished by the caller, outside that mutex.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "bridges/paseo/wire/paseo_capture.h"
#include "support/async_stream.h"

namespace varn::paseo {

struct PaseoInboundFrame {
  std::string text;
  std::optional<PaseoWireReference> wire;
  std::optional<std::uint64_t> decodedMonoNs;
  std::optional<std::int64_t> connectionEpoch;
};

class PaseoInboundFrames {
 public:
  using Continuation = support::StreamContinuation<PaseoInboundFrame>;

  explicit PaseoInboundFrames(std::size_t capacity) : capacity_(capacity) {}

  bool isOpen() const { return continuation_.has_value(); }
  // A new stream, whose end takes the place of the last one.
  support::AsyncStream<PaseoInboundFrame> open();
  // The stream's end to yield frames to; none while no stream is open.
  const std::optional<Continuation>& continuation() const { return continuation_; }
  // The stream's end, taken away to be finished.
  std::optional<Continuation> take();

  // A frame yielded was dropped.
  void countDropped() {
    ++dropped_;
    ++dropsSinceLook_;
  }
  // Whether frames were dropped since the last look.
  bool takeDropsSinceLook();
  std::int64_t dropped() const { return dropped_; }

 private:
  const std::size_t capacity_;
  std::optional<Continuation> continuation_;
  std::int64_t dropped_ = 0;
  std::int64_t dropsSinceLook_ = 0;
};

}  // namespace varn::paseo
