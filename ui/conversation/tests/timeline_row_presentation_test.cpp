// What a timeline delegate draws of its row, from the row alone: the room
// around it, its divider, its header's fold, the lines and cards it shows,
// and whether it is the list's tail.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "ui/conversation/timeline/timeline_row_presentation.h"

namespace varn::ui::conversation {
namespace timeline_row_presentation_test {

using timeline::ProcessDivider;
using timeline::TimelineRow;
using Place = TimelineRowPresentation::Place;

// Builds a row that stands for a run of tool messages. `ids` must hold at least one id, since the
// first becomes the group's anchor.
TimelineRow groupOf(std::vector<std::string> ids) {
  TimelineRow row;
  diff::FileEditsAggregation::Group cards{diff::ToolVerb(diff::ToolVerb::Kind::edit), "Edited", {}};
  // Copied before `ids` is moved from in the next statement; a reference into the vector would no
  // longer be backed by it.
  const std::string anchor = ids.front();
  row.toolGroup = diff::FileEditsAggregation::MessageGroup{anchor, std::move(ids), std::move(cards)};
  return row;
}

TEST(TimelineRowPresentation, TheRoomAboveARowAndAroundItsDividerAndHairline) {
  struct Case {
    const char* name;
    // Edits a default row in place. Taking the row by reference also lets a case replace it whole,
    // as the group case does.
    std::function<void(TimelineRow&)> make;
    int top, dividerTop, dividerBottom, hairlineTop;
    bool dividerShown;
    const char* divider;
  };
  // The room above a row adds up: 16 for starting a turn and 17 for following a headerless user
  // message, so both give 33. Only `afterHeader` takes room around its divider, 8 above and 2
  // below, and only a subagent disclosure brings the hairline's 10 down to 0.
  const Case cases[] = {
      {"the conversation's first row", [](TimelineRow&) {}, 0, 0, 0, 10, false, ""},
      {"a later turn", [](TimelineRow& r) { r.startsTurn = true; }, 16, 0, 0, 10, false, ""},
      {"after a user's message without header", [](TimelineRow& r) { r.followsUserWithoutHeader = true; }, 17, 0, 0,
       10, false, ""},
      {"both", [](TimelineRow& r) { r.startsTurn = r.followsUserWithoutHeader = true; }, 33, 0, 0, 10, false, ""},
      {"a group after a user's message without header",
       [](TimelineRow& r) {
         // The assignment overwrites the whole row, so the two flags must be set after it. The
         // expected 16 is the turn's share alone: a group does not add the 17 that an ordinary row
         // gets.
         r = groupOf({"a", "b"});
         r.startsTurn = r.followsUserWithoutHeader = true;
       },
       16, 0, 0, 10, false, ""},
      {"under a folded turn's header", [](TimelineRow& r) { r.processDivider = ProcessDivider::afterHeader; }, 0, 8, 2,
       10, true, "afterHeader"},
      {"after the process", [](TimelineRow& r) { r.processDivider = ProcessDivider::afterProcess; }, 0, 0, 0, 10, true,
       "afterProcess"},
      {"inside the answer: the message row draws it",
       [](TimelineRow& r) { r.processDivider = ProcessDivider::insideAnswerMessage; }, 0, 0, 0, 10, false,
       "insideAnswerMessage"},
      {"over a subagent disclosure", [](TimelineRow& r) { r.disclosure = timeline::SubagentTurnBlock{}; }, 0, 0, 0, 0,
       false, ""},
  };
  for (const Case& c : cases) {
    TimelineRow row;
    c.make(row);
    // The place is left at its default because it bears on `isTail`, which these cases do not
    // check.
    const auto shown = TimelineRowPresentation::of(row, {});
    EXPECT_EQ(shown.topPadding, c.top) << c.name;
    EXPECT_EQ(shown.dividerTopPadding, c.dividerTop) << c.name;
    EXPECT_EQ(shown.dividerBottomPadding, c.dividerBottom) << c.name;
    EXPECT_EQ(shown.hairlineTopPadding, c.hairlineTop) << c.name;
    EXPECT_EQ(shown.dividerShown, c.dividerShown) << c.name;
    // The divider's name is reported even when this row does not draw it: `insideAnswerMessage`
    // keeps its name while `dividerShown` is false.
    EXPECT_EQ(shown.divider, c.divider) << c.name;
  }
}

TEST(TimelineRowPresentation, AHeaderFoldsOnlyWhenFinishedAndCollapsible) {
  using Header = timeline::TurnGroupHeaderState;
  struct Case {
    const char* name;
    // Empty for a row without a header, which must then report neither collapsible nor collapsed.
    std::optional<Header> header;
    bool collapsible, collapsed;
  };
  // The header's first flag permits folding and its second says it is folded. The live case sets
  // the first flag just as the open finished one does, yet expects false, so permission counts
  // only once the header is frozen.
  const Case cases[] = {
      {"no header", std::nullopt, false, false},
      {"finished, collapsible, open", Header(Header::Frozen{12}, true, false, Header::Outcome::worked), true, false},
      {"finished, folded", Header(Header::Frozen{12}, true, true, Header::Outcome::worked), true, true},
      {"finished, nothing to fold", Header(Header::Frozen{12}, false, false, Header::Outcome::failed), false, false},
      {"live: never folds yet", Header(Header::Live{3}, true, false, Header::Outcome::worked), false, false},
  };
  for (const Case& c : cases) {
    TimelineRow row;
    row.header = c.header;
    const auto shown = TimelineRowPresentation::of(row, {});
    EXPECT_EQ(shown.headerCollapsible, c.collapsible) << c.name;
    EXPECT_EQ(shown.headerCollapsed, c.collapsed) << c.name;
  }
}

TEST(TimelineRowPresentation, WhatTheRowShowsUnderItAndWhetherItIsTheTail) {
  TimelineRow plain;
  const auto alone = TimelineRowPresentation::of(plain, {});
  // A row without a tool group counts as one message, not zero.
  EXPECT_EQ(alone.groupSize, 1);
  EXPECT_FALSE(alone.showsTurnDiffRetry);
  EXPECT_FALSE(alone.showsTurnChanges);
  EXPECT_FALSE(alone.hasSubagentDisclosure);
  EXPECT_EQ(alone.replyPresentation, "ordinary");

  // The size follows the ids handed to the group: three ids give 3, while the cards are built the
  // same way for every group.
  EXPECT_EQ(TimelineRowPresentation::of(groupOf({"a", "b", "c"}), {}).groupSize, 3);

  TimelineRow retry;
  retry.showsTurnDiffRetry = true;
  EXPECT_FALSE(TimelineRowPresentation::of(retry, {}).showsTurnDiffRetry) << "no lookup: nothing to read again";
  // The same row now has both the flag and a lookup; the flag alone was not enough above.
  retry.turnDiffLookup = diff::TimelineTurnDiffLookup{"a", {"t1"}};
  EXPECT_TRUE(TimelineRowPresentation::of(retry, {}).showsTurnDiffRetry);

  TimelineRow changes;
  changes.recordedEdits.push_back(diff::RecordedTurnFileEdit{"t1", "a.txt", ""});
  EXPECT_TRUE(TimelineRowPresentation::of(changes, {}).showsTurnChanges);
  // Emptied first, so that the next expectation rests on `finalFiles` alone. Either list is enough
  // to show the turn's changes.
  changes.recordedEdits.clear();
  changes.finalFiles.emplace_back();
  EXPECT_TRUE(TimelineRowPresentation::of(changes, {}).showsTurnChanges);

  TimelineRow subagents;
  subagents.disclosure = timeline::SubagentTurnBlock{};
  EXPECT_FALSE(TimelineRowPresentation::of(subagents, {}).hasSubagentDisclosure) << "an empty block shows nothing";
  // One row is enough to make the disclosure show, even with an empty list of names. Before this
  // the block was set but had no rows.
  subagents.disclosure->rows.emplace_back(timeline::SubagentDisclosureRow::Kind::created, 1, "subagents.created",
                                          false, std::vector<timeline::SubagentNameLine>{});
  EXPECT_TRUE(TimelineRowPresentation::of(subagents, {}).hasSubagentDisclosure);

  TimelineRow conclusion;
  conclusion.replyPresentation = timeline::ReplyPresentation::conclusion;
  EXPECT_EQ(TimelineRowPresentation::of(conclusion, {}).replyPresentation, "conclusion");

  struct Case {
    const char* name;
    Place place;
    bool tail;
  };
  // The flags of a place are, in order: last row, composer below, typing row below. A row is the
  // tail only when the first is true and neither of the others is.
  const Case places[] = {
      {"the last row", {true, false, false}, true},
      {"a row above the last", {false, false, false}, false},
      {"the last row over the composer", {true, true, false}, false},
      {"the last row over the typing row", {true, false, true}, false},
  };
  for (const Case& c : places) EXPECT_EQ(TimelineRowPresentation::of(plain, c.place).isTail, c.tail) << c.name;
}

}  // namespace timeline_row_presentation_test
}  // namespace varn::ui::conversation
