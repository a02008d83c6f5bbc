/*
 * Turns Markdown source into a flat list of styled blocks and holds the size, margin and colour
 * rules behind them. layoutMarkdown bounds the input, parses it into a cmark tree and hands that
 * to Walker, which descends once and asks the heading, paragraph and container rules for each
 * block's style. A container's block comes before those of its content, so depth and order
 * together give the nesting back. The bullet and table cell rules are not used by the walk; they
 * stand ready for callers. Shared state is limited to the constant themes and the one-time
 * registration of the cmark extensions.
 */
#include "ui/theme/markdown_theme.h"

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm-extension_api.h>
#include <cmark-gfm.h>

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <mutex>

#include "ui/theme/theme_tokens.h"

namespace varn::ui {

namespace md = tokens;

// A function-local static is built on the first call, even when threads race for it, and the
// reference stays valid until the program ends.
const MarkdownTheme& tolmTheme() {
  static const MarkdownTheme theme{
      MarkdownThemeKind::tolm,
      InlineStyle{.size = md::md_paragraph::pointSize},
      InlineStyle{.relativeSize = md::md_code_span::fontScale,
                  .monospaced = true,
                  .foreground = "inlineCodeSpanForeground",
                  .background = "inlineCodeSpanBackground"},
      InlineStyle{.foreground = "contentLink", .underline = true}};
  return theme;
}

const MarkdownTheme& tolmProcessTheme() {
  static const MarkdownTheme theme = [] {
    MarkdownTheme copy = tolmTheme();
    copy.kind = MarkdownThemeKind::tolmProcess;
    // This replaces the whole text style, so the size has to be given again; code spans and links
    // keep what was copied from tolmTheme().
    copy.text = InlineStyle{.size = md::md_paragraph::pointSize, .foreground = "contentSecondary"};
    return copy;
  }();
  return theme;
}

const MarkdownTheme& userBubbleTheme() {
  static const MarkdownTheme theme{MarkdownThemeKind::userBubble, InlineStyle{.foreground = "bubbleUserForeground"},
                                   InlineStyle{}, InlineStyle{.underline = true}};
  return theme;
}

// The selection takes the size in points, while the inline style and the label take it as a ratio
// to a 17 point body: a 34 point heading would give 2. The user bubble returns early, with a
// default selection and no label.
HeadingStyle headingStyle(const MarkdownTheme& theme, int level) {
  const double size = md::headingPointSize(level);
  HeadingStyle style;
  style.inlineStyle = InlineStyle{.relativeSize = size / 17, .weight = FontWeight::semibold};
  if (theme.kind == MarkdownThemeKind::userBubble) {
    style.margins = {0, md::md_user_bubble::headingBottomGap};
    style.topPadding = md::md_user_bubble::headingTopInset;
    return style;
  }
  style.selection = SelectionSpec{size, true, 4, false};
  style.label = ProseLabelSpec{size / 17, FontWeight::semibold};
  style.margins = {md::headingTopGap(level), md::headingBottomGap(level)};
  return style;
}

ParagraphStyle paragraphStyle(const MarkdownTheme& theme, bool inNumberedList, bool insideQuote) {
  if (theme.kind == MarkdownThemeKind::userBubble) {
    return {SelectionSpec{17, false, md::md_user_bubble::paragraphLineGap, true}, BlockMargins{0, 12}};
  }
  ParagraphStyle style{SelectionSpec{md::md_paragraph::pointSize, false, md::md_paragraph::lineGap, false}, {}};
  // The numbered list wins over the quote: a paragraph in a quote within a numbered list gets 4
  // and 4, not the quote's gap.
  if (inNumberedList) {
    style.margins = {4, 4};
  } else {
    style.margins = {insideQuote ? md::md_blockquote::paragraphGap : md::md_paragraph::topGap,
                     md::md_paragraph::bottomGap};
  }
  return style;
}

// An unset side differs from 0: a list gives no top margin of its own, while a user bubble heading
// sets its top to 0 outright.
BlockMargins containerMargins(const MarkdownTheme& theme, MarkdownBlockKind kind) {
  if (theme.kind == MarkdownThemeKind::userBubble) return {};
  switch (kind) {
    case MarkdownBlockKind::blockquote:
      return {8, md::md_blockquote::bottomGap};
    case MarkdownBlockKind::list:
      return {std::nullopt, md::md_list::bottomGap};
    case MarkdownBlockKind::listItem:
      return {md::md_list::itemTopGap, std::nullopt};
    default:
      return {};
  }
}

bool isNumberedList(std::string_view listSource) {
  // The cast matters because std::isdigit is undefined for negative values, which a plain char can
  // hold for bytes of non-ASCII text. An empty source counts as not numbered.
  return !listSource.empty() && std::isdigit(static_cast<unsigned char>(listSource.front()));
}

// The level picks only the symbol; the measures follow the rounded body size. For 13.5 points r is
// 14 and f is 14 / 17, about 0.82.
BulletMetrics bulletMetrics(int level, double bodyPointSize) {
  const double r = std::round(bodyPointSize);  // halves away from zero
  const double f = r / 17;
  return {std::string(md::listMarkerSymbol(level)), md::md_list::markerPointSize * f,
          md::md_list::markerTrailingInset * f, r * md::md_list::markerColumnEm};
}

TableCellBox tableCellBox(int row, int column, int columnCount, bool scrolling, CellAlignment alignment) {
  TableCellBox box{row, alignment, 0, 0, false, false};
  if (scrolling) {
    box.leading = md::md_table::overflowHorizontalInset;
    box.trailing = md::md_table::overflowHorizontalInset;
    return box;
  }
  // The outer edges of the table get no padding, and rules are inset only there. Three columns
  // give leading/trailing 0/4, 4/4 and 4/0; a single column is both first and last, so 0/0 with
  // both insets.
  const bool first = column == 0;
  const bool last = column + 1 == columnCount;
  box.leading = first ? 0 : 4;
  box.trailing = last ? 0 : 4;
  box.insetRuleLeading = first;
  box.insetRuleTrailing = last;
  return box;
}

std::string tableCellSource(std::string_view cellText) {
  // The delimiter row is what makes a GFM parser read the first line as a table header rather than
  // a paragraph.
  return "| " + std::string(cellText) + " |\n| --- |";
}

std::optional<std::string> tableRuleColor(int row) {
  if (row <= 0) return std::nullopt;
  return row == 1 ? std::string("markdownTableHeaderRule") : std::string("markdownTableRule");
}

std::string userBubbleCodeText(std::string_view code) {
  // Only one break goes, so "a\n\n" becomes "a\n" and a blank last line written by the user
  // survives.
  if (!code.empty() && code.back() == '\n') code.remove_suffix(1);
  return std::string(code);
}

namespace {

struct NodeDeleter {
  // Frees the node with everything below it, so it is meant for the root; strings that cmark lends
  // from the tree die with it.
  void operator()(cmark_node* node) const { cmark_node_free(node); }
};
struct ParserDeleter {
  void operator()(cmark_parser* parser) const { cmark_parser_free(parser); }
};

std::string typeString(cmark_node* node) {
  const char* type = cmark_node_get_type_string(node);
  return type ? type : "";
}

// The plain text under a node, walked with cmark's own iterator (no
// recursion, so any nesting is safe).
void appendText(cmark_node* node, std::string& out) {
  cmark_iter* iterator = cmark_iter_new(node);
  cmark_event_type event;
  while ((event = cmark_iter_next(iterator)) != CMARK_EVENT_DONE) {
    // Containers are reported on entry and on exit, leaves only on entry, so taking entries alone
    // adds each text once. Links add nothing themselves; their child text nodes do.
    if (event != CMARK_EVENT_ENTER) continue;
    cmark_node* current = cmark_iter_get_node(iterator);
    switch (cmark_node_get_type(current)) {
      case CMARK_NODE_TEXT:
      case CMARK_NODE_CODE:
      case CMARK_NODE_HTML_INLINE:
        if (const char* literal = cmark_node_get_literal(current)) out += literal;
        break;
      case CMARK_NODE_SOFTBREAK:
      case CMARK_NODE_LINEBREAK: out += '\n'; break;
      default: break;
    }
  }
  cmark_iter_free(iterator);
}

// The first character of a block's source, from its start position.
char sourceStart(std::string_view source, cmark_node* node) {
  const int line = cmark_node_get_start_line(node);
  const int column = cmark_node_get_start_column(node);
  std::size_t offset = 0;
  for (int l = 1; l < line && offset < source.size(); ++l) {
    const auto newline = source.find('\n', offset);
    if (newline == std::string_view::npos) return 0;
    offset = newline + 1;
  }
  offset += static_cast<std::size_t>(std::max(column - 1, 0));
  return offset < source.size() ? source[offset] : 0;
}

// Borrows the source and the theme, so both must outlive it. The source must be the very text that
// was parsed, since node positions index into it.
struct Walker {
  std::string_view source;
  const MarkdownTheme& theme;
  std::vector<StyledBlock> blocks;

