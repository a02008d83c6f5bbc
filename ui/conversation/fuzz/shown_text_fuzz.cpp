#include "ui/conversation/fuzz/shown_text_fuzz.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "support/look_alike_letters.h"
#include "support/tests/fuzz_property.h"
#include "support/text.h"
#include "support/url.h"
#include "support/utf8.h"
#include "ui/conversation/localized_text.h"
#include "ui/conversation/shown_text_rules.h"

namespace varn::ui::conversation::fuzzing {

namespace {

using support::testing::require;
using R = ShownTextRules;

struct Scalar {
  char32_t value = 0;
  std::size_t length = 1;
  bool valid = false;
};

Scalar scalarAt(std::string_view text, std::size_t at) {
  const auto decoded = support::decodeUtf8Scalar(text, at);
  if (!decoded) return {};
  return {decoded->scalar, decoded->length, true};
}

// Calls `each(scalar)` for every scalar of `text`; false at an invalid byte.
template <class F>
bool eachScalar(std::string_view text, F&& each) {
  for (std::size_t at = 0; at < text.size();) {
    const Scalar s = scalarAt(text, at);
    if (!s.valid) return false;
    each(s.value);
    at += s.length;
  }
  return true;
}

std::size_t scalars(std::string_view text) {
  std::size_t count = 0;
  eachScalar(text, [&](char32_t) { ++count; });
  return count;
}

// A fold's mark as the rules write it: the localised count in the mark's
// brackets, in whatever language is in effect.
std::string foldMark(const char* key, std::size_t count) {
  return "\u27E8" + LocalizedText{key, {static_cast<std::int64_t>(count)}}.resolved() + "\u27E9";
}

std::size_t lineBreaksIn(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t length = R::lineBreakLength(text, at);
    count += length > 0;
    at += length > 0 ? length : 1;
  }
  return count;
}

void checkSpan(std::string_view source, const ShownText& shown, const ShownText::Span& span,
               const ShownTextOptions& options) {
  require(span.shownBegin < span.shownEnd && span.shownEnd <= shown.text.size(), "a span outside the drawn text");
  require(span.sourceBegin < span.sourceEnd && span.sourceEnd <= source.size(), "a span outside the source");
  const std::string_view drawn = std::string_view(shown.text).substr(span.shownBegin, span.shownEnd - span.shownBegin);
  const std::string_view stands = source.substr(span.sourceBegin, span.sourceEnd - span.sourceBegin);
  const Scalar first = scalarAt(source, span.sourceBegin);
  // A mark: one character, one the options mark.
  if (first.valid && first.length == stands.size() && drawn == R::mark(first.value)) {
    require(R::isMarked(first.value, options.marks) || (options.oneLine && support::isNewline(first.value)),
            "a mark of a character that is not marked");
    return;
  }
  // A look-alike letter's mark, in a text that marks them.
  if (first.valid && first.length == stands.size() && drawn == R::lookAlikeMark(first.value)) {
    require(options.marks != ShownMarks::none, "a look-alike letter marked where none is");
    return;
  }
  // An invalid byte.
  if (drawn == "\uFFFD") {
    require(!first.valid && stands.size() == 1, "a U+FFFD span of a valid character");
    return;
  }
  // A line break of another kind.
  if (drawn == "\n") {
    require(!options.oneLine, "a line break drawn on one line");
    require(R::lineBreakLength(source, span.sourceBegin) == stands.size() && stands != "\n",
            "a line feed that stands for more than one line break");
    return;
  }
  // A fold: of blanks and line breaks alone, or of a pile of stacked marks.
  require(drawn.starts_with("\u27E8") && drawn.ends_with("\u27E9"), "a span that is neither a mark nor a fold");
  bool blanks = options.folds;
  bool spaces = true;
  bool piled = options.stackedMarks;
  const bool valid = eachScalar(stands, [&](char32_t c) {
    const bool lineBreak = support::isNewline(c);
    blanks = blanks && (R::isBlank(c) || lineBreak);
    spaces = spaces && R::isBlank(c) && !R::drawsNothing(c);
    piled = piled && support::isStackingMark(c);
  });
  require(valid, "a fold that hides an invalid byte");
  require(blanks || piled, "a fold hides a character that draws something");
  const std::size_t breaks = lineBreaksIn(stands);
  // A mark that stacks and draws nothing (U+034F) is a blank to one fold
  // and a mark to the other: which one takes it depends on where its run
  // began.
  const bool saysBlanks = blanks && (breaks > 0 && !options.oneLine
                                         ? drawn == foldMark("shown_text.blank_lines", breaks + 1)
                                         : drawn == foldMark(spaces ? "shown_text.spaces" : "shown_text.blanks",
                                                             scalars(stands)));
  const bool saysMarks = piled && drawn == foldMark("shown_text.marks", scalars(stands));
  require(saysBlanks || saysMarks, "a fold does not say what it stands for");
}

void checkDrawn(const ShownText& shown, std::string_view gap, const ShownTextOptions& options, std::size_t& blankRun,
                std::size_t& pileRun) {
  const bool valid = eachScalar(gap, [&](char32_t c) {
    require(c != u'\r' && c != u'\v' && c != u'\f' && c != 0x85 && c != 0x2028 && c != 0x2029,
            "a line break drawn that is not a line feed");
    require(!options.oneLine || c != u'\n', "a line break drawn on one line");
    if (options.marks != ShownMarks::none) {
      require(!R::isBidiControl(c), "a bidi control drawn where the text is marked");
      require(c != 0x27E8, "a mark's bracket drawn as text");
    }
    if (options.marks == ShownMarks::formatCharacters) {
      require(!R::drawsNothing(c), "an invisible character in a command");
      require(!R::isOtherControl(c), "a control drawn as a box in a command");
    }
    blankRun = R::isBlank(c) ? blankRun + 1 : 0;
    if (options.folds) require(blankRun <= R::kFoldedIndent, "a long run of blanks drawn unfolded");
    pileRun = support::isStackingMark(c) ? pileRun + 1 : 0;
    if (options.stackedMarks) require(pileRun <= R::kStackedMarks, "a pile of marks drawn whole");
  });
  require(valid, "the drawn text is not UTF-8");
  (void)shown;
}

// Where a text marks look-alike letters (a command, a path or a name: of
// every word that reads as another or, in prose and text to read, of words
// that mix scripts), they are exactly the ones drawn as look-alike marks:
// none drawn as itself, none marked that is not one.
class LookAlikeCheck {
 public:
  LookAlikeCheck(std::string_view source, const ShownTextOptions& options) : source_(source) {
    if (options.marks == ShownMarks::formatCharacters) letters_.emplace(source, options.lookAlikes);
    if (options.marks == ShownMarks::bidiControls) {
      letters_.emplace(source, support::LookAlikes::mixedScripts, support::InvisibleFormat::drawnAsNothing);
    }
  }
  // The source bytes [begin, end), drawn as they are.
  void drawnAsThey(std::size_t begin, std::size_t end) {
    if (!letters_) return;
    for (std::size_t at = begin; at < end; at += scalarAt(source_, at).length) {
      require(!letters_->marks(at), "a look-alike letter drawn as itself");
    }
  }
  void markedAsLookAlike(std::size_t at) {
    require(letters_ && letters_->marks(at), "a letter marked as a look-alike that reads as itself");
  }

