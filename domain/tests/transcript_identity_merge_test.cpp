/*
 * Covers two ways in which several message ids stand for one canonical message. In a live stream
 * an id is a prefix plus a number that lies in a closed range; in a provider replay the same
 * record returns under another scope with its own position. The tests build merges by hand with
 * live() or through replaying(), then ask which ids they resolve, which messages they represent
 * and how two merges relate. An invalid merge resolves no id.
 */
#include <gtest/gtest.h>

#include "domain/tests/transcript_builders.h"
#include "domain/transcript_identity_merge.h"

namespace varn::domain {
namespace transcript_identity_merge_test {

using namespace testing;

TranscriptIdentityMerge live(std::string canonicalID, std::int64_t value, std::vector<ClosedRange> ranges) {
  return TranscriptIdentityMerge{"a1", std::move(canonicalID), at("s", value), "seg-", std::move(ranges), std::nullopt};
}

// Writes a length before each name: agent "a1", scope "ep" and record "r9" give
// "p:2:a1:2:ep:id:r9". With the length known, a name may contain a colon without making the id
// ambiguous.
std::string backing(const std::string& agent, const std::string& scope, const std::string& record) {
  return "p:" + std::to_string(agent.size()) + ":" + agent + ":" + std::to_string(scope.size()) + ":" + scope +
         ":id:" + record;
}
// The same prefix with a sequence number in place of a record name, as in "p:2:a1:3:ep1:seq:4".
std::string sequence(const std::string& agent, const std::string& scope, std::int64_t value) {
  return "p:" + std::to_string(agent.size()) + ":" + agent + ":" + std::to_string(scope.size()) + ":" + scope +
         ":seq:" + std::to_string(value);
}

ChatMessage replyText(std::string id, TranscriptCoordinate position, std::string agent = "a1") {
  ChatMessage m = message(std::move(id), std::move(agent));
  m.position = std::move(position);
  m.parts = {MessagePart::text("answer")};
  return m;
}

TEST(TranscriptIdentityMerge, LiveStreamValidity) {
  struct Case {
    TranscriptIdentityMerge merge;
    bool valid;
  };
  // The canonical id must be the prefix plus the plain decimal value, so "seg-012" fails for 12.
  // Ranges are closed, so {12, 14} and {14, 20} collide at 14, and {13, 14} with {15, 20} fails
  // because neither holds 12. Having no ranges, a negative value, or an empty agent, scope or
  // prefix also makes the merge invalid.
  const Case cases[] = {
      {live("seg-12", 12, {{12, 14}, {15, 20}}), true},
      {live("seg-12", 12, {{15, 20}, {12, 14}}), true},  // order does not matter for validity
      {live("seg-12", 12, {{12, 14}, {14, 20}}), false},
      {live("seg-12", 12, {{13, 14}, {15, 20}}), false},
      {live("seg-012", 12, {{12, 14}}), false},
      {live("seg-12", 12, {}), false},
      {live("seg--1", -1, {{-1, 3}}), false},
      {TranscriptIdentityMerge{"", "seg-1", at("s", 1), "seg-", {{1, 1}}, std::nullopt}, false},
      {TranscriptIdentityMerge{"a1", "1", at("s", 1), "", {{1, 1}}, std::nullopt}, false},
      {TranscriptIdentityMerge{"a1", "seg-1", at("", 1), "seg-", {{1, 1}}, std::nullopt}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(c.merge.isValid(), c.valid) << c.merge.canonicalMessageID;
}

TEST(TranscriptIdentityMerge, LiveStreamSourcePositions) {
  const auto merge = live("seg-12", 12, {{12, 14}, {15, 20}});
  EXPECT_EQ(merge.sourcePosition("seg-15"), at("s", 15));
  EXPECT_EQ(merge.sourcePosition("seg-12"), at("s", 12));
  // The number must be in plain decimal form, with no sign, leading zero, space or trailing text.
  // 21 and 11 lie just outside the ranges, and the long row of nines does not fit in 64 bits.
  for (const char* id : {"seg-015", "seg-+15", "seg-", "seg-21", "seg-11", "seg-1.5", "seg- 15", "seg-15x", "sig-15",
                         "seg-99999999999999999999", "seg--15", "", "seg-\xFF"}) {
    EXPECT_EQ(merge.sourcePosition(id), std::nullopt) << id;
  }
  EXPECT_EQ(merge.canonicalID("seg-16"), "seg-12");
  EXPECT_EQ(merge.canonicalID("seg-21"), std::nullopt);
  EXPECT_EQ(live("seg-13", 12, {{12, 14}}).sourcePosition("seg-13"), std::nullopt);  // invalid merges give nothing
}

TEST(TranscriptIdentityMerge, LiveStreamCoversAndOverlaps) {
  const auto merge = live("seg-12", 12, {{12, 14}, {15, 20}});
  // Adjoining ranges count as one: 12 to 14 and 15 to 20 leave no whole number out, so together
  // they cover 13 to 18.
  EXPECT_TRUE(merge.covers(live("seg-13", 13, {{13, 18}})));
  EXPECT_FALSE(merge.covers(live("seg-13", 13, {{13, 21}})));
  EXPECT_FALSE(live("seg-12", 12, {{12, 14}, {16, 20}}).covers(live("seg-13", 13, {{13, 18}})));  // gap at 15
  EXPECT_TRUE(merge.overlaps(live("seg-20", 20, {{20, 30}})));
  EXPECT_TRUE(merge.overlaps(live("seg-99", 20, {{20, 30}})));  // invalid, still overlapping
  EXPECT_FALSE(merge.overlaps(live("seg-21", 21, {{21, 30}})));
  auto otherPrefix = live("seg-13", 13, {{13, 18}});
  otherPrefix.sourceIDPrefix = "sig-";
  // Changing the canonical id along with the prefix keeps this merge valid in itself, so the
  // prefix alone decides.
  otherPrefix.canonicalMessageID = "sig-13";
  EXPECT_FALSE(merge.covers(otherPrefix));
  EXPECT_FALSE(merge.overlaps(otherPrefix));
}

TEST(TranscriptIdentityMerge, LiveStreamRepresentsAndValidatesCanonical) {
  const auto merge = live("seg-12", 12, {{12, 14}});
  auto piece = message("seg-13");
  piece.position = at("s", 13);
  piece.parts = {MessagePart::text("think", true), MessagePart::text("more")};
  EXPECT_TRUE(merge.represents(piece));
  // 14 lies in the range too, but the id says 13; id and position have to agree.
  piece.position = at("s", 14);
  EXPECT_FALSE(merge.represents(piece));
  piece.position = at("s", 13);
  piece.parts.push_back(MessagePart::status("s"));
  EXPECT_FALSE(merge.represents(piece));

  auto canonical = message("seg-12");
  canonical.position = at("s", 12);
  canonical.version = at("s", 14);
  canonical.parts = {MessagePart::text("a", true), MessagePart::text("b", true)};
  // The version has to match the last number covered, 14. There must also be at least one part,
  // and a text part without the flag, such as "reply" below, is refused.
  EXPECT_TRUE(merge.validatesCanonical(canonical));
  canonical.version = at("s", 13);
  EXPECT_FALSE(merge.validatesCanonical(canonical));
  canonical.version = at("s", 14);
  canonical.parts.push_back(MessagePart::text("reply"));
  EXPECT_FALSE(merge.validatesCanonical(canonical));
  canonical.parts.clear();
  EXPECT_FALSE(merge.validatesCanonical(canonical));
}

TEST(TranscriptIdentityMerge, ProviderRecordIDs) {
  // The prefix counts UTF-8 bytes: agent "é" is two bytes.
  const auto accented = replyText("p:2:\xC3\xA9:2:ep:id:r9", at("ep", 3), "\xC3\xA9");
  EXPECT_EQ(TranscriptIdentityMerge::ProviderReplay::recordID(accented), "r9");

  auto noParts = replyText(backing("a1", "ep", "r9"), at("ep", 3));
  noParts.parts.clear();
  EXPECT_EQ(TranscriptIdentityMerge::ProviderReplay::recordID(noParts), std::nullopt);
  auto thinking = replyText(backing("a1", "ep", "r9"), at("ep", 3));
  thinking.parts = {MessagePart::text("x", true)};
  EXPECT_EQ(TranscriptIdentityMerge::ProviderReplay::recordID(thinking), std::nullopt);
  auto unpositioned = replyText(backing("a1", "ep", "r9"), at("ep", 3));
  unpositioned.position.reset();
  EXPECT_EQ(TranscriptIdentityMerge::ProviderReplay::recordID(unpositioned), std::nullopt);
  // A record name that starts with "tool:" needs a tool call part, so a text message yields
  // nothing.
  EXPECT_EQ(TranscriptIdentityMerge::ProviderReplay::recordID(replyText(backing("a1", "ep", "tool:c"), at("ep", 3))),
            std::nullopt);

  auto tool = toolMessage(backing("a1", "ep", "tool:c1"), toolCall("c1", "read", ToolCallState::done));
  tool.position = at("ep", 3);
  EXPECT_EQ(TranscriptIdentityMerge::ProviderReplay::recordID(tool), "tool:c1");
  // The id still names c1, so a part with another call id no longer matches it.
  tool.parts[0].asToolCall()->callID = "c2";
  EXPECT_EQ(TranscriptIdentityMerge::ProviderReplay::recordID(tool), std::nullopt);

  // A sequence id names no record, so for this patch call the record name is taken from the call
  // id: "c9" gives "tool:c9". The two call ids tried after it give none.
  auto patch = toolMessage(sequence("a1", "ep", 5), toolCall("c9", "apply_patch", ToolCallState::done));
  patch.position = at("ep", 5);
  EXPECT_EQ(TranscriptIdentityMerge::ProviderReplay::recordID(patch), "tool:c9");
  patch.parts[0].asToolCall()->callID = "a1-tl-5";
  EXPECT_EQ(TranscriptIdentityMerge::ProviderReplay::recordID(patch), std::nullopt);
  patch.parts[0].asToolCall()->callID = "permission-c9";
  EXPECT_EQ(TranscriptIdentityMerge::ProviderReplay::recordID(patch), std::nullopt);

  // These ids have an empty record, stop after the scope, claim a length of 99 that runs past the
  // end, or lack the format altogether.
  for (const char* id : {"p:2:a1:2:ep:id:", "p:2:a1:2:ep:", "p:99:a1:2:ep:id:r", "p:", "", "\xFF\xFE"}) {
    EXPECT_EQ(TranscriptIdentityMerge::ProviderReplay::recordID(replyText(id, at("ep", 3))), std::nullopt) << id;
  }
  EXPECT_EQ(TranscriptIdentityMerge::ProviderReplay::recordID(replyText(backing("a1", "ep", "r"), at("ep", -1))),
            std::nullopt);
}

TEST(TranscriptIdentityMerge, ProviderReplayOfText) {
  const auto canonical = replyText(backing("a1", "ep2", "r9"), at("ep2", 7));
  const auto replayed = replyText(backing("a1", "ep1", "r9"), at("ep1", 3));
  const auto sameScope = replyText(backing("a1", "ep2", "r9") + "x", at("ep2", 8));
  const auto otherRecord = replyText(backing("a1", "ep0", "r8"), at("ep0", 1));
  const auto otherAgent = replyText(backing("a2", "ep0", "r9"), at("ep0", 1), "a2");

  // No candidate qualifies: the first has the canonical scope and another record, the next two
  // differ in record or agent, and the last is the canonical message itself. With no source left
  // the result is absent, not an empty merge.
  EXPECT_EQ(TranscriptIdentityMerge::replaying(canonical, {sameScope, otherRecord, otherAgent, canonical}),
            std::nullopt);
  // A candidate with another record is skipped and does not spoil the merge.
  const auto merge = TranscriptIdentityMerge::replaying(canonical, {replayed, otherRecord});
  ASSERT_TRUE(merge.has_value());
  EXPECT_TRUE(merge->isValid());
  EXPECT_EQ(merge->sourcePosition(replayed.id), at("ep1", 3));
  EXPECT_EQ(merge->sourcePosition(canonical.id), at("ep2", 7));
  EXPECT_TRUE(merge->represents(replayed));
  EXPECT_TRUE(merge->represents(canonical));
  EXPECT_FALSE(merge->represents(otherRecord));

  auto carrying = canonical;
  carrying.identityMerge = merge;
  EXPECT_TRUE(merge->validatesCanonical(carrying));
  // Positions the canonical message already carried are kept.
  EXPECT_EQ(TranscriptIdentityMerge::replaying(carrying, {}), merge);

  // A merge that names its canonical id among its sources is invalid.
  auto selfNamed = *merge;
  selfNamed.providerReplay->positions.emplace(canonical.id, at("ep0", 1));
  EXPECT_FALSE(selfNamed.isValid());
  EXPECT_EQ(selfNamed.sourcePosition(replayed.id), std::nullopt);

  auto wider = *merge;
  wider.providerReplay->positions.emplace(backing("a1", "ep0", "r9"), at("ep0", 2));
  // Covering needs every source of the other merge, so it holds in one direction here, while
  // shared sources are enough for an overlap.
  EXPECT_TRUE(wider.covers(*merge));
  EXPECT_FALSE(merge->covers(wider));
  EXPECT_TRUE(merge->overlaps(wider));
}

TEST(TranscriptIdentityMerge, SequenceIdsJoinOnlySuccessfulPatches) {
  auto canonical = toolMessage(backing("a1", "ep2", "tool:c9"), toolCall("c9", "apply_patch", ToolCallState::done));
  canonical.position = at("ep2", 7);
  auto replayed = toolMessage(sequence("a1", "ep1", 4), toolCall("c9", "apply_patch", ToolCallState::done));
  replayed.position = at("ep1", 4);

  // Both messages resolve to the record "tool:c9", the canonical one through its id and the
  // replayed one through its call id.
  const auto merge = TranscriptIdentityMerge::replaying(canonical, {replayed});
  ASSERT_TRUE(merge.has_value());
  EXPECT_TRUE(merge->isValid());
  EXPECT_EQ(merge->sourcePosition(replayed.id), at("ep1", 4));
  EXPECT_TRUE(merge->validatesCanonical(canonical));

  auto failedCanonical = canonical;
  // The state is checked when a merge is built and again when it validates the canonical message,
  // so a merge made earlier does not hold for a patch that is now failed.
  failedCanonical.parts[0].asToolCall()->state = ToolCallState::failed;
  EXPECT_EQ(TranscriptIdentityMerge::replaying(failedCanonical, {replayed}), std::nullopt);
  EXPECT_FALSE(merge->validatesCanonical(failedCanonical));

  // The same shape with the tool name "read" does not join, although the call ids match and both
  // calls are done.
  auto readCanonical = toolMessage(backing("a1", "ep2", "tool:c9"), toolCall("c9", "read", ToolCallState::done));
  readCanonical.position = at("ep2", 7);
  auto readReplay = toolMessage(sequence("a1", "ep1", 4), toolCall("c9", "read", ToolCallState::done));
  readReplay.position = at("ep1", 4);
  EXPECT_EQ(TranscriptIdentityMerge::replaying(readCanonical, {readReplay}), std::nullopt);
}

TEST(TranscriptIdentityMerge, CandidatesCarryTheirOwnReplays) {
  const auto canonical = replyText(backing("a1", "ep3", "r9"), at("ep3", 9));
  const auto first = replyText(backing("a1", "ep1", "r9"), at("ep1", 1));
  auto second = replyText(backing("a1", "ep2", "r9"), at("ep2", 2));
  // The second message already stands for the first. Using it as a candidate must carry over its
  // own sources, or the id from ep1 would not resolve through the new merge.
  second.identityMerge = TranscriptIdentityMerge::replaying(second, {first});
  ASSERT_TRUE(second.identityMerge.has_value());
  const auto merge = TranscriptIdentityMerge::replaying(canonical, {second});
  ASSERT_TRUE(merge.has_value());
  EXPECT_EQ(merge->sourcePosition(first.id), at("ep1", 1));
  EXPECT_EQ(merge->sourcePosition(second.id), at("ep2", 2));
}

}  // namespace transcript_identity_merge_test
}  // namespace varn::domain
