#pragma once
// Public-key authenticated encryption (libsodium's crypto_box: X25519 key
// agreement, XSalsa20, Poly1305) and the ephemeral box bundle.
//
// Two layers:
//   - the raw box: libsodium's combined form (16-byte tag, then ciphertext),
//     made with the caller's 24-byte nonce, the recipient's public key and the
//     sender's secret key;
//   - the ephemeral box bundle, the form the Happy service's clients exchange:
//     a fresh sender key pair and nonce per message, so only the recipient's
//     pair is long-lived (layout in crypto/FORMATS.md):
//
//       ephemeral public key (32) | nonce (24) | tag (16) | ciphertext
//
//     72 bytes longer than the message. It is not libsodium's crypto_box_seal:
//     the nonce is random and travels in the bundle. The open refuses bundles
//     under 73 bytes, so the bundle of an empty message never opens; the seal
//     therefore refuses an empty message rather than make such a bundle.
//
// Stateless and thread-safe; failures are `support::Error` with a
// `CryptoError` code (crypto/crypto_error.h), nothing partial is returned.

#include <cstddef>

#include "support/bytes.h"

namespace varn::crypto {

using support::Bytes;
using support::ByteView;

inline constexpr std::size_t kBoxPublicKeyBytes = 32;
inline constexpr std::size_t kBoxSecretKeyBytes = 32;
inline constexpr std::size_t kBoxNonceBytes = 24;
inline constexpr std::size_t kBoxTagBytes = 16;
// Ephemeral public key, nonce and tag: the size of the bundle of an empty message.
inline constexpr std::size_t kBoxBundleOverhead = kBoxPublicKeyBytes + kBoxNonceBytes + kBoxTagBytes;

// Holds secret material: never log or print a key pair.
struct BoxKeyPair {
  Bytes publicKey;  // 32 bytes
  Bytes secretKey;  // 32 bytes
  friend bool operator==(const BoxKeyPair&, const BoxKeyPair&) = default;
};

// A fresh, unrelated pair on every call.
BoxKeyPair boxGenerateKeypair();

// The pair of a seed of any length: the secret key is the first 32 bytes of
// SHA-512(seed), unclamped; the public key is the X25519 base-point multiple of
// it. For a 32-byte seed this equals libsodium's crypto_box_seed_keypair.
BoxKeyPair x25519KeypairFromSeed(ByteView seed);

// Fails with malformedBundle ("invalid box dimensions") when the nonce is not
// 24 bytes or a key not 32 (the message may be empty), ("crypto_box_easy
// failed") when libsodium refuses.
Bytes boxSealRaw(ByteView message, ByteView nonce, ByteView recipientPublicKey, ByteView senderSecretKey);

// Fails with malformedBundle ("invalid box dimensions") when the box is under
// 16 bytes, the nonce not 24 or a key not 32; with openFailed when the tag
// does not verify.
Bytes boxOpenRaw(ByteView box, ByteView nonce, ByteView senderPublicKey, ByteView recipientSecretKey);

// An ephemeral box bundle of `message` to `recipientPublicKey`. Fails with
// malformedBundle ("empty message") for an empty message, ("invalid box
// dimensions") when the key is not 32 bytes.
Bytes boxSeal(ByteView message, ByteView recipientPublicKey);

// The message of an ephemeral box bundle. Fails with malformedBundle ("box
// bundle too short") under 73 bytes, then as boxOpenRaw.
Bytes boxSealOpen(ByteView bundle, ByteView recipientSecretKey);

}  // namespace varn::crypto
