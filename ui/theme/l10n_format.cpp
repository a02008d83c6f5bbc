/*
 * Fills a text's printf-style conversions from typed arguments, treating the text as untrusted
 * input. A parser first turns the whole text into a list of conversions or refuses it, then each
 * conversion is matched to an argument of a fitting kind, and only after that is output built.
 * Numbers go through snprintf with a format rebuilt from the parsed pieces, so the text itself is
 * never passed as a format; strings are cut and padded by hand. Refusal is an empty optional, with
 * no partial output.
 */
#include "ui/theme/l10n_format.h"

#include <array>
#include <charconv>
#include <cstdio>
#include <vector>

namespace varn::ui {

namespace {

// Widths and precisions beyond this refuse the text.
constexpr int kMaxFieldWidth = 256;

enum class ArgumentKind { any, string, integer, number };

// Offsets count bytes in the parsed text, and the gaps between one conversion's end and the next
// one's begin are the literal parts.
struct Conversion {
  std::size_t begin = 0;  // offset of the "%"
  std::size_t end = 0;    // one past the conversion character
  std::optional<std::size_t> position;  // 1-based, when positional
  std::string flags;
  std::optional<int> width;
  // Unset differs from zero: "%f" keeps snprintf's default of six decimals, while "%.f" is stored
  // as 0 and prints none.
  std::optional<int> precision;
  char conversion = 0;
  ArgumentKind kind = ArgumentKind::any;
};

bool isFlag(char c) { return c == '-' || c == '+' || c == ' ' || c == '0' || c == '#'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Reads a decimal number of at most four digits; none when there is none.
std::optional<int> readNumber(std::string_view text, std::size_t& at) {
  std::size_t start = at;
  while (at < text.size() && isDigit(text[at]) && at - start < 5) ++at;
  // The scan goes one digit past the limit so that a five-digit number is refused here instead of
  // being split, with its tail read as something else.
  if (at == start || at - start > 4) return std::nullopt;
  int value = 0;
  std::from_chars(text.data() + start, text.data() + at, value);
  return value;
}

// The conversions of a text, or none when one is not understood. "%%" is
// not a conversion.
std::optional<std::vector<Conversion>> parse(std::string_view text) {
  std::vector<Conversion> conversions;
  std::size_t at = 0;
  while (at < text.size()) {
    if (text[at] != '%') {
      ++at;
      continue;
    }
    Conversion c;
    c.begin = at++;
    // A lone "%" at the end of the text refuses the whole text.
    if (at >= text.size()) return std::nullopt;
    if (text[at] == '%') {
      ++at;
      continue;
    }
    // A position "N$".
    std::size_t probe = at;
    // The number is read through a separate cursor because only a following "$" makes it a
    // position. "%2$05d" gives position 2, then flag "0" and width 5; in "%05d" no "$" follows, so
    // the cursor is dropped and the same characters are read again as flag and width.
    if (auto n = readNumber(text, probe); n && probe < text.size() && text[probe] == '$') {
      if (*n == 0) return std::nullopt;
      c.position = static_cast<std::size_t>(*n);
      at = probe + 1;
    }
    while (at < text.size() && isFlag(text[at])) c.flags.push_back(text[at++]);
    // A "*" would take the width from an argument of its own, but each conversion here is paired
    // with exactly one argument.
    if (at < text.size() && text[at] == '*') return std::nullopt;
    if (at < text.size() && isDigit(text[at])) {
      c.width = readNumber(text, at);
      if (!c.width || *c.width > kMaxFieldWidth) return std::nullopt;
    }
    if (at < text.size() && text[at] == '.') {
      ++at;
      if (at < text.size() && text[at] == '*') return std::nullopt;
      c.precision = 0;
      if (at < text.size() && isDigit(text[at])) {
        c.precision = readNumber(text, at);
        if (!c.precision || *c.precision > kMaxFieldWidth) return std::nullopt;
      }
    }
    // Length modifiers change nothing here: every integer is 64 bits wide.
    while (at < text.size() && (text[at] == 'h' || text[at] == 'l' || text[at] == 'q' || text[at] == 'z' ||
                                text[at] == 't' || text[at] == 'j')) {
      ++at;
    }
    if (at >= text.size()) return std::nullopt;
    c.conversion = text[at++];
    switch (c.conversion) {
      case '@': c.kind = ArgumentKind::any; break;
      case 's': c.kind = ArgumentKind::string; break;
      case 'd': case 'i': case 'u': case 'x': case 'X': case 'o': c.kind = ArgumentKind::integer; break;
      case 'f': case 'F': case 'e': case 'E': case 'g': case 'G': c.kind = ArgumentKind::number; break;
      default: return std::nullopt;
    }
    c.end = at;
    conversions.push_back(std::move(c));
  }
  return conversions;
}

bool fits(ArgumentKind kind, const L10nArgument& argument) {
  switch (kind) {
    case ArgumentKind::any: return true;
    case ArgumentKind::string: return std::holds_alternative<std::string>(argument);
    case ArgumentKind::integer: return std::holds_alternative<std::int64_t>(argument);
    // An integer also fits a floating conversion and is widened later; a double never fits an
    // integer conversion.
    case ArgumentKind::number: return !std::holds_alternative<std::string>(argument);
  }
  return false;
}

// A numeric conversion written by snprintf with a format we build ourselves
// from the parsed pieces; the argument's type is the one the format names.
std::string formatNumber(const Conversion& c, const L10nArgument& argument) {
  std::string spec = "%" + c.flags;
  if (c.width) spec += std::to_string(*c.width);
  if (c.precision) spec += "." + std::to_string(*c.precision);
  // Sized for the longest result: "%.256f" of the largest double needs a sign, 309 digits, the
  // point and 256 decimals, 567 bytes in all.
  std::array<char, 2 * kMaxFieldWidth + 64> buffer{};
  int written = 0;
  if (c.kind == ArgumentKind::integer) {
    const char conv = c.conversion == 'i' ? 'd' : c.conversion;
    // The parser drops the text's own length modifiers, so "%d" and "%hd" both become "%lld",
    // matching the 64-bit value passed.
    spec += "ll";
    spec += conv;
    const long long value = std::get<std::int64_t>(argument);
    if (conv == 'd') {
      written = std::snprintf(buffer.data(), buffer.size(), spec.c_str(), value);
    } else {
      // Unsigned conversions show the two's complement bits: -1 under "%x" gives sixteen "f"
      // digits.
      written = std::snprintf(buffer.data(), buffer.size(), spec.c_str(), static_cast<unsigned long long>(value));
    }
  } else {
    spec += c.conversion;
    const double value = std::holds_alternative<double>(argument)
                             ? std::get<double>(argument)
                             : static_cast<double>(std::get<std::int64_t>(argument));
    written = std::snprintf(buffer.data(), buffer.size(), spec.c_str(), value);
  }
  if (written < 0) return {};
  return std::string(buffer.data(), std::min<std::size_t>(static_cast<std::size_t>(written), buffer.size() - 1));
}

std::string asText(const L10nArgument& argument) {
  if (const auto* s = std::get_if<std::string>(&argument)) return *s;
  if (const auto* i = std::get_if<std::int64_t>(&argument)) return std::to_string(*i);
  std::array<char, 64> buffer{};
  // "%g" keeps six significant digits, so 0.5 gives "0.5" and 1234567.0 gives "1.23457e+06".
  const int n = std::snprintf(buffer.data(), buffer.size(), "%g", std::get<double>(argument));
  return std::string(buffer.data(), n > 0 ? static_cast<std::size_t>(n) : 0);
}

// A string conversion: precision cuts (at whole UTF-8 scalars), width pads.
std::string formatString(const Conversion& c, std::string text) {
  if (c.precision && text.size() > static_cast<std::size_t>(*c.precision)) {
    // Precision and width count bytes, not characters. The loop steps back over UTF-8 continuation
    // bytes: a two-byte letter cut at precision 1 is dropped whole, leaving an empty string.
    std::size_t cut = static_cast<std::size_t>(*c.precision);
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    text.resize(cut);
  }
  if (c.width && text.size() < static_cast<std::size_t>(*c.width)) {
    const std::string pad(static_cast<std::size_t>(*c.width) - text.size(), ' ');
    text = c.flags.find('-') != std::string::npos ? text + pad : pad + text;
  }
  return text;
}

}  // namespace

bool hasConversions(std::string_view format) {
  const auto conversions = parse(format);
  // A text that cannot be parsed also counts as having conversions; "50%%" alone does not.
  return !conversions || !conversions->empty();
}

std::optional<std::string> formatChecked(std::string_view format, std::span<const L10nArgument> arguments) {
  const auto conversions = parse(format);
  if (!conversions) return std::nullopt;
  // All positional or none; every conversion has its argument, of its kind.
  std::size_t positional = 0;
  for (const auto& c : *conversions) positional += c.position ? 1 : 0;
  if (positional != 0 && positional != conversions->size()) return std::nullopt;
  std::vector<const L10nArgument*> taken;
  for (std::size_t i = 0; i < conversions->size(); ++i) {
    const Conversion& c = (*conversions)[i];
    // Positions are 1-based and zero was refused in parsing, so the subtraction cannot wrap.
    // Positional conversions may repeat or reorder arguments, and surplus arguments are ignored.
    const std::size_t index = c.position ? *c.position - 1 : i;
    if (index >= arguments.size() || !fits(c.kind, arguments[index])) return std::nullopt;
    taken.push_back(&arguments[index]);
  }
  std::string out;
  std::size_t copied = 0;
  std::size_t next = 0;
  auto appendLiteral = [&](std::size_t until) {
    // Copies text, turning "%%" into "%".
    for (std::size_t i = copied; i < until; ++i) {
      out.push_back(format[i]);
      // Literal stretches hold "%" only as doubled pairs, since parsing set every other one apart
      // as a conversion; skipping the second leaves one.
      if (format[i] == '%' && i + 1 < until && format[i + 1] == '%') ++i;
    }
  };
  for (const auto& c : *conversions) {
    appendLiteral(c.begin);
    const L10nArgument& argument = *taken[next++];
    if (c.kind == ArgumentKind::integer || c.kind == ArgumentKind::number) {
      out += formatNumber(c, argument);
    } else {
      out += formatString(c, asText(argument));
    }
    copied = c.end;
    // Checked after every conversion, so a text repeating a long argument stops early instead of
    // growing to its full size.
    if (out.size() > kMaxFormattedBytes) return std::nullopt;
  }
  appendLiteral(format.size());
  if (out.size() > kMaxFormattedBytes) return std::nullopt;
  return out;
}

}  // namespace varn::ui
