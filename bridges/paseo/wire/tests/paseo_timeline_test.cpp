/*
 * Checks how daemon JSON becomes timeline entries and provider subagents. Each case is written as
 * JSON text, parsed by the shared object helper and handed to the reader under test. For an entry,
 * the cases show a bad field falling back or staying empty while the rest is still read; for a
 * subagent, one unusable field refuses the whole record.
 */
#include "bridges/paseo/wire/paseo_timeline.h"

#include <gtest/gtest.h>

#include "bridges/paseo/wire/tests/wire_test_support.h"

namespace varn::paseo {
namespace paseo_timeline_test {

using domain::ClosedRange;
using wire_testing::object;

// The default 9 is the sequence number an entry falls back to, so a seqStart of 9 below means that
// the JSON's own value was absent or not taken.
PaseoTimelineEntry entry(std::string_view text, std::int64_t seq = 9) {
  return PaseoTimelineEntry::read(object(text), seq);
}

TEST(PaseoTimelineEntry, ReadsEntryAndItemFields) {
  const auto tool = entry(R"({"turnId":"t1","timestamp":"ts","item":{"type":"tool_call","name":"shell","text":"x","callId":"c"}})");
  EXPECT_EQ(tool.itemType, "tool_call");
  EXPECT_FALSE(tool.text);  // a tool fact hides the text
  EXPECT_EQ(tool.toolName, "shell");
  EXPECT_EQ(tool.callID, "c");
  EXPECT_EQ(tool.turnID, "t1");
  EXPECT_EQ(tool.timestamp, "ts");
  EXPECT_EQ(tool.seqStart, 9);

  // An item that is no object still yields an entry, with the type "unknown" and no text or tool
  // name.
  const auto bare = entry(R"({"item":"nope"})");
  EXPECT_EQ(bare.itemType, "unknown");
  EXPECT_FALSE(bare.text);
  EXPECT_FALSE(bare.toolName);
  // A user message may carry its text under "message" instead of "text".
  EXPECT_EQ(entry(R"({"item":{"type":"user_message","message":"m"}})").text, "m");

  // A fraction and a numeric string are not taken as sequence numbers, but a negative whole number
  // is.
  EXPECT_EQ(entry(R"({"seqStart":7.5})").seqStart, 9);
  EXPECT_EQ(entry(R"({"seqStart":"3"})").seqStart, 9);
  EXPECT_EQ(entry(R"({"seqStart":-3})").seqStart, -3);
}

TEST(PaseoTimelineEntry, SourceRangesAreAllOrNothing) {
  // The second range runs backwards (5 to 4), which also discards the valid range 1 to 3 before
  // it.
  EXPECT_FALSE(entry(R"({"sourceSeqRanges":[{"startSeq":1,"endSeq":3},{"startSeq":5,"endSeq":4}]})").sourceSeqRanges);
  // An empty list is a value of its own and differs from no ranges, which is what a wrong type
  // gives.
  EXPECT_EQ(entry(R"({"sourceSeqRanges":[]})").sourceSeqRanges, std::vector<ClosedRange>{});
  EXPECT_EQ(entry(R"({"sourceSeqRanges":[{"startSeq":4,"endSeq":4}]})").sourceSeqRanges,
            (std::vector<ClosedRange>{{4, 4}}));
  EXPECT_FALSE(entry(R"({"sourceSeqRanges":{}})").sourceSeqRanges);
}

TEST(PaseoTimelineEntry, CollabFieldsNeedAnObject) {
  const auto empty = entry(R"({"item":{"collab":{}}})");
  ASSERT_TRUE(empty.collab);
  EXPECT_EQ(*empty.collab, PaseoCollabFields{});
  EXPECT_FALSE(entry(R"({"item":{"collab":"x"}})").collab);
}

TEST(ProviderSubagent, AcceptsOnlyUsableDodivSubagents) {
  // Joins the fields that stay the same with those of the case; `extra` must therefore be JSON
  // members without a leading or trailing comma.
  const auto read = [](std::string_view extra) {
    return ProviderSubagent::read(object(std::string(R"({"provider":"dodiv","parentAgentId":"p","toolCallId":"c",)") +
                                         std::string(extra) + "}"));
  };
  // The wire spells it "canceled" with one l, while the domain value has two; the two-l spelling
  // is refused below as an unknown status.
  const auto canceled = read(R"("id":"s","status":"canceled","title":"Nick")");
  ASSERT_TRUE(canceled);
  EXPECT_EQ(canceled->ref.terminal, domain::SubagentTerminal::cancelled);
  EXPECT_EQ(canceled->ref.nameSource, domain::SubagentRef::NameSource::nickname);
  EXPECT_FALSE(read(R"("id":"s","status":"cancelled","title":"Nick")"));
  // An id with a space at its end is refused, not trimmed, as are an empty id and one of 513
  // characters.
  EXPECT_FALSE(read(R"("id":"s ","status":"running","title":"Nick")"));
  EXPECT_FALSE(read(R"("id":"","status":"running","title":"Nick")"));
  EXPECT_FALSE(read(R"("id":")" + std::string(513, 's') + R"(","status":"running","title":"Nick")"));
  // A null parent subagent counts as none; a real one makes the record unusable.
  EXPECT_TRUE(read(R"("id":"s","status":"running","title":"Nick","parentSubagentId":null)"));
  EXPECT_FALSE(read(R"("id":"s","status":"running","title":"Nick","parentSubagentId":"x")"));
  // A blank title gives way to the description, whose 300 characters are cut to 180, and the name
  // source records that switch.
  const auto described = read(R"("id":"s","status":"running","title":"  ","description":")" + std::string(300, 'd') + R"(")");
  ASSERT_TRUE(described);
  EXPECT_EQ(described->ref.displayName, std::string(180, 'd'));
  EXPECT_EQ(described->ref.nameSource, domain::SubagentRef::NameSource::taskArgument);
  // With neither title nor description there is nothing to show as a name, so there is no
  // subagent.
  EXPECT_FALSE(read(R"("id":"s","status":"running")"));
}

}  // namespace paseo_timeline_test
}  // namespace varn::paseo
