#include "peer-transport/fuzz/targets.h"

#include <algorithm>
#include <variant>

#include "peer-transport/disco.h"
#include "peer-transport/qlog_observer.h"
#include "peer-transport/quic_endpoint.h"
#include "peer-transport/relay_protocol.h"
#include "peer-transport/wire.h"
#include "support/tests/fuzz_property.h"

namespace varn::peer_transport::fuzz {
namespace {

using support::testing::require;

bool sameBytes(const support::Bytes& a, support::ByteView b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

}  // namespace

void relayMessage(support::ByteView input) {
  const auto decoded = relay::decode(input);
  if (const auto* failure = std::get_if<relay::DecodeFailure>(&decoded)) {
    require(*failure == relay::DecodeFailure::malformed || (!input.empty() && (input[0] == 0 || input[0] > 0x0A)),
            "only unknown type bytes are unknown");
    return;
  }
  const relay::Message& message = std::get<relay::Message>(decoded);
  require(sameBytes(relay::encode(message), input), "relay message round trip");
  if (const auto* auth = std::get_if<relay::ClientAuth>(&message)) {
    relay::Challenge challenge{};
    challenge.fill(0x5A);
    (void)relay::verifyAuth(*auth, challenge);
  }
}

void wire(support::ByteView input) {
  // A varint read at once and one fed a byte at a time agree.
  const auto whole = readVarint(input);
  VarintReader reader;
  std::optional<VarintAt> fed;
  for (const std::uint8_t byte : input) {
    const VarintReader::Status status = reader.feed(byte);
    if (status == VarintReader::Status::malformed) break;
    if (status == VarintReader::Status::done) {
      fed = VarintAt{reader.value(), reader.length()};
      break;
    }
  }
  require(whole.has_value() == fed.has_value() &&
              (!whole || (whole->value == fed->value && whole->length == fed->length)),
          "varint readers agree");
  require(!whole || (whole->length <= kMaxVarintBytes && whole->length <= input.size()), "varint length bounded");

  // The whole input as a Wire encoding; what decodes reads back alike once
  // encoded (varints need not be minimal on the way in).
  if (const auto request = decodeWire(input)) require(decodeWire(encodeWire(*request)) == request, "wire round trip");

  // As a framed request: the length, then that many bytes of encoding.
  if (whole && whole->value <= kMaxRequestFrameBytes && whole->value <= input.size() - whole->length) {
    const support::ByteView encoding = input.subspan(whole->length, static_cast<std::size_t>(whole->value));
    if (const auto request = decodeWire(encoding)) {
      const support::Bytes framed = frameWire(*request);
      const auto length = readVarint(framed);
      require(length && length->value == framed.size() - length->length &&
                  decodeWire(support::ByteView(framed).subspan(length->length)) == request,
              "framed request round trip");
    }
  }

  if (input.size() >= kDuplexHeaderBytes) {
    std::uint8_t header[kDuplexHeaderBytes];
    std::copy_n(input.begin(), kDuplexHeaderBytes, header);
    const std::uint32_t length = duplexLength(header);
    require(length == (std::uint32_t{header[0]} << 24 | std::uint32_t{header[1]} << 16 |
                       std::uint32_t{header[2]} << 8 | header[3]),
            "duplex length is big-endian");
  }
}

void sideDatagram(support::ByteView input) {
  const auto decoded = disco::decode(input);
  if (!decoded) return;
  require(isSideDatagram(input), "only datagrams with the side magic decode");
  require(sameBytes(disco::encode(*decoded), input), "side datagram round trip");
  // A reply never outgrows what it answers: an endpoint or a relay cannot be
  // made to send more than it received.
  if (std::holds_alternative<disco::DiscoveryRequest>(*decoded) || std::holds_alternative<disco::Probe>(*decoded)) {
    const PacketAddress widest = *PacketAddress::parse("[2001:db8::1]:65535");
    const auto transaction = std::visit([](const auto& m) { return m.transaction; }, *decoded);
    const support::Bytes reply = std::holds_alternative<disco::Probe>(*decoded)
                                     ? disco::encode(disco::ProbeAck{transaction, widest})
                                     : disco::encode(disco::DiscoveryReply{transaction, widest});
    require(reply.size() <= input.size(), "reply no longer than its request");
  }
}

void qlogWrite(support::ByteView input) {
  const std::string_view text(reinterpret_cast<const char*>(input.data()), input.size());
  std::size_t records = 1;
  for (std::size_t i = 1; i < text.size(); ++i) records += text[i] == '\x1e' ? 1 : 0;
  std::size_t named = 0;
  for (auto at = text.find("stop_sending"); at != std::string_view::npos; at = text.find("stop_sending", at + 1)) ++named;
  QlogObserver observer;
  observer.feed(text);
  const std::uint64_t lost = observer.lostPackets();
  const std::size_t notices = observer.takeStopSending().size();
  require(lost <= records, "at most one lost packet a record");
  require(notices <= named, "no notice the text does not name");
  observer.feed(text);
  require(observer.lostPackets() == 2 * lost, "the same write counts the same again");
  require(observer.takeStopSending().size() == notices, "the same write gives the same notices again");
}

}  // namespace varn::peer_transport::fuzz
