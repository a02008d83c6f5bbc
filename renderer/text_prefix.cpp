#include "renderer/text_prefix.h"

#include "support/utf8.h"

namespace varn::renderer {

namespace {

// The length of the sequence a lead byte opens, 0 for a byte that opens none.
std::size_t sequenceLength(unsigned char lead) {
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

}  // namespace

std::string utf8Prefix(std::string_view text, std::size_t count) {
  if (count >= text.size()) return std::string(text);
  // Only the last character before the cut can be split by it: find its lead
  // byte among the last three bytes.
  std::size_t lead = count;
  for (std::size_t back = 1; back <= 3 && back <= count; ++back) {
    const auto byte = static_cast<unsigned char>(text[count - back]);
    if ((byte & 0xC0) != 0x80) {
      lead = count - back;
      break;
    }
  }
  if (lead == count) return std::string(text.substr(0, count));
  const std::size_t needed = sequenceLength(static_cast<unsigned char>(text[lead]));
  const std::size_t present = count - lead;
  if (needed <= present) return std::string(text.substr(0, count));
  // The bytes before the cut must be a valid beginning of the character
  // (its whole form decodes): otherwise they were invalid already and stay.
  if (!support::decodeUtf8Scalar(text, lead)) return std::string(text.substr(0, count));
  std::string out(text.substr(0, lead));
  support::appendUtf8(out, U'\uFFFD');
  return out;
}

}  // namespace varn::renderer
