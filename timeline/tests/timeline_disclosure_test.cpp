/*
 * Checks how a timeline model folds and unfolds a turn, and how tool cards, tool groups, thinking
 * and steps open and close inside it. Each test loads one turn through FoldableTurn, calls the
 * model, then compares the stored state, the frame version and the delivered traces. Versions are
 * compared with one read beforehand, because loading the snapshot may already have raised it.
 * Where they are counted, a real change adds exactly one and storing an equal value again adds
 * nothing.
 */
#include <gtest/gtest.h>

#include "diff/tool_group_disclosure.h"
#include "domain/tolm_snapshot.h"
#include "timeline/tests/timeline_test_support.h"

namespace varn::timeline {
namespace timeline_disclosure_test {

using namespace test_support;
using Member = TimelineListModel::Member;

// A frozen turn whose process (a tool call) a fold hides.
struct FoldableTurn {
  explicit FoldableTurn(TurnStatus status = TurnStatus::completed, std::vector<MessagePart> reply = {tool("c1", "Bash"), text("answer")}) {
    domain::TolmSnapshot snapshot;
    snapshot.turns = {turn("t1", status, 100, 110)};
    snapshot.messages = {userMessage("u", "go", "t1"), agentMessage("a", std::move(reply), "t1")};
    f.model->apply(snapshot, false);
    // Drops the traces from loading, so that sizes and indexes in a test count only what its own
    // calls deliver.
    f.delivered.clear();
  }
  // Read from the model at each call and not kept, so a test passes the section as it stands after
  // earlier changes; at(0) throws if there is none.
  TurnSection section() const { return f.model->turnSections().at(0); }
  bool collapsed() const { return f.model->header(section(), support::Date{200}).isCollapsed; }
  ModelFixture f;
};

TEST(TimelineDisclosure, OnlyACollapsibleSectionToggles) {
  // The first section has a tool call to hide but its turn is still active; the second is
  // completed but holds nothing besides the answer. Either reason alone must stop the toggle.
  for (const auto& [name, status, reply] :
       std::vector<std::tuple<const char*, TurnStatus, std::vector<MessagePart>>>{
           {"a live section", TurnStatus::active, {tool("c1", "Bash"), text("answer")}},
           {"a bare answer", TurnStatus::completed, {text("answer")}}}) {
    SCOPED_TRACE(name);
    FoldableTurn t(status, reply);
    const std::int64_t frame = t.f.model->frameVersion();
    t.f.model->toggleCollapsed(t.section());
    EXPECT_EQ(t.f.model->frameVersion(), frame);
    EXPECT_TRUE(t.f.delivered.empty());
  }
  FoldableTurn t;
  const std::int64_t frame = t.f.model->frameVersion();
  ASSERT_TRUE(t.collapsed());
  t.f.model->toggleCollapsed(t.section());
  EXPECT_FALSE(t.collapsed());
  ASSERT_EQ(t.f.delivered.size(), 1u);
  // The fold concerns the whole section, so its trace names the user's message as well as the
  // agent's.
  EXPECT_EQ(t.f.delivered[0].messageIDs, (std::vector<std::string>{"u", "a"}));
  t.f.model->toggleCollapsed(t.section());
  EXPECT_TRUE(t.collapsed());
  EXPECT_EQ(t.f.model->frameVersion(), frame + 2);
}

TEST(TimelineDisclosure, ExpandingAnExpandedTurnChangesNothing) {
  FoldableTurn t;
  t.f.model->expandTurn(t.section());
  const std::int64_t frame = t.f.model->frameVersion();
  t.f.model->expandTurn(t.section());
  EXPECT_EQ(t.f.model->frameVersion(), frame);
  // The one trace comes from the first expansion; the second call adds neither a trace nor a
  // frame.
  EXPECT_EQ(t.f.delivered.size(), 1u);
}

TEST(TimelineDisclosure, AToolCardOpenedInACollapsedTurnUnfoldsItAndClosingLeavesItOpen) {
  FoldableTurn t;
  const std::int64_t frame = t.f.model->frameVersion();
  // A message of another section changes nothing.
  t.f.model->setToolDisclosure(true, "elsewhere", "c1", t.section());
  EXPECT_EQ(t.f.model->frameVersion(), frame);

  // A card never set is stored even when closed: never set differs from false.
  t.f.model->setToolDisclosure(false, "a", "c1", t.section());
  EXPECT_EQ(t.f.model->toolDisclosure("a", "c1"), false);
  EXPECT_EQ(t.f.model->frameVersion(), frame + 1);
  // Storing a closed card leaves the fold alone; only opening one unfolds the turn.
  EXPECT_TRUE(t.collapsed());
  t.f.model->setToolDisclosure(false, "a", "c1", t.section());
  EXPECT_EQ(t.f.model->frameVersion(), frame + 1);

  // Opening stores the card and unfolds the turn but raises the version once: +1 came from the
  // stored false, this makes +2, and the closing below +3.
  t.f.model->setToolDisclosure(true, "a", "c1", t.section());
  EXPECT_FALSE(t.collapsed());
  EXPECT_EQ(t.f.model->lastOpenedToolMessageID(), "a");
  EXPECT_EQ(t.f.delivered.back().messageIDs, (std::vector<std::string>{"a"}));
  t.f.model->setToolDisclosure(false, "a", "c1", t.section());
  EXPECT_FALSE(t.collapsed());
  EXPECT_EQ(t.f.model->frameVersion(), frame + 3);
}

TEST(TimelineDisclosure, AToolGroupExpandsItsTurnOnlyWhenItOpens) {
  FoldableTurn t;
  EXPECT_EQ(t.f.model->toolGroupDisclosure("a", "c1"), diff::ToolGroupDisclosure{});
  const std::int64_t frame = t.f.model->frameVersion();
  // The group stays closed, but naming "c2" makes it differ from the default value, so it is
  // stored and raises the version.
  t.f.model->setToolGroupDisclosure(diff::ToolGroupDisclosure{false, {"c2"}}, "a", "c1", t.section());
  EXPECT_EQ(t.f.model->toolGroupDisclosure("a", "c1"), (diff::ToolGroupDisclosure{false, {"c2"}}));
  EXPECT_EQ(t.f.model->frameVersion(), frame + 1);
  EXPECT_TRUE(t.collapsed());
  t.f.model->setToolGroupDisclosure(diff::ToolGroupDisclosure{false, {"c2"}}, "a", "c1", t.section());
  EXPECT_EQ(t.f.model->frameVersion(), frame + 1);
  t.f.model->setToolGroupDisclosure(diff::ToolGroupDisclosure{true, {"c2"}}, "a", "c1", t.section());
  EXPECT_FALSE(t.collapsed());
  // Opening a group unfolds the turn as a card does, but it is not recorded as the last opened
  // tool message.
  EXPECT_FALSE(t.f.model->lastOpenedToolMessageID());
  EXPECT_EQ(t.f.delivered.back().messageIDs, (std::vector<std::string>{"a"}));
}

TEST(TimelineDisclosure, ThinkingAndStepTogglesRaiseTheFrameWithoutTracing) {
  FoldableTurn t;
  const std::int64_t frame = t.f.model->frameVersion();
  t.f.model->setThinkingManuallyOpen("a", true);
  t.f.model->setThinkingManuallyOpen("a", true);
  EXPECT_TRUE(t.f.model->isThinkingManuallyOpen("a"));
  EXPECT_EQ(t.f.model->frameVersion(), frame + 1);
  // Unlike a tool card, thinking that was never set already counts as closed, so storing false is
  // no change.
  t.f.model->setThinkingManuallyOpen("never", false);
  EXPECT_EQ(t.f.model->frameVersion(), frame + 1);
  t.f.model->toggleStep("g");
  t.f.model->toggleStep("g");
  EXPECT_FALSE(t.f.model->isStepExpanded("g"));
  // One raise for the thinking and one for each step toggle, although the two toggles end where
  // they began.
  EXPECT_EQ(t.f.model->frameVersion(), frame + 3);
  EXPECT_TRUE(t.f.delivered.empty());
}

TEST(TimelineDisclosure, ExpansionOutlivesItsRowsButToolStateGoesWithARetractedRow) {
  FoldableTurn t;
  t.f.model->expandTurn(t.section());
  t.f.model->setToolDisclosure(true, "a", "c1", t.section());
  t.f.model->setToolGroupDisclosure(diff::ToolGroupDisclosure{true, {}}, "a", "c1", t.section());
  t.f.model->apply(domain::TolmChange(domain::change::LocalMessageRetracted{"a"}));
  // The card was last stored open, so a false here shows that its state went with the row.
  EXPECT_FALSE(t.f.model->toolDisclosure("a", "c1"));
  EXPECT_EQ(t.f.model->toolGroupDisclosure("a", "c1"), diff::ToolGroupDisclosure{});
  // The row comes back: its section's expansion is still there.
  t.f.upsertLive(agentMessage("a", {tool("c1", "Bash"), text("answer")}, "t1"));
  EXPECT_FALSE(t.collapsed());
}

}  // namespace timeline_disclosure_test
}  // namespace varn::timeline
