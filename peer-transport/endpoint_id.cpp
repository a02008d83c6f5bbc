/*
 * Turns bytes and text into endpoint ids, and seeds into key pairs, using libsodium. Both text
 * forms are decoded to 32 bytes and end in fromBytes, where the point check is made, so an id read
 * from outside cannot skip it. An id derived from a seed goes straight to the private constructor
 * instead. Temporary copies of seeds are wiped before the function that made them returns.
 */
#include "peer-transport/endpoint_id.h"

#include <sodium.h>

#include <cstdlib>

namespace varn::peer_transport {
namespace {

void ensureSodium() {
  // sodium_init is idempotent and thread-safe; it fails only when the system
  // offers no random source, and then no key can be made at all.
  static const bool ready = sodium_init() >= 0;
  if (!ready) std::abort();
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// libsodium also writes out the expanded secret key, which is not needed here. It is wiped with
// sodium_memzero because a plain memset of an array about to die may be optimized away.
EndpointId::Bytes publicKeyOf(const SecretKey::Bytes& seed) {
  ensureSodium();
  EndpointId::Bytes publicKey{};
  std::array<std::uint8_t, crypto_sign_SECRETKEYBYTES> expanded{};
  crypto_sign_seed_keypair(publicKey.data(), expanded.data(), seed.data());
  sodium_memzero(expanded.data(), expanded.size());
  return publicKey;
}

}  // namespace

std::optional<EndpointId> EndpointId::fromBytes(std::span<const std::uint8_t> bytes) {
  // The length must be checked first: the libsodium call takes a bare pointer and reads 32 bytes
  // from it.
  if (bytes.size() != kEndpointIdBytes) return std::nullopt;
  ensureSodium();
  if (crypto_core_ed25519_is_valid_point(bytes.data()) != 1) return std::nullopt;
  Bytes copy{};
  std::copy(bytes.begin(), bytes.end(), copy.begin());
  return EndpointId(copy);
}

std::optional<EndpointId> EndpointId::parse(std::string_view text) {
  if (text.size() != kEndpointIdTextLength) return std::nullopt;
  Bytes bytes{};
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const int high = hexValue(text[2 * i]);
    const int low = hexValue(text[2 * i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    // The first digit is the high half: "7f" gives 7 * 16 + 15 = 127.
    bytes[i] = static_cast<std::uint8_t>(high * 16 + low);
  }
  return fromBytes(bytes);
}

std::optional<EndpointId> EndpointId::parseHexOrBase32(std::string_view text) {
  constexpr std::size_t kBase32Length = (kEndpointIdBytes * 8 + 4) / 5;  // 52
  if (text.size() == kEndpointIdTextLength) return parse(text);
  if (text.size() != kBase32Length) return std::nullopt;
  Bytes bytes{};
  std::uint32_t buffer = 0;
  int bits = 0;
  std::size_t out = 0;
  for (char c : text) {
    int value = -1;
    if (c >= 'A' && c <= 'Z') value = c - 'A';
    if (c >= 'a' && c <= 'z') value = c - 'a';
    if (c >= '2' && c <= '7') value = c - '2' + 26;
    if (value < 0) return std::nullopt;
    // At most 7 bits are left over from the previous character, so the buffer never holds more
    // than 12. For "ba" the values 1 and 0 make ten bits worth 32; the upper eight give the byte 8
    // and two zero bits stay. All 52 characters give 260 bits, which is 32 bytes and 4 spare bits,
    // so out stays in range.
    buffer = (buffer << 5) | static_cast<std::uint32_t>(value);
    bits += 5;
    if (bits >= 8) {
      bits -= 8;
      bytes[out++] = static_cast<std::uint8_t>(buffer >> bits);
      buffer &= (1u << bits) - 1;
    }
  }
  if (buffer != 0) return std::nullopt;  // the four unused bits must be zero
  return fromBytes(bytes);
}

std::string EndpointId::text() const {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(kEndpointIdTextLength);
  for (std::uint8_t byte : bytes_) {
    text.push_back(kDigits[byte >> 4]);
    text.push_back(kDigits[byte & 0x0F]);
  }
  return text;
}

SecretKey::SecretKey(const Bytes& seed) : seed_(seed), id_(EndpointId(publicKeyOf(seed))) {}

// Declaring the copies and the destructor leaves the class without move operations. A move
// therefore copies, and each object wipes its own seed.
SecretKey::SecretKey(const SecretKey& other) = default;
SecretKey& SecretKey::operator=(const SecretKey& other) = default;

SecretKey::~SecretKey() { sodium_memzero(seed_.data(), seed_.size()); }

SecretKey SecretKey::generate() {
  ensureSodium();
  Bytes seed{};
  randombytes_buf(seed.data(), seed.size());
  SecretKey key(seed);
  sodium_memzero(seed.data(), seed.size());
  return key;
}

std::optional<SecretKey> SecretKey::fromBytes(std::span<const std::uint8_t> bytes) {
  if (bytes.size() != kSecretKeyBytes) return std::nullopt;
  Bytes seed{};
  std::copy(bytes.begin(), bytes.end(), seed.begin());
  SecretKey key(seed);
  sodium_memzero(seed.data(), seed.size());
  return key;
}

}  // namespace varn::peer_transport
