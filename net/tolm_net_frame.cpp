#include "net/tolm_net_frame.h"

#include <string_view>

#include "pairing/relay_frame.h"

namespace varn::net {

namespace {

static_assert(TolmNetWire::headerSize == pairing::RelayFrame::headerSize);

pairing::RelayFrameHeader toRelayHeader(const TolmNetFrameHeader& header) {
  // The relay header holds any type byte; the encoder writes it unchecked.
  return pairing::RelayFrameHeader{header.version, static_cast<pairing::RelayFrameType>(header.type), header.connID,
                                   header.seq};
}

TolmNetWireError toWireError(pairing::RelayFrameError error) {
  switch (error) {
    case pairing::RelayFrameError::tooShort:
      return TolmNetWireError::tooShort;
    case pairing::RelayFrameError::unsupportedVersion:
      return TolmNetWireError::unsupportedVersion;
    case pairing::RelayFrameError::invalidType:
      break;
  }
  return TolmNetWireError::invalidType;
}

}  // namespace

support::Bytes TolmNetWire::encode(const TolmNetFrameHeader& header, support::ByteView payload) {
  return pairing::RelayFrame::encode(toRelayHeader(header), payload);
}

std::variant<TolmNetFrame, TolmNetWireError> TolmNetWire::decode(support::ByteView message) {
  auto decoded = pairing::RelayFrame::decode(message);
  if (const auto* error = std::get_if<pairing::RelayFrameError>(&decoded)) return toWireError(*error);
  auto& frame = std::get<pairing::DecodedRelayFrame>(decoded);
  return TolmNetFrame{TolmNetFrameHeader{frame.header.version, static_cast<std::uint8_t>(frame.header.type),
                                         frame.header.connID, frame.header.seq},
                      std::move(frame.payload)};
}

const support::Bytes& TolmNetControlPayload::ping() {
  static const support::Bytes bytes = support::toBytes(R"({"type":"ping"})");
  return bytes;
}

const support::Bytes& TolmNetControlPayload::pong() {
  static const support::Bytes bytes = support::toBytes(R"({"type":"pong"})");
  return bytes;
}

}  // namespace varn::net
