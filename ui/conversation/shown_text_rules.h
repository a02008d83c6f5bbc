#pragma once
// How a view draws a host's text so that what it shows is what the text
// holds, and so that no host string changes how the text around it reads.
//
// Text a user approves or acts on (a permission's title, command and
// detail, a question's prompt and options, the names and paths of files)
// is drawn with its invisible controls as marks: each bidirectional control
// (U+061C, U+200E, U+200F, U+202A to U+202E, U+2066 to U+2069) stands as
// "⟨U+202E⟩" where it was, never obeyed; in a command, a path or a file
// name every other character that draws nothing too (the invisible format
// characters, the blank letters and fillers such as U+2800 and U+3164, the
// rest of Unicode's default-ignorables), which no script needs there, and
// each C0 and C1 control but the tab and the line breaks (a font draws
// them all as one box). The
// mark's own opening bracket (U+27E8) is itself shown as a mark, so a mark
// can never be written as text, and the views draw every mark on a tint of
// its own (shown_marks.h). In a command, a path or a file name, a word that
// reads as another (support/look_alike_letters.h: it mixes scripts, as
// "сurl" with a Cyrillic "с" does, or is drawn like a plain-ASCII word, as a
// Cyrillic "сасе" is) has its letters outside its main script drawn as marks
// with the letter beside its code ("⟨U+0441 с⟩"); a word of one script that
// imitates no ASCII word (a Cyrillic file name) stays as it is; in text to
// read and in prose a user approves (a title, a detail, a prompt, a plan, a
// thread's title) only a word that mixes scripts is so marked, but for the
// words of a host, an address or a path ("аррӏе.com" in Cyrillic letters),
// marked as a command's wherever they stand, as a reply's web address has
// its host's marked. Words are what
// a shell or a path reader splits: `~/cache` checks `cache`, a URL's host
// its labels. A command's preview also folds what would push its text
// out of sight: a run of blank lines, a run of blanks inside a line (or a
// long indentation), each as one mark saying how many it stands for. Every
// kind of line break (LF, CR, CR LF, VT, FF, U+0085, U+2028, U+2029) ends a
// line, for the folds and the cuts alike, and draws as a line feed.
//
// `ShownText` keeps which of its bytes stand for which bytes of the source,
// so that what the user copies of it is the source's own text, controls and
// all. Every other host string that stands among other text (a name in a
// sentence, a host beside a preview) goes in its own isolate
// (text_isolation.h), its unmatched controls closed, so it reorders nothing
// after it while a right-to-left string still reads right. Pure functions.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/look_alike_letters.h"
#include "ui/conversation/localized_text.h"

namespace varn::ui::conversation {

struct ShownText;

// Which invisible characters a text draws as marks.
enum class ShownMarks {
  none,              // a text only cut
  bidiControls,      // text to read (a title, a prompt, an option, a detail): the bidi controls, the
                     // look-alike letters of words that mix scripts
  formatCharacters,  // the bidi controls, the other format characters, the C0 and C1 controls and look-alike
                     // letters: a command, a path, a file name
};

struct ShownTextRules {
  // The characters a text of `marks` draws as marks.
  static bool isBidiControl(char32_t scalar);
  static bool isInvisibleFormat(char32_t scalar);
  // A character that draws nothing where it stands, the bidi controls
  // aside (they are marks wherever a text is marked): the invisible format
  // characters, U+2800, U+3164, U+FFA0, U+115F, U+1160, U+00AD, U+034F and
  // the rest of the default-ignorables. A blank is a space, a tab or one of
  // those; the folds count them all.
  static bool drawsNothing(char32_t scalar);
  static bool isBlank(char32_t scalar);
  // A C0 or C1 control that is neither a tab nor a line break (NUL, BEL,
  // BS, ESC, DEL, CSI): a command draws each as its mark, where a font
  // draws them all as one box.
  static bool isOtherControl(char32_t scalar);
  static bool isMarked(char32_t scalar, ShownMarks marks);
  // The length in bytes of the line break that starts at `at` (LF, CR, VT,
  // FF, U+0085, U+2028, U+2029; a CR LF pair is one), 0 where none does.
  static std::size_t lineBreakLength(std::string_view text, std::size_t at);
  // The mark of a character: "⟨U+202E⟩".
  static std::string mark(char32_t scalar);
  // The mark of a look-alike letter, the letter beside its code:
  // "⟨U+0441 с⟩" (a combining one on a dotted circle).
  static std::string lookAlikeMark(char32_t scalar);
  // A file's name or path as drawn: every invisible format character and
  // look-alike letter marked (`shownName`, with the marks' spans for the
  // drawing).
  static std::string markedName(std::string_view name);
  static ShownText shownName(std::string_view name);
  // A thread's title as a row, the bar or a card draws it (on one line):
  // marked as text to read is (its bidi controls, the look-alike letters of
  // words that mix scripts, of hosts, addresses and paths), cut past
  // `kTitleBytes` bytes or at its first line break (`withEllipsis` adds
  // the "…").
  static constexpr std::size_t kTitleBytes = 280;
  static ShownText shownThreadTitle(std::string_view title);

