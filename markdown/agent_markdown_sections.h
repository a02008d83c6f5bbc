#pragma once
// Settled agent prose cut into sections at every paragraph that directly
// follows a heading, so that the gap between a heading and its paragraph is
// the prose's own (17 points after a level-1 heading, the theme's gap after
// a heading, 38/3, after the others) rather than the renderer's. The text is parsed once, whole: a section's
// blocks are the whole text's blocks between two cuts, so the cut changes
// nothing but the gap (a reference defined in one section resolves in
// another, a list followed by code keeps its cut). Pure functions; their
// result changes only with the text.

#include <string>
#include <string_view>
#include <vector>

#include "markdown/markdown_blocks.h"

namespace varn::markdown {

struct AgentMarkdownSection {
  std::string source;  // Markdown of this section, as it stands in the text
  double topGap = 0;   // points above it
  friend bool operator==(const AgentMarkdownSection&, const AgentMarkdownSection&) = default;
};

// One section as the prose view stacks it.
struct AgentMarkdownSectionBlocks {
  std::vector<MarkdownBlock> blocks;
  double topGap = 0;
};

namespace AgentMarkdownSections {

inline constexpr double kGapAfterTitle = 17.0;  // after a level-1 heading

// Never empty: one section of the whole text (gap 0) when there is no cut.
// A section after a heading of level 2 or more stands `afterHeadingGap`
// below it (the caller's: the theme sits above this library).
std::vector<AgentMarkdownSection> sections(std::string_view source, double afterHeadingGap);

// The same sections with their blocks (`markdownBlocks` of the whole text).
std::vector<AgentMarkdownSectionBlocks> sectionBlocks(std::string_view source, double afterHeadingGap);
// The same of a text parsed already (`tree` is its parse).
std::vector<AgentMarkdownSectionBlocks> sectionBlocks(const CmarkTree& tree, double afterHeadingGap);
// The same, the tree taken apart as its blocks are read
// (`markdownBlocks(CmarkTree&&)`).
std::vector<AgentMarkdownSectionBlocks> sectionBlocks(CmarkTree&& tree, double afterHeadingGap);

}  // namespace AgentMarkdownSections

}  // namespace varn::markdown
