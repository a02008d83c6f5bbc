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

// Where a cut at `count` keeps the text: its first `keep` bytes, followed by
// one U+FFFD when the cut splits a character.
struct Cut {
  std::size_t keep = 0;
  bool replaced = false;
};

Cut cutAt(std::string_view text, std::size_t count) {
  if (count >= text.size()) return {text.size(), false};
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
  if (lead == count) return {count, false};
  const std::size_t needed = sequenceLength(static_cast<unsigned char>(text[lead]));
  const std::size_t present = count - lead;
  if (needed <= present) return {count, false};
  // The bytes before the cut must be a valid beginning of the character
  // (its whole form decodes): otherwise they were invalid already and stay.
  if (!support::decodeUtf8Scalar(text, lead)) return {count, false};
  return {lead, true};
}

}  // namespace

std::string utf8Prefix(std::string_view text, std::size_t count) {
  const Cut cut = cutAt(text, count);
  std::string out(text.substr(0, cut.keep));
  if (cut.replaced) support::appendUtf8(out, U'\uFFFD');
  return out;
}

support::SharedText utf8Prefix(const support::SharedText& text, std::size_t count) {
  const Cut cut = cutAt(text.view(), count);
  if (!cut.replaced) return text.prefix(cut.keep);
  return support::SharedText(utf8Prefix(text.view(), count));
}

}  // namespace varn::renderer