 private:
  std::string_view source_;
  std::optional<support::LookAlikeLetters> letters_;
};

void checkShown(std::string_view source, const ShownTextOptions& options) {
  const ShownText shown = showText(source, options);
  LookAlikeCheck lookAlikes(source, options);
  require(shown.sourceSize == source.size(), "the source's size is not kept");
  require(shown.sourceEnd <= source.size(), "the text stands for more than its source");
  require(shown.text.size() <= options.bytes, "the text passes its bytes");
  std::size_t feeds = 0;
  for (const char c : shown.text) feeds += c == '\n';
  require(options.lines == SIZE_MAX || feeds < options.lines, "the text passes its lines");
  // The drawn text between the spans is the source's own, the spans in order.
  std::size_t drawnAt = 0;
  std::size_t sourceAt = 0;
  std::size_t blankRun = 0;
  std::size_t pileRun = 0;
  const auto gap = [&](std::size_t drawnEnd) {
    require(drawnEnd >= drawnAt, "spans out of order");
    const std::string_view drawn = std::string_view(shown.text).substr(drawnAt, drawnEnd - drawnAt);
    require(source.substr(sourceAt, drawn.size()) == drawn, "the drawn text is not the source's");
    checkDrawn(shown, drawn, options, blankRun, pileRun);
    lookAlikes.drawnAsThey(sourceAt, sourceAt + drawn.size());
    sourceAt += drawn.size();
  };
  for (const ShownText::Span& span : shown.spans) {
    gap(span.shownBegin);
    require(span.sourceBegin == sourceAt, "a span does not follow the text before it");
    checkSpan(source, shown, span, options);
    const Scalar first = scalarAt(source, span.sourceBegin);
    if (first.valid && std::string_view(shown.text).substr(span.shownBegin, span.shownEnd - span.shownBegin) ==
                           R::lookAlikeMark(first.value)) {
      lookAlikes.markedAsLookAlike(span.sourceBegin);
    }
    drawnAt = span.shownEnd;
    sourceAt = span.sourceEnd;
    blankRun = 0;
    pileRun = 0;
  }
  gap(shown.text.size());
  require(sourceAt == shown.sourceEnd, "the text does not end where it says");
  // A copy of all of it takes the source up to the cut.
  if (!shown.text.empty()) {
    require(shown.source(source, 0, shown.text.size()) == source.substr(0, shown.sourceEnd),
            "a copy does not take the source");
    require(shown.sourceOfUtf16(source, support::utf16Length(shown.text), 0) == source.substr(0, shown.sourceEnd),
            "a copy in UTF-16 units does not take the source");
  }
  // What is left out is told without fault, from anywhere.
  if (const auto rest = shownRemainder(source, shown)) (void)rest->resolved();
  for (const std::size_t at : {std::size_t{0}, shown.text.size() / 2, shown.text.size()}) {
    require(shown.sourceOffset(at) <= shown.sourceEnd, "a drawn offset past what the text stands for");
    if (const auto rest = shownRemainderFrom(source, shown, at)) (void)rest->resolved();
  }
}

}  // namespace

