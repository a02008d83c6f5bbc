#include "pairing/agent_model_lane_wire.h"

#include "crypto/aes_gcm.h"
#include "crypto/key_agreement.h"

namespace varn::pairing::AgentModelLaneWire {

static_assert(sealOverheadBytes == crypto::kAesGcmCombinedOverhead);

std::optional<Direction> directionFromRaw(std::uint8_t raw) {
  if (raw == 0) return Direction::request;
  if (raw == 1) return Direction::response;
  return std::nullopt;
}

support::Bytes key(support::ByteView sessionKey, const support::Uuid& connID, const support::Uuid& epoch) {
  const std::string salt = connID.text() + epoch.text();
  return crypto::hkdfSHA256(sessionKey, support::asBytes(salt), support::asBytes(laneInfo), keyBytes);
}

support::Bytes associatedData(const RelayFrameHeader& header, Direction direction) {
  support::Bytes data(associatedDataBytes);
  RelayFrame::encodeHeader(header, data.data());
  data[RelayFrame::headerSize] = static_cast<std::uint8_t>(direction);
  return data;
}

support::Bytes seal(support::ByteView plaintext, const RelayFrameHeader& header, Direction direction,
                    support::ByteView key) {
  return crypto::aesGCMSealCombined(plaintext, key, associatedData(header, direction));
}

support::Bytes sealFrame(support::ByteView plaintext, const RelayFrameHeader& header, Direction direction,
                         support::ByteView key) {
  support::Bytes frame(RelayFrame::headerSize + sealOverheadBytes + plaintext.size());
  RelayFrame::encodeHeader(header, frame.data());
  crypto::aesGCMSealCombinedInto(plaintext, key, associatedData(header, direction),
                                 std::span(frame).subspan(RelayFrame::headerSize));
  return frame;
}

support::Bytes open(support::ByteView sealed, const RelayFrameHeader& header, Direction direction,
                    support::ByteView key) {
  return crypto::aesGCMOpenCombined(sealed, key, associatedData(header, direction));
}

support::Bytes hello(const support::Uuid& helloID, bool businessOperations) {
  std::string text = R"({"kind":"agentModelHello","v":1,"agentModelHelloID":")";
  text += helloID.text();
  text += '"';
  if (businessOperations) text += R"(,"businessOperations":"1")";
  text += '}';
  return support::toBytes(text);
}

}  // namespace varn::pairing::AgentModelLaneWire
