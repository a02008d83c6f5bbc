#include "markdown/long_tables.h"

#include <cmark-gfm-core-extensions.h>

#include <algorithm>
#include <optional>
#include <unordered_map>
#include <utility>

#include "markdown/cmark_tree.h"
#include "markdown/cmark_tree_impl.h"
#include "markdown/markdown_table.h"
#include "support/utf8.h"

namespace varn::markdown {

namespace {

// cmark-gfm's whitespace: a vertical tab or a form feed is a space to it.
constexpr std::string_view kSpaces = " \t\r\n\v\f";

std::string_view trimmedLine(std::string_view line) {
  const std::size_t first = line.find_first_not_of(kSpaces);
  if (first == std::string_view::npos) return {};
  return line.substr(first, line.find_last_not_of(kSpaces) - first + 1);
}

// The leading spaces and quote markers of a line.
std::string_view containerPrefix(std::string_view line) {
  return line.substr(0, std::min(line.find_first_not_of(" >"), line.size()));
}

// The cells of a delimiter row (`:?-+:?` each, the outer pipes optional);
// 0 when the line is none.
std::size_t delimiterCells(std::string_view content) {
  content = trimmedLine(content);
  if (content.starts_with('|')) content.remove_prefix(1);
  if (content.ends_with('|')) content.remove_suffix(1);
  if (trimmedLine(content).empty()) return 0;
  std::size_t cells = 0;
  for (std::size_t at = 0; at <= content.size();) {
    const std::size_t end = std::min(content.find('|', at), content.size());
    std::string_view cell = trimmedLine(content.substr(at, end - at));
    if (cell.starts_with(':')) cell.remove_prefix(1);
    if (cell.ends_with(':')) cell.remove_suffix(1);
    if (cell.empty() || cell.find_first_not_of('-') != std::string_view::npos) return 0;
    ++cells;
    at = end + 1;
  }
  return cells;
}

// Whether a row is plain text that cmark-gfm reads as it is written: valid
// UTF-8 with no control character (a tab, a carriage return or a NUL it
// reads otherwise than a letter) and no backslash (an escape the two splits
// below may read apart).
bool plainRow(std::string_view content) {
  for (const char c : content) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f || c == '\\') return false;
  }
  return support::isValidUtf8(content);
}

// The cells of a plain body row that begins (right after its container's
// prefix: a tab there indents it) and ends with a pipe, when cmark-gfm
// (every pipe splits) and MarkdownTable (not one in a code span) read as
// many; 0 otherwise.
std::size_t bodyRowCells(std::string_view content) {
  if (!content.starts_with('|')) return 0;
  content = trimmedLine(content);
  if (!plainRow(content)) return 0;
  std::string_view inner = content.substr(1);
  if (trimmedLine(inner).empty()) return 0;
  if (!inner.ends_with('|')) return 0;
  const auto cells = static_cast<std::size_t>(std::count(inner.begin(), inner.end(), '|'));
  return MarkdownTable::rowCells(content) == cells ? cells : 0;
}

// The cells of a plain header row, its outer pipes optional (as the
// delimiter row's); 0 when it is not plain.
std::size_t headerCells(std::string_view content) {
  content = trimmedLine(content);
  if (content.empty() || !plainRow(content)) return 0;
  if (content.starts_with('|')) content.remove_prefix(1);
  if (content.ends_with('|')) content.remove_suffix(1);
  return static_cast<std::size_t>(std::count(content.begin(), content.end(), '|')) + 1;
}

}  // namespace

