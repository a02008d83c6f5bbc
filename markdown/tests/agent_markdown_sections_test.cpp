#include "markdown/agent_markdown_sections.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace agent_markdown_sections_test {

using namespace varn::markdown;
using AgentMarkdownSections::kGapAfterHeading;
using AgentMarkdownSections::kGapAfterTitle;

std::vector<double> gaps(const std::vector<AgentMarkdownSection>& sections) {
  std::vector<double> out;
  for (const auto& section : sections) out.push_back(section.topGap);
  return out;
}

TEST(AgentMarkdownSections, CutsAfterHeadingsFollowedByParagraphs) {
  struct Case {
    const char* name;
    std::string source;
    std::vector<double> gaps;
  };
  const Case cases[] = {
      {"one line", "# Title then text", {0}},
      {"no heading markers", "line one\nline two", {0}},
      {"level-1 heading", "# Title\nBody text.", {0, kGapAfterTitle}},
      {"level-2 heading", "## Part\nBody text.", {0, kGapAfterHeading}},
      {"setext heading", "Title\n=====\nBody text.", {0, kGapAfterTitle}},
      {"two headings", "# One\nfirst\n\n### Two\nsecond", {0, kGapAfterTitle, kGapAfterHeading}},
      {"heading then list", "# T\n- item", {0}},
      {"heading then code", "# T\n```\ncode\n```", {0}},
      {"heading then quote", "# T\n> q", {0}},
      {"heading then heading", "# T\n## U", {0}},
      // The normalised text resolves references: the cut holds the link.
      {"a reference defined in one section, used in another", "# T\n[x]\n\n[x]: https://e.com", {0, kGapAfterTitle}},
  };
  for (const Case& c : cases) {
    const auto sections = AgentMarkdownSections::sections(c.source);
    EXPECT_EQ(gaps(sections), c.gaps) << c.name;
    if (c.gaps.size() == 1) {
      EXPECT_EQ(sections.front().source, c.source) << c.name;
    }
  }
  const auto two = AgentMarkdownSections::sections("# Title\nBody text.");
  ASSERT_EQ(two.size(), 2u);
  EXPECT_EQ(two[0].source, "# Title\n\n");  // the normalised rendering
  EXPECT_EQ(two[1].source, "Body text.\n");
  const auto linked = AgentMarkdownSections::sections("# T\n[x]\n\n[x]: https://e.com");
  EXPECT_EQ(linked.back().source, "[x](https://e.com)\n");
}

}  // namespace agent_markdown_sections_test
