/*
 * Turns relay messages into bytes and back, and makes and checks the signature that proves an
 * endpoint's key. A message is one type byte and a body of fixed-size fields, in some types
 * followed by a part that runs to the end. No total length is written, so decode must be handed
 * exactly one whole message. Signing and verifying share one payload builder, which keeps both
 * sides on the same bytes.
 */
#include "peer-transport/relay_protocol.h"

#include <sodium.h>

#include <algorithm>
#include <cstring>

namespace varn::peer_transport::relay {

namespace {

// These values are the first byte on the wire, so changing one breaks peers that still use the old
// number.
enum Type : std::uint8_t {
  kServerChallenge = 0x01,
  kClientAuth = 0x02,
  kServerAccept = 0x03,
  kServerDeny = 0x04,
  kSendDatagram = 0x05,
  kRecvDatagram = 0x06,
  kPing = 0x07,
  kPong = 0x08,
  kCallMeMaybe = 0x09,
  kPeerCandidates = 0x0A,
};

constexpr std::string_view kAuthContext = "varn relay auth v1";

template <std::size_t N>
void append(Bytes& out, const std::array<std::uint8_t, N>& bytes) {
  out.insert(out.end(), bytes.begin(), bytes.end());
}

// Does not check bounds: the caller must first make sure that offset + N bytes are there, as each
// case in decode does.
template <std::size_t N>
std::array<std::uint8_t, N> arrayAt(ByteView bytes, std::size_t offset) {
  std::array<std::uint8_t, N> out{};
  std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(offset), N, out.begin());
  return out;
}

}  // namespace

// Only the deny reason and the candidate lists are cut to their limits here. A datagram is written
// at whatever length it has, and decode refuses an empty one or one above kMaxDatagramBytes, so
// the sender must keep within that range.
Bytes encode(const Message& message) {
  Bytes out;
  std::visit(
      [&](const auto& m) {
        using M = std::decay_t<decltype(m)>;
        if constexpr (std::is_same_v<M, ServerChallenge>) {
          out.push_back(kServerChallenge);
          append(out, m.challenge);
        } else if constexpr (std::is_same_v<M, ClientAuth>) {
          out.push_back(kClientAuth);
          append(out, m.endpointId);
          append(out, m.signature);
        } else if constexpr (std::is_same_v<M, ServerAccept>) {
          out.push_back(kServerAccept);
        } else if constexpr (std::is_same_v<M, ServerDeny>) {
          out.push_back(kServerDeny);
          const std::size_t n = std::min(m.reason.size(), kMaxDenyReasonBytes);
          out.insert(out.end(), m.reason.begin(), m.reason.begin() + static_cast<std::ptrdiff_t>(n));
        } else if constexpr (std::is_same_v<M, SendDatagram>) {
          out.push_back(kSendDatagram);
          append(out, m.destination);
          out.insert(out.end(), m.datagram.begin(), m.datagram.end());
        } else if constexpr (std::is_same_v<M, RecvDatagram>) {
          out.push_back(kRecvDatagram);
          append(out, m.source);
          out.insert(out.end(), m.datagram.begin(), m.datagram.end());
        } else if constexpr (std::is_same_v<M, Ping>) {
          out.push_back(kPing);
          append(out, m.payload);
        } else if constexpr (std::is_same_v<M, Pong>) {
          out.push_back(kPong);
          append(out, m.payload);
        } else if constexpr (std::is_same_v<M, CallMeMaybe>) {
          out.push_back(kCallMeMaybe);
          append(out, m.destination);
          for (std::size_t i = 0; i < m.candidates.size() && i < kMaxCandidates; ++i) appendCandidate(out, m.candidates[i]);
        } else {
          // The last branch names no type: an alternative added to Message without its own branch
          // would land here, and would compile if it had a source and candidates.
          out.push_back(kPeerCandidates);
          append(out, m.source);
          for (std::size_t i = 0; i < m.candidates.size() && i < kMaxCandidates; ++i) appendCandidate(out, m.candidates[i]);
        }
      },
      message);
  return out;
}

