#pragma once
// How agent prose and user bubbles render Markdown: the three themes (`tolm`
// for agent prose, `tolmProcess` for process text, `userBubble` for what the
// user sent), as inline text styles per inline role and block styles per
// block role, and the rules the renderer applies block by block (heading
// sizes and margins, paragraph margins inside quotes and numbered lists, the
// list bullet, table cells and their rules, the user bubble's code blocks).
//
// `layoutMarkdown` applies a theme to a document parsed with cmark-gfm (with
// the table, strikethrough, autolink, tag-filter and task-list extensions)
// and answers the styled blocks in document order; the conversation views
// draw them. Values and pure functions; the themes are built once and shared.
// Thread-safe.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ui/theme/typography.h"

namespace varn::ui {

// A list of text attributes. Sizes are points, or relative to the size in
// effect (em); colours are palette token names.
struct InlineStyle {
  std::optional<double> size = std::nullopt;
  std::optional<double> relativeSize = std::nullopt;
  std::optional<FontWeight> weight = std::nullopt;
  bool monospaced = false;
  std::optional<std::string> foreground = std::nullopt;
  std::optional<std::string> background = std::nullopt;
  bool underline = false;
  friend bool operator==(const InlineStyle&, const InlineStyle&) = default;
};

struct BlockMargins {
  std::optional<double> top;
  std::optional<double> bottom;
  friend bool operator==(const BlockMargins&, const BlockMargins&) = default;
};

// What the message text selection is given for a block.
struct SelectionSpec {
  std::optional<double> pointSize;
  bool semibold = false;
  double lineSpacing = 0;
  bool requiresGlyphHit = false;
  friend bool operator==(const SelectionSpec&, const SelectionSpec&) = default;
};

// What the prose label is given for a block.
struct ProseLabelSpec {
  double bodyScale = 1;
  std::optional<FontWeight> headingWeight;
  friend bool operator==(const ProseLabelSpec&, const ProseLabelSpec&) = default;
};

enum class MarkdownThemeKind { tolm, tolmProcess, userBubble };

struct MarkdownTheme {
  MarkdownThemeKind kind;
  InlineStyle text;
  InlineStyle codeSpan;  // unset in the user bubble: the basic theme's
  InlineStyle link;
};
const MarkdownTheme& tolmTheme();
const MarkdownTheme& tolmProcessTheme();  // tolm with the secondary content colour for text
const MarkdownTheme& userBubbleTheme();

// --- Block rules -------------------------------------------------------------------

enum class MarkdownBlockKind { heading, paragraph, codeBlock, blockquote, list, listItem, thematicBreak, table, htmlBlock };

struct HeadingStyle {
  SelectionSpec selection;
  std::optional<ProseLabelSpec> label;  // agent prose only
  BlockMargins margins;
  InlineStyle inlineStyle;               // semibold, relative size
  double topPadding = 0;                 // -2 in the user bubble
  friend bool operator==(const HeadingStyle&, const HeadingStyle&) = default;
};
HeadingStyle headingStyle(const MarkdownTheme& theme, int level);

struct ParagraphStyle {
  SelectionSpec selection;
  BlockMargins margins;
  friend bool operator==(const ParagraphStyle&, const ParagraphStyle&) = default;
};
ParagraphStyle paragraphStyle(const MarkdownTheme& theme, bool inNumberedList, bool insideQuote);

// The margins of a container block (a block quote: 8 above, 25 below; a
// list: 12 below; a list item: 4 above; none in the user bubble, nor for a
// kind that holds no blocks). They collapse with those of the blocks at its
// edges: between two neighbouring rows lies the largest margin of every
// block that ends or begins there.
BlockMargins containerMargins(const MarkdownTheme& theme, MarkdownBlockKind kind);

// A list counts as numbered when the first character of its source is a digit.
bool isNumberedList(std::string_view listSource);

struct BulletMetrics {
  std::string symbol;   // by nesting level
  double pointSize;     // 6 × f
  double trailingPadding;  // 10/3 × f
  double minimumWidth;  // r × 7/6
};
// r = the body point size rounded (halves away from zero), f = r / 17.
BulletMetrics bulletMetrics(int level, double bodyPointSize);

// A cell of a table laid out by its content: paddings and rule insets.
enum class CellAlignment { leading, center, trailing };
struct TableCellBox {
  int row = 0;
  CellAlignment alignment = CellAlignment::leading;
  double leading = 0;
  double trailing = 0;
  bool insetRuleLeading = false;
  bool insetRuleTrailing = false;
  friend bool operator==(const TableCellBox&, const TableCellBox&) = default;
};
TableCellBox tableCellBox(int row, int column, int columnCount, bool scrolling, CellAlignment alignment);
// The one-cell table a cell's text is drawn through, so inlines look as in paragraphs.
std::string tableCellSource(std::string_view cellText);
// The rule over a cell of the renderer's own table: none for the header row,
// the header rule colour above the first body row, the border colour below.
std::optional<std::string> tableRuleColor(int row);

// The user bubble's code block text: one final line break dropped.
std::string userBubbleCodeText(std::string_view code);

// --- Applying a theme to a document ------------------------------------------------

struct StyledBlock {
  MarkdownBlockKind kind = MarkdownBlockKind::paragraph;
  int depth = 0;                 // nesting of containers
  int level = 0;                 // heading level, list nesting level
  bool insideQuote = false;
  bool inNumberedList = false;
  BlockMargins margins;
  std::optional<SelectionSpec> selection;
  std::optional<ProseLabelSpec> label;
  std::string text;              // plain text (code for a code block)
  std::optional<std::string> language;  // a fenced code block's language
  int tableColumns = 0;
  std::vector<std::vector<std::string>> tableRows;  // header row first
};
// Documents over this are cut at a line boundary before parsing.
inline constexpr std::size_t kMaxMarkdownBytes = 1024 * 1024;
// Containers nested deeper than this are flattened into one paragraph of text.
inline constexpr int kMaxMarkdownNesting = 64;
std::vector<StyledBlock> layoutMarkdown(std::string_view markdown, const MarkdownTheme& theme);

}  // namespace varn::ui
