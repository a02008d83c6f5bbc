/*
 * Turns wire text into numbers or bytes, with nullopt for a number it refuses. The number parsers
 * drop a leading plus, which std::from_chars does not take, screen the characters, then require
 * from_chars to consume the whole text without error. The Base64 helper rewrites its input into
 * the padded standard alphabet and leaves the verdict to support::base64Decode.
 */
#include "pairing/wire_rules.h"

#include <charconv>
#include <cmath>
#include <string>

#include "support/base64.h"

namespace varn::pairing::wire {
namespace {

// Refusing empty text makes a lone sign fail once the integer parsers have stripped it. A second
// sign fails too: "+-5" becomes "-5", and "-" is no digit.
bool allDigits(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

}  // namespace

std::optional<std::uint64_t> parseUnsignedDecimal(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (!allDigits(text)) return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Digits alone can still overflow: 18446744073709551616 makes from_chars report an error, so the
  // answer is nullopt and not a wrapped value.
  if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<std::int64_t> parseSignedDecimal(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (!allDigits(text)) return std::nullopt;
  // Parse with the sign so that the most negative value fits.
  std::string signedText = negative ? "-" : "";
  signedText.append(text);
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(signedText.data(), signedText.data() + signedText.size(), value);
  if (error != std::errc{} || end != signedText.data() + signedText.size()) return std::nullopt;
  return value;
}

std::optional<double> parseFiniteDouble(std::string_view text) {
  // from_chars takes no "+"; a sign may not follow it.
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
    // Without this test "+-5" would be read as -5, because from_chars accepts a minus.
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) return std::nullopt;
  }
  if (text.empty()) return std::nullopt;
  // Only digits, one sign, a point and an exponent: this keeps out "inf",
  // "nan" and hexadecimal forms, which from_chars would otherwise read.
  for (char c : text) {
    const bool allowed = (c >= '0' && c <= '9') || c == '.' || c == 'e' || c == 'E' || c == '-' || c == '+';
    if (!allowed) return std::nullopt;
  }
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::general);
  // The character screen lets malformed mixes such as "1e" or "1-2" through; from_chars stops
  // after the "1", and the end comparison refuses them.
  if (error != std::errc{} || end != text.data() + text.size() || !std::isfinite(value)) return std::nullopt;
  return value;
}

std::optional<support::Bytes> decodePairingBase64(std::string_view text) {
  std::string standard(text);
  for (char& c : standard) {
    if (c == '-') c = '+';
    if (c == '_') c = '/';
  }
  while (standard.size() % 4 != 0) standard.push_back('=');
  // For example, "-_8" arrives here as "+/8=", which stands for the two bytes FB FF.
  return support::base64Decode(standard);
}

}  // namespace varn::pairing::wire
