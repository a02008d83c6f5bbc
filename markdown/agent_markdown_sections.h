#pragma once
// Settled agent prose cut into sections at every paragraph that directly
// follows a heading, so that the gap between a heading and its paragraph is
// the prose's own (17 points after a level-1 heading, 38/3 after others)
// rather than the renderer's. The cut is made only where it provably changes
// nothing else: the sections must hold the same blocks as the whole text, or
// the text stays one section. A pure function; its result changes only with
// the text.

#include <string>
#include <string_view>
#include <vector>

namespace varn::markdown {

struct AgentMarkdownSection {
  std::string source;  // Markdown of this section
  double topGap = 0;   // points above it
  friend bool operator==(const AgentMarkdownSection&, const AgentMarkdownSection&) = default;
};

namespace AgentMarkdownSections {

inline constexpr double kGapAfterTitle = 17.0;         // after a level-1 heading
inline constexpr double kGapAfterHeading = 38.0 / 3.0;  // after the others

// Never empty: one section of the whole text (gap 0) when no cut is safe.
std::vector<AgentMarkdownSection> sections(std::string_view source);

}  // namespace AgentMarkdownSections

}  // namespace varn::markdown
