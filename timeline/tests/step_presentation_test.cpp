/*
 * Checks how step groups fold the thinking and finished tool calls of agent messages: which parts
 * are hidden, where the header sits and what it says. The tests build messages and groups, and
 * most send them through rowsOf() and compare the rows, keyed by message id, each with its headers
 * by part index and a set of hidden part indexes. Message order matters, because a group opened in
 * one message can run on into the next. Labels appear as lookup keys with their arguments, so an
 * expectation shows which key was chosen and with what count.
 */
#include <gtest/gtest.h>

#include "domain/subagent_ref.h"
#include "timeline/step_presentation.h"
#include "timeline/tests/timeline_test_support.h"

namespace varn::timeline {
namespace step_presentation_test {

using namespace test_support;
using TimelineStepPresentation::Header;
using TimelineStepPresentation::Row;
using TimelineStepPresentation::Rows;
using Parts = std::set<std::int64_t>;

// `expanded` holds group ids, not message ids. The pointers refer to the caller's vector, which
// must stay unchanged during the call.
Rows rowsOf(const std::vector<ChatMessage>& messages, const std::vector<StepGroup>& groups,
            const std::set<std::string>& expanded = {}) {
  std::vector<const ChatMessage*> pointers;
  for (const ChatMessage& m : messages) pointers.push_back(&m);
  return TimelineStepPresentation::rows(pointers, groups, expanded, spellOut);
}

// The summary of a single Bash call: the verb is looked up first, and its result becomes an
// argument of the counted phrase.
const std::string kRunOne = "step_group.summary.one(step_group.verb.run,1)";

TEST(TimelineStepPresentation, AGroupHidesItsThinkingAndFinishedCallsBehindOneHeader) {
  // Part 0 is the thinking, 1 to 3 are the calls and 4 is the text. The thinking is hidden but not
  // counted, hence 3 in the summary.
  const std::vector<ChatMessage> messages{agentMessage(
      "m", {thinking("plan"), tool("c1", "Bash"), tool("c2", "Bash"), tool("c3", "Bash"), text("result")}, "t1")};
  const std::vector<StepGroup> groups{stepGroup("g", "t1", 1, std::string("m"), 0)};
  const Rows collapsed = rowsOf(messages, groups);
  ASSERT_EQ(collapsed.size(), 1u);
  EXPECT_EQ(collapsed.at("m").headers,
            (std::map<std::int64_t, Header>{{0, Header{"g", "step_group.summary.other(step_group.verb.run,3)", false}}}));
  EXPECT_EQ(collapsed.at("m").hiddenParts, (Parts{0, 1, 2, 3}));  // the text stays

  // Expanding keeps the header, so the group can be closed again, and only empties the hidden set.
  const Rows expanded = rowsOf(messages, groups, {"g"});
  EXPECT_TRUE(expanded.at("m").headers.at(0).isExpanded);
  EXPECT_TRUE(expanded.at("m").hiddenParts.empty());
}

TEST(TimelineStepPresentation, WhatEndsAStretchAndWhatMakesNoHeader) {
  domain::ToolCallPart spawning = call("c2", "Task");
  // The reference merged here is what sets this call apart from an ordinary finished one, which
  // would be folded.
  spawning.mergeSpawnedSubagents(std::vector<domain::SubagentRef>{domain::SubagentRef{"s1", "helper", std::nullopt}});
  struct Case {
    const char* name;
    std::vector<ChatMessage> messages;
    Rows expected;
  };
  const std::vector<StepGroup> groups{stepGroup("g", "t1", 1, std::string("m"), 0)};
  // In the running case, c2 at index 2 ends the stretch, so only parts 0 and 1 fold and the count
  // is 1; c3 stays visible although it has finished. Thinking without a finished call gives no row
  // at all, not a row with an empty header map.
  const Case cases[] = {
      {"only more thinking", {agentMessage("m", {thinking("a"), thinking("b")}, "t1")}, {}},
      {"a running call closes the stretch and is not hidden",
       {agentMessage("m", {thinking("a"), tool("c1", "Bash"), tool("c2", "Bash", ToolCallState::running),
                           tool("c3", "Bash")},
                     "t1")},
       {{"m", Row{{{0, Header{"g", kRunOne, false}}}, {0, 1}}}}},
      {"a call that started subagents closes it",
       {agentMessage("m", {thinking("a"), tool("c1", "Bash"), MessagePart::toolCall(spawning)}, "t1")},
       {{"m", Row{{{0, Header{"g", kRunOne, false}}}, {0, 1}}}}},
      {"a streaming message never folds",
       {agentMessage("m", {thinking("a"), tool("c1", "Bash")}, "t1", MessageState::streaming)},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(rowsOf(c.messages, groups), c.expected);
  }
}

TEST(TimelineStepPresentation, AGroupSpansMessagesUntilAUserMessageOrAnotherAnchor) {
  const std::vector<ChatMessage> messages{
      agentMessage("m1", {thinking("first"), tool("c1", "Read")}, "t1"),
      agentMessage("m2", {tool("c2", "Read"), thinking("unanchored"), tool("c3", "Read")}, "t1"),
      agentMessage("m3", {thinking("second"), tool("c4", "Edit")}, "t1"),
      userMessage("u", "stop", "t1"),
      agentMessage("m4", {tool("c5", "Read")}, "t1"),
  };
  const std::vector<StepGroup> groups{stepGroup("g1", "t1", 1, std::string("m1"), 0),
                                      stepGroup("g2", "t1", 2, std::string("m3"), 0)};
  // g1 counts c1, c2 and c3 across two messages, but its header stands only on m1, where it is
  // anchored. The thinking inside m2 has no anchor, so it is hidden without opening a group.
  const Rows rows = rowsOf(messages, groups);
  EXPECT_EQ(rows.at("m1"),
            (Row{{{0, Header{"g1", "step_group.summary.other(step_group.verb.read,3)", false}}}, {0, 1}}));
  EXPECT_EQ(rows.at("m2"), (Row{{}, {0, 1, 2}}));
  // The anchor of g2 closes g1 here, so c4 is not added to the first summary.
  EXPECT_EQ(rows.at("m3").headers.at(0).id, "g2");
  EXPECT_FALSE(rows.contains("m4"));  // after the user message nothing is open
}

TEST(TimelineStepPresentation, AnAnchorOfAnotherTurnOrAgentJoinsTheOpenGroup) {
  const std::vector<ChatMessage> messages{
      agentMessage("m", {thinking("a"), tool("c1", "Bash"), thinking("b"), tool("c2", "Bash")}, "t1")};
  // The foreign anchor points at part 2, the second thinking. Were it honoured, a second header
  // would stand there and g would count one call instead of two.
  for (const StepGroup& foreign : {stepGroup("other", "t9", 2, std::string("m"), 2),
                                   stepGroup("other", "t1", 2, std::string("m"), 2, "a2")}) {
    const Rows rows = rowsOf(messages, {stepGroup("g", "t1", 1, std::string("m"), 0), foreign});
    EXPECT_EQ(rows.at("m"), (Row{{{0, Header{"g", "step_group.summary.other(step_group.verb.run,2)", false}}}, {0, 1, 2, 3}}));
  }
}

TEST(TimelineStepPresentation, OfTwoGroupsOnOneAnchorTheLaterStartedWinsAndATitleOfItsOwnIsKept) {
  const std::vector<ChatMessage> messages{agentMessage("m", {thinking("a"), tool("c1", "Bash"), tool("c2", "Bash")}, "t1")};
  StepGroup titled = stepGroup("late", "t1", 5, std::string("m"), 0);
  titled.title = "Running the tests";
  // The later group is listed first, so its win comes from its start, 5 against 1, and not from
  // its place in the list.
  const Rows rows = rowsOf(messages, {titled, stepGroup("early", "t1", 1, std::string("m"), 0)});
  EXPECT_EQ(rows.at("m").headers.at(0), (Header{"late", "Running the tests", false}));
  // On equal starts the later group of the list wins; an empty title is none.
  StepGroup untitled = stepGroup("second", "t1", 1, std::string("m"), 0);
  untitled.title = "";
  const Rows tie = rowsOf(messages, {stepGroup("first", "t1", 1, std::string("m"), 0), untitled});
  EXPECT_EQ(tie.at("m").headers.at(0), (Header{"second", "step_group.summary.other(step_group.verb.run,2)", false}));
}

TEST(TimelineStepPresentation, TheSummaryCountsEveryNameAndNamesTheCommonKind) {
  struct Case {
    std::vector<std::string> names;
    std::string expected;
  };
  // Names are not deduplicated: two Reads count as 2. Read with Bash shares no verb and falls back
  // to the general one, and a count of zero takes the plural key.
  const Case cases[] = {
      {{"Bash"}, kRunOne},
      {{"Read", "Read"}, "step_group.summary.other(step_group.verb.read,2)"},
      {{"Read", "Bash"}, "step_group.summary.other(step_group.verb.operation,2)"},
      {{}, "step_group.summary.other(step_group.verb.operation,0)"},
  };
  for (const Case& c : cases) EXPECT_EQ(TimelineStepPresentation::toolSummary(c.names, spellOut), c.expected);
}

}  // namespace step_presentation_test
}  // namespace varn::timeline
