#pragma once
// Reading decimal integers from names and property texts.

#include <charconv>
#include <cstdint>
#include <optional>
#include <string_view>

namespace varn::observability {

// The whole of `text` as a signed 64-bit decimal integer: an optional "+" or
// "-", then one or more ASCII digits and nothing else. No value otherwise,
// also when the number does not fit.
inline std::optional<std::int64_t> parseDecimalInt64(std::string_view text) {
  const bool plus = !text.empty() && text.front() == '+';
  if (plus) text.remove_prefix(1);
  if (text.empty() || (plus && text.front() == '-')) return std::nullopt;
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace varn::observability
