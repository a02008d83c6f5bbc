/*
 * Wraps a JSON body in a compressed frame when that makes it shorter, and unwraps received frames.
 * For JSON bodies up to 2 MiB decode undoes encode: encode falls back to the unchanged body, and
 * decode checks the sizes before it decompresses.
 */
#include "peer-protocol/json_frame.h"

#include "lzfse/lzfse.h"
#include "support/error.h"

namespace varn::peer_protocol::IRPCJSONFrame {

namespace {

[[noreturn]] void invalid(const char* why) { support::raise(IRPCJSONFrameError::InvalidFrame, why); }

}  // namespace

support::Bytes encode(support::ByteView body) {
  const std::size_t n = body.size();
  if (n < minimumCompressedBodyBytes || n > maximumBytes) return support::Bytes(body.begin(), body.end());
  // The stream must leave the frame (5 + stream bytes) at least one byte
  // shorter than the body.
  const auto stream = lzfse::compressWithin(body, n - (headerBytes + 1));
  // A 1,024-byte body allows a stream of at most 1,018 bytes, so its frame is at most 1,023. When
  // no stream fits, the body goes out plain.
  if (!stream) return support::Bytes(body.begin(), body.end());
  support::Bytes frame;
  frame.reserve(headerBytes + stream->size());
  frame.push_back(compressedMarker);
  for (int shift = 24; shift >= 0; shift -= 8) frame.push_back(static_cast<std::uint8_t>(n >> shift));
  frame.insert(frame.end(), stream->begin(), stream->end());
  return frame;
}

support::Bytes decode(support::ByteView frame) {
  const std::size_t m = frame.size();
  if (m > maximumBytes) invalid("the frame is over 2 MiB");
  if (m == 0 || frame[0] != compressedMarker) return support::Bytes(frame.begin(), frame.end());
  if (m < headerBytes + 1) invalid("a compressed frame without a stream");
  std::size_t declared = 0;
  for (std::size_t i = 1; i < headerBytes; ++i) declared = (declared << 8) | frame[i];
  if (declared > maximumBytes) invalid("the declared length is over 2 MiB");
  // encode never produces such a frame. The test also refuses a declared length of 0.
  if (m >= declared) invalid("the frame is not shorter than the body it declares");
  support::Bytes body;
  try {
    body = lzfse::decompress(frame.subspan(headerBytes), declared);
  } catch (const support::Error& error) {
    // Only a codec error means a bad frame; other errors pass through unchanged.
    if (!error.as<lzfse::LzfseError>()) throw;
    invalid("the stream does not decode");
  }
  if (body.size() != declared) invalid("the stream decodes to another length than declared");
  return body;
}

}  // namespace varn::peer_protocol::IRPCJSONFrame
