#include "markdown/agent_markdown_sections.h"

#include <cstddef>
#include <iterator>

#include "markdown/cmark_tree.h"
#include "markdown/cmark_tree_impl.h"
#include "support/text.h"
#include "support/utf8.h"

namespace varn::markdown::AgentMarkdownSections {

namespace {

bool hasLineBreak(std::string_view text) {
  bool found = false;
  support::forEachScalar(text, [&](char32_t c, std::size_t, std::size_t) { found = found || support::isNewline(c); });
  return found;
}

// Single lines and texts without heading markers hold no heading.
bool mayHoldHeading(std::string_view source) {
  return hasLineBreak(source) && source.find_first_of("#=-") != std::string_view::npos;
}

// A cut: before top-level block `block`, a paragraph that follows a heading
// of `level`, which starts on line `line` (from 1).
struct Cut {
  int block = 0;
  int level = 0;
  int line = 0;
};

std::vector<Cut> cuts(const CmarkTree& tree) {
  std::vector<Cut> out;
  int index = 0;
  cmark_node* previous = nullptr;
  for (cmark_node* node = cmark_node_first_child(tree.impl().document.get()); node;
       previous = node, node = cmark_node_next(node), ++index) {
    if (!previous || cmark_node_get_type(previous) != CMARK_NODE_HEADING ||
        cmark_node_get_type(node) != CMARK_NODE_PARAGRAPH) {
      continue;
    }
    out.push_back(Cut{index, cmark_node_get_heading_level(previous), cmark_node_get_start_line(node)});
  }
  return out;
}

double gapAfter(int level, double afterHeadingGap) { return level == 1 ? kGapAfterTitle : afterHeadingGap; }

// The byte offset where line `line` (from 1) starts, lines ending as cmark
// ends them (a line feed, a carriage return, or both).
std::vector<std::size_t> lineStarts(std::string_view text) {
  std::vector<std::size_t> starts{0};
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n' || (text[i] == '\r' && (i + 1 >= text.size() || text[i + 1] != '\n'))) {
      starts.push_back(i + 1);
    }
  }
  return starts;
}

}  // namespace

std::vector<AgentMarkdownSection> sections(std::string_view source, double afterHeadingGap) {
  const std::vector<AgentMarkdownSection> fallback{AgentMarkdownSection{std::string(source), 0}};
  if (!mayHoldHeading(source)) return fallback;
  const CmarkTree tree(source);
  const std::vector<Cut> found = cuts(tree);
  if (found.empty()) return fallback;
  const std::vector<std::size_t> starts = lineStarts(source);
  std::vector<AgentMarkdownSection> out;
  std::size_t start = 0;
  double gap = 0;
  for (const Cut& cut : found) {
    if (cut.line < 1 || static_cast<std::size_t>(cut.line) > starts.size()) return fallback;
    const std::size_t at = starts[static_cast<std::size_t>(cut.line) - 1];
    out.push_back(AgentMarkdownSection{std::string(source.substr(start, at - start)), gap});
    start = at;
    gap = gapAfter(cut.level, afterHeadingGap);
  }
  out.push_back(AgentMarkdownSection{std::string(source.substr(start)), gap});
  return out;
}

std::vector<AgentMarkdownSectionBlocks> sectionBlocks(std::string_view source, double afterHeadingGap) {
  return sectionBlocks(CmarkTree(source), afterHeadingGap);
}

namespace {

// The blocks of a text's sections, cut where `found` says.
std::vector<AgentMarkdownSectionBlocks> cutBlocks(std::vector<MarkdownBlock> blocks, const std::vector<Cut>& found,
                                                  double afterHeadingGap) {
  std::vector<AgentMarkdownSectionBlocks> out(1);
  // Without a cut the blocks are the one section's as they stand; with
  // cuts each section's blocks are moved into a list of their own size, so
  // that a reply of 100,000 paragraphs holds no list grown past them.
  if (found.empty()) {
    out.front().blocks = std::move(blocks);
    return out;
  }
  std::size_t first = 0;  // the last section's first block
  const auto take = [&](std::size_t end) {
    out.back().blocks.assign(std::make_move_iterator(blocks.begin() + static_cast<std::ptrdiff_t>(first)),
                             std::make_move_iterator(blocks.begin() + static_cast<std::ptrdiff_t>(end)));
    first = end;
  };
  std::size_t next = 0;  // the next cut
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    while (next < found.size() && blocks[i].topLevel >= found[next].block) {
      take(i);
      out.push_back(AgentMarkdownSectionBlocks{{}, gapAfter(found[next].level, afterHeadingGap)});
      ++next;
    }
  }
  take(blocks.size());
  return out;
}

}  // namespace

// The tree's top-level blocks tell at once where the cuts are: scanning
// the source for heading markers first would cost more.
std::vector<AgentMarkdownSectionBlocks> sectionBlocks(const CmarkTree& tree, double afterHeadingGap) {
  return cutBlocks(markdownBlocks(tree), cuts(tree), afterHeadingGap);
}

std::vector<AgentMarkdownSectionBlocks> sectionBlocks(CmarkTree&& tree, double afterHeadingGap) {
  const std::vector<Cut> found = cuts(tree);
  return cutBlocks(markdownBlocks(std::move(tree)), found, afterHeadingGap);
}

}  // namespace varn::markdown::AgentMarkdownSections