  void walk(cmark_node* parent, int depth, bool insideQuote, bool inNumberedList, int listLevel) {
    // This check bounds the recursion. The parent already has its own block at depth 64, so the
    // text beneath it becomes a single block at depth 65, with no margins, selection or label.
    if (depth > kMaxMarkdownNesting) {
      // Deeper containers are not laid out one by one: their text stands as one paragraph.
      StyledBlock block;
      block.depth = depth;
      block.insideQuote = insideQuote;
      appendText(parent, block.text);
      blocks.push_back(std::move(block));
      return;
    }
    for (cmark_node* node = cmark_node_first_child(parent); node; node = cmark_node_next(node)) {
      StyledBlock block;
      block.depth = depth;
      block.insideQuote = insideQuote;
      block.inNumberedList = inNumberedList;
      const std::string type = typeString(node);
      switch (cmark_node_get_type(node)) {
        case CMARK_NODE_HEADING: {
          const int level = cmark_node_get_heading_level(node);
          const HeadingStyle style = headingStyle(theme, level);
          block.kind = MarkdownBlockKind::heading;
          block.level = level;
          block.margins = style.margins;
          block.selection = style.selection;
          block.label = style.label;
          appendText(node, block.text);
          blocks.push_back(std::move(block));
          break;
        }
        case CMARK_NODE_PARAGRAPH: {
          const ParagraphStyle style = paragraphStyle(theme, inNumberedList, insideQuote);
          block.margins = style.margins;
          block.selection = style.selection;
          if (theme.kind != MarkdownThemeKind::userBubble) block.label = ProseLabelSpec{1, std::nullopt};
          appendText(node, block.text);
          blocks.push_back(std::move(block));
          break;
        }
        case CMARK_NODE_CODE_BLOCK: {
          block.kind = MarkdownBlockKind::codeBlock;
          const char* literal = cmark_node_get_literal(node);
          block.text = literal ? literal : "";
          const char* info = cmark_node_get_fence_info(node);
          if (info && info[0]) {
            std::string_view language(info);
            // Only the first word of the fence line names the language: "cpp title" gives "cpp".
            // Without a space, find answers npos and the whole info is kept.
            language = language.substr(0, language.find(' '));
            block.language = std::string(language);
          }
          if (theme.kind == MarkdownThemeKind::userBubble) {
            // The argument is a view into block.text itself; that works because the function
            // builds a new string before the assignment replaces the old one.
            block.text = userBubbleCodeText(block.text);
            block.margins = {0, md::md_user_bubble::codeBottomGap};
          } else {
            block.margins = {md::md_code_block::topGap, 12};
          }
          blocks.push_back(std::move(block));
          break;
        }
        case CMARK_NODE_BLOCK_QUOTE:
          block.kind = MarkdownBlockKind::blockquote;
          block.margins = containerMargins(theme, block.kind);
          // Pushed before the descent so that the quote precedes its content. The block is moved
          // from here, so its fields must be set earlier.
          blocks.push_back(std::move(block));
          walk(node, depth + 1, true, inNumberedList, listLevel);
          break;
        case CMARK_NODE_LIST: {
          const char first = sourceStart(source, node);
          // The view covers the single local character; a 0 makes it empty, hence not numbered.
          const bool numbered = isNumberedList(std::string_view(&first, first ? 1 : 0));
          block.kind = MarkdownBlockKind::list;
          block.level = listLevel + 1;
          block.inNumberedList = numbered;
          block.margins = containerMargins(theme, block.kind);
          blocks.push_back(std::move(block));
          // The list's own numbering replaces the outer one: paragraphs of a bullet list inside a
          // numbered list get the ordinary margins again. The level grows per list, so items share
          // the level of their list.
          walk(node, depth + 1, insideQuote, numbered, listLevel + 1);
          break;
        }
        case CMARK_NODE_ITEM:
          block.kind = MarkdownBlockKind::listItem;
          block.level = listLevel;
          block.margins = containerMargins(theme, block.kind);
          blocks.push_back(std::move(block));
          walk(node, depth + 1, insideQuote, inNumberedList, listLevel);
          break;
        case CMARK_NODE_THEMATIC_BREAK:
          block.kind = MarkdownBlockKind::thematicBreak;
          if (theme.kind != MarkdownThemeKind::userBubble) {
            block.margins = {md::md_thematic_break::verticalGap, md::md_thematic_break::verticalGap};
          }
          blocks.push_back(std::move(block));
          break;
        case CMARK_NODE_HTML_BLOCK:
          block.kind = MarkdownBlockKind::htmlBlock;
          if (const char* literal = cmark_node_get_literal(node)) block.text = literal;
          blocks.push_back(std::move(block));
          break;
        default:
          // Extension node types get their values at run time and cannot be case labels, so tables
          // are recognised by name. Other unmatched types yield no block, and their children are
          // not visited.
          if (type == "table") {
            block.kind = MarkdownBlockKind::table;
            block.tableColumns = cmark_gfm_extensions_get_table_columns(node);
            block.margins = theme.kind == MarkdownThemeKind::userBubble
                                ? BlockMargins{0, md::md_user_bubble::tableBottomGap}
                                : BlockMargins{md::md_table::topGap, 12};
            for (cmark_node* row = cmark_node_first_child(node); row; row = cmark_node_next(row)) {
              std::vector<std::string> cells;
              for (cmark_node* cell = cmark_node_first_child(row); cell; cell = cmark_node_next(cell)) {
                std::string text;
                // Cells are reduced to plain text here and not walked, so they add no blocks or
                // depth of their own.
                appendText(cell, text);
                cells.push_back(std::move(text));
              }
              block.tableRows.push_back(std::move(cells));
            }
            blocks.push_back(std::move(block));
          }
          break;
      }
    }
  }
};

void registerExtensions() {
  static std::once_flag once;
  // Threads arriving during the first call wait until registration has finished; the lookup by
  // name in layoutMarkdown depends on it.
  std::call_once(once, [] { cmark_gfm_core_extensions_ensure_registered(); });
}

}  // namespace

std::vector<StyledBlock> layoutMarkdown(std::string_view markdown, const MarkdownTheme& theme) {
  if (markdown.size() > kMaxMarkdownBytes) {
    markdown = markdown.substr(0, kMaxMarkdownBytes);
    // Going back to the last line break keeps the final line whole and avoids splitting a UTF-8
    // character. If the kept stretch has no break, the byte cut stands.
    if (const auto newline = markdown.rfind('\n'); newline != std::string_view::npos) {
      markdown = markdown.substr(0, newline + 1);
    }
  }
  registerExtensions();
  std::unique_ptr<cmark_parser, ParserDeleter> parser(cmark_parser_new(CMARK_OPT_DEFAULT));
  // Extensions must be attached before any text is fed, as they take part in block parsing. A name
  // that is not found is skipped, and its syntax is then read as ordinary Markdown.
  for (const char* name : {"table", "strikethrough", "autolink", "tagfilter", "tasklist"}) {
    if (cmark_syntax_extension* extension = cmark_find_syntax_extension(name)) {
      cmark_parser_attach_syntax_extension(parser.get(), extension);
    }
  }
  cmark_parser_feed(parser.get(), markdown.data(), markdown.size());
  // The finished tree belongs to the caller, apart from the parser. The blocks hold copies of its
  // strings, so they outlive it.
  std::unique_ptr<cmark_node, NodeDeleter> document(cmark_parser_finish(parser.get()));
  Walker walker{markdown, theme, {}};
  if (document) walker.walk(document.get(), 0, false, false, 0);
  // The explicit move is needed because a member of a local is not moved implicitly on return;
  // without it all blocks would be copied.
  return std::move(walker.blocks);
}

}  // namespace varn::ui
