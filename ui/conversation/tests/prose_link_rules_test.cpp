// The links of a prose label as Tab stops: which stretches make one link,
// which links are stops and in what order, where Tab enters a label, and
// what each reads as.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ui/conversation/prose/prose_link_rules.h"

namespace prose_link_rules_test {

using varn::ui::conversation::LocalizedText;
using namespace varn::ui::conversation::ProseLinkRules;

constexpr const char* kDocs = "https://example.com/docs";
constexpr const char* kMail = "mailto:team@example.com";
constexpr const char* kNote = "varn-annotation://reference/2";
constexpr const char* kCell = "varn-table-cell:whole";

TEST(ProseLinkRules, EachLinkThatOpensIsOneStopInTheDocumentsOrder) {
  const std::vector<Stretch> stretches{
      {0, 4, "", LinkAction::none},                   // "See "
      {4, 4, kDocs, LinkAction::opensOutside},        // "the "
      {8, 8, kDocs, LinkAction::opensOutside},        // a code span in the link
      {16, 0, kDocs, LinkAction::opensOutside},       // nothing drawn
      {16, 6, kDocs, LinkAction::opensOutside},       // the mark of where it goes
      {22, 2, "", LinkAction::none},                  // ", "
      {24, 6, kDocs, LinkAction::opensOutside},       // the same place again, a link of its own
      {30, 6, kMail, LinkAction::opensOutside},       // another link right after it
      {36, 2, "", LinkAction::none},                  // the globe before the next
      {38, 6, kMail, LinkAction::opensOutside},       // the same place past the globe
      {44, 5, "file:///etc/passwd", LinkAction::none},  // opens nothing: no stop
      {49, 6, kNote, LinkAction::annotation},         // "Note 2"
      {55, 1, kCell, LinkAction::wholeCell},          // a cell's cut
  };
  const std::vector<LinkStop> expected{
      {4, 22, kDocs, LinkAction::opensOutside},  {24, 30, kDocs, LinkAction::opensOutside},
      {30, 36, kMail, LinkAction::opensOutside}, {38, 44, kMail, LinkAction::opensOutside},
      {49, 55, kNote, LinkAction::annotation},   {55, 56, kCell, LinkAction::wholeCell},
  };
  EXPECT_EQ(linkStops(stretches), expected);
  // A stretch of the same destination after one that opens nothing does
  // not make it a stop.
  EXPECT_TRUE(linkStops({{0, 3, "x:y", LinkAction::none}, {3, 3, "x:y", LinkAction::none}}).empty());
  EXPECT_TRUE(linkStops({{0, 10, "", LinkAction::none}}).empty());
}

TEST(ProseLinkRules, TabEntersAtTheFirstAndShiftTabAtTheLast) {
  EXPECT_EQ(entryStop(0, true), std::nullopt);
  EXPECT_EQ(entryStop(0, false), std::nullopt);
  EXPECT_EQ(entryStop(3, true), 0u);
  EXPECT_EQ(entryStop(3, false), 2u);
  EXPECT_EQ(entryStop(1, false), 0u);
}

TEST(ProseLinkRules, AStopReadsAsItsTextAndWhereItGoes) {
  const struct {
    LinkStop stop;
    std::string text;
    LocalizedText name;
  } cases[] = {
      {{0, 8, kDocs, LinkAction::opensOutside}, "the docs", {"prose.link.a11y_destination", {"the docs", kDocs}}},
      {{0, 8, kMail, LinkAction::opensOutside}, "team@example.com",
       {"prose.link.a11y_destination", {"team@example.com", kMail}}},
      // A bare address reads once.
      {{0, 8, kDocs, LinkAction::opensOutside}, kDocs, {"prose.link.a11y", {kDocs}}},
      // Drawn with nothing of its source: where it goes.
      {{0, 8, kDocs, LinkAction::opensOutside}, "", {"prose.link.a11y", {kDocs}}},
      {{0, 6, kNote, LinkAction::annotation}, "Note 2", {"prose.link.a11y", {"Note 2"}}},
      {{0, 1, kCell, LinkAction::wholeCell}, "\u2026", {"prose.link.a11y_whole_cell", {}}},
  };
  for (const auto& c : cases) EXPECT_EQ(accessibleName(c.stop, c.text), c.name) << c.text;
}

}  // namespace prose_link_rules_test
