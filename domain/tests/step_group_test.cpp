/*
 * Checks how an agent's thinking text is divided into titled step groups. Title extraction is
 * tested alone first, then the classification of tool names, then the full pass over a message
 * list, where bold titles, tool calls, replies and user messages decide when a group opens or
 * closes. The last test fixes the JSON form of a group, including which fields may be absent.
 */
#include <gtest/gtest.h>

#include "domain/step_group.h"
#include "domain/tests/transcript_builders.h"
#include "support/json_codec.h"

namespace varn::domain {
namespace step_group_test {

using namespace testing;
using namespace StepGroupSynthesis;

TEST(StepGroupSynthesis, ExtractTitle) {
  // An Extraction holds the tier, the title as written and a normalized key. The key is what the
  // set of used titles is compared with, so on the next line "plan" blocks both bold spans and no
  // title is returned.
  EXPECT_EQ(extractTitle("**Plan** then **Plan**", {}), (Extraction{Tier::bold, "Plan", "plan"}));
  EXPECT_EQ(extractTitle("**Plan** then **Plan**", {"plan"}), (Extraction{Tier::duplicateBold, {}, {}}));
  // A blank bold span is passed over. The title keeps its double blank while the key is lowercased
  // and its whitespace collapsed.
  EXPECT_EQ(extractTitle("**   ** and **Next  step**", {}), (Extraction{Tier::bold, "Next  step", "next step"}));
  EXPECT_EQ(extractTitle("**Spans\ntwo lines**", {}), (Extraction{Tier::bold, "Spans\ntwo lines", "spans two lines"}));
  // Bold text that begins only after 200 characters is not taken as a title, so the first line is
  // used.
  EXPECT_EQ(extractTitle(std::string(200, 'x') + "**Late**", {}).tier, Tier::line);
  // The fallback skips blank lines and trims the one it takes. It returns no key, unlike the bold
  // tier.
  EXPECT_EQ(extractTitle("\n\n  \t first line  \nsecond", {}), (Extraction{Tier::line, "first line", {}}));
  EXPECT_EQ(extractTitle(" \n\t\n", {}), (Extraction{Tier::none, {}, {}}));
  EXPECT_EQ(extractTitle("", {}), (Extraction{Tier::none, {}, {}}));
  const std::string longLine(100, 'a');
  // A first line of 100 characters is cut to 80, followed by an ellipsis that takes three bytes in
  // UTF-8.
  EXPECT_EQ(extractTitle(longLine, {}).title, std::string(80, 'a') + "\xE2\x80\xA6");
  EXPECT_EQ(normalize("  **Big**   Plan\n"), "big plan");
}

TEST(StepGroupSynthesis, AggregateKind) {
  // Tool names are compared without regard to case. A specific kind needs all names to agree:
  // "read" with "edit" falls back to operation, as do an empty list and an unknown name.
  EXPECT_EQ(aggregateKind({"Read", "GREP"}), AggregateKind::read);
  EXPECT_EQ(aggregateKind({"read", "edit"}), AggregateKind::operation);
  EXPECT_EQ(aggregateKind({}), AggregateKind::operation);
  EXPECT_EQ(aggregateKind({"mystery"}), AggregateKind::operation);
  EXPECT_EQ(aggregateKind({"Bash", "shell"}), AggregateKind::run);
  EXPECT_EQ(aggregateKind({"apply_patch"}), AggregateKind::write);
}

// The agent is left to message(); the expectations below need it to be "a1", the agent that
// synthesize is asked for.
ChatMessage agentMessage(std::string id, double at, std::vector<MessagePart> parts) {
  ChatMessage m = message(std::move(id));
  m.turnID = "t1";
  m.createdAt = support::Date{at};
  m.parts = std::move(parts);
  return m;
}

TEST(StepGroupSynthesis, Synthesize) {
  const auto read = MessagePart::toolCall(toolCall("c", "read", ToolCallState::done));
  ChatMessage user = message("u1", "a1", MessageRole::user);
  user.createdAt = support::Date{50};
  ChatMessage other = agentMessage("o1", 15, {MessagePart::text("**Other**", true)});
  other.agentID = "a2";
  const std::vector<ChatMessage> messages{
      agentMessage("m1", 10, {MessagePart::text("**Inspect** files", true), read, MessagePart::text("plain", true),
                              MessagePart::text("more", true)}),
      other,
      agentMessage("m2", 20, {MessagePart::text("still thinking", true), MessagePart::text("**Write**", true)}),
      agentMessage("m3", 30, {MessagePart::text("reply")}),
      agentMessage("m4", 40, {MessagePart::text("after reply", true)}),
      user,
  };
  const auto groups = synthesize(messages, "a1");
  ASSERT_EQ(groups.size(), 4u);  // the other agent's bold title is ignored
  // "**Inspect**" opens at m1 part 0; a tool call flags it, so the thinking at
  // part 2 opens a second group in m1 (no bold: its first line).
  EXPECT_EQ(groups[0].id, "m1#sg");
  EXPECT_EQ(groups[0].title, "Inspect");
  // The first group ends at m1's own time, because the part that opens the second group sits in
  // the same message.
  EXPECT_EQ(groups[0].endedAt, support::Date{10});
  // A second group in one message gets a numbered suffix, which keeps ids unique per message.
  EXPECT_EQ(groups[1].id, "m1#sg-2");
  EXPECT_EQ(groups[1].title, "plain");
  EXPECT_EQ(groups[1].anchorPartIndex, 2);
  // Unflagged thinking without bold stays; a new bold title closes and opens.
  EXPECT_EQ(groups[1].endedAt, support::Date{20});
  EXPECT_EQ(groups[2].id, "m2#sg");
  EXPECT_EQ(groups[2].title, "Write");
  // Part 0 of m2 still belongs to the previous group, so the anchor is the bold part at index 1.
  EXPECT_EQ(groups[2].anchorPartIndex, 1);
  EXPECT_EQ(groups[2].endedAt, support::Date{30});  // closed by the reply
  EXPECT_EQ(groups[3].title, "after reply");
  EXPECT_EQ(groups[3].endedAt, support::Date{50});  // closed by the user message
  EXPECT_EQ(groups[3].turnID, "t1");
  EXPECT_EQ(groups[3].id, "m4#sg");
  EXPECT_EQ(groups[3].agentID, "a1");
  // The last group stays open while nothing closes it.
  const auto open = synthesize({messages[0]}, "a1");
  ASSERT_EQ(open.size(), 2u);
  EXPECT_EQ(open[1].endedAt, std::nullopt);
}

TEST(StepGroup, Json) {
  // The two empty optionals, the turn id and the end time, are left out of the JSON instead of
  // being written as null, and decoding restores them as empty.
  StepGroup group{"g", "a1", std::nullopt, "Title", support::Date{5}, std::nullopt, "m1", 3};
  EXPECT_EQ(support::encodeJsonText(group),
            R"({"agentID":"a1","anchorMessageID":"m1","anchorPartIndex":3,"id":"g","startedAt":5,"title":"Title"})");
  EXPECT_EQ(support::decodeJsonText<StepGroup>(support::encodeJsonText(group)), group);
  // Title, start and anchor are required: a text without them throws and yields no half-filled
  // group.
  EXPECT_THROW(support::decodeJsonText<StepGroup>(R"({"id":"g","agentID":"a"})"), support::DecodeError);
}

}  // namespace step_group_test
}  // namespace varn::domain
