#pragma once
// HMAC-SHA512 and the Happy service's key tree.
//
// The key tree derives 32-byte keys from a seed, a usage text and a path of
// texts. Each level holds a key and a chain code, the two 32-byte halves of one
// HMAC-SHA512 output:
//   root:  I = HMAC-SHA512(key: usage + " Master Seed", data: seed)
//   child: I = HMAC-SHA512(key: parent chain code, data: 0x00 + element as UTF-8)
// The result is the key of the last level (the root key for an empty path).
// Only the chain code enters the next step; path elements are texts, not
// numeric indexes ("0" is hashed as the bytes 0x00 0x30).
//
// Stateless, thread-safe, never fails (short of the library being unable to
// allocate, reported as `PlatformCryptoError::underlyingFailure`).

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "support/bytes.h"

namespace varn::crypto {

using support::Bytes;
using support::ByteView;

inline constexpr std::size_t kHmacSha512Bytes = 64;
inline constexpr std::size_t kKeyTreeKeyBytes = 32;

// The 64-byte HMAC-SHA512 (RFC 2104) of `data` under `key`, any lengths.
Bytes hmacSHA512(ByteView key, ByteView data);

// The key at `path` below the root of (`seed`, `usage`); the seed may have any
// length. The same inputs always give the same key.
Bytes deriveHappyTree(ByteView seed, std::string_view usage, std::span<const std::string> path);

}  // namespace varn::crypto
