#pragma once
// The relay protocol: the messages a relay client and a relay server exchange
// inside one WebSocket (RELAY_PROTOCOL.md has the byte tables).
//
// A relay carries QUIC datagrams between endpoints named by their Ed25519
// keys. A client proves its key by signing the server's random challenge;
// afterwards it sends datagrams addressed to other endpoints and receives
// those addressed to it. Codecs without sockets; thread-safe.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "peer-transport/endpoint_id.h"
#include "peer-transport/packet_path.h"
#include "support/bytes.h"

namespace varn::peer_transport::relay {

using support::ByteView;
using support::Bytes;

// The upgrade request and its answer carry this header with this value.
inline constexpr std::string_view kVersionHeader = "Varn-Relay-Version";
inline constexpr std::string_view kVersion = "1";
// The WebSocket lives at the relay URL's path followed by this segment.
inline constexpr std::string_view kPathSegment = "relay";

inline constexpr std::size_t kChallengeBytes = 32;
inline constexpr std::size_t kSignatureBytes = 64;
inline constexpr std::size_t kMaxDatagramBytes = 2048;
inline constexpr std::size_t kMaxDenyReasonBytes = 256;
inline constexpr std::size_t kPingBytes = 8;
// The most addresses one call-me-maybe names.
inline constexpr std::size_t kMaxCandidates = 8;
// The longest message either side accepts.
inline constexpr std::size_t kMaxMessageBytes = 1 + kEndpointIdBytes + kMaxDatagramBytes;

using Challenge = std::array<std::uint8_t, kChallengeBytes>;
using Signature = std::array<std::uint8_t, kSignatureBytes>;

struct ServerChallenge {
  Challenge challenge{};
  friend bool operator==(const ServerChallenge&, const ServerChallenge&) = default;
};
struct ClientAuth {
  EndpointId::Bytes endpointId{};
  Signature signature{};
  friend bool operator==(const ClientAuth&, const ClientAuth&) = default;
};
struct ServerAccept {
  friend bool operator==(const ServerAccept&, const ServerAccept&) = default;
};
struct ServerDeny {
  std::string reason;
  friend bool operator==(const ServerDeny&, const ServerDeny&) = default;
};
struct SendDatagram {
  EndpointId::Bytes destination{};
  Bytes datagram;
  friend bool operator==(const SendDatagram&, const SendDatagram&) = default;
};
struct RecvDatagram {
  EndpointId::Bytes source{};
  Bytes datagram;
  friend bool operator==(const RecvDatagram&, const RecvDatagram&) = default;
};
struct Ping {
  std::array<std::uint8_t, kPingBytes> payload{};
  friend bool operator==(const Ping&, const Ping&) = default;
};
struct Pong {
  std::array<std::uint8_t, kPingBytes> payload{};
  friend bool operator==(const Pong&, const Pong&) = default;
};
// "Call me maybe": the addresses where the sender may be reached directly,
// for the relay to pass to `destination` (which then tries them).
struct CallMeMaybe {
  EndpointId::Bytes destination{};
  std::vector<PacketAddress> candidates;  // at most kMaxCandidates
  friend bool operator==(const CallMeMaybe&, const CallMeMaybe&) = default;
};
// A call-me-maybe as the relay passes it on, with the sender's
// authenticated id.
struct PeerCandidates {
  EndpointId::Bytes source{};
  std::vector<PacketAddress> candidates;
  friend bool operator==(const PeerCandidates&, const PeerCandidates&) = default;
};

using Message = std::variant<ServerChallenge, ClientAuth, ServerAccept, ServerDeny, SendDatagram, RecvDatagram, Ping,
                             Pong, CallMeMaybe, PeerCandidates>;

Bytes encode(const Message& message);

enum class DecodeFailure {
  unknownType,  // a type this version does not know; skipped by readers
  malformed,    // a known type with the wrong length or content
};
// One WebSocket message as a relay message.
std::variant<Message, DecodeFailure> decode(ByteView bytes);

// The bytes a client signs to prove its key: a fixed context, then the challenge.
Bytes authPayload(const Challenge& challenge);
// Addresses laid end to end: a family byte (4 or 6), the address, the port
// (big-endian). `decodeCandidates` refuses anything else, and more than
// kMaxCandidates.
void appendCandidate(Bytes& out, const PacketAddress& address);
std::optional<std::vector<PacketAddress>> decodeCandidates(ByteView bytes);

// Signs the challenge with `secret`.
ClientAuth signChallenge(const SecretKey& secret, const Challenge& challenge);
// True when `auth` names a valid key that signed `challenge`.
bool verifyAuth(const ClientAuth& auth, const Challenge& challenge);

}  // namespace varn::peer_transport::relay
