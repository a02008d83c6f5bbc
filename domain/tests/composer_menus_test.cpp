/*
 * Pins down the composer's menu and tool-row rules as pure input-to-output checks, with no state
 * kept between cases. One small mode list, holding a safe, a dangerous and a planning entry, runs
 * through the plan pill, plan dismissal and approval menu checks, so the three must agree on what
 * counts as a planning mode. Later tests cover the effort sheet, the small text rules, and the
 * choice of button slot, which the idle tool row then takes as input.
 */
#include <gtest/gtest.h>

#include "domain/composer_menus.h"

namespace varn::domain {
namespace composer_menus_test {

// The label is derived from the id, so two calls with the same arguments build equal modes and
// expected lists can be written with fresh calls.
ApprovalMode mode(std::string id, ApprovalColorTier tier = ApprovalColorTier::safe) {
  return ApprovalMode{id, id + " label", std::nullopt, tier, false};
}

TEST(ComposerMenus, PlanPill) {
  const std::vector modes{mode("ask"), mode("auto", ApprovalColorTier::dangerous), mode("p", ApprovalColorTier::planning)};
  EXPECT_EQ(ComposerMenus::planTap(modes), PlanTap{PlanTapApply{"p"}});
  EXPECT_EQ(ComposerMenus::planTap({mode("ask")}), PlanTap{PlanTapUnavailable{}});
  EXPECT_TRUE(ComposerMenus::showsPlanPill("p", modes));
  EXPECT_FALSE(ComposerMenus::showsPlanPill("ask", modes));
  EXPECT_FALSE(ComposerMenus::showsPlanPill(std::nullopt, modes));

  // The first id is the current mode and is kept when it is not a planning one, so "auto" stays
  // although "ask" is remembered. From "p", or from no mode, the remembered id is used, and it
  // must be in the list and not be a planning mode itself: "gone" fails the first condition and
  // "p" the second.
  EXPECT_EQ(ComposerMenus::planDismiss("auto", "ask", modes), PlanDismiss{PlanDismissApply{"auto"}});
  EXPECT_EQ(ComposerMenus::planDismiss("p", "ask", modes), PlanDismiss{PlanDismissApply{"ask"}});
  EXPECT_EQ(ComposerMenus::planDismiss(std::nullopt, "gone", modes), PlanDismiss{PlanDismissCannotRestore{}});
  EXPECT_EQ(ComposerMenus::planDismiss("p", "p", modes), PlanDismiss{PlanDismissCannotRestore{}});

  EXPECT_EQ(ComposerMenus::approvalModes(modes), (std::vector{mode("ask"), mode("auto", ApprovalColorTier::dangerous)}));
  EXPECT_TRUE(ComposerMenus::approvalModes({mode("p", ApprovalColorTier::planning)}).empty());
}

TEST(ComposerMenus, EffortSheet) {
  const std::vector<ThinkingStop> stops{{"low", "Low", true}, {"high", "High", false}};
  struct Case {
    std::optional<std::string> title;
    std::optional<std::string> current;
    std::vector<ThinkingStop> stops;
    std::string expectedTitle;
    std::optional<std::string> selected;
  };
  const Case cases[] = {
      {"Opus", "high", stops, "Opus High", "high"},
      {std::nullopt, "high", stops, "High", "high"},
      {"Opus", "none", stops, "Opus", std::nullopt},
      {"Opus", std::nullopt, stops, "Opus", std::nullopt},  // a default stop selects nothing
      {"Opus", "high", {}, "Opus", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto sheet = ComposerMenus::effortSheet(ThinkingCatalog{"m", c.title, c.current, c.stops});
    // The title joins the catalog title and the label of the current stop, and drops whichever is
    // absent. An id that matches no stop, such as "none", selects nothing and adds nothing to the
    // title.
    EXPECT_EQ(sheet, (EffortSheetModel{c.expectedTitle, c.stops, c.selected}));
  }
}

TEST(ComposerMenus, SmallRules) {
  EXPECT_EQ(ComposerMenus::thinkingChange("x"), SessionConfigChange{SessionConfigThinking{"x"}});
  EXPECT_EQ(ComposerMenus::modeChange("x"), SessionConfigChange{SessionConfigMode{"x"}});
  EXPECT_NE(ComposerMenus::modeChange("x"), ComposerMenus::thinkingChange("x"));
  EXPECT_TRUE(ComposerMenus::offersSkills(true, "h"));
  EXPECT_FALSE(ComposerMenus::offersSkills(true, ""));
  EXPECT_FALSE(ComposerMenus::offersSkills(true, std::nullopt));
  EXPECT_FALSE(ComposerMenus::offersSkills(false, "h"));
  EXPECT_EQ(ComposerMenus::goalDraft(""), "/goal");
  // The test is a plain prefix match, not a word match, so "/goals" already counts as a goal
  // command. A leading space defeats the match, so " /goal" gets the prefix too and ends up with
  // two spaces in the middle.
  EXPECT_EQ(ComposerMenus::goalDraft("/goals and more"), "/goals and more");
  EXPECT_EQ(ComposerMenus::goalDraft("ship it"), "/goal ship it");
  EXPECT_EQ(ComposerMenus::goalDraft(" /goal"), "/goal  /goal");
}

TEST(ComposerPostureRules, SlotAndTools) {
  // Text made of blanks and line feeds counts as empty, which lets the stop button show. Real text
  // wins over stop, as the next check shows.
  EXPECT_EQ(ComposerPostureRules::slot(" \n ", true, false, false), ComposerSlot::stop);
  EXPECT_EQ(ComposerPostureRules::slot("x", true, false, false), ComposerSlot::send);
  EXPECT_EQ(ComposerPostureRules::slot("", false, false, true), ComposerSlot::send);
  EXPECT_EQ(ComposerPostureRules::slot("", false, true, false), ComposerSlot::sendDisabled);
  EXPECT_EQ(ComposerPostureRules::slot("", false, false, false), ComposerSlot::none);

  using T = ComposerTool;
  EXPECT_EQ(ComposerPostureRules::focusedTools(false, false), (std::vector{T::plus, T::spacer, T::gauge, T::slot}));
  EXPECT_EQ(ComposerPostureRules::focusedTools(true, true),
            (std::vector{T::plus, T::planPill, T::spacer, T::gauge, T::mic, T::slot}));
  // In the idle row the slot appears just when there is something to put in it; the focused row
  // above keeps its slot regardless.
  EXPECT_EQ(ComposerPostureRules::idleTools(false, ComposerSlot::none), (std::vector{T::plus, T::spacer}));
  EXPECT_EQ(ComposerPostureRules::idleTools(true, ComposerSlot::none), (std::vector{T::plus, T::spacer, T::mic}));
  EXPECT_EQ(ComposerPostureRules::idleTools(false, ComposerSlot::stop), (std::vector{T::plus, T::spacer, T::slot}));
  EXPECT_EQ(ComposerPostureRules::idleTools(true, ComposerSlot::send),
            (std::vector{T::plus, T::spacer, T::mic, T::slot}));
}

}  // namespace composer_menus_test
}  // namespace varn::domain
