/*
 * Seals and opens the payloads of the agent-model lane and derives the key they use. Sealing and
 * opening build their associated data from the same helper, so both ends bind a payload to its
 * frame header and direction in the same way. The variants that take a buffer write into memory
 * the caller keeps and empty it on failure.
 */
#include "pairing/agent_model_lane_wire.h"

#include <array>

#include "crypto/aes_gcm.h"
#include "crypto/key_agreement.h"

namespace varn::pairing::AgentModelLaneWire {

// The buffer sizes below are computed from the lane's own constant, while the AES-GCM code fills
// them by its own, so the two must agree.
static_assert(sealOverheadBytes == crypto::kAesGcmCombinedOverhead);

std::optional<Direction> directionFromRaw(std::uint8_t raw) {
  if (raw == 0) return Direction::request;
  if (raw == 1) return Direction::response;
  return std::nullopt;
}

support::Bytes key(support::ByteView sessionKey, const support::Uuid& connID, const support::Uuid& epoch) {
  // Both texts have a fixed length of 36 characters, so joining them without a separator is
  // unambiguous.
  const std::string salt = connID.text() + epoch.text();
  return crypto::hkdfSHA256(sessionKey, support::asBytes(salt), support::asBytes(laneInfo), keyBytes);
}

namespace {

// The associated data on the stack: sealing and opening allocate nothing for it.
using AssociatedData = std::array<std::uint8_t, associatedDataBytes>;

AssociatedData associatedDataOf(const RelayFrameHeader& header, Direction direction) {
  // Starts uninitialised: the header fills bytes 0 to 21 and the direction takes byte 22, the
  // last.
  AssociatedData data;
  RelayFrame::encodeHeader(header, data.data());
  data[RelayFrame::headerSize] = static_cast<std::uint8_t>(direction);
  return data;
}

}  // namespace

support::Bytes associatedData(const RelayFrameHeader& header, Direction direction) {
  const AssociatedData data = associatedDataOf(header, direction);
  return support::Bytes(data.begin(), data.end());
}

support::Bytes seal(support::ByteView plaintext, const RelayFrameHeader& header, Direction direction,
                    support::ByteView key) {
  // Room for the frame header to spare: `RelayFrame::encode` of the result
  // builds the frame in this buffer.
  support::Bytes sealed;
  // Reserving first lets the resize settle into the larger allocation. A 100-byte plaintext gives
  // a size of 128 with capacity for at least 150.
  sealed.reserve(RelayFrame::headerSize + sealOverheadBytes + plaintext.size());
  sealed.resize(sealOverheadBytes + plaintext.size());
  crypto::aesGCMSealCombinedInto(plaintext, key, associatedDataOf(header, direction), sealed);
  return sealed;
}

support::Bytes sealFrame(support::ByteView plaintext, const RelayFrameHeader& header, Direction direction,
                         support::ByteView key) {
  support::Bytes frame;
  sealFrameInto(plaintext, header, direction, key, frame);
  return frame;
}

// The plaintext must not be a view into `frame`: the resize may move that memory, and the header
// is written over its start before sealing.
void sealFrameInto(support::ByteView plaintext, const RelayFrameHeader& header, Direction direction,
                   support::ByteView key, support::Bytes& frame) {
  frame.resize(RelayFrame::headerSize + sealOverheadBytes + plaintext.size());
  RelayFrame::encodeHeader(header, frame.data());
  try {
    // The sealed part starts at byte 22, right behind the header, so no second buffer or copy is
    // needed.
    crypto::aesGCMSealCombinedInto(plaintext, key, associatedDataOf(header, direction),
                                   std::span(frame).subspan(RelayFrame::headerSize));
  } catch (...) {
    frame.clear();  // a header over nothing must never go out as a frame
    throw;
  }
}

support::Bytes open(support::ByteView sealed, const RelayFrameHeader& header, Direction direction,
                    support::ByteView key) {
  return crypto::aesGCMOpenCombined(sealed, key, associatedDataOf(header, direction));
}

// `sealed` must not view `plaintext`, which is resized before the box is read.
void openInto(support::ByteView sealed, const RelayFrameHeader& header, Direction direction, support::ByteView key,
              support::Bytes& plaintext) {
  // A box too short to hold nonce and tag is refused by the open itself.
  plaintext.resize(sealed.size() >= sealOverheadBytes ? sealed.size() - sealOverheadBytes : 0);
  try {
    crypto::aesGCMOpenCombinedInto(sealed, key, associatedDataOf(header, direction), plaintext);
  } catch (...) {
    plaintext.clear();  // already wiped by the open
    throw;
  }
}

// Written as text, so the member order and length are fixed. The UUID text holds only hex digits
// and hyphens and needs no escaping. The flag's value is the string "1", not a number.
support::Bytes hello(const support::Uuid& helloID, bool businessOperations) {
  std::string text = R"({"kind":"agentModelHello","v":1,"agentModelHelloID":")";
  text += helloID.text();
  text += '"';
  if (businessOperations) text += R"(,"businessOperations":"1")";
  text += '}';
  return support::toBytes(text);
}

}  // namespace varn::pairing::AgentModelLaneWire
