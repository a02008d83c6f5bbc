#pragma once
// Small text rules the Paseo readers share: cursor and id splitting as the
// daemon's texts are cut, strict decimal integers, whole-character prefixes.
// Pure functions; any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace varn::paseo {

// Every occurrence of `from` in `text` replaced by `to` (`from` not empty).
std::string replaceAll(std::string_view text, std::string_view from, std::string_view to);

// The first `characters` characters (extended grapheme clusters) of `text`.
std::string_view prefixCharacters(std::string_view text, std::size_t characters);

// Cuts `text` at `separator` once, dropping empty pieces: leading separators
// are skipped, the first non-empty piece ends at the next separator and the
// second piece is everything after it (further separators included), unless
// it is empty. One, two or no pieces.
std::vector<std::string_view> splitOnceDroppingEmpty(std::string_view text, std::string_view separator);

// A base-10 integer: an optional "+" or "-" and at least one digit, nothing
// else, within the signed 64-bit range.
std::optional<std::int64_t> parseDecimal(std::string_view text);

// The trimmed text (white space and newlines), none when it is empty.
std::optional<std::string> nonEmptyTrimmed(const std::optional<std::string>& text);

}  // namespace varn::paseo
