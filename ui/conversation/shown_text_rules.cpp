#include "ui/conversation/shown_text_rules.h"

#include <algorithm>
#include <array>

#include "support/look_alike_letters.h"
#include "support/text.h"
#include "support/utf8.h"
#include "ui/conversation/text_isolation.h"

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

// The length of the line break at `at`, 0 where none starts: LF, CR, VT, FF,
// U+0085, U+2028, U+2029, and a CR LF pair as one.
std::size_t lineBreakAt(std::string_view text, std::size_t at) {
  const auto byte = [&](std::size_t i) { return i < text.size() ? static_cast<unsigned char>(text[i]) : 0; };
  switch (byte(at)) {
    case '\n':
    case '\v':
    case '\f':
      return 1;
    case '\r':
      return byte(at + 1) == '\n' ? 2 : 1;
    case 0xC2:
      return byte(at + 1) == 0x85 ? 2 : 0;
    case 0xE2:
      return byte(at + 1) == 0x80 && (byte(at + 2) == 0xA8 || byte(at + 2) == 0xA9) ? 3 : 0;
    default:
      return 0;
  }
}

// The next line break from `at`: where it starts and its length; the
// text's end and 0 when there is none.
std::pair<std::size_t, std::size_t> nextLineBreak(std::string_view text, std::size_t at) {
  for (; at < text.size(); ++at) {
    const auto b = static_cast<unsigned char>(text[at]);
    if (b != '\n' && b != '\r' && b != '\v' && b != '\f' && b != 0xC2 && b != 0xE2) continue;
    if (const std::size_t length = lineBreakAt(text, at)) return {at, length};
  }
  return {text.size(), 0};
}

// The end of the run of blanks from `at`, how many scalars it holds, and
// whether they are all spaces.
struct BlankRun {
  std::size_t end;
  std::size_t count;
  bool spaces;
};

// `lineBreaks`: a line break is a blank too; `piles`: a stacking mark is not
// (it belongs to the pile it stands in).
BlankRun blankRun(std::string_view text, std::size_t at, bool lineBreaks, bool piles) {
  BlankRun run{at, 0, true};
  while (run.end < text.size()) {
    const Scalar s = scalarAt(text, run.end);
    if (!s.valid || !(ShownTextRules::isBlank(s.value) || (lineBreaks && support::isNewline(s.value)))) break;
    if (piles && support::isStackingMark(s.value)) break;
    run.spaces = run.spaces && isSpace(s.value);
    run.end += s.length;
    ++run.count;
  }
  return run;
}

