#include "markdown/agent_markdown_sections.h"
#include "markdown/cmark_tree.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace agent_markdown_sections_test {

using namespace varn::markdown;
using AgentMarkdownSections::kGapAfterTitle;

// The gap the prose view asks for after the other headings.
constexpr double kGapAfterHeading = 38.0 / 3.0;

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
      // The blocks come from the whole text: the reference resolves.
      {"a reference defined in one section, used in another", "# T\n[x]\n\n[x]: https://e.com", {0, kGapAfterTitle}},
      // cmark's normalised rendering writes a comment between a list and
      // the code after it; the cut no longer goes through that rendering.
      {"a list followed by code", "# T\nBody.\n\n- a\n- b\n\n```\ncode\n```\n\n## U\nMore.",
       {0, kGapAfterTitle, kGapAfterHeading}},
      {"carriage returns", "# T\r\nBody.\r\n## U\rMore.", {0, kGapAfterTitle, kGapAfterHeading}},
  };
  for (const Case& c : cases) {
    const auto sections = AgentMarkdownSections::sections(c.source, kGapAfterHeading);
    EXPECT_EQ(gaps(sections), c.gaps) << c.name;
    if (c.gaps.size() == 1) {
      EXPECT_EQ(sections.front().source, c.source) << c.name;
    }
  }
  // The gap after the other headings is the caller's; a title's is not.
  EXPECT_EQ(gaps(AgentMarkdownSections::sections("# One\nfirst\n\n### Two\nsecond", 20)),
            (std::vector<double>{0, kGapAfterTitle, 20}));
  const auto two = AgentMarkdownSections::sections("# Title\nBody text.", kGapAfterHeading);
  ASSERT_EQ(two.size(), 2u);
  EXPECT_EQ(two[0].source, "# Title\n");  // cut from the text as it stands
  EXPECT_EQ(two[1].source, "Body text.");
}

// The sections' blocks are the whole text's, in order, each in the section
// after the cut before it.
TEST(AgentMarkdownSections, SectionBlocksAreTheWholeTextsBlocks) {
  const std::string cases[] = {
      "# T\n[x]\n\n[x]: https://e.com",
      "# T\nBody.\n\n- a\n- b\n\n```\ncode\n```\n\n## U\nMore.",
      "one line",
      "# T\n> quote\n\n## U\n1. one\n2. two",
  };
  for (const std::string& source : cases) {
    const auto whole = markdownBlocks(source);
    const auto sections = AgentMarkdownSections::sectionBlocks(source, kGapAfterHeading);
    ASSERT_EQ(sections.size(), AgentMarkdownSections::sections(source, kGapAfterHeading).size()) << source;
    std::vector<std::string> kinds;
    for (const auto& section : sections) {
      EXPECT_FALSE(section.blocks.empty()) << source;
      for (const auto& block : section.blocks) kinds.push_back(block.html + std::to_string(static_cast<int>(block.kind)));
    }
    std::vector<std::string> expected;
    for (const auto& block : whole) expected.push_back(block.html + std::to_string(static_cast<int>(block.kind)));
    EXPECT_EQ(kinds, expected) << source;
  }
  const auto linked = AgentMarkdownSections::sectionBlocks("# T\n[x]\n\n[x]: https://e.com", kGapAfterHeading);
  ASSERT_EQ(linked.size(), 2u);
  EXPECT_NE(linked[1].blocks.front().html.find("href=\"https://e.com\""), std::string::npos);
  // No comment block stands between the list and the code.
  const auto listThenCode =
      AgentMarkdownSections::sectionBlocks("# T\nBody.\n\n- a\n\n```\ncode\n```", kGapAfterHeading);
  for (const auto& section : listThenCode) {
    for (const auto& block : section.blocks) EXPECT_NE(block.kind, MarkdownBlock::Kind::htmlBlock);
  }
}

// A parse taken apart as its blocks are read (a settle's, whose tree and
// blocks are never held whole at once) reads as the parse kept: nested
// containers, a container deeper than the nesting bound, a long table's
// rows kept out of the tree, cuts after headings, a reference defined after
// its use.
TEST(AgentMarkdownSections, ATreeTakenApartReadsAsTheTreeKept) {
  std::string table = "| a | b |\n|---|---|\n";
  for (int r = 0; r < 40; ++r) table += "| " + std::to_string(r) + " | x |\n";
  const std::string cases[] = {
      "# T\n[x]\n\n[x]: https://e.com",
      "# T\nBody.\n\n- a\n  - b\n    1. c\n\n> q\n> > r\n\n## U\nMore *words*.\n\n---\n\n<div>x</div>",
      std::string(kMaxNesting + 3, '>') + " deep\n\nafter",
      "Before.\n\n" + table + "\nAfter.\n\n# Again\nText.",
      "",
  };
  for (const std::string& source : cases) {
    const CmarkTree kept = CmarkTree::withinCells(source, 6);
    CmarkTree taken = CmarkTree::withinCells(source, 6);
    const auto read = AgentMarkdownSections::sectionBlocks(kept, kGapAfterHeading);
    const auto apart = AgentMarkdownSections::sectionBlocks(std::move(taken), kGapAfterHeading);
    ASSERT_EQ(apart.size(), read.size()) << source;
    for (std::size_t i = 0; i < read.size(); ++i) {
      EXPECT_EQ(apart[i].topGap, read[i].topGap) << source;
      EXPECT_EQ(apart[i].blocks, read[i].blocks) << source;
    }
  }
}

}  // namespace agent_markdown_sections_test
