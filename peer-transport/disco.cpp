/*
 * Translates the four side messages to datagrams and back, keeping no state between calls. Both
 * directions follow one layout: four magic bytes, a type byte, the transaction, then a body chosen
 * by the type. encode and decode mirror each other, so a change of layout has to be made in both;
 * addresses go through the relay's candidate codec either way.
 */
#include "peer-transport/disco.h"

#include <sodium.h>

#include <algorithm>

#include "peer-transport/relay_protocol.h"

namespace varn::peer_transport::disco {

namespace {

constexpr std::array<std::uint8_t, 4> kHeader = {0x00, 'V', 'R', 'N'};

// These values travel in the datagram: renumbering one breaks the exchange with peers that use the
// old number.
enum Type : std::uint8_t {
  kDiscoveryRequest = 1,
  kDiscoveryReply = 2,
  kProbe = 3,
  kProbeAck = 4,
};

// A discovery request is padded so that its reply is never longer.
constexpr std::size_t kDiscoveryRequestBytes = 48;
// With it a reply takes at most 4 + 1 + 16 + 19 = 40 bytes, under the 48 of a request.
constexpr std::size_t kAddressBytes = 1 + 16 + 2;  // the longest

// Does no bounds check: the caller ensures that offset + N bytes are there, as decode does by its
// size tests.
template <std::size_t N>
std::array<std::uint8_t, N> arrayAt(ByteView bytes, std::size_t offset) {
  std::array<std::uint8_t, N> out{};
  std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(offset), N, out.begin());
  return out;
}

// The one address that makes up the rest of `bytes`.
std::optional<PacketAddress> addressOf(ByteView bytes) {
  // The codec reads a list, so an empty list or a second address has to be refused here.
  auto addresses = relay::decodeCandidates(bytes);
  if (!addresses || addresses->size() != 1) return std::nullopt;
  return addresses->front();
}

}  // namespace

Bytes encode(const Message& message) {
  Bytes out(kHeader.begin(), kHeader.end());
  std::visit(
      [&](const auto& m) {
        using M = std::decay_t<decltype(m)>;
        if constexpr (std::is_same_v<M, DiscoveryRequest>) {
          out.push_back(kDiscoveryRequest);
          out.insert(out.end(), m.transaction.begin(), m.transaction.end());
          // 4 + 1 + 16 = 21 bytes are written by now, so this appends 27 zeros.
          out.resize(kDiscoveryRequestBytes, 0);
        } else if constexpr (std::is_same_v<M, DiscoveryReply>) {
          out.push_back(kDiscoveryReply);
          out.insert(out.end(), m.transaction.begin(), m.transaction.end());
          relay::appendCandidate(out, m.observed);
        } else if constexpr (std::is_same_v<M, Probe>) {
          out.push_back(kProbe);
          out.insert(out.end(), m.transaction.begin(), m.transaction.end());
          out.insert(out.end(), m.sender.begin(), m.sender.end());
        } else {
          // ProbeAck is what remains; another alternative of Message would land here unless it
          // gets a branch above.
          out.push_back(kProbeAck);
          out.insert(out.end(), m.transaction.begin(), m.transaction.end());
          relay::appendCandidate(out, m.observed);
        }
      },
      message);
  return out;
}

std::optional<Message> decode(ByteView datagram) {
  // At least 21 bytes, which makes the fixed offsets below valid.
  if (datagram.size() < kHeader.size() + 1 + kTransactionBytes) return std::nullopt;
  if (!std::equal(kHeader.begin(), kHeader.end(), datagram.begin())) return std::nullopt;
  const std::uint8_t type = datagram[kHeader.size()];
  const ByteView body = datagram.subspan(kHeader.size() + 1);
  const Transaction transaction = arrayAt<kTransactionBytes>(body, 0);
  const ByteView rest = body.subspan(kTransactionBytes);
  switch (type) {
    case kDiscoveryRequest:
      if (datagram.size() != kDiscoveryRequestBytes) return std::nullopt;
      // The padding is zeros: one request, one encoding.
      if (std::any_of(rest.begin(), rest.end(), [](std::uint8_t byte) { return byte != 0; })) return std::nullopt;
      return DiscoveryRequest{transaction};
    case kDiscoveryReply:
    case kProbeAck: {
      if (rest.size() > kAddressBytes) return std::nullopt;
      const auto observed = addressOf(rest);
      if (!observed) return std::nullopt;
      if (type == kDiscoveryReply) return DiscoveryReply{transaction, *observed};
      return ProbeAck{transaction, *observed};
    }
    case kProbe:
      // The exact length refuses trailing bytes and covers the read by arrayAt.
      if (rest.size() != kEndpointIdBytes) return std::nullopt;
      return Probe{transaction, arrayAt<kEndpointIdBytes>(rest, 0)};
    default:
      return std::nullopt;
  }
}

Transaction newTransaction() {
  Transaction transaction{};
  randombytes_buf(transaction.data(), transaction.size());
  return transaction;
}

}  // namespace varn::peer_transport::disco