// The size checks come before the type is looked at, so an empty or oversized message is malformed
// whatever its first byte says. An unknown type has its own result, which lets the caller tell a
// message it does not know from a broken one.
std::variant<Message, DecodeFailure> decode(ByteView bytes) {
  if (bytes.empty()) return DecodeFailure::malformed;
  if (bytes.size() > kMaxMessageBytes) return DecodeFailure::malformed;
  const ByteView body = bytes.subspan(1);
  switch (bytes[0]) {
    case kServerChallenge:
      if (body.size() != kChallengeBytes) return DecodeFailure::malformed;
      return ServerChallenge{arrayAt<kChallengeBytes>(body, 0)};
    case kClientAuth:
      if (body.size() != kEndpointIdBytes + kSignatureBytes) return DecodeFailure::malformed;
      return ClientAuth{arrayAt<kEndpointIdBytes>(body, 0), arrayAt<kSignatureBytes>(body, kEndpointIdBytes)};
    case kServerAccept:
      if (!body.empty()) return DecodeFailure::malformed;
      return ServerAccept{};
    case kServerDeny:
      if (body.size() > kMaxDenyReasonBytes) return DecodeFailure::malformed;
      return ServerDeny{std::string(body.begin(), body.end())};
    case kSendDatagram:
    case kRecvDatagram: {
      // The body must be longer than the id, so a datagram holds at least one byte.
      if (body.size() <= kEndpointIdBytes || body.size() > kEndpointIdBytes + kMaxDatagramBytes) {
        return DecodeFailure::malformed;
      }
      const auto id = arrayAt<kEndpointIdBytes>(body, 0);
      Bytes datagram(body.begin() + kEndpointIdBytes, body.end());
      if (bytes[0] == kSendDatagram) return SendDatagram{id, std::move(datagram)};
      return RecvDatagram{id, std::move(datagram)};
    }
    case kPing:
    case kPong: {
      if (body.size() != kPingBytes) return DecodeFailure::malformed;
      const auto payload = arrayAt<kPingBytes>(body, 0);
      if (bytes[0] == kPing) return Ping{payload};
      return Pong{payload};
    }
    case kCallMeMaybe:
    case kPeerCandidates: {
      if (body.size() < kEndpointIdBytes) return DecodeFailure::malformed;
      const auto id = arrayAt<kEndpointIdBytes>(body, 0);
      auto candidates = decodeCandidates(body.subspan(kEndpointIdBytes));
      if (!candidates) return DecodeFailure::malformed;
      if (bytes[0] == kCallMeMaybe) return CallMeMaybe{id, std::move(*candidates)};
      return PeerCandidates{id, std::move(*candidates)};
    }
    default:
      return DecodeFailure::unknownType;
  }
}

// Writes family, address and port, high byte first: 7 bytes for IPv4 and 19 for IPv6. An IPv4
// address sits in the first four bytes of ip, and port 4433 (0x1151) becomes 0x11 0x51.
void appendCandidate(Bytes& out, const PacketAddress& address) {
  out.push_back(address.v6 ? 6 : 4);
  out.insert(out.end(), address.ip.begin(), address.ip.begin() + (address.v6 ? 16 : 4));
  out.push_back(static_cast<std::uint8_t>(address.port >> 8));
  out.push_back(static_cast<std::uint8_t>(address.port));
}

// An empty input gives an empty list, not a failure. One bad entry, or one more than
// kMaxCandidates, refuses the whole list; nothing is cut short or skipped.
std::optional<std::vector<PacketAddress>> decodeCandidates(ByteView bytes) {
  std::vector<PacketAddress> out;
  while (!bytes.empty()) {
    if (out.size() == kMaxCandidates) return std::nullopt;
    const std::uint8_t family = bytes[0];
    if (family != 4 && family != 6) return std::nullopt;
    const std::size_t length = family == 6 ? 16 : 4;
    // Entries follow each other with no separator, so this check guards the reads below, and the
    // family byte alone decides where the next entry starts.
    if (bytes.size() < 1 + length + 2) return std::nullopt;
    PacketAddress address;
    address.v6 = family == 6;
    std::copy_n(bytes.begin() + 1, length, address.ip.begin());
    address.port = static_cast<std::uint16_t>((bytes[1 + length] << 8) | bytes[2 + length]);
    out.push_back(address);
    bytes = bytes.subspan(1 + length + 2);
  }
  return out;
}

// The context string keeps a signature made for this purpose from counting for another use of the
// same key, and the zero byte marks where it ends. Changing either makes signatures from peers
// with the old payload fail.
Bytes authPayload(const Challenge& challenge) {
  Bytes out(kAuthContext.begin(), kAuthContext.end());
  out.push_back(0x00);
  append(out, challenge);
  return out;
}

ClientAuth signChallenge(const SecretKey& secret, const Challenge& challenge) {
  std::array<std::uint8_t, crypto_sign_PUBLICKEYBYTES> publicKey{};
  std::array<std::uint8_t, crypto_sign_SECRETKEYBYTES> expanded{};
  // The secret's bytes serve as the Ed25519 seed; libsodium signs with the longer key expanded
  // from it.
  crypto_sign_seed_keypair(publicKey.data(), expanded.data(), secret.bytes().data());
  const Bytes payload = authPayload(challenge);
  ClientAuth auth;
  auth.endpointId = secret.endpointId().bytes();
  crypto_sign_detached(auth.signature.data(), nullptr, payload.data(), payload.size(), expanded.data());
  // Wipes the expanded key from the stack; unlike a plain memset, this call is not optimised away.
  sodium_memzero(expanded.data(), expanded.size());
  return auth;
}

// Shows only that the holder of the key for auth.endpointId signed this very challenge. The caller
// must pass the challenge it sent on this connection, since a signature over another one fails.
bool verifyAuth(const ClientAuth& auth, const Challenge& challenge) {
  if (!EndpointId::fromBytes(auth.endpointId)) return false;
  const Bytes payload = authPayload(challenge);
  return crypto_sign_verify_detached(auth.signature.data(), payload.data(), payload.size(), auth.endpointId.data()) ==
         0;
}

}  // namespace varn::peer_transport::relay
