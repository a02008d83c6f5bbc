/*
 * Checks how plan permission requests are shown and tracked. One set of rules picks the surface
 * for a request and turns a button press into steps. The card log is fed the pending requests on
 * each observe call, keeps a card per plan and remembers which sheets to hold back; its later
 * answers depend on the order of those calls. The last test decides when a tool row that repeats a
 * plan is hidden.
 */
#include <gtest/gtest.h>

#include "domain/plan_cards.h"

namespace varn::domain {
namespace plan_cards_test {

using support::Date;

const PermissionAction kApprove{"yes", "Approve", PermissionActionStyle::approve};
const PermissionAction kDeny{"no", "Deny", PermissionActionStyle::deny};
const PermissionAction kNeutral{"later", "Later", PermissionActionStyle::neutral};

// Defaults give a plan with both an approve and a deny action, which is enough for a sheet; tests
// override only what they examine.
PermissionRequest plan(std::string id, std::string body = "the plan", double at = 100, std::string agent = "a1",
                       std::vector<PermissionAction> actions = {kApprove, kDeny}) {
  PermissionRequest r;
  r.id = std::move(id);
  r.agentID = std::move(agent);
  r.title = "Plan";
  r.detailText = std::move(body);
  r.actions = std::move(actions);
  r.kind = PermissionKind::plan;
  r.createdAt = Date{at};
  return r;
}

TEST(PlanPermissionRules, Surface) {
  EXPECT_EQ(PlanPermissionRules::surface(plan("p", "body")),
            PlanSurface{(PlanSurfaceSheet{"Plan", "body", false, kApprove, kDeny})});
  // Actions are found by style and not by position: approve comes second here and is still chosen,
  // and without a deny action that slot stays empty. The flag is true because the body is empty.
  EXPECT_EQ(PlanPermissionRules::surface(plan("p", "", 1, "a", {kNeutral, kApprove})),
            PlanSurface{(PlanSurfaceSheet{"Plan", "", true, kApprove, std::nullopt})});
  // With no approving action there is nothing to confirm, so only a card is shown.
  EXPECT_EQ(PlanPermissionRules::surface(plan("p", "b", 1, "a", {kDeny, kNeutral})),
            PlanSurface{(PlanSurfaceCardOnly{"Plan", "b", false})});
  auto tool = plan("t");
  tool.kind = PermissionKind::tool;
  EXPECT_EQ(PlanPermissionRules::surface(tool), PlanSurface{PlanSurfaceAssistant{}});
}

TEST(PlanPermissionRules, SheetSteps) {
  using V = std::vector<PlanSheetStep>;
  // Confirming drops the note, even one with text in it.
  EXPECT_EQ(PlanPermissionRules::steps(PlanSheetConfirm{"yes"}, "  note "), (V{PlanSheetRespond{"yes"}}));
  // The response goes out before the note, and the note keeps its outer spaces; trimming serves
  // only to decide whether there is one.
  EXPECT_EQ(PlanPermissionRules::steps(PlanSheetRejectSend{"no"}, "  do X  "),
            (V{PlanSheetRespond{"no"}, PlanSheetSend{"  do X  "}}));
  // A blank note turns the rejection into leaving the plan, with no response sent.
  EXPECT_EQ(PlanPermissionRules::steps(PlanSheetRejectSend{"no"}, "  "), (V{PlanSheetLeavePlan{}}));
  EXPECT_EQ(PlanPermissionRules::steps(PlanSheetSkip{}, "note"), (V{PlanSheetLeavePlan{}}));
  EXPECT_FALSE(PlanPermissionRules::hasNote(" \t\n"));
  EXPECT_TRUE(PlanPermissionRules::hasNote(" x "));
}

TEST(PlanCardLog, ObserveAddsRefreshesAndResolves) {
  PlanCardLog log;
  // The first list holds the pending requests; the second holds ids confirmed as still pending,
  // which matters only for a card that is already read-only.
  log.observe({plan("p1", "first")}, {});
  ASSERT_EQ(log.cards.size(), 1u);
  EXPECT_EQ(log.cards[0], (PlanCardEntry{"p1", "a1", "Plan", "first", Date{100}, false}));

  // An empty detail keeps the body the card has; a new body replaces it.
  log.observe({plan("p1", "")}, {});
  EXPECT_EQ(log.cards[0].body, "first");
  log.observe({plan("p1", "second", 999)}, {});
  EXPECT_EQ(log.cards[0].body, "second");
  EXPECT_EQ(log.cards[0].createdAt, Date{100});  // the card keeps its own time

  // Another agent's request with the same id leaves the card alone.
  log.observe({plan("p1", "third", 100, "a2")}, {});
  EXPECT_EQ(log.cards[0].body, "second");

  // Gone from the pending list: resolved, read-only, sheet suppressed.
  log.observe({}, {});
  EXPECT_TRUE(log.cards[0].readOnly);
  EXPECT_TRUE(log.suppressedSheetIDs.contains("p1"));

  // A read-only card is refreshed only when confirmed as still pending.
  log.observe({plan("p1", "fourth")}, {});
  EXPECT_EQ(log.cards[0].body, "second");
  EXPECT_TRUE(log.cards[0].readOnly);
  // Confirmation reopens the card and also lifts the suppression of its sheet.
  log.observe({plan("p1", "second")}, {"p1"});
  EXPECT_FALSE(log.cards[0].readOnly);
  EXPECT_FALSE(log.suppressedSheetIDs.contains("p1"));

  // Other kinds never make cards.
  auto tool = plan("t1");
  tool.kind = PermissionKind::tool;
  log.observe({plan("p1", "second"), tool}, {});
  EXPECT_EQ(log.cards.size(), 1u);
}

TEST(PlanCardLog, SkipSuppressesTheSheetButKeepsTheCardLive) {
  PlanCardLog log;
  log.observe({plan("p1")}, {});
  EXPECT_TRUE(log.shouldPresentSheet(plan("p1")));
  log.skip("p1");
  EXPECT_FALSE(log.shouldPresentSheet(plan("p1")));
  // The plan is gone from the pending list, as in the test above, but the earlier skip changes the
  // result.
  log.observe({}, {});
  EXPECT_FALSE(log.cards[0].readOnly);  // already suppressed, so not resolved
  // A request that was never observed has no card, so no sheet is offered for it.
  EXPECT_FALSE(log.shouldPresentSheet(plan("unknown")));
  const auto cardOnly = plan("p2", "b", 1, "a1", {kDeny});
  log.observe({cardOnly}, {});
  EXPECT_FALSE(log.shouldPresentSheet(cardOnly));
}

TEST(PlanCardLog, ExecutableRequestPrefersCurrentThenEarliestThenSmallerId) {
  PlanCardLog log;
  const auto older = plan("b", "x", 50);
  const auto newer = plan("c", "x", 60);
  const auto sameTime = plan("a", "x", 50);
  log.observe({older, newer, sameTime}, {});
  // The preferred id wins although an earlier plan is pending.
  EXPECT_EQ(log.executableRequest({newer, older}, "c"), newer);
  // An id that matches nothing falls back to the earliest: time 50 comes before 60.
  EXPECT_EQ(log.executableRequest({newer, older}, "zzz"), older);
  // Two plans share time 50, so the smaller id "a" is taken before "b".
  EXPECT_EQ(log.executableRequest({newer, older, sameTime}, std::nullopt), sameTime);
  // A resolved plan is passed over even when it is the preferred one, and the choice falls to the
  // next earliest.
  log.markResolved("a");
  EXPECT_EQ(log.executableRequest({newer, older, sameTime}, "a"), older);
  EXPECT_EQ(log.executableRequest({}, std::nullopt), std::nullopt);
}

TEST(PlanToolSuppression, Hide) {
  // For "plan_approval" only a non-empty body that equals one in the set hides the row; the flag
  // does not matter. An empty body never counts, even with an empty string in the set.
  EXPECT_FALSE(PlanToolSuppression::hide("plan_approval", "", true, {""}));
  EXPECT_TRUE(PlanToolSuppression::hide("plan_approval", "body", false, {"body"}));
  EXPECT_FALSE(PlanToolSuppression::hide("plan_approval", "body", true, {"other"}));
  // For "plan" the flag alone is enough, and without it a matching body is needed.
  EXPECT_TRUE(PlanToolSuppression::hide("plan", "anything", true, {}));
  EXPECT_TRUE(PlanToolSuppression::hide("plan", "body", false, {"body"}));
  EXPECT_FALSE(PlanToolSuppression::hide("plan", "body", false, {}));
  // Another tool name stays visible although both the flag and the body would hide a plan.
  EXPECT_FALSE(PlanToolSuppression::hide("bash", "body", true, {"body"}));
}

}  // namespace plan_cards_test
}  // namespace varn::domain
