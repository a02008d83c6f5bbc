#pragma once
// Small text rules that several pairing and relay wires share: decimal
// numbers as the wires write them, and length limits counted in UTF-8 bytes.
//
// Pure functions; nothing here throws.

#include <cstdint>
#include <optional>
#include <string_view>

#include "support/bytes.h"

namespace varn::pairing::wire {

// An optional "+", then one or more ASCII digits, whose value fits 64 bits
// unsigned. No blanks, no fraction, no exponent.
std::optional<std::uint64_t> parseUnsignedDecimal(std::string_view text);

// An optional "+" or "-", then one or more ASCII digits, whose value fits 64
// bits signed.
std::optional<std::int64_t> parseSignedDecimal(std::string_view text);

// A decimal floating-point number: optional sign, digits with an optional
// fraction, optional exponent ("1e3", "-2.5", "+7"). No blanks, no
// hexadecimal form, no "inf" or "nan": the answer is always finite.
std::optional<double> parseFiniteDouble(std::string_view text);

// Not empty and at most `limit` bytes of UTF-8.
constexpr bool passesLength(std::string_view text, std::size_t limit) {
  return !text.empty() && text.size() <= limit;
}

// The identifier rule of the Paseo session controls: not empty, at most
// `limit` bytes, and no NUL character.
constexpr bool passesIdentifier(std::string_view text, std::size_t limit) {
  return passesLength(text, limit) && text.find('\0') == std::string_view::npos;
}

// Base64url without padding as pairing texts carry bytes; also takes standard
// Base64 with or without padding. "-" and "_" become "+" and "/", "=" is added
// until the length is a multiple of four, and the result must be strict
// standard Base64 (so a length that leaves a remainder of one fails).
std::optional<support::Bytes> decodePairingBase64(std::string_view text);

}  // namespace varn::pairing::wire