void checkShownText(support::ByteView data) {
  if (data.size() < 3) return;
  ShownTextOptions options;
  options.marks = (data[0] & 3) == 0 ? ShownMarks::none : (data[0] & 3) == 1 ? ShownMarks::bidiControls
                                                                              : ShownMarks::formatCharacters;
  options.folds = (data[0] & 4) != 0;
  options.oneLine = (data[0] & 8) != 0;
  options.stackedMarks = (data[0] & 16) != 0;
  options.lookAlikes = (data[0] & 32) != 0 ? support::LookAlikes::mixedScripts : support::LookAlikes::all;
  options.bytes = data[1] == 0 ? SIZE_MAX : std::size_t{data[1]} * 16;
  options.lines = data[2] == 0 ? SIZE_MAX : std::size_t{data[2]} % 32 + 1;
  const std::string_view source(reinterpret_cast<const char*>(data.data()) + 3, data.size() - 3);
  checkShown(source, options);
  // The pile rules agree with one another (on a text whose bytes are all
  // characters: the one draws an invalid byte as U+FFFD, the other keeps it).
  if (support::isValidUtf8(source)) {
    const ShownText piles = R::stackedMarksShown(source);
    // The one draws each line break as a line feed, the other keeps it.
    std::string folded = R::stackedMarksFolded(source);
    std::string fed;
    for (std::size_t at = 0; at < folded.size();) {
      const std::size_t length = R::lineBreakLength(folded, at);
      fed += length > 0 ? std::string("\n") : folded.substr(at, 1);
      at += length > 0 ? length : 1;
    }
    require(piles.text == (piles.spans.empty() ? folded : fed), "two folds of the same piles differ");
    require(R::pilesMarks(source) == !piles.spans.empty(), "a pile found by one rule and not the other");
  }
  checkShown(source, {.marks = ShownMarks::none, .stackedMarks = true});
  // A thread's title: one line, its controls marks, as text to read.
  const ShownText title = R::shownThreadTitle(source);
  checkShown(source, {.marks = ShownMarks::bidiControls, .bytes = R::kTitleBytes, .lines = 1});
  require(title.text == showText(source, {.marks = ShownMarks::bidiControls, .bytes = R::kTitleBytes, .lines = 1}).text,
          "a title drawn otherwise than text to read");
  // A host's IDNA forms: one ASCII form for every spelling of it.
  (void)support::readsAsName(source);
  if (const auto ascii = support::asciiHostName(source)) {
    require(support::asciiHostName(*ascii) == ascii, "an ASCII host name that is not its own");
    if (const auto unicode = support::unicodeHostName(*ascii)) {
      require(support::asciiHostName(*unicode) == ascii, "a Unicode host name of another ASCII form");
    }
  }
}

}  // namespace varn::ui::conversation::fuzzing
