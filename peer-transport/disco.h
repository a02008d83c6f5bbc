#pragma once
// The datagrams an endpoint sends beside QUIC on its UDP sockets to find a
// direct path through NATs (RELAY_PROTOCOL.md, "Direct paths"): asking the
// relay which address it sees (address discovery), and probing a peer's
// candidate addresses (hole punching). Codecs without sockets; thread-safe.
//
// Every such datagram begins with the bytes 00 56 52 4E ("\0VRN"), which the
// endpoint tells from QUIC packets by (quic_endpoint.h), then a type. A reply
// is never longer than what it answers, so nobody can make an endpoint or a
// relay send more than it received.

#include <array>
#include <cstdint>
#include <optional>
#include <variant>

#include "peer-transport/endpoint_id.h"
#include "peer-transport/packet_path.h"
#include "support/bytes.h"

namespace varn::peer_transport::disco {

using support::ByteView;
using support::Bytes;

inline constexpr std::size_t kTransactionBytes = 16;
using Transaction = std::array<std::uint8_t, kTransactionBytes>;

// To a relay's UDP port: which address does this datagram come from?
struct DiscoveryRequest {
  Transaction transaction{};
  friend bool operator==(const DiscoveryRequest&, const DiscoveryRequest&) = default;
};
// The relay's answer: the request's source as it saw it.
struct DiscoveryReply {
  Transaction transaction{};
  PacketAddress observed;
  friend bool operator==(const DiscoveryReply&, const DiscoveryReply&) = default;
};
// To a peer's candidate address: can you hear me here?
struct Probe {
  Transaction transaction{};
  EndpointId::Bytes sender{};
  friend bool operator==(const Probe&, const Probe&) = default;
};
// The answer, sent back to the probe's source only.
struct ProbeAck {
  Transaction transaction{};
  PacketAddress observed;  // the probe's source as the answering side saw it
  friend bool operator==(const ProbeAck&, const ProbeAck&) = default;
};

using Message = std::variant<DiscoveryRequest, DiscoveryReply, Probe, ProbeAck>;

Bytes encode(const Message& message);
// No value for anything that is not exactly one of the messages.
std::optional<Message> decode(ByteView datagram);

// A fresh random transaction id.
Transaction newTransaction();

}  // namespace varn::peer_transport::disco
