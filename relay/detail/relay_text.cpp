/*
 * Formats ids and validates short texts; the number parsers answer with no value instead of
 * throwing.
 */
#include "relay/detail/relay_text.h"

#include <charconv>

#include "support/text.h"

namespace varn::relay::detail {

std::string lowerUuid(const support::Uuid& id) { return support::toLowercase(id.text()); }

bool isSegment(std::string_view text) {
  if (text.empty()) return false;
  for (const char c : text) {
    // Explicit ranges keep the test to ASCII, whatever the locale.
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

std::optional<long long> parseDecimal(std::string_view text, long long min, long long max) {
  if (text.empty()) return std::nullopt;
  if (text.front() == '+') return std::nullopt;
  long long value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars stops without an error at the first character it cannot use, so "12a" is caught
  // only by comparing end. A number too large for the type is reported through error.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  if (value < min || value > max) return std::nullopt;
  return value;
}

std::optional<unsigned long long> parseUnsignedDecimal(std::string_view text) {
  if (text.empty() || text.front() == '+' || text.front() == '-') return std::nullopt;
  unsigned long long value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be consumed here too, so trailing spaces are refused.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace varn::relay::detail