  // A command's preview folds a run of more than this many blanks inside a
  // line, of more than `kFoldedIndent` at a line's start, and of
  // `kFoldedBlankLines` blank lines or more (lines of blanks alone).
  static constexpr std::size_t kFoldedSpaces = 4;
  static constexpr std::size_t kFoldedIndent = 32;
  static constexpr std::size_t kFoldedBlankLines = 2;

  // A text drawn with at most `kStackedMarks` combining marks stacked on a
  // character (ones that take no room of their own): the rest of a longer
  // run of them stands as one mark saying how many it stands for
  // ("⟨9,996 marks⟩"), so that no character piles marks over the lines
  // around it. `pilesMarks` tells whether a text has such a run, looking
  // at its ASCII bytes no closer than it must.
  static constexpr std::size_t kStackedMarks = 4;
  static bool pilesMarks(std::string_view text);
  static std::string stackedMarksFolded(std::string_view text);
  // The same as a shown text, each pile's count a mark (a span) the views
  // draw as one; nothing else marked.
  static ShownText stackedMarksShown(std::string_view text);
};

// What a view draws of a source text, and which source bytes each of its
// bytes stands for.
struct ShownText {
  // A run of `text` that stands for other source bytes: a mark, a fold, an
  // invalid byte drawn as U+FFFD, a line break other than LF drawn as one.
  struct Span {
    std::size_t shownBegin = 0;
    std::size_t shownEnd = 0;
    std::size_t sourceBegin = 0;
    std::size_t sourceEnd = 0;
    friend bool operator==(const Span&, const Span&) = default;
  };

  std::string text;
  std::vector<Span> spans;   // in order, none overlapping
  std::size_t sourceEnd = 0;  // the source bytes the text stands for: all of them unless cut
  std::size_t sourceSize = 0;

  // Whether the text stands for less than its whole source.
  bool cut() const { return sourceEnd < sourceSize; }
  // The source bytes that the shown bytes [begin, end) stand for; a span the
  // range reaches into counts whole.
  std::string source(std::string_view original, std::size_t begin, std::size_t end) const;
  // The same for a range of the text in UTF-16 units, as a view selects
  // it (either end first).
  std::string sourceOfUtf16(std::string_view original, std::size_t start, std::size_t end) const;
  // The text, then "…" when it is cut: a line that shows its cut in itself.
  // What the cut text left open of its embeddings, overrides and isolates
  // is closed before the "…", which no host text reorders.
  std::string withEllipsis() const;
  // The source offset where the shown byte `at` stands: the start of a
  // span it falls into, past the text the end of what it stands for.
  std::size_t sourceOffset(std::size_t at) const;
};

struct ShownTextOptions {
  ShownMarks marks = ShownMarks::bidiControls;
  // Of a text of `formatCharacters`, whose look-alike letters are marks: of
  // every word that reads as another (a command, a path, a name, code), or
  // only of words that mix scripts (prose a user approves, a plan: its words
  // of one script read as they are in any language), as text to read always
  // marks them.
  support::LookAlikes lookAlikes = support::LookAlikes::all;
  bool folds = false;  // a command's preview folds runs of blank lines and spaces
  // A text drawn on one line (a button's label): each line break is a blank
  // drawn as its mark, folded with the blanks around it.
  bool oneLine = false;
  // A pile of stacked marks drawn as `kStackedMarks` of them and one mark
  // for the rest (ShownTextRules::stackedMarksFolded).
  bool stackedMarks = false;
  // The text is cut before its `lines`-th line break or where it would pass
  // `bytes` bytes, whichever comes first; a mark or a fold is never cut.
  std::size_t bytes = SIZE_MAX;
  std::size_t lines = SIZE_MAX;
};

ShownText showText(std::string_view source, const ShownTextOptions& options);

// What a cut text leaves out, for the line under it: "… 57 more lines", or
// "… 1,000 more characters" when the rest is (part of) one line; nothing
// when the text is whole.
std::optional<LocalizedText> shownRemainder(std::string_view source, const ShownText& shown);
// What a view that shows its drawn text only up to the shown byte `at`
// leaves out: the source from there on, counted the same way.
std::optional<LocalizedText> shownRemainderFrom(std::string_view source, const ShownText& shown, std::size_t at);

}  // namespace varn::ui::conversation
