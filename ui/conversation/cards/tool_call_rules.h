#pragma once
// The tool-call card and the blocks it opens to, as rules without Qt: which
// detail a call shows (its archived file patches, the shell block or the body
// block), how it starts and when it opens by itself, the header's icon,
// prefix, title and shimmer; the caption lines of a body; what the shell
// block and the body block derive from the body (capped once per body); the
// terminal glyph's path.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "diff/tool_verb.h"
#include "domain/tool_task_list.h"
#include "diff/turn_diff.h"
#include "diff/unified_diff_presentation.h"
#include "renderer/display_message.h"
#include "ui/conversation/cards/card_layout_rules.h"
#include "ui/conversation/localized_text.h"
#include "ui/theme/theme_tokens.h"

namespace varn::ui::conversation {

using diff::ArchivedToolFiles;

namespace ToolCallCardRules {

diff::ToolVerb verb(const renderer::ToolCardModel& model);

// A terminal verb, or any verb with a shell command, shows the shell block
// when it has no body or a plain one.
bool usesShellDetails(const renderer::ToolCardModel& model, const diff::ToolVerb& verb);

// Open at first only for a call with a detail that asked to start open and
// does not show the shell block.
bool initiallyExpanded(const renderer::ToolCardModel& model);

// The archived patches of a finished call; none in any other state.
std::vector<diff::TimelineTurnDiff::FilePatch> toolFiles(const renderer::ToolCardModel& model,
                                                         const ArchivedToolFiles& archived);

// "tool_card.state.running", ".done", ".failed", or "turn_group.interrupted".
std::string stateLabelKey(domain::ToolCallState state);

// A card of its own expansion opens once its call fails, when it asked to
// start open, has a detail and does not show the shell block.
bool opensOnFailure(const renderer::ToolCardModel& model, domain::ToolCallState newState, bool ownsExpansion);

enum class Detail { none, archivedFiles, shell, body };
// What the card shows while open.
Detail detail(const renderer::ToolCardModel& model, const ArchivedToolFiles& archived);

struct Header {
  enum class Ink { failure, toolHeader, secondary };
  bool terminal = false;  // the terminal glyph instead of `iconName`
  std::string iconName;
  Ink iconInk = Ink::secondary;
  // With a prefix: "<prefix> <subject>" in one text; without: the primary
  // title, and the summary beside it when it says something else.
  std::optional<std::string> prefixKey;
  std::string subject;      // with a prefix: the summary, else the primary title
  std::string primaryTitle;
  std::optional<std::string> secondary;  // without a prefix, the summary when shown
  bool titleFailure = false;  // a failed call's title in the failure colour
  bool titleRunning = false;  // a running call's title in the secondary style
  bool titleShimmers = false;
  bool rowShimmers = false;  // never together with the title's
  bool expandable = false;
  // "tool_card.a11y.tool" with the bare name and the state's label key.
  std::string bareName;
  friend bool operator==(const Header&, const Header&) = default;
};
Header header(const renderer::ToolCardModel& model, const ArchivedToolFiles& archived);

}  // namespace ToolCallCardRules

namespace ToolCallCaptions {
// The line range first, then (for plain bodies) the match and file counts.
std::vector<LocalizedText> strings(const domain::ToolCallBody& body);
}  // namespace ToolCallCaptions

// What both blocks read of a body, computed once per body: the capped texts
// and whether anything was cut.
struct CappedBody {
  std::optional<domain::CappedText> main;
  std::optional<domain::CappedText> extra;
  bool truncated = false;
  static CappedBody of(const domain::ToolCallBody& body);
};

namespace ShellBlock {

// Lines past the rows the viewport shows make the output long: a
// fixed-height area that scrolls both ways.
inline constexpr std::size_t kLongOutputLines =
    static_cast<std::size_t>(tokens::tool_card_shell::outputViewportRows) + 1;
// The long output's height at the default text size.
inline constexpr double kLongOutputHeight = tokens::tool_card_shell::outputViewportHeight;

// The capped texts present, joined with one line feed.
std::string output(const CappedBody& capped);
// Nine lines or more, counted by at most eight splits at "\n" or "\r\n".
bool isLong(std::string_view output);
// What the command line shows: "$ " and the command the copy button
// copies, as stored; without one (the host sent none, or one the call does
// not keep: over its cap, holding a NUL, blank) the host's summary as
// stored, which is no command: no "$ " before it, said to be a summary
// (`summary`); none when both are blank.
struct CommandLine {
  std::string text;
  bool summary = false;
  friend bool operator==(const CommandLine&, const CommandLine&) = default;
};
std::optional<CommandLine> commandLine(const renderer::ToolCardModel& model);
bool showsCopyCommand(const renderer::ToolCardModel& model);
// The exit code, the success text, or the state's own label.
LocalizedText resultLabel(const renderer::ToolCardModel& model);
double longOutputHeight(double scale);
// The gap between the output's lines, in points, at the text size `scale`.
double lineSpacing(double scale);

}  // namespace ShellBlock

namespace BodyBlock {

enum class Tone { neutral, removed, added };

struct Line {
  std::string text;  // an empty line as one space, so that it keeps its height
  Tone tone = Tone::neutral;
  friend bool operator==(const Line&, const Line&) = default;
};

// How the body's text is drawn.
struct Content {
  enum class Kind { none, plain, parsedDiff, diffLines, replacement };
  Kind kind = Kind::none;
  std::string plain;                                    // plain
  std::optional<std::string> metadata;                  // parsedDiff: the lines before the first hunk
  std::optional<diff::UnifiedDiffPresentation> diff;    // parsedDiff
  std::vector<Line> lines;                              // diffLines
  std::optional<std::string> removed;                   // replacement
  std::optional<std::string> written;                   // replacement
  bool labelsWorded = false;  // replacement: worded labels once done, "-" and "+" before
};

// The tone of one line of an unparsed diff.
Tone tone(std::string_view line);
// The body's rendering: the full diff is parsed only when nothing was cut.
Content content(const domain::ToolCallBody& body, const CappedBody& capped, domain::ToolCallState state);

}  // namespace BodyBlock

// The card of a task-list call.
namespace TaskProgress {

// The header's counts ("2/5") and what assistive technologies hear; the
// state's label while the call is not done.
struct Summary {
  LocalizedText visible;  // an empty key: `counts` verbatim
  std::string counts;
  LocalizedText spoken;
};
Summary summary(const renderer::ToolCardModel& model);
// Unfolds only a call with a detail, while the owner asks it to.
bool expanded(const renderer::ToolCardModel& model, bool expansion);
// The rows: the tasks of a finished call.
std::vector<domain::ToolTaskList::Item> rows(const renderer::ToolCardModel& model);
struct RowStyle {
  std::string statusKey;
  std::string glyph;
  bool success = false;  // the glyph in the success colour
};
RowStyle rowStyle(domain::ToolTaskList::Status status);
// The body block follows the tasks when the body or the description has
// something to show.
bool showsBody(const renderer::ToolCardModel& model);

}  // namespace TaskProgress

namespace TerminalGlyph {
// The icon's default side at the default text size.
inline constexpr double kDefaultSide = tokens::tool_card_shell::iconSide;
inline double strokeWidth(double side) { return side / kDefaultSide * tokens::tool_card_shell::iconStrokeWidth; }
inline double boxSide(double side) { return side / kDefaultSide * tokens::tool_card_shell::iconDrawingSide; }
// The glyph in a rectangle, with the width's 24th as its unit on both axes,
// from the rectangle's top left.
std::vector<PathCommand> path(double x, double y, double width);
// The corner of the rounded square, in units.
inline constexpr double kCornerUnits = 3.13;
}  // namespace TerminalGlyph

}  // namespace varn::ui::conversation
