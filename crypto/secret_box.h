#pragma once
// Secret box: XSalsa20-Poly1305 authenticated encryption under a 32-byte key
// (libsodium's crypto_secretbox).
//
// Two layers:
//   - the raw box, libsodium's combined form: the 16-byte Poly1305 tag followed
//     by the ciphertext, exactly as long as the plaintext; the caller keeps the
//     24-byte nonce;
//   - the secret-box bundle, the form exchanged with the Happy service: the
//     nonce followed by the box (layout in crypto/FORMATS.md). Bundle size is
//     plaintext size + 40 (so 40 for an empty plaintext).
//
// Every function is stateless and thread-safe. Failures are
// `support::Error` with a `CryptoError` code (crypto/crypto_error.h); a failed
// call returns nothing partial.

#include <cstddef>

#include "support/bytes.h"

namespace varn::crypto {

using support::Bytes;
using support::ByteView;

inline constexpr std::size_t kSecretBoxKeyBytes = 32;
inline constexpr std::size_t kSecretBoxNonceBytes = 24;
inline constexpr std::size_t kSecretBoxTagBytes = 16;
// Nonce plus tag: the size of the bundle of an empty plaintext.
inline constexpr std::size_t kSecretBoxBundleOverhead = kSecretBoxNonceBytes + kSecretBoxTagBytes;

// A bundle under a fresh random nonce. Fails with malformedBundle
// ("invalid secretbox dimensions") when the key is not 32 bytes.
Bytes secretBoxSeal(ByteView plaintext, ByteView key);

// The box of `plaintext` under the caller's nonce; with a fixed nonce and key
// the result depends only on the plaintext. Fails with malformedBundle
// ("invalid secretbox dimensions") when the nonce is not 24 bytes or the key
// not 32, ("crypto_secretbox_easy failed") when libsodium refuses.
Bytes secretBoxSealRaw(ByteView plaintext, ByteView nonce, ByteView key);

// The plaintext of a bundle. Fails with malformedBundle ("secretbox too short")
// under 40 bytes, the raw open's errors otherwise (openFailed when the tag does
// not verify).
Bytes secretBoxOpen(ByteView bundle, ByteView key);

// The plaintext of a raw box. Fails with malformedBundle ("invalid secretbox
// dimensions") when the box is under 16 bytes, the nonce not 24 or the key not
// 32; with openFailed when the tag does not verify.
Bytes secretBoxOpenRaw(ByteView box, ByteView nonce, ByteView key);

}  // namespace varn::crypto
