#pragma once
// Endpoint identity.
//
// An endpoint's secret key is the 32-byte seed of an Ed25519 key pair; its name,
// the endpoint id, is the Ed25519 public key of that seed. Peers prove their
// name in the QUIC handshake by signing with the key (TLS raw public keys), so
// an endpoint id is all a peer needs to know to reach and authenticate another.
//
// Text form of an endpoint id: the 32 bytes as 64 lower-case hexadecimal
// digits, most significant digit of each byte first, no separators.
//
// Values are plain and thread-safe. A `SecretKey` wipes its bytes when it is
// destroyed.

#include <array>
#include <compare>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace varn::peer_transport {

inline constexpr std::size_t kSecretKeyBytes = 32;
inline constexpr std::size_t kEndpointIdBytes = 32;
inline constexpr std::size_t kEndpointIdTextLength = 64;

class EndpointId {
 public:
  using Bytes = std::array<std::uint8_t, kEndpointIdBytes>;

  // The 32 bytes of an Ed25519 public key, or no value when they are not one a
  // peer could sign with (not a canonical point of the main subgroup).
  static std::optional<EndpointId> fromBytes(std::span<const std::uint8_t> bytes);

  // Exactly 64 hexadecimal digits naming a valid key; no value for anything
  // else. Capital digits are read as well; `text()` always writes lower case.
  static std::optional<EndpointId> parse(std::string_view text);
  // The hexadecimal text, or the same 32 bytes as 52 characters of unpadded
  // base32 (RFC 4648 alphabet, either case, unused trailing bits zero).
  static std::optional<EndpointId> parseHexOrBase32(std::string_view text);

  const Bytes& bytes() const { return bytes_; }
  std::string text() const;

  friend auto operator<=>(const EndpointId&, const EndpointId&) = default;
  friend bool operator==(const EndpointId&, const EndpointId&) = default;

 private:
  friend class SecretKey;
  explicit EndpointId(const Bytes& bytes) : bytes_(bytes) {}
  Bytes bytes_;
};

class SecretKey {
 public:
  using Bytes = std::array<std::uint8_t, kSecretKeyBytes>;

  // A fresh key from the system's secure random source.
  static SecretKey generate();
  // Exactly 32 bytes; no value for any other length.
  static std::optional<SecretKey> fromBytes(std::span<const std::uint8_t> bytes);

  SecretKey(const SecretKey& other);
  SecretKey& operator=(const SecretKey& other);
  ~SecretKey();

  const Bytes& bytes() const { return seed_; }
  const EndpointId& endpointId() const { return id_; }

 private:
  explicit SecretKey(const Bytes& seed);
  Bytes seed_;
  EndpointId id_;
};

}  // namespace varn::peer_transport
