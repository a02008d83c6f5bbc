#pragma once
// Seals and opens data-plane payloads under a device session's symmetric key:
// AES-GCM (AES-256 with a session's 32-byte key), no associated data, a fresh
// random 12-byte nonce per seal, in the combined form
//
//   nonce (12 bytes) | ciphertext (as long as the plaintext) | tag (16 bytes)
//
// so a sealed payload is 28 bytes longer than its plaintext and anything
// shorter than 28 bytes cannot be opened. Stateless; thread-safe. Keys and
// plaintexts never reach an error text.

#include <cstddef>

#include "support/bytes.h"
#include "support/enum_names.h"

namespace varn::connector {

VARN_ENUM(SessionCryptoError, sealFailed, openFailed)

namespace SessionCrypto {

inline constexpr std::size_t overheadBytes = 28;
inline constexpr std::size_t nonceBytes = 12;  // the first bytes of a sealed payload

// The sealed bytes. The cipher's own errors pass unchanged (a key that is not
// 16, 24 or 32 bytes: crypto's `PlatformCryptoError::incorrectKeySize`).
support::Bytes seal(support::ByteView plaintext, support::ByteView key);
// The plaintext; any failure (too short, wrong key, altered bytes) throws
// `SessionCryptoError::openFailed`.
support::Bytes open(support::ByteView sealed, support::ByteView key);

}  // namespace SessionCrypto

}  // namespace varn::connector
