/*
 * Exercises the fold that turns a stream of subagent observations into a list of references. Each
 * step passes the previous list to SubagentFold::reducing and takes a new one back, so the result
 * depends on the order of observations: a nickname outranks a task text, and the first terminal
 * state stays. The merge of two references and the JSON names are checked directly.
 */
#include <gtest/gtest.h>

#include "domain/subagent_ref.h"
#include "support/json_codec.h"

namespace varn::domain {
namespace subagent_ref_test {

using NameSource = SubagentRef::NameSource;

// The defaults describe a successful spawn with no terminal state yet, so a test spells out only
// what it varies.
SubagentObservation seen(std::optional<std::string> id, std::optional<std::string> nickname,
                         std::optional<std::string> task, bool succeeded = true,
                         std::optional<SubagentTerminal> terminal = std::nullopt) {
  return {std::move(id), std::move(nickname), std::move(task), succeeded, terminal};
}

TEST(SubagentFold, ObservationsThatChangeNothing) {
  // The list is not empty, so the check also shows that an ignored observation leaves existing
  // entries alone.
  const std::vector<SubagentRef> start{{"a1", "Task", std::nullopt, NameSource::taskArgument}};
  const std::vector<SubagentObservation> ignored{
      seen("a2", "Nick", std::nullopt, false, SubagentTerminal::failed),  // spawn failed
      seen("   ", "Nick", std::nullopt, true, SubagentTerminal::completed),  // blank id
      seen(std::nullopt, "Nick", std::nullopt),                            // no id
      seen("a2", " \n", "  "),                                             // no usable name
  };
  for (const auto& observation : ignored) EXPECT_EQ(SubagentFold::reducing(start, observation), start);
}

TEST(SubagentFold, NicknameRenamesATaskArgumentOnce) {
  std::vector<SubagentRef> refs;
  // Without a nickname the trimmed task text becomes the display name. The source is stored beside
  // it, which is what later allows a nickname to replace it.
  refs = SubagentFold::reducing(refs, seen("a1", std::nullopt, "  Write tests \n"));
  ASSERT_EQ(refs.size(), 1u);
  EXPECT_EQ(refs[0], (SubagentRef{"a1", "Write tests", std::nullopt, NameSource::taskArgument}));
  // The id is trimmed before the lookup, so " a1 " updates the existing entry and adds no second
  // one.
  refs = SubagentFold::reducing(refs, seen(" a1 ", "Scout", std::nullopt));
  EXPECT_EQ(refs[0].displayName, "Scout");
  EXPECT_EQ(refs[0].nameSource, NameSource::nickname);
  // Once the name comes from a nickname, neither another nickname nor another task text changes
  // it.
  refs = SubagentFold::reducing(refs, seen("a1", "Other", std::nullopt));
  refs = SubagentFold::reducing(refs, seen("a1", std::nullopt, "Other task"));
  EXPECT_EQ(refs[0].displayName, "Scout");
  EXPECT_EQ(refs.size(), 1u);
}

TEST(SubagentFold, FirstTerminalStateIsKept) {
  std::vector<SubagentRef> refs{{"a1", "Scout", std::nullopt, NameSource::nickname}};
  refs = SubagentFold::reducing(refs, seen("a1", "Scout", std::nullopt, true, SubagentTerminal::failed));
  EXPECT_EQ(refs[0].terminal, SubagentTerminal::failed);
  // A later completed does not overwrite failed, and an observation without a terminal state does
  // not clear it.
  refs = SubagentFold::reducing(refs, seen("a1", "Scout", std::nullopt, true, SubagentTerminal::completed));
  refs = SubagentFold::reducing(refs, seen("a1", "Scout", std::nullopt, true, std::nullopt));
  EXPECT_EQ(refs[0].terminal, SubagentTerminal::failed);
}

TEST(SubagentFold, Merge) {
  const SubagentRef current{"a1", "Task", std::nullopt, NameSource::taskArgument};
  // References with different ids are not merged: the current one comes back whole, without the
  // other's terminal state.
  EXPECT_EQ(SubagentFold::merge(current, {"a2", "Nick", SubagentTerminal::completed, NameSource::nickname}), current);
  // The incoming nickname is trimmed, and name, source and terminal state are all taken over in
  // one merge.
  const auto merged = SubagentFold::merge(current, {"a1", " Nick ", SubagentTerminal::completed, NameSource::nickname});
  EXPECT_EQ(merged, (SubagentRef{"a1", "Nick", SubagentTerminal::completed, NameSource::nickname}));
  // A blank nickname counts as no name, so the source also stays taskArgument; otherwise a later
  // real nickname could not replace the task text.
  const auto blank = SubagentFold::merge(current, {"a1", "  ", std::nullopt, NameSource::nickname});
  EXPECT_EQ(blank, current);
}

TEST(SubagentRef, WireNamesAndJson) {
  // Wire names match by exact case, and an unknown one gives an empty optional.
  EXPECT_EQ(subagentTerminalFromWire("completed"), SubagentTerminal::completed);
  EXPECT_EQ(subagentTerminalFromWire("Completed"), std::nullopt);
  EXPECT_EQ(subagentTerminalFromWire("done"), std::nullopt);
  const SubagentRef ref{"a1", "Scout", std::nullopt, NameSource::taskArgument};
  EXPECT_EQ(support::encodeJsonText(ref), R"({"displayName":"Scout","id":"a1","nameSource":"taskArgument"})");
  EXPECT_EQ(support::decodeJsonText<SubagentRef>(support::encodeJsonText(ref)), ref);
  // Decoding is stricter than the lookup above: an unknown name source throws.
  EXPECT_THROW(support::decodeJsonText<SubagentRef>(R"({"displayName":"S","id":"a","nameSource":"nick"})"),
               support::DecodeError);
}

}  // namespace subagent_ref_test
}  // namespace varn::domain