LongTables LongTables::cut(std::string_view markdown, std::size_t cellLimit) {
  LongTables out;
  // A carriage return ends a line for cmark-gfm too: lines split at line
  // feeds alone would not be its lines, so such a text is not cut.
  if (markdown.find('\r') != std::string_view::npos) {
    out.text = std::string(markdown);
    return out;
  }
  std::vector<std::string_view> lines;  // each with its line break
  for (std::size_t at = 0; at < markdown.size();) {
    const std::size_t end = std::min(markdown.find('\n', at), markdown.size() - 1) + 1;
    lines.push_back(markdown.substr(at, end - at));
    at = end;
  }
  std::size_t removed = 0;
  std::size_t copied = 0;  // lines copied into `text`
  const auto copyTo = [&](std::size_t end) {
    for (; copied < end; ++copied) out.text += lines[copied];
  };
  for (std::size_t d = 1; d < lines.size(); ++d) {
    const std::string_view prefix = containerPrefix(lines[d]);
    const std::size_t columns = delimiterCells(lines[d].substr(prefix.size()));
    // The header past as many characters as the prefix (a list item's
    // marker stands there on its first line).
    if (columns == 0 || lines[d - 1].size() <= prefix.size() ||
        headerCells(lines[d - 1].substr(prefix.size())) != columns) {
      continue;
    }
    std::size_t end = d + 1;
    while (end < lines.size() && containerPrefix(lines[end]) == prefix &&
           bodyRowCells(lines[end].substr(prefix.size())) == columns) {
      ++end;
    }
    const std::size_t kept = std::max<std::size_t>(cellLimit / columns, 2) - 1;
    if (end - (d + 1) > kept) {
      const std::size_t last = d + kept;  // the last kept row
      copyTo(last + 1);
      Tail tail{last + 1 - removed, columns, kept, {}};
      for (std::size_t row = last + 1; row < end; ++row) {
        tail.rows += trimmedLine(lines[row].substr(prefix.size()));
        tail.rows += '\n';
      }
      removed += end - (last + 1);
      copied = end;
      out.tails.push_back(std::move(tail));
    }
    d = end - 1;
  }
  if (out.tails.empty()) {
    out.text = std::string(markdown);
  } else {
    copyTo(lines.size());
  }
  return out;
}

CmarkTree CmarkTree::withinCells(std::string_view markdown, std::size_t cellLimit) {
  markdown = boundedMarkdown(markdown);
  LongTables cut = LongTables::cut(markdown, cellLimit);
  if (cut.tails.empty()) return CmarkTree(markdown);
  std::optional<CmarkTree> tree(std::in_place, cut.text);
  std::unordered_map<std::size_t, std::size_t> byLine;  // a tail by its last kept line
  for (std::size_t i = 0; i < cut.tails.size(); ++i) byLine.emplace(cut.tails[i].lastKeptLine, i);
  Impl& impl = *tree->impl_;
  cmark_iter* iter = cmark_iter_new(impl.document.get());
  for (cmark_event_type event; (event = cmark_iter_next(iter)) != CMARK_EVENT_DONE;) {
    cmark_node* node = cmark_iter_get_node(iter);
    if (event != CMARK_EVENT_ENTER) continue;
    const cmark_node_type type = cmark_node_get_type(node);
    if (type == CMARK_NODE_PARAGRAPH || type == CMARK_NODE_HEADING || type == CMARK_NODE_CODE_BLOCK) {
      cmark_iter_reset(iter, node, CMARK_EVENT_EXIT);  // nothing of a table's within
      continue;
    }
    if (std::string_view(cmark_node_get_type_string(node)) != "table") continue;
    const auto columns = static_cast<std::size_t>(cmark_gfm_extensions_get_table_columns(node));
    std::size_t body = 0;
    for (cmark_node* row = cmark_node_first_child(node); row; row = cmark_node_next(row)) {
      if (cmark_gfm_extensions_get_table_row_is_header(row)) continue;
      ++body;
      const auto found = byLine.find(static_cast<std::size_t>(cmark_node_get_start_line(row)));
      if (found == byLine.end()) continue;
      LongTables::Tail& tail = cut.tails[found->second];
      if (tail.columns != columns || tail.keptRows != body) continue;
      impl.tableRest.emplace(node, Impl::TableRest{tail.keptRows, std::move(tail.rows)});
      byLine.erase(found);
    }
    cmark_iter_reset(iter, node, CMARK_EVENT_EXIT);
  }
  cmark_iter_free(iter);
  if (!byLine.empty()) {
    // A cut did not hold (a table's likeness in a code block, say): the
    // whole text, the first parse gone first.
    tree.reset();
    return CmarkTree(markdown);
  }
  return std::move(*tree);
}

}  // namespace varn::markdown
