#pragma once
// X25519 key agreement (RFC 7748) and HKDF-SHA256 key derivation (RFC 5869)
// on OpenSSL 3, with SHA-256 and HMAC-SHA256.
//
// Keys are raw 32-byte strings: a private key is any 32 bytes (X25519 clamps
// it), a public key is the 32-byte little-endian u-coordinate. The agreement
// refuses the all-zero shared secret that a low-order public key forces
// (RFC 7748, section 6.1): such a secret is known to everybody, so a device
// that sent such a key would otherwise share a session key with the world.
//
// Stateless and thread-safe. Failures are `support::Error` with a
// `PlatformCryptoError` code (crypto/crypto_error.h); nothing partial is
// returned and no detail text holds key material.

#include <cstddef>

#include "support/bytes.h"

namespace varn::crypto {

using support::Bytes;
using support::ByteView;

inline constexpr std::size_t kX25519KeyBytes = 32;
inline constexpr std::size_t kSha256Bytes = 32;
// RFC 5869: at most 255 blocks of the hash's length.
inline constexpr std::size_t kHkdfSha256MaxOutputBytes = 255 * kSha256Bytes;

// Holds secret material: never log or print a key pair.
struct X25519KeyPair {
  Bytes privateKey;  // 32 bytes
  Bytes publicKey;   // 32 bytes
  friend bool operator==(const X25519KeyPair&, const X25519KeyPair&) = default;
};

// A fresh pair from the system's random generator.
X25519KeyPair x25519GenerateKeyPair();

// The public key of a raw private key. Fails with incorrectKeySize unless the
// key is 32 bytes.
Bytes x25519PublicKey(ByteView privateKey);

// The 32-byte shared secret of our private key and the peer's public key.
// Fails with incorrectKeySize unless both are 32 bytes, with
// keyAgreementFailure when the result is all zero (a low-order peer key).
Bytes x25519SharedSecret(ByteView privateKey, ByteView peerPublicKey);

// HKDF-SHA256 (extract, then expand) of `length` bytes. Any salt, info and
// input lengths, empty included. Fails with incorrectParameterSize for a
// length of 0 or above kHkdfSha256MaxOutputBytes.
Bytes hkdfSHA256(ByteView inputKeyMaterial, ByteView salt, ByteView info, std::size_t length);

// The 32-byte SHA-256 digest.
Bytes sha256(ByteView data);

// The 32-byte HMAC-SHA256 (RFC 2104) of `data` under `key` (any lengths).
Bytes hmacSHA256(ByteView key, ByteView data);

}  // namespace varn::crypto
