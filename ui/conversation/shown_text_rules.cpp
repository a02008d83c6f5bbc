#include "ui/conversation/shown_text_rules.h"

#include <algorithm>
#include <array>

#include "support/look_alike_letters.h"
#include "support/text.h"
#include "support/utf8.h"

namespace varn::ui::conversation {

namespace {

constexpr char32_t kMarkOpening = 0x27E8;  // "⟨", which only a mark draws

// Spaces a line may run out of sight on: the tab and the space separators.
bool isSpace(char32_t c) {
  return c == u' ' || c == u'\t' || c == 0x00A0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

struct Scalar {
  char32_t value;
  std::size_t length;
  bool valid;
};

Scalar scalarAt(std::string_view text, std::size_t at) {
  const auto decoded = support::decodeUtf8Scalar(text, at);
  if (!decoded) return {0xFFFD, 1, false};
  return {decoded->scalar, decoded->length, true};
}

// The end of the run of spaces from `at`, and how many scalars it holds.
std::pair<std::size_t, std::size_t> spaceRun(std::string_view text, std::size_t at) {
  std::size_t count = 0;
  while (at < text.size()) {
    const Scalar s = scalarAt(text, at);
    if (!s.valid || !isSpace(s.value)) break;
    at += s.length;
    ++count;
  }
  return {at, count};
}

bool blankLine(std::string_view line) {
  for (std::size_t at = 0; at < line.size();) {
    const Scalar s = scalarAt(line, at);
    if (!s.valid || (!isSpace(s.value) && s.value != u'\r')) return false;
    at += s.length;
  }
  return true;
}

// The blank lines from a line's start `at`: how many, and where the last
// one ends (its line break, or the text's end).
std::pair<std::size_t, std::size_t> blankLines(std::string_view text, std::size_t at) {
  std::size_t count = 0;
  std::size_t last = at;
  while (at <= text.size()) {
    const std::size_t lineBreak = text.find('\n', at);
    const std::size_t end = lineBreak == std::string_view::npos ? text.size() : lineBreak;
    if (!blankLine(text.substr(at, end - at))) break;
    if (lineBreak == std::string_view::npos) {
      if (end > at) {
        ++count;
        last = end;
      }
      break;
    }
    ++count;
    last = lineBreak;
    at = lineBreak + 1;
  }
  return {count, last};
}

std::string foldMark(const char* key, std::size_t count) {
  std::string out;
  support::appendUtf8(out, kMarkOpening);
  out += LocalizedText{key, {static_cast<std::int64_t>(count)}}.resolved();
  out += "\u27E9";
  return out;
}

}  // namespace

bool ShownTextRules::isBidiControl(char32_t c) {
  return c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

bool ShownTextRules::isInvisibleFormat(char32_t c) {
  return (c >= 0x200B && c <= 0x200D) || (c >= 0x2060 && c <= 0x2064) || c == 0xFEFF;
}

bool ShownTextRules::isMarked(char32_t c, ShownMarks marks) {
  switch (marks) {
    case ShownMarks::none:
      return false;
    case ShownMarks::bidiControls:
      return c == kMarkOpening || isBidiControl(c);
    case ShownMarks::formatCharacters:
      return c == kMarkOpening || isBidiControl(c) || isInvisibleFormat(c);
  }
  return false;
}

std::string ShownTextRules::markedName(std::string_view name) {
  return showText(name, {.marks = ShownMarks::formatCharacters}).text;
}

std::string ShownTextRules::shownThreadTitle(std::string_view title) {
  return showText(title, {.marks = ShownMarks::none, .bytes = kTitleBytes, .lines = 1}).withEllipsis();
}

namespace {

// Calls `run(begin, end, count)` for each run of more than `kStackedMarks`
// stacking marks in `text`, in order, until it returns false.
template <class F>
void forEachMarkPile(std::string_view text, F&& run) {
  std::size_t begin = 0;
  std::size_t count = 0;
  for (std::size_t at = 0; at < text.size();) {
    if (static_cast<unsigned char>(text[at]) < 0x80) {
      if (count > ShownTextRules::kStackedMarks && !run(begin, at, count)) return;
      count = 0;
      const auto next = std::find_if(text.begin() + static_cast<std::ptrdiff_t>(at), text.end(),
                                     [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
      at = static_cast<std::size_t>(next - text.begin());
      continue;
    }
    const Scalar s = scalarAt(text, at);
    if (s.valid && support::isStackingMark(s.value)) {
      if (count++ == 0) begin = at;
    } else {
      if (count > ShownTextRules::kStackedMarks && !run(begin, at, count)) return;
      count = 0;
    }
    at += s.length;
  }
  if (count > ShownTextRules::kStackedMarks) run(begin, text.size(), count);
}

}  // namespace

bool ShownTextRules::pilesMarks(std::string_view text) {
  bool piles = false;
  forEachMarkPile(text, [&](std::size_t, std::size_t, std::size_t) { return !(piles = true); });
  return piles;
}

std::string ShownTextRules::stackedMarksFolded(std::string_view text) {
  std::string out;
  std::size_t copied = 0;
  forEachMarkPile(text, [&](std::size_t begin, std::size_t end, std::size_t count) {
    // The first marks kept: where the run's `kStackedMarks`-th ends.
    std::size_t kept = begin;
    for (std::size_t i = 0; i < kStackedMarks; ++i) kept += scalarAt(text, kept).length;
    out.append(text.substr(copied, kept - copied));
    out += foldMark("shown_text.marks", count - kStackedMarks);
    copied = end;
    return true;
  });
  if (copied == 0) return std::string(text);
  out.append(text.substr(copied));
  return out;
}

namespace {

// "⟨U+202E", a mark's opening and the scalar's code.
std::string markOpening(char32_t scalar) {
  static constexpr std::array<char, 16> kHex = {'0', '1', '2', '3', '4', '5', '6', '7',
                                                '8', '9', 'A', 'B', 'C', 'D', 'E', 'F'};
  std::string digits;
  for (std::uint32_t value = scalar; value != 0 || digits.size() < 4; value >>= 4) digits.push_back(kHex[value & 0xF]);
  std::reverse(digits.begin(), digits.end());
  std::string out;
  support::appendUtf8(out, kMarkOpening);
  return out + "U+" + digits;
}

}  // namespace

std::string ShownTextRules::mark(char32_t scalar) { return markOpening(scalar) + "\u27E9"; }

std::string ShownTextRules::lookAlikeMark(char32_t scalar) {
  std::string out = markOpening(scalar) + " ";
  if (support::isStackingMark(scalar)) support::appendUtf8(out, 0x25CC);  // a dotted circle to stack on
  support::appendUtf8(out, scalar);
  return out + "\u27E9";
}

std::string ShownText::source(std::string_view original, std::size_t begin, std::size_t end) const {
  end = std::clamp(end, std::size_t{0}, text.size());
  if (begin >= end) return {};
  // The source offset of a shown offset: a span's start when it falls
  // into it from the left (`begin`), its end from the right.
  const auto sourceAt = [&](std::size_t at, bool fromRight) {
    const auto after = std::upper_bound(spans.begin(), spans.end(), at,
                                        [](std::size_t value, const Span& span) { return value < span.shownBegin; });
    if (after == spans.begin()) return at;
    const Span& span = *std::prev(after);
    if (at == span.shownBegin) return span.sourceBegin;
    if (at < span.shownEnd) return fromRight ? span.sourceEnd : span.sourceBegin;
    return span.sourceEnd + (at - span.shownEnd);
  };
  const std::size_t from = std::min(sourceAt(begin, false), original.size());
  const std::size_t to = std::clamp(sourceAt(end, true), from, original.size());
  return std::string(original.substr(from, to - from));
}

std::string ShownText::sourceOfUtf16(std::string_view original, std::size_t start, std::size_t end) const {
  const auto at = [&](std::size_t offset) { return support::utf8OffsetFromUtf16(text, offset).value_or(text.size()); };
  return source(original, at(std::min(start, end)), at(std::max(start, end)));
}

std::string ShownText::withEllipsis() const { return cut() ? text + "\u2026" : text; }

ShownText showText(std::string_view source, const ShownTextOptions& options) {
  ShownText out;
  out.sourceSize = source.size();
  const auto fits = [&](std::size_t bytes) { return out.text.size() + bytes <= options.bytes; };
  // A run of the text drawn as `shown`, standing for source bytes [begin, end).
  const auto stand = [&](const std::string& shown, std::size_t begin, std::size_t end) {
    if (!fits(shown.size())) return false;
    out.spans.push_back({out.text.size(), out.text.size() + shown.size(), begin, end});
    out.text += shown;
    return true;
  };
  // In a command, a path or a name, the letters of words that read as
  // other words, found as far as the text goes.
  std::optional<support::LookAlikeLetters> lookAlikes;
  if (options.marks == ShownMarks::formatCharacters) lookAlikes.emplace(source);
  std::size_t at = 0;
  std::size_t lineBreaks = 0;
  bool lineStart = true;
  while (at < source.size()) {
    if (options.folds && lineStart) {
      const auto [count, end] = blankLines(source, at);
      if (count >= ShownTextRules::kFoldedBlankLines) {
        if (!stand(foldMark("shown_text.blank_lines", count), at, end)) break;
        at = end;
        lineStart = false;
        continue;
      }
    }
    const Scalar s = scalarAt(source, at);
    if (options.folds && s.valid && isSpace(s.value)) {
      const auto [end, count] = spaceRun(source, at);
      if (count > (lineStart ? ShownTextRules::kFoldedIndent : ShownTextRules::kFoldedSpaces)) {
        if (!stand(foldMark("shown_text.spaces", count), at, end)) break;
      } else {
        if (!fits(end - at)) break;
        out.text += source.substr(at, end - at);
      }
      at = end;
      lineStart = false;
      continue;
    }
    if (s.value == u'\n') {
      if (lineBreaks + 1 >= options.lines || !fits(1)) break;
      out.text += '\n';
      ++lineBreaks;
      ++at;
      lineStart = true;
      continue;
    }
    if (!s.valid) {
      if (!stand("\uFFFD", at, at + 1)) break;
    } else if (ShownTextRules::isMarked(s.value, options.marks)) {
      if (!stand(ShownTextRules::mark(s.value), at, at + s.length)) break;
    } else if (lookAlikes && lookAlikes->marks(at)) {
      if (!stand(ShownTextRules::lookAlikeMark(s.value), at, at + s.length)) break;
    } else {
      if (!fits(s.length)) break;
      out.text += source.substr(at, s.length);
    }
    at += s.length;
    lineStart = false;
  }
  out.sourceEnd = at;
  return out;
}

std::optional<LocalizedText> shownRemainder(std::string_view source, const ShownText& shown) {
  if (!shown.cut()) return std::nullopt;
  std::string_view rest = source.substr(std::min(shown.sourceEnd, source.size()));
  if (rest.starts_with('\n')) rest.remove_prefix(1);  // the break the cut stopped at
  if (rest.ends_with('\n')) rest.remove_suffix(1);
  const std::size_t lines = static_cast<std::size_t>(std::count(rest.begin(), rest.end(), '\n')) + 1;
  if (lines >= 2) return LocalizedText{"shown_text.more_lines", {static_cast<std::int64_t>(lines)}};
  return LocalizedText{"shown_text.more_characters", {static_cast<std::int64_t>(support::scalarCount(rest))}};
}

}  // namespace varn::ui::conversation
