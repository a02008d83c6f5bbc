#pragma once
// Ed25519 signatures (RFC 8032) on libsodium: key pairs from a 32-byte seed,
// detached signatures.
//
// The secret key uses libsodium's 64-byte layout: the seed followed by the
// public key. Stateless and thread-safe; failures are `support::Error` with a
// `CryptoError` code (crypto/crypto_error.h).

#include <cstddef>

#include "support/bytes.h"

namespace varn::crypto {

using support::Bytes;
using support::ByteView;

inline constexpr std::size_t kEd25519SeedBytes = 32;
inline constexpr std::size_t kEd25519PublicKeyBytes = 32;
inline constexpr std::size_t kEd25519SecretKeyBytes = 64;
inline constexpr std::size_t kEd25519SignatureBytes = 64;

// Holds secret material: never log or print a key pair.
struct Ed25519KeyPair {
  Bytes publicKey;  // 32 bytes
  Bytes secretKey;  // 64 bytes: seed, then public key
  friend bool operator==(const Ed25519KeyPair&, const Ed25519KeyPair&) = default;
};

// The pair of a seed; the same seed always gives the same pair. Fails with
// malformedBundle ("invalid signing seed length") unless the seed is 32 bytes.
Ed25519KeyPair ed25519KeypairFromSeed(ByteView seed);

// The 64-byte signature of `message` (deterministic). Fails with
// malformedBundle ("invalid signing key length") unless the secret key is 64
// bytes, ("crypto_sign_detached failed") when libsodium refuses.
Bytes detachedSign(ByteView message, ByteView secretKey);

// True exactly when `signature` is a valid signature of `message` under
// `publicKey`. A signature that is not 64 bytes or a key that is not 32 bytes
// gives false. Never fails; any message length is accepted.
bool detachedVerify(ByteView signature, ByteView message, ByteView publicKey);

}  // namespace varn::crypto
