#pragma once
// How the text of one message part is prepared for the prose view: cut into
// plain and folded segments (plain ones sanitized), cut into paragraphs for
// the light path, measured for its longest paragraph (which decides between
// the full renderer and plain paragraphs), and styled inline while it
// streams. Pure functions.

#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "markdown/context_fold.h"
#include "markdown/inline_markdown.h"
#include "support/shared_text.h"

namespace varn::markdown {

namespace MessageText {

// A paragraph longer than this many lines is never given to the renderer.
inline constexpr std::size_t kMaxRenderedParagraphLines = 512;
// Text longer than this is not styled while it streams.
inline constexpr std::size_t kMaxStreamingInlineBytes = 4096;

// `ContextFold::split`, each plain segment passed through the sanitizer.
std::vector<ContextFold::Segment> composedSegments(std::string_view text);

// The text cut at every "\n\n"; pieces blank after trimming white space and
// line breaks dropped, the others kept as they are.
std::vector<std::string> paragraphs(std::string_view text);

// A paragraph is drawn in pieces one under another, so that a long one is
// laid out a piece at a time (a growing one its last piece only). A piece
// ends at the first line break from `kPieceBytes` on, or at the first space
// from `kPieceSpaceBytes` on, or else at twice that (at a character's
// start, never inside a run of stacked marks: the piece takes the run),
// whichever comes first; the break or space at a cut belongs to neither
// piece. Qt shapes each styled run of a piece on its own, so a
// piece of many short runs costs far more to lay out than its bytes tell:
// given where the styled runs begin, a piece also ends at the first space or
// line break from the start of its `kPieceRuns`-th run after its first, so
// that a densely styled piece, like a plain one, is laid out for little more
// than a window shows. A cut depends only on the text (and runs) before it,
// so a paragraph that grows keeps its earlier pieces.
inline constexpr std::size_t kPieceBytes = 2048;
inline constexpr std::size_t kPieceSpaceBytes = 4096;
inline constexpr std::size_t kPieceRuns = 384;
struct Piece {
  std::size_t begin = 0;  // bytes of the paragraph, half open
  std::size_t end = 0;
  friend bool operator==(const Piece&, const Piece&) = default;
};
// The pieces of `paragraph`: one for a short one. `runStarts`, ascending:
// where each styled run of it begins (none: cut by its bytes alone).
std::vector<Piece> pieces(std::string_view paragraph, std::span<const std::size_t> runStarts = {});

// The longest run of consecutive non-blank lines outside fenced code; a
// fence line ("```" or "~~~" after leading white space) toggles and ends a
// run; an unclosed fence hides the rest. 0 for an empty text.
std::size_t maxParagraphLineSpan(std::string_view text);

// The inline runs of a streaming paragraph; no value when it is shown as
// plain text: over `kMaxStreamingInlineBytes`, without any of "`", "*", "_"
// and "[", or with nothing left to show.
std::optional<std::vector<InlineRun>> streamingInline(std::string_view text);

// What the reader sees of a streaming paragraph: its styled runs' text, or
// the paragraph itself.
std::string visibleText(std::string_view paragraph);

// One segment as the light path draws it: a folded context block, or the
// paragraphs of a plain segment.
struct LightSegment {
  std::optional<ContextFold::Folded> folded;
  std::vector<std::string> paragraphs;
  friend bool operator==(const LightSegment&, const LightSegment&) = default;
};

// `composedSegments`, each plain segment cut into `paragraphs`.
std::vector<LightSegment> lightSegments(std::string_view text);

}  // namespace MessageText

// `MessageText::lightSegments` of a text that grows by appends, as a reply
// streams: the complete lines seen before are not sanitized again, and the
// paragraphs that ended before them are not cut again, so an update costs
// what the new text and the last paragraph cost. A text that does not extend
// the previous one, or that holds a line opening a context fold, is taken
// whole. Main thread only, like its view.
class LightSegmentCache {
 public:
  LightSegmentCache();
  ~LightSegmentCache();
  LightSegmentCache(const LightSegmentCache&) = delete;
  LightSegmentCache& operator=(const LightSegmentCache&) = delete;

  const std::vector<MessageText::LightSegment>& update(std::string_view text);
  // The same for a shared text: one that shares the last one's bytes is known
  // to extend it without comparing them.
  const std::vector<MessageText::LightSegment>& updateShared(const support::SharedText& text);
  // How many leading paragraphs of the last result are those of the result
  // before it, unchanged (0 when the text was taken whole).
  std::size_t keptParagraphs() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace varn::markdown
