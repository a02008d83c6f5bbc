#include "crypto/text_encodings.h"

#include <cstdint>

#include "support/text.h"

namespace varn::crypto {
namespace {

constexpr std::string_view kBase32Alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";

// The 5-bit value of an upper-case alphabet character, or -1.
int base32Value(char32_t c) {
  if (c >= U'A' && c <= U'Z') return static_cast<int>(c - U'A');
  if (c >= U'2' && c <= U'7') return static_cast<int>(c - U'2') + 26;
  return -1;
}

class Base32Reader {
 public:
  void push(char32_t c) {
    const int value = base32Value(c);
    if (value < 0) return;
    accumulator_ = (accumulator_ << 5) | static_cast<std::uint32_t>(value);
    bits_ += 5;
    if (bits_ >= 8) {
      bits_ -= 8;
      out_.push_back(static_cast<std::uint8_t>(accumulator_ >> bits_));
    }
    accumulator_ &= (1u << bits_) - 1;  // only the unread bits matter
  }
  Bytes take() { return std::move(out_); }

 private:
  std::uint32_t accumulator_ = 0;
  int bits_ = 0;
  Bytes out_;
};

}  // namespace

std::string base32Encode(ByteView bytes) {
  std::string text;
  text.reserve((bytes.size() * 8 + 4) / 5);
  std::uint32_t accumulator = 0;
  int bits = 0;
  for (const std::uint8_t byte : bytes) {
    accumulator = (accumulator << 8) | byte;
    bits += 8;
    while (bits >= 5) {
      bits -= 5;
      text.push_back(kBase32Alphabet[(accumulator >> bits) & 0x1F]);
    }
    accumulator &= (1u << bits) - 1;
  }
  if (bits > 0) text.push_back(kBase32Alphabet[(accumulator << (5 - bits)) & 0x1F]);
  return text;
}

std::optional<Bytes> base32Decode(std::string_view text) {
  // Full Unicode upper-casing: it matters only for the few characters outside
  // ASCII that upper-case into it ("ı" to "I", "ß" to "SS"). Every alphabet
  // character is one ASCII byte, so the bytes of other characters never match.
  Base32Reader reader;
  for (const char c : support::toUppercase(text)) reader.push(static_cast<unsigned char>(c));
  return reader.take();
}

std::string base64URLToBase64(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c == '-') c = '+';
    else if (c == '_') c = '/';
  }
  // Counted in bytes: base64 text is ASCII, and other text is not base64
  // however it is padded.
  while (out.size() % 4 != 0) out.push_back('=');
  return out;
}

}  // namespace varn::crypto
