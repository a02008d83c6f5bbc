/*
 * Converts bytes to and from base64 and hexadecimal text. The public base64 functions are thin
 * wrappers that pick an alphabet or its reverse table and a padding rule, then hand over to one
 * shared encoder or decoder. The reverse tables are built at compile time from the very strings
 * the encoder indexes, so the two directions agree. A decoder that meets malformed text gives no
 * value and drops the bytes gathered so far.
 */
#include "support/base64.h"

#include <array>

namespace varn::support {
namespace {

constexpr char kStandard[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kUrl[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

constexpr std::array<std::int8_t, 256> reverseTable(const char* alphabet) {
  std::array<std::int8_t, 256> table{};
  // -1 marks a byte outside the alphabet; 0 would not do, being the value of 'A'.
  for (auto& v : table) v = -1;
  for (int i = 0; i < 64; ++i) table[static_cast<unsigned char>(alphabet[i])] = static_cast<std::int8_t>(i);
  return table;
}

constexpr auto kStandardReverse = reverseTable(kStandard);
constexpr auto kUrlReverse = reverseTable(kUrl);

std::string encode(ByteView bytes, const char* alphabet, bool padded) {
  std::string out;
  // Rounds up to whole groups of three: 4 bytes reserve (4 + 2) / 3 * 4 = 8 symbols, the padded
  // length.
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t v = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
    out.push_back(alphabet[(v >> 18) & 63]);
    out.push_back(alphabet[(v >> 12) & 63]);
    out.push_back(alphabet[(v >> 6) & 63]);
    out.push_back(alphabet[v & 63]);
  }
  const std::size_t rest = bytes.size() - i;
  if (rest == 1) {
    const std::uint32_t v = bytes[i] << 16;
    out.push_back(alphabet[(v >> 18) & 63]);
    out.push_back(alphabet[(v >> 12) & 63]);
    if (padded) out.append("==");
  } else if (rest == 2) {
    const std::uint32_t v = (bytes[i] << 16) | (bytes[i + 1] << 8);
    out.push_back(alphabet[(v >> 18) & 63]);
    out.push_back(alphabet[(v >> 12) & 63]);
    out.push_back(alphabet[(v >> 6) & 63]);
    if (padded) out.push_back('=');
  }
  return out;
}

enum class Padding { required, optional };

std::optional<Bytes> decode(std::string_view text, const std::array<std::int8_t, 256>& table, Padding padding) {
  std::size_t padCount = 0;
  while (padCount < 2 && padCount < text.size() && text[text.size() - 1 - padCount] == '=') ++padCount;
  const std::string_view body = text.substr(0, text.size() - padCount);
  // Any '=' at the end brings back the multiple-of-four rule even when padding is optional, so
  // "QQ" and "QQ==" pass there but "QQ=" does not.
  if (padCount > 0 || padding == Padding::required) {
    if (text.size() % 4 != 0) return std::nullopt;
  }
  const std::size_t rest = body.size() % 4;
  // A lone symbol holds 6 bits, too few for a byte.
  if (rest == 1) return std::nullopt;
  if (padCount > 0 && padCount != (4 - rest) % 4) return std::nullopt;

  Bytes out;
  out.reserve(body.size() / 4 * 3 + 2);
  std::uint32_t acc = 0;
  int bits = 0;
  for (char c : body) {
    const std::int8_t v = table[static_cast<unsigned char>(c)];
    if (v < 0) return std::nullopt;
    // "QUI" gives 16, 20, 8: two symbols make 12 bits, which yield 0x41 and leave 4; the third
    // makes 10, yields 0x42 and leaves 2, both zero. "QUJ" would leave 01 and be rejected. Older
    // bits run off the top of acc unread.
    acc = (acc << 6) | static_cast<std::uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<std::uint8_t>((acc >> bits) & 0xFF));
    }
  }
  // The bits left over after the last whole byte must be zero (canonical form).
  if (bits > 0 && (acc & ((1u << bits) - 1)) != 0) return std::nullopt;
  return out;
}

}  // namespace

std::string base64Encode(ByteView bytes) { return encode(bytes, kStandard, true); }

std::optional<Bytes> base64Decode(std::string_view text) { return decode(text, kStandardReverse, Padding::required); }

std::string base64UrlEncode(ByteView bytes, bool padded) { return encode(bytes, kUrl, padded); }

std::optional<Bytes> base64UrlDecode(std::string_view text) { return decode(text, kUrlReverse, Padding::optional); }

std::optional<Bytes> base64AnyDecode(std::string_view text) {
  // Text without '-', '_', '+' or '/' decodes alike under both tables, so trying one first cannot
  // change the result.
  if (auto bytes = decode(text, kUrlReverse, Padding::optional)) return bytes;
  return decode(text, kStandardReverse, Padding::optional);
}

std::string hexEncode(ByteView bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (auto b : bytes) {
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 15]);
  }
  return out;
}

std::optional<Bytes> hexDecode(std::string_view text) {
  if (text.size() % 2 != 0) return std::nullopt;
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  Bytes out;
  out.reserve(text.size() / 2);
  // The even length checked above keeps text[i + 1] in range.
  for (std::size_t i = 0; i < text.size(); i += 2) {
    const int hi = nibble(text[i]);
    const int lo = nibble(text[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out.push_back(static_cast<std::uint8_t>(hi << 4 | lo));
  }
  return out;
}

}  // namespace varn::support
