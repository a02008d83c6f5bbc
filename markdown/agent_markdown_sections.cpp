#include "markdown/agent_markdown_sections.h"

#include <memory>

#include "markdown/cmark_tree.h"
#include "markdown/markdown_splitter.h"
#include "support/text.h"
#include "support/utf8.h"

namespace varn::markdown::AgentMarkdownSections {

namespace {

bool hasLineBreak(std::string_view text) {
  bool found = false;
  support::forEachScalar(text, [&](char32_t c, std::size_t, std::size_t) { found = found || support::isNewline(c); });
  return found;
}

std::string htmlOf(std::string_view markdown) { return CmarkTree(markdown).html(); }

}  // namespace

std::vector<AgentMarkdownSection> sections(std::string_view source) {
  const std::vector<AgentMarkdownSection> fallback{AgentMarkdownSection{std::string(source), 0}};
  // Single lines and texts without heading markers skip all parsing.
  if (!hasLineBreak(source) || source.find_first_of("#=-") == std::string_view::npos) return fallback;

  const CmarkTree whole(source);
  const std::string md = whole.commonmark();
  const MarkdownDocument document = MarkdownSplitter::parse(md);
  const std::string_view normalised(md);

  std::vector<AgentMarkdownSection> cut;
  std::size_t start = 0;
  double gap = 0;
  for (std::size_t k = 0; k + 1 < document.blocks.size(); ++k) {
    const auto* heading = std::get_if<block::Heading>(&document.blocks[k].kind);
    const BlockNode& next = document.blocks[k + 1];
    if (!heading || !std::holds_alternative<block::Paragraph>(next.kind)) continue;
    const SourceRange paragraph = next.sourceRange;
    if (!htmlOf(normalised.substr(paragraph.lower, paragraph.size())).starts_with("<p>")) continue;
    const std::string before = htmlOf(normalised.substr(start, paragraph.lower - start));
    if (!before.ends_with("</h" + std::to_string(heading->level) + ">\n")) continue;
    cut.push_back(AgentMarkdownSection{std::string(normalised.substr(start, paragraph.lower - start)), gap});
    start = paragraph.lower;
    gap = heading->level == 1 ? kGapAfterTitle : kGapAfterHeading;
  }
  if (cut.empty()) return fallback;
  cut.push_back(AgentMarkdownSection{std::string(normalised.substr(start)), gap});

  std::vector<std::unique_ptr<CmarkTree>> trees;
  std::vector<const CmarkTree*> parts;
  for (std::size_t i = 0; i < cut.size(); ++i) {
    trees.push_back(std::make_unique<CmarkTree>(cut[i].source));
    if (i > 0 && !trees.back()->html().starts_with("<p>")) return fallback;
    parts.push_back(trees.back().get());
  }
  // A link reference defined in one section and used in another, for one,
  // would render differently once cut.
  if (!CmarkTree::sameContent(parts, whole)) return fallback;
  return cut;
}

}  // namespace varn::markdown::AgentMarkdownSections
