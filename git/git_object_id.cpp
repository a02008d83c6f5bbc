#include "git/git_object_id.h"

#include <bit>
#include <cstring>

namespace varn::git {

namespace {

constexpr std::uint64_t kEachByte = 0x0101010101010101;
constexpr std::uint64_t kHighBits = 0x80 * kEachByte;

// High bit of each byte set where that byte is at least `low`; for bytes
// under 0x80 and 0 < low <= 0x80, no sum carries into the next byte.
constexpr std::uint64_t atLeast(std::uint64_t bytes, std::uint8_t low) {
  return (bytes + (0x80 - low) * kEachByte) & kHighBits;
}

// The four bytes that eight hexadecimal digits spell, taken eight at a time
// in one word (a listing of thousands of refs reads one name a line); false
// for anything but digits and the letters a-f in either case.
bool decodeEight(const char* hex, std::uint8_t* out) {
  std::uint64_t text;
  std::memcpy(&text, hex, 8);
  if constexpr (std::endian::native != std::endian::little) {
    text = 0;
    for (int i = 7; i >= 0; --i) text = text << 8 | static_cast<unsigned char>(hex[i]);
  }
  if ((text & kHighBits) != 0) return false;
  const std::uint64_t digit = atLeast(text, '0') & ~atLeast(text, '9' + 1);
  const std::uint64_t folded = text | 0x20 * kEachByte;  // 'A'-'F' to 'a'-'f'
  const std::uint64_t letter = atLeast(folded, 'a') & ~atLeast(folded, 'f' + 1);
  if ((digit | letter) != kHighBits) return false;
  // A digit's low four bits are its value; a letter's are 1-6, and bit 6 is set.
  const std::uint64_t nibbles = (text & 0x0F * kEachByte) + ((text >> 6) & kEachByte) * 9;
  std::uint64_t packed = ((nibbles << 4) | (nibbles >> 8)) & 0x00FF00FF00FF00FF;
  packed = (packed | (packed >> 8)) & 0x0000FFFF0000FFFF;
  packed = (packed | (packed >> 16)) & 0xFFFFFFFF;
  if constexpr (std::endian::native == std::endian::little) {
    const auto four = static_cast<std::uint32_t>(packed);
    std::memcpy(out, &four, 4);
  } else {
    for (int i = 0; i < 4; ++i) out[i] = static_cast<std::uint8_t>(packed >> (8 * i));
  }
  return true;
}

}  // namespace

std::optional<GitObjectID> GitObjectID::parse(std::string_view hex) noexcept {
  if (hex.size() != 40 && hex.size() != 64) return std::nullopt;
  GitObjectID id;
  for (std::size_t i = 0; i < hex.size(); i += 8) {
    if (!decodeEight(hex.data() + i, id.bytes_.data() + i / 2)) return std::nullopt;
  }
  id.size_ = static_cast<std::uint8_t>(hex.size() / 2);
  return id;
}

std::string GitObjectID::text() const {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text(2 * size_, '0');
  for (std::size_t i = 0; i < size_; ++i) {
    text[2 * i] = kDigits[bytes_[i] >> 4];
    text[2 * i + 1] = kDigits[bytes_[i] & 15];
  }
  return text;
}

}  // namespace varn::git
