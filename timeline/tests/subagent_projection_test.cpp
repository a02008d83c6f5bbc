/*
 * Checks how subagent references scattered over tool calls and subagent parts become one list of
 * children, and what is derived from it: the chip count and the created and completed rows of a
 * turn block. References with the same id fold into one child, which keeps its first position
 * while a later reference may still improve its name or add a terminal state. The choice of the
 * final reply is tested apart from this, since it depends on message text and on the turn. Titles
 * are checked with lookups that echo their key and argument, so no translation is involved.
 */
#include <gtest/gtest.h>

#include "domain/chat_turn.h"
#include "timeline/subagent_projection.h"
#include "timeline/tests/timeline_test_support.h"

namespace varn::timeline {
namespace subagent_projection_test {

using namespace test_support;
using domain::SubagentRef;
using domain::SubagentTerminal;
using Kind = SubagentDisclosureRow::Kind;
using Source = SubagentRef::NameSource;

// By default the name comes from a task argument, the weaker source: a nickname may replace it,
// but not the other way round. Without a terminal state the child counts as unfinished.
SubagentRef ref(std::string id, std::string name, std::optional<SubagentTerminal> terminal = std::nullopt,
                Source source = Source::taskArgument) {
  return SubagentRef{std::move(id), std::move(name), terminal, source};
}

// One of the two ways a reference enters a message here; the other is MessagePart::subagent. The
// references are merged before the call is moved into its part.
MessagePart spawning(std::string callID, std::vector<SubagentRef> refs) {
  domain::ToolCallPart part = call(std::move(callID), "spawn_agent");
  part.mergeSpawnedSubagents(refs);
  return MessagePart::toolCall(std::move(part));
}

// The result points into `messages`, so that vector must outlive it and must not be resized
// meanwhile.
std::vector<const ChatMessage*> pointers(const std::vector<ChatMessage>& messages) {
  std::vector<const ChatMessage*> out;
  for (const ChatMessage& m : messages) out.push_back(&m);
  return out;
}

struct Line {
  std::string id;
  std::string name;
  SubagentNameTone tone;
};

std::vector<Line> linesOf(const SubagentDisclosureRow& row) {
  std::vector<Line> out;
  for (const SubagentNameLine& line : row.lines) out.push_back({line.id, line.name, line.nameTone});
  return out;
}

TEST(SubagentProjection, ReferencesFoldByIdAtTheirFirstPosition) {
  struct Case {
    const char* name;
    std::vector<ChatMessage> messages;
    std::vector<std::pair<std::string, std::string>> expected;  // id, display name
    // Runs parallel to `expected`: entry i is the terminal state of child i, and nullopt means it
    // has not finished.
    std::vector<std::optional<SubagentTerminal>> terminals;
  };
  // In the first case s1 occurs twice, yet there are two children, not three: s1 stays ahead of s2
  // and takes its completed state from the second message. Names and terminal states follow
  // different rules: a later nickname wins over a task argument, while a terminal state once set
  // is not overwritten, so completed followed by failed stays completed.
  const Case cases[] = {
      {"spawned then named by a subagent part counts once",
       {agentMessage("a", {spawning("c1", {ref("s1", "task one"), ref("s2", "task two")})}),
        agentMessage("b", {MessagePart::subagent(ref("s1", "task one", SubagentTerminal::completed))})},
       {{"s1", "task one"}, {"s2", "task two"}},
       {SubagentTerminal::completed, std::nullopt}},
      {"a nickname replaces a task-argument name, trimmed",
       {agentMessage("a", {spawning("c1", {ref("s1", "do the thing")})}),
        agentMessage("b", {MessagePart::subagent(ref("s1", "  Ada \n", std::nullopt, Source::nickname))})},
       {{"s1", "Ada"}},
       {std::nullopt}},
      {"a task argument never replaces a nickname; a blank nickname changes nothing",
       {agentMessage("a", {MessagePart::subagent(ref("s1", "Ada", std::nullopt, Source::nickname)),
                           MessagePart::subagent(ref("s1", "do it")),
                           MessagePart::subagent(ref("s2", "task")),
                           MessagePart::subagent(ref("s2", "   ", std::nullopt, Source::nickname))})},
       {{"s1", "Ada"}, {"s2", "task"}},
       {std::nullopt, std::nullopt}},
      {"the first terminal state stays",
       {agentMessage("a", {MessagePart::subagent(ref("s1", "x", SubagentTerminal::completed)),
                           MessagePart::subagent(ref("s1", "x", SubagentTerminal::failed))})},
       {{"s1", "x"}},
       {SubagentTerminal::completed}},
      {"user messages count too, plain text never", {userMessage("u", "hello"), agentMessage("a", {text("hi")})}, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<SubagentRef> children = SubagentProjection::children(pointers(c.messages));
    // Stops the test on a mismatch, because the loop uses the children's index to read the two
    // expected lists.
    ASSERT_EQ(children.size(), c.expected.size());
    for (std::size_t i = 0; i < children.size(); ++i) {
      EXPECT_EQ(children[i].id, c.expected[i].first);
      EXPECT_EQ(children[i].displayName, c.expected[i].second);
      EXPECT_EQ(children[i].terminal, c.terminals[i]);
    }
    // The chip has to agree with the folded list, so a subagent mentioned twice is counted once
    // there too.
    EXPECT_EQ(SubagentProjection::chipCount(pointers(c.messages)), static_cast<std::int64_t>(c.expected.size()));
  }
}

TEST(SubagentProjection, TheBlockCountsCreatedAndFinishedWithTonesAndKeys) {
  const std::vector<ChatMessage> messages{
      userMessage("u"),
      agentMessage("a", {spawning("c1", {ref("s1", "one", SubagentTerminal::completed),
                                         ref("s2", "two", SubagentTerminal::cancelled), ref("s3", "three")})}),
      agentMessage("b", {MessagePart::subagent(ref("s4", "four", SubagentTerminal::failed))})};
  // The first flag opens the created row and the second leaves the completed row shut. With no
  // turn given, a final reply could come only from the text of the messages.
  const SubagentTurnBlock block = SubagentProjection::block(pointers(messages), nullptr, true, false);
  ASSERT_EQ(block.rows.size(), 2u);
  const SubagentDisclosureRow& created = block.rows[0];
  EXPECT_EQ(created.kind, Kind::created);
  EXPECT_EQ(created.count, 4);
  EXPECT_EQ(created.countKey, "subagent.created_count");
  EXPECT_TRUE(created.isExpanded);
  EXPECT_TRUE(created.isInteractive);
  // The tone of a name follows the child's terminal state; s3 has none and gets the body tone. The
  // prefix tone checked below is the same for all four.
  const std::vector<std::tuple<std::string, SubagentNameTone>> createdTones{
      {"s1", SubagentNameTone::success},
      {"s2", SubagentNameTone::secondary},
      {"s3", SubagentNameTone::body},
      {"s4", SubagentNameTone::failure}};
  for (std::size_t i = 0; i < created.lines.size(); ++i) {
    EXPECT_EQ(created.lines[i].id, std::get<0>(createdTones[i]));
    EXPECT_EQ(created.lines[i].nameTone, std::get<1>(createdTones[i]));
    EXPECT_EQ(created.lines[i].prefixTone, SubagentNameTone::secondary);
    EXPECT_EQ(created.lines[i].key, "subagent.created_name");
    EXPECT_FALSE(created.lines[i].isInteractive);
  }
  const SubagentDisclosureRow& completed = block.rows[1];
  EXPECT_EQ(completed.kind, Kind::completed);
  // Cancelled and failed children count as finished along with the completed one, so only s3 is
  // left out.
  EXPECT_EQ(completed.count, 3);
  EXPECT_FALSE(completed.isExpanded);
  // The lines are filled in although the row is collapsed. They keep the order of the created row,
  // with s4 moving up into the place of s3.
  ASSERT_EQ(completed.lines.size(), 3u);
  EXPECT_EQ(completed.lines[0].id, "s1");
  EXPECT_EQ(completed.lines[1].id, "s2");
  EXPECT_EQ(completed.lines[2].id, "s4");
  EXPECT_EQ(completed.lines[2].key, "subagent.completed_name");
  EXPECT_EQ(block.finalReplyID, std::nullopt);  // no message has reply text

  const std::vector<ChatMessage> running{agentMessage("a", {spawning("c1", {ref("s1", "one")})})};
  const SubagentTurnBlock onlyCreated = SubagentProjection::block(pointers(running), nullptr, false, true);
  // With no child finished, the completed row is left out altogether, not shown with a count of
  // zero, even though its flag asks for it to be expanded.
  ASSERT_EQ(onlyCreated.rows.size(), 1u);
  EXPECT_EQ(onlyCreated.rows[0].kind, Kind::created);
  EXPECT_EQ(SubagentProjection::chip(pointers(running)), SubagentChipModel{1});
  // Having no subagents gives no chip at all, where chipCount() would give 0.
  EXPECT_EQ(SubagentProjection::chip({}), std::nullopt);
}

TEST(SubagentProjection, TheFinalReplyIsTheTurnsWhenItHasReplyTextElseTheLastWithText) {
  // Thinking is not reply text, so this message cannot be the final reply even when the turn names
  // it.
  ChatMessage thinkingOnly = agentMessage("designated", {thinking("let me think")});
  // Whitespace alone does not count as reply text either.
  ChatMessage spaces = agentMessage("spaces", {text(" \n\t ")});
  struct Case {
    const char* name;
    std::vector<ChatMessage> messages;
    std::optional<std::string> designated;
    std::optional<std::string> expected;
  };
  // The first case shows that the turn's choice beats position: x is taken although y comes later
  // and has text. An id that matches no message is passed over in favour of the last message with
  // text, and if none qualifies the result is empty.
  const Case cases[] = {
      {"designated with text", {agentMessage("x", {text("early")}), agentMessage("y", {text("late")})}, "x", "x"},
      {"designated thinking only falls back",
       {agentMessage("x", {text("answer")}), thinkingOnly},
       "designated",
       "x"},
      {"designated missing falls back", {agentMessage("x", {text("answer")})}, "gone", "x"},
      {"blank text and user text never qualify", {userMessage("u", "question"), spaces}, std::nullopt, std::nullopt},
      {"no turn: the last with text", {agentMessage("x", {text("one")}), agentMessage("y", {text("two")})},
       std::nullopt, "y"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A turn is passed in every case; where `designated` is nullopt, it simply names no reply.
    ChatTurn t = turn("t", TurnStatus::completed);
    t.finalReplyMessageID = c.designated;
    EXPECT_EQ(SubagentProjection::finalReplyID(pointers(c.messages), &t), c.expected);
    // The block must report the same reply as the direct call, so the two cannot drift apart.
    EXPECT_EQ(SubagentProjection::block(pointers(c.messages), &t, false, false).finalReplyID, c.expected);
  }
}

TEST(SubagentProjection, TitlesComeFromTheirKeys) {
  // Joins key, plural form and count, which makes a wrong key and a wrong count both visible: a
  // count of 0 gives "#other0" and 1 gives "#one1".
  const PluralLookup plural = [](std::string_view key, std::int64_t count) {
    return std::string(key) + (count == 1 ? "#one" : "#other") + std::to_string(count);
  };
  EXPECT_EQ(SubagentProjection::chipTitle(1, plural), "subagent.chip_count#one1");
  EXPECT_EQ(SubagentProjection::chipTitle(0, plural), "subagent.chip_count#other0");
  EXPECT_EQ(SubagentProjection::countTitle(Kind::completed, 5, plural), "subagent.completed_count#other5");
  EXPECT_EQ(SubagentProjection::countTitle(Kind::created, 1, plural), "subagent.created_count#one1");
  // The flag picks the key, true for created and false for completed. A name carries no count, so
  // the plain lookup is used instead of the plural one.
  EXPECT_EQ(SubagentProjection::nameTitle(true, "Ada", spellOut), "subagent.created_name(Ada)");
  EXPECT_EQ(SubagentProjection::nameTitle(false, "Ada", spellOut), "subagent.completed_name(Ada)");
}

}  // namespace subagent_projection_test
}  // namespace varn::timeline
