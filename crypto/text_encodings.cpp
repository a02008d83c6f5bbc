#include "crypto/text_encodings.h"

#include <unicode/ustring.h>
#include <unicode/utypes.h>

#include <cstdint>

#include "support/utf8.h"

namespace varn::crypto {
namespace {

constexpr std::string_view kBase32Alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";

// The 5-bit value of an upper-case alphabet character, or -1.
int base32Value(char32_t c) {
  if (c >= U'A' && c <= U'Z') return static_cast<int>(c - U'A');
  if (c >= U'2' && c <= U'7') return static_cast<int>(c - U'2') + 26;
  return -1;
}

bool isAscii(std::string_view text) {
  for (const char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

// The text upper-cased with the root locale's full case mapping, in UTF-16.
// Full mapping matters only for characters outside ASCII that upper-case into
// it ("ı" to "I", "ß" to "SS"), so ASCII text never comes here.
std::u16string fullUppercase(std::string_view text) {
  const std::u16string source = support::toUtf16(text);
  std::u16string upper(source.size() + 16, u'\0');
  for (;;) {
    UErrorCode status = U_ZERO_ERROR;
    const int32_t length = u_strToUpper(upper.data(), static_cast<int32_t>(upper.size()), source.data(),
                                        static_cast<int32_t>(source.size()), "", &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      upper.assign(static_cast<std::size_t>(length), u'\0');
      continue;
    }
    // Upper-casing cannot fail on valid UTF-16 with enough room; should ICU
    // refuse anyway, read the text as it is.
    if (U_FAILURE(status)) return source;
    upper.resize(static_cast<std::size_t>(length));
    return upper;
  }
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
  Base32Reader reader;
  if (isAscii(text)) {
    for (const char c : text) {
      reader.push(static_cast<char32_t>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c));
    }
  } else {
    // Every alphabet character is a single UTF-16 unit, so units suffice.
    for (const char16_t unit : fullUppercase(text)) reader.push(unit);
  }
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
