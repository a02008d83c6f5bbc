#pragma once
// Seals and opens data-plane payloads under a device session's symmetric key:
// AES-GCM (AES-256 with a session's 32-byte key), no associated data, a
// 12-byte nonce used once, in the combined form
//
//   nonce[12] | ciphertext[plaintext size] | tag[16]
//
// A sealed payload is thus plaintext + 28 bytes; input under 28 bytes never
// opens. Keys and plaintexts never reach an
// error text; thread-safe.
//
// Nonces (connector/model/WIRE.md, "Sealed payloads"): each thread seals with
// a sequence of its own, 8 bytes drawn from the kernel's generator once and a
// 32-bit counter after them (big-endian), so that a seal makes no system call
// and no two seals of one sequence share a nonce, whatever their key. A
// sequence is drawn again before its counter would wrap, and in the child of
// a fork (which must not go on with its parent's sequence).

#include <array>
#include <cstddef>
#include <cstdint>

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
// The same bytes in a buffer with room for `spare` bytes more, so that a
// header put in front of them afterwards (`RelayFrame::encode` of the result,
// with `RelayFrame::headerSize`) builds the frame in the same buffer rather
// than in a new one.
support::Bytes seal(support::ByteView plaintext, support::ByteView key, std::size_t spare);
// The plaintext; any failure (too short, wrong key, altered bytes) throws
// `SessionCryptoError::openFailed`.
support::Bytes open(support::ByteView sealed, support::ByteView key);

// One sequence of nonces as described above (each thread's seals take theirs
// from one of these). `counter` is where its counter starts (tests start it
// near the wrap).
class NonceSequence {
 public:
  explicit constexpr NonceSequence(std::uint32_t counter = 0) : next_(counter) {}
  std::array<std::uint8_t, nonceBytes> next();

 private:
  std::uint8_t prefix_[8] = {};
  std::uint64_t next_;
  bool drawn_ = false;
  std::uint64_t forkGeneration_ = 0;
};

}  // namespace SessionCrypto

}  // namespace varn::connector
