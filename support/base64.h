#pragma once
// Base64 (RFC 4648): strict standard form and the URL-safe alphabet.

#include <optional>
#include <string>
#include <string_view>

#include "support/bytes.h"

namespace varn::support {

// Standard alphabet with "=" padding.
std::string base64Encode(ByteView bytes);
inline std::string base64Encode(std::string_view text) { return base64Encode(asBytes(text)); }

// Strict: standard alphabet, padding required, no white space, and the unused
// bits of the last symbol must be zero. No value for anything else.
std::optional<Bytes> base64Decode(std::string_view text);

// URL-safe alphabet ("-" and "_"), without padding unless asked.
std::string base64UrlEncode(ByteView bytes, bool padded = false);

// URL-safe alphabet, padding optional (when present it must be correct).
std::optional<Bytes> base64UrlDecode(std::string_view text);

// URL-safe or standard alphabet (not mixed), padding optional: for texts that
// may come from either encoder.
std::optional<Bytes> base64AnyDecode(std::string_view text);

}  // namespace varn::support
