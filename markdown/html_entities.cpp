/*
 * Decodes character references in two layers: `htmlEntity` resolves one name, and `decodeHTML`
 * walks a text, asks it about each "&...;" and copies everything else through.
 */
#include "markdown/html_entities.h"

#include <cstdint>

#include "support/utf8.h"

namespace varn::markdown {

namespace {

// Reads the whole of `digits` or gives nothing: an empty text or one foreign character fails. The
// bound is tested after every digit, so `value` stays within 32 bits before the next
// multiplication and the 64-bit sum can't wrap, however long the input is.
std::optional<std::uint32_t> number(std::string_view digits, unsigned base) {
  if (digits.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : digits) {
    unsigned digit = 0;
    if (c >= '0' && c <= '9') {
      digit = static_cast<unsigned>(c - '0');
    } else if (base == 16 && c >= 'a' && c <= 'f') {
      digit = static_cast<unsigned>(c - 'a' + 10);
    } else if (base == 16 && c >= 'A' && c <= 'F') {
      digit = static_cast<unsigned>(c - 'A' + 10);
    } else {
      return std::nullopt;
    }
    value = value * base + digit;
    if (value > 0xFFFFFFFFULL) return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

}  // namespace

std::optional<std::string> htmlEntity(std::string_view name) {
  if (name == "amp") return "&";
  if (name == "lt") return "<";
  if (name == "gt") return ">";
  if (name == "quot") return "\"";
  if (name == "apos") return "'";
  if (name == "nbsp") return "\xC2\xA0";
  if (!name.starts_with("#")) return std::nullopt;
  const std::optional<std::uint32_t> value =
      name.starts_with("#x") ? number(name.substr(2), 16) : number(name.substr(1), 10);
  // Surrogates and values past U+10FFFF have no UTF-8 form, so they are turned away before
  // encoding.
  if (!value || *value > 0x10FFFF || (*value >= 0xD800 && *value <= 0xDFFF)) return std::nullopt;
  std::string out;
  support::appendUtf8(out, static_cast<char32_t>(*value));
  return out;
}

std::string decodeHTML(std::string_view text) {
  if (text.find('&') == std::string_view::npos) return std::string(text);
  std::string out;
  out.reserve(text.size());
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t amp = text.find('&', at);
    if (amp == std::string_view::npos) {
      out.append(text.substr(at));
      break;
    }
    out.append(text.substr(at, amp - at));
    const std::size_t semicolon = text.find(';', amp + 1);
    // The distance counts the "&", so a name of 15 bytes gives 16 and still passes.
    if (semicolon != std::string_view::npos && semicolon - amp <= kMaxEntityName + 1) {
      if (const auto decoded = htmlEntity(text.substr(amp + 1, semicolon - amp - 1))) {
        out.append(*decoded);
        at = semicolon + 1;
        continue;
      }
    }
    // Only the "&" is copied and the scan goes on right behind it, so a reference further on is
    // still found: "&foo&lt;" gives "&foo<".
    out.push_back('&');
    at = amp + 1;
  }
  return out;
}

}  // namespace varn::markdown
