#include "markdown/long_tables.h"

#include <cmark-gfm-core-extensions.h>

#include <algorithm>
#include <optional>
#include <unordered_map>
#include <utility>

#include "markdown/cmark_tree.h"
#include "markdown/cmark_tree_impl.h"
#include "markdown/markdown_table.h"

namespace varn::markdown {

namespace {

std::string_view trimmedLine(std::string_view line) {
  const std::size_t first = line.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  return line.substr(first, line.find_last_not_of(" \t\r\n") - first + 1);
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

// The cells of a body row that begins with a pipe, when cmark-gfm (a pipe
// not after a backslash splits) and MarkdownTable (nor one in a code span)
// read as many; 0 otherwise, and for a line where a backslash escapes
// another, which the two may read apart.
std::size_t bodyRowCells(std::string_view content) {
  content = trimmedLine(content);
  if (!content.starts_with('|') || content.find("\\\\") != std::string_view::npos) return 0;
  std::string_view inner = content.substr(1);
  if (trimmedLine(inner).empty()) return 0;
  std::size_t pipes = 0;
  for (std::size_t i = 0; i < inner.size(); ++i) {
    if (inner[i] == '|' && (i == 0 || inner[i - 1] != '\\')) ++pipes;
  }
  const bool closed = inner.ends_with('|') && !inner.ends_with("\\|");
  const std::size_t cells = closed ? pipes : pipes + 1;
  return MarkdownTable::rowCells(content) == cells ? cells : 0;
}

}  // namespace

LongTables LongTables::cut(std::string_view markdown, std::size_t cellLimit) {
  std::vector<std::string_view> lines;  // each with its line break
  for (std::size_t at = 0; at < markdown.size();) {
    const std::size_t end = std::min(markdown.find('\n', at), markdown.size() - 1) + 1;
    lines.push_back(markdown.substr(at, end - at));
    at = end;
  }
  LongTables out;
  std::size_t removed = 0;
  std::size_t copied = 0;  // lines copied into `text`
  const auto copyTo = [&](std::size_t end) {
    for (; copied < end; ++copied) out.text += lines[copied];
  };
  for (std::size_t d = 1; d < lines.size(); ++d) {
    const std::string_view prefix = containerPrefix(lines[d]);
    const std::size_t columns = delimiterCells(lines[d].substr(prefix.size()));
    if (columns == 0) continue;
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
