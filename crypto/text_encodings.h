#pragma once
// Base32 (RFC 4648 alphabet, without padding) and the conversion of base64url
// text to standard base64 text.
//
// Stateless, thread-safe, never fail.

#include <optional>
#include <string>
#include <string_view>

#include "support/bytes.h"

namespace varn::crypto {

using support::Bytes;
using support::ByteView;

// "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567"; ceil(8n/5) characters for n bytes, never
// "=" (RFC 4648 base32 with its trailing "=" removed). 32 bytes give 52.
std::string base32Encode(ByteView bytes);

// Lenient: upper-cases the text (full Unicode case mapping), passes over every
// character outside the alphabet ("=", "-", white space, "0", "1", "8", "9",
// anything else) and drops leftover bits at the end unchecked. The result is
// always present, possibly empty; callers that need an exact length check it.
std::optional<Bytes> base32Decode(std::string_view text);

// Turns base64url text into standard base64 text: "-" becomes "+", "_" becomes
// "/", and "=" is appended up to a multiple of 4 characters. Nothing else is
// checked or changed. (support/base64.h decodes either alphabet; this textual
// conversion exists for texts that are handed on, not decoded, here.)
std::string base64URLToBase64(std::string_view text);

}  // namespace varn::crypto
