#pragma once
// Short fingerprints of byte strings.
//
// A fingerprint: SHA-256 of the bytes, cut to 8 bytes, as 16 lower-case hex
// digits with no separators:
//
//   sha256Fingerprint({})  == "e3b0c44298fc1c14"
//
// Pairing names a pairing nonce by it, and the relay's read channel names a
// device's key bytes by it. Both ends compute it from the same bytes, so the
// form never changes. Stateless, thread-safe, never fails.

#include <cstddef>
#include <string>

#include "support/bytes.h"

namespace varn::crypto {

inline constexpr std::size_t kFingerprintDigits = 16;

std::string sha256Fingerprint(support::ByteView bytes);

}  // namespace varn::crypto