bool blankLine(std::string_view line) {
  for (std::size_t at = 0; at < line.size();) {
    const Scalar s = scalarAt(line, at);
    if (!s.valid || !ShownTextRules::isBlank(s.value)) return false;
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
    const auto [lineBreak, length] = nextLineBreak(text, at);
    if (!blankLine(text.substr(at, lineBreak - at))) break;
    if (length == 0) {
      if (lineBreak > at) {
        ++count;
        last = lineBreak;
      }
      break;
    }
    ++count;
    last = lineBreak;
    at = lineBreak + length;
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

// The classes of characters marked are the support library's, whose
// scalarMark writes the same mark: the companion's windows draw names so.
bool ShownTextRules::isBidiControl(char32_t c) { return support::isBidiControl(c); }

bool ShownTextRules::isInvisibleFormat(char32_t c) { return support::isInvisibleFormat(c); }

bool ShownTextRules::drawsNothing(char32_t c) {
  if (isBidiControl(c)) return false;
  return c == 0x2800 || c == 0x3164 || c == 0xFFA0 || c == 0x115F || c == 0x1160 || c == 0x00AD || c == 0x034F ||
         isInvisibleFormat(c) || support::isDefaultIgnorable(c);
}

bool ShownTextRules::isBlank(char32_t c) { return isSpace(c) || drawsNothing(c); }

bool ShownTextRules::isOtherControl(char32_t c) {
  if (c < 0x20) return c != u'\t' && c != u'\n' && c != u'\v' && c != u'\f' && c != u'\r';
  return c == 0x7F || (c >= 0x80 && c <= 0x9F && c != 0x85);
}

std::size_t ShownTextRules::lineBreakLength(std::string_view text, std::size_t at) { return lineBreakAt(text, at); }

bool ShownTextRules::isMarked(char32_t c, ShownMarks marks) {
  switch (marks) {
    case ShownMarks::none:
      return false;
    case ShownMarks::bidiControls:
      return c == kMarkOpening || isBidiControl(c);
    case ShownMarks::formatCharacters:
      return c == kMarkOpening || isBidiControl(c) || drawsNothing(c) || isOtherControl(c);
  }
  return false;
}

std::string ShownTextRules::markedName(std::string_view name) { return shownName(name).text; }

ShownText ShownTextRules::shownName(std::string_view name) { return showText(name, {.marks = ShownMarks::formatCharacters}); }

ShownText ShownTextRules::shownThreadTitle(std::string_view title) {
  return showText(title, {.marks = ShownMarks::bidiControls, .bytes = kTitleBytes, .lines = 1});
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

ShownText ShownTextRules::stackedMarksShown(std::string_view text) {
  if (!pilesMarks(text)) return ShownText{std::string(text), {}, text.size(), text.size()};
  return showText(text, {.marks = ShownMarks::none, .stackedMarks = true});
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

namespace {

// The source offset of a shown offset: a span's start when it falls into
// it from the left, its end from the right.
std::size_t sourceAt(const ShownText& shown, std::size_t at, bool fromRight) {
  const auto after = std::upper_bound(shown.spans.begin(), shown.spans.end(), at,
                                      [](std::size_t value, const ShownText::Span& span) { return value < span.shownBegin; });
  if (after == shown.spans.begin()) return at;
  const ShownText::Span& span = *std::prev(after);
  if (at == span.shownBegin) return span.sourceBegin;
  if (at < span.shownEnd) return fromRight ? span.sourceEnd : span.sourceBegin;
  return span.sourceEnd + (at - span.shownEnd);
}

}  // namespace

std::string ShownText::source(std::string_view original, std::size_t begin, std::size_t end) const {
  end = std::clamp(end, std::size_t{0}, text.size());
  if (begin >= end) return {};
  const std::size_t from = std::min(sourceAt(*this, begin, false), original.size());
  const std::size_t to = std::clamp(sourceAt(*this, end, true), from, original.size());
  return std::string(original.substr(from, to - from));
}

std::size_t ShownText::sourceOffset(std::size_t at) const { return sourceAt(*this, std::min(at, text.size()), false); }

std::string ShownText::sourceOfUtf16(std::string_view original, std::size_t start, std::size_t end) const {
  const auto at = [&](std::size_t offset) { return support::utf8OffsetFromUtf16(text, offset).value_or(text.size()); };
  return source(original, at(std::min(start, end)), at(std::max(start, end)));
}

std::string ShownText::withEllipsis() const {
  // The ellipsis is ours: it stands after whatever the cut text left open.
  return cut() ? text + TextIsolation::closers(text) + "\u2026" : text;
}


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
  // The letters of words that read as other words, found as far as the
  // text goes: in a command, a path or a name those `lookAlikes` says, in
  // text to read those of words that mix scripts, a word running on through
  // the characters it draws as nothing.
  std::optional<support::LookAlikeLetters> lookAlikes;
  if (options.marks == ShownMarks::formatCharacters) lookAlikes.emplace(source, options.lookAlikes);
  if (options.marks == ShownMarks::bidiControls) {
    lookAlikes.emplace(source, support::LookAlikes::mixedScripts, support::InvisibleFormat::drawnAsNothing);
  }
  // One scalar as drawn: itself, its mark, a look-alike letter's mark, or
  // U+FFFD for an invalid byte.
  const auto draw = [&](const Scalar& s, std::size_t at) {
    if (!s.valid) return stand("\uFFFD", at, at + 1);
    if (ShownTextRules::isMarked(s.value, options.marks) || (options.oneLine && support::isNewline(s.value))) {
      return stand(ShownTextRules::mark(s.value), at, at + s.length);
    }
    if (lookAlikes && lookAlikes->marks(at)) return stand(ShownTextRules::lookAlikeMark(s.value), at, at + s.length);
    if (!fits(s.length)) return false;
    out.text += source.substr(at, s.length);
    return true;
  };
  std::size_t at = 0;
  std::size_t lineBreaks = 0;
  bool lineStart = true;
  while (at < source.size()) {
    if (options.folds && lineStart && !options.oneLine) {
      const auto [count, end] = blankLines(source, at);
      if (count >= ShownTextRules::kFoldedBlankLines) {
        if (!stand(foldMark("shown_text.blank_lines", count), at, end)) break;
        at = end;
        lineStart = false;
        continue;
      }
    }
    // Every line break draws as a line feed: no carriage return draws over
    // the line it ends.
    if (const std::size_t length = options.oneLine ? 0 : lineBreakAt(source, at)) {
      if (lineBreaks + 1 >= options.lines || !fits(1)) break;
      if (length == 1 && source[at] == '\n') {
        out.text += '\n';
      } else {
        stand("\n", at, at + length);
      }
      ++lineBreaks;
      at += length;
      lineStart = true;
      continue;
    }
    const Scalar s = scalarAt(source, at);
    if (options.stackedMarks && s.valid && support::isStackingMark(s.value)) {
      // A run of stacked marks: a few drawn, the rest of a pile one mark.
      std::size_t end = at;
      std::size_t count = 0;
      std::size_t kept = at;
      while (end < source.size()) {
        const Scalar m = scalarAt(source, end);
        if (!m.valid || !support::isStackingMark(m.value)) break;
        end += m.length;
        if (++count == ShownTextRules::kStackedMarks) kept = end;
      }
      const std::size_t drawnEnd = count > ShownTextRules::kStackedMarks ? kept : end;
      while (at < drawnEnd) {
        const Scalar m = scalarAt(source, at);
        if (!draw(m, at)) break;
        at += m.length;
      }
      if (at < drawnEnd) break;
      if (count > ShownTextRules::kStackedMarks) {
        if (!stand(foldMark("shown_text.marks", count - ShownTextRules::kStackedMarks), at, end)) break;
        at = end;
      }
      lineStart = false;
      continue;
    }
    if (options.folds && s.valid && (ShownTextRules::isBlank(s.value) || (options.oneLine && support::isNewline(s.value)))) {
      const BlankRun run = blankRun(source, at, options.oneLine, options.stackedMarks);
      if (run.count > (lineStart ? ShownTextRules::kFoldedIndent : ShownTextRules::kFoldedSpaces)) {
        if (!stand(foldMark(run.spaces ? "shown_text.spaces" : "shown_text.blanks", run.count), at, run.end)) break;
        at = run.end;
      } else {
        // A short run as it stands, each blank that draws nothing marked.
        while (at < run.end) {
          const Scalar blank = scalarAt(source, at);
          if (!draw(blank, at)) break;
          at += blank.length;
        }
        if (at < run.end) break;
      }
      lineStart = false;
      continue;
    }
    if (!draw(s, at)) break;
    at += s.length;
    lineStart = false;
  }
  out.sourceEnd = at;
  return out;
}

namespace {

// What a line under a text says of the source `rest` it leaves out.
std::optional<LocalizedText> remainderOf(std::string_view rest) {
  rest.remove_prefix(lineBreakAt(rest, 0));  // the break the text stopped at
  if (rest.empty()) return std::nullopt;
  std::size_t lines = 1;
  for (std::size_t at = 0;;) {
    const auto [lineBreak, length] = nextLineBreak(rest, at);
    if (length == 0) break;
    at = lineBreak + length;
    if (at < rest.size()) ++lines;  // a break that ends the text opens no line
  }
  if (lines >= 2) return LocalizedText{"shown_text.more_lines", {static_cast<std::int64_t>(lines)}};
  return LocalizedText{"shown_text.more_characters", {static_cast<std::int64_t>(support::scalarCount(rest))}};
}

}  // namespace

std::optional<LocalizedText> shownRemainder(std::string_view source, const ShownText& shown) {
  if (!shown.cut()) return std::nullopt;
  return remainderOf(source.substr(std::min(shown.sourceEnd, source.size())));
}

std::optional<LocalizedText> shownRemainderFrom(std::string_view source, const ShownText& shown, std::size_t at) {
  if (at >= shown.text.size()) return shownRemainder(source, shown);
  return remainderOf(source.substr(std::min(shown.sourceOffset(at), source.size())));
}

}  // namespace varn::ui::conversation
