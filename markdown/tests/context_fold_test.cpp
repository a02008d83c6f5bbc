#include "markdown/context_fold.h"

#include <gtest/gtest.h>

namespace varn::markdown {
namespace context_fold_test {

using ContextFold::Folded;
using ContextFold::Markdown;
using ContextFold::Segment;

TEST(ContextFold, SplitsFoldedBlocksOutOfProse) {
  EXPECT_EQ(ContextFold::split("plain\ntext"), std::vector<Segment>{Markdown{"plain\ntext"}});
  EXPECT_EQ(ContextFold::split(""), std::vector<Segment>{Markdown{""}});
  EXPECT_EQ(ContextFold::split("before\n<system-reminder>\nbe kind\n</system-reminder>\nafter"),
            (std::vector<Segment>{Markdown{"before"}, Folded{"system-reminder", "be kind"}, Markdown{"after"}}));
  // Attributes and a self-closing form both name the tag; the body may be empty.
  EXPECT_EQ(ContextFold::split("  <skill_content name=\"x\">\n</skill_content>"),
            (std::vector<Segment>{Folded{"skill_content", ""}}));
}

TEST(ContextFold, LeavesEverythingElsePlain) {
  const struct {
    const char* text;
  } plain[] = {
      {"<system-reminder> trailing\nx\n</system-reminder>"},  // text after the bracket
      {"<other>\nx\n</other>"},                               // not a fold tag
      {"<System-Reminder>\nx\n</System-Reminder>"},           // other letter case
      {"<system-reminder>\nx\n</ system-reminder>"},          // not exactly the closing line
      {"<system-reminder>\nnever closed"},
      {"```\n<system-reminder>\nx\n</system-reminder>\n~~~"},  // inside a fence
  };
  for (const auto& c : plain) {
    const std::vector<Segment> segments = ContextFold::split(c.text);
    ASSERT_EQ(segments.size(), 1u) << c.text;
    EXPECT_EQ(segments.front(), Segment{Markdown{c.text}}) << c.text;
  }
  // An unmatched opening tag stays plain and later lines still fold.
  EXPECT_EQ(ContextFold::split("<available_skills>\n<environment_context>\ncwd\n</environment_context>"),
            (std::vector<Segment>{Markdown{"<available_skills>"}, Folded{"environment_context", "cwd"}}));
}

TEST(ContextFold, InjectionOnlyNeedsAFoldAndNothingElse) {
  EXPECT_TRUE(ContextFold::isInjectionOnly("\n  \n<system-reminder>\nx\n</system-reminder>\n\t"));
  EXPECT_FALSE(ContextFold::isInjectionOnly(""));
  EXPECT_FALSE(ContextFold::isInjectionOnly("<system-reminder>\nx\n</system-reminder>\nhello"));
  EXPECT_FALSE(ContextFold::isInjectionOnly("just prose"));
}

}  // namespace context_fold_test
}  // namespace varn::markdown
