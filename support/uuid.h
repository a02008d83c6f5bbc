#pragma once
// UUIDs: random version 4, written as 36 characters with upper-case hex digits,
// read in either case.

#include <array>
#include <compare>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "support/json_fwd.h"

namespace varn::support {

class RandomSource;

struct Uuid {
  std::array<std::uint8_t, 16> bytes{};

  static Uuid random();
  static Uuid random(RandomSource& source);
  // "E621E1F8-C36C-495A-93FC-0C247A3E6E5F", either case; no value otherwise.
  static std::optional<Uuid> parse(std::string_view text);

  std::string text() const;  // upper case
  // The text's 36 characters, for writers that take part of it or append it
  // to a text of their own without making a string first.
  std::array<char, 36> chars() const;

  // The order of the bytes read as unsigned numbers, first byte first, taken
  // eight bytes at a time: ids key the maps every frame looks up, and a byte
  // at a time cost most of a lookup.
  friend std::strong_ordering operator<=>(const Uuid& a, const Uuid& b) noexcept {
    const std::uint64_t aHigh = bigEndianWord(a.bytes.data());
    const std::uint64_t bHigh = bigEndianWord(b.bytes.data());
    if (aHigh != bHigh) return aHigh <=> bHigh;
    return bigEndianWord(a.bytes.data() + 8) <=> bigEndianWord(b.bytes.data() + 8);
  }
  friend bool operator==(const Uuid&, const Uuid&) = default;

 private:
  static std::uint64_t bigEndianWord(const std::uint8_t* at) noexcept {
    std::uint64_t word;
    __builtin_memcpy(&word, at, sizeof word);
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    word = __builtin_bswap64(word);
#endif
    return word;
  }
};

// JSON: the text form; reading anything else is dataCorrupted.
Json varnToJson(const Uuid& value, const JsonOptions& options);
void varnFromJson(const Json& json, Uuid& value, const JsonOptions& options);

}  // namespace varn::support

template <>
struct std::hash<varn::support::Uuid> {
  std::size_t operator()(const varn::support::Uuid& id) const noexcept;
};
