/*
 * Tests the decisions taken when a copy of a message arrives: accept it, possibly after adjusting
 * it, absorb it without a change, or reject it with a sync error. Versions are compared first
 * where both sides have one in the same scope; where that settles nothing, the outcome hangs on a
 * snapshot read whose stamp for the message still equals the store's. The cases pass the
 * qualification, coverage and seed flags directly, so each rule can be tried without a running
 * store. Messages that stand for several merged pieces have a decision of their own, tested last.
 */
#include "store/message_merge_decisions.h"

#include <gtest/gtest.h>

#include "domain/chat_turn.h"
#include "store/tests/store_rule_builders.h"

namespace varn::store {
namespace message_merge_decisions_test {

using namespace testing;
using namespace TolmRules;

using merge_decision::Absorb;
using merge_decision::Accept;
using merge_decision::Reject;

// Every message made here has the id "m1", so two of them differ just in text, version and state,
// and they always count as copies of one message.
ChatMessage textAt(std::string text, std::optional<TranscriptCoordinate> version,
                   MessageState state = MessageState::done) {
  ChatMessage m = agentMessage("m1");
  m.parts = {MessagePart::text(std::move(text))};
  m.version = std::move(version);
  m.state = state;
  return m;
}

// The stamps of the store, and reads that began after or before the last
// change of "m1" and "seg-3".
struct Stamps {
  // Stamps are random and are compared only for equality. The fresh read copies the store's
  // stamps, meaning nothing changed since it began. The stale read draws new ones, which then
  // differ from the store's for both ids.
  MutationStamps store = {{"m1", support::Uuid::random()}, {"seg-3", support::Uuid::random()}};
  SnapshotRead fresh;
  SnapshotRead stale;
  Stamps() {
    fresh.messages = store;
    stale.messages = {{"m1", support::Uuid::random()}, {"seg-3", support::Uuid::random()}};
  }
};

TEST(MessageMergeDecisions, Compare) {
  // The result describes the second argument as seen from the first: 1 then 2 is newer. Numbers
  // count only within one scope, so 5 in "s" and 9 in "t" have no order, and neither does a
  // missing version.
  EXPECT_EQ(compare(at("s", 1), at("s", 2)), VersionOrder::newer);
  EXPECT_EQ(compare(at("s", 5), at("s", 4)), VersionOrder::older);
  EXPECT_EQ(compare(at("s", 5), at("s", 5)), VersionOrder::equal);
  EXPECT_EQ(compare(at("s", 5), at("t", 9)), VersionOrder::incomparable);
  EXPECT_EQ(compare(std::nullopt, at("t", 9)), VersionOrder::incomparable);
}

TEST(MessageMergeDecisions, InBatchWinner) {
  const ChatMessage v1 = textAt("a", at("s", 1)), v2 = textAt("b", at("s", 2)), v3 = textAt("c", at("s", 3));
  EXPECT_EQ(inBatchWinner({}), std::nullopt);
  EXPECT_EQ(inBatchWinner({v1, v1}), v1);
  EXPECT_EQ(inBatchWinner({v1, v2}), v2);
  // The copies have to rise in the order they arrive. Here 3 is the highest, but 2 comes after it,
  // so the batch has no clear winner and none is picked.
  EXPECT_EQ(inBatchWinner({v1, v3, v2}), std::nullopt);
  // Without versions, two different texts cannot be ranked. Identical copies, as in the {v1, v1}
  // case, need no ranking.
  EXPECT_EQ(inBatchWinner({textAt("a", std::nullopt), textAt("b", std::nullopt)}), std::nullopt);
}

// The three flags in each row are qualified, coverage and seed, in that order. A changed text
// without versions needs a fresh, qualified read with coverage and no seeding, and the rows take
// these away one at a time. With versions in one scope, older is absorbed and newer accepted
// without any read.
TEST(MessageMergeDecisions, Decide) {
  const Stamps stamps;
  // At one version the state breaks the tie. A streaming copy cannot undo a done message and is
  // absorbed, while a done copy may finish a streaming one if the read is fresh and qualified;
  // coverage is not needed for that.
  const ChatMessage streaming = textAt("answer", at("s", 5), MessageState::streaming);
  const ChatMessage done = textAt("answer", at("s", 5));
  struct Case {
    const char* name;
    ChatMessage candidate;
    std::optional<ChatMessage> current;
    const SnapshotRead* read;
    bool qualified, coverage, seed;
    MergeDecision expected;
  };
  const ChatMessage plain = textAt("answer", std::nullopt);
  const ChatMessage edited = textAt("edited", std::nullopt);
  const Case cases[] = {
      {"new id", textAt("x", at("s", 1)), std::nullopt, nullptr, false, false, false, Accept{textAt("x", at("s", 1))}},
      {"identical, no read", plain, plain, nullptr, false, false, false, Absorb{}},
      {"identical, qualified read with coverage", plain, plain, &stamps.fresh, true, true, false, Accept{plain}},
      {"changed, stale read", edited, plain, &stamps.stale, true, true, false, Reject{TranscriptSyncError::staleRead}},
      {"changed, fresh read", edited, plain, &stamps.fresh, true, true, false, Accept{edited}},
      {"changed, fresh read without coverage", edited, plain, &stamps.fresh, true, false, false,
       Reject{TranscriptSyncError::staleRead}},
      {"changed, seed", edited, plain, &stamps.fresh, true, true, true, Reject{TranscriptSyncError::staleRead}},
      {"older version", textAt("old", at("s", 4)), done, nullptr, false, false, false, Absorb{}},
      {"newer version", textAt("new", at("s", 6)), done, nullptr, false, false, false, Accept{textAt("new", at("s", 6))}},
      {"other scopes", textAt("new", at("t", 9)), done, nullptr, false, false, false,
       Reject{TranscriptSyncError::staleRead}},
      {"same version, other text", textAt("other", at("s", 5)), done, nullptr, false, false, false,
       Reject{TranscriptSyncError::versionConflict}},
      {"same version, streaming copy of a done message", streaming, done, nullptr, false, false, false, Absorb{}},
      {"same version, done copy of a streaming message, fresh read", done, streaming, &stamps.fresh, true, false, false,
       Accept{done}},
      {"same version, done copy of a streaming message, unqualified", done, streaming, &stamps.fresh, false, false,
       false, Reject{TranscriptSyncError::versionConflict}},
  };
  for (const auto& c : cases) {
    // decide() takes a null pointer to mean that no message with this id is stored. The pointer
    // refers into the case itself, which outlives the call.
    const ChatMessage* current = c.current ? &*c.current : nullptr;
    EXPECT_EQ(decide(c.candidate, current, c.read, stamps.store, c.qualified, c.coverage, c.seed), c.expected)
        << c.name;
  }
}

TEST(MessageMergeDecisions, DecideAlignsThePaseoTurnForms) {
  // The long form of the turn id ends in the short form "paseo-turn:7", and that shared ending is
  // what lets the two be treated as one turn.
  const std::string occurrence = "paseo-occurrence:E621E1F8-C36C-495A-93FC-0C247A3E6E5F:paseo-turn:7";
  ChatMessage stored = textAt("a", at("s", 1));
  stored.turnID = occurrence;
  ChatMessage incoming = textAt("b", at("s", 2));
  incoming.turnID = "paseo-turn:7";
  ChatMessage expected = incoming;
  // The newer version wins, but its short turn id is replaced by the stored long one, so accepting
  // an update does not lose the more specific id.
  expected.turnID = occurrence;
  EXPECT_EQ(decide(incoming, &stored, nullptr, {}, false, false, false), MergeDecision{Accept{expected}});

  // The other way round at one version: the native form takes the occurrence form.
  ChatMessage native = textAt("a", at("s", 1));
  native.turnID = "paseo-turn:7";
  ChatMessage wrapped = native;
  wrapped.turnID = occurrence;
  // Version and text are equal here, so the turn id is the sole difference. The copy is still
  // accepted and not absorbed, because otherwise the stored message would keep the short form.
  EXPECT_EQ(decide(wrapped, &native, nullptr, {}, false, false, false), MergeDecision{Accept{wrapped}});
}

TEST(MessageMergeDecisions, DecideRefreshesToolPresentation) {
  // Neither side has a version, and the call below passes no read and sets the seed flag. A
  // changed text would be rejected under these conditions, so acceptance can come only from the
  // tool refresh.
  ChatMessage stored = toolAt("m1", "c1", "shell", ToolCallState::running, at("p", 1), std::nullopt);
  ChatMessage incoming = stored;
  incoming.parts.front().asToolCall()->state = ToolCallState::done;
  incoming.parts.front().asToolCall()->argsSummary = "ls";
  // No comparable versions and no read: the refresh still lets it in, also while seeding.
  const MergeDecision decision = decide(incoming, &stored, nullptr, {}, false, false, true);
  // This has to stop the test on failure, since std::get throws when the variant holds another
  // alternative.
  ASSERT_TRUE(std::holds_alternative<Accept>(decision));
  EXPECT_EQ(std::get<Accept>(decision).message.singleToolCall()->state, ToolCallState::done);
}

TEST(MessageMergeDecisions, IdentityMergeDecision) {
  const Stamps stamps;
  const ChatMessage held = mergedReasoning(3, 6, "first");
  ChatMessage longer = mergedReasoning(3, 8, "first and more");
  ChatMessage sameVersion = mergedReasoning(3, 6, "rewritten");
  // The stored message now holds a text part in place of reasoning, which closes the route that
  // lets a candidate of the same version replace the parts.
  ChatMessage answered = held;
  answered.parts = {MessagePart::text("Answer")};
  ChatMessage unmerged = held;
  unmerged.identityMerge.reset();

  // With nothing stored under the id there is nothing to conflict with, so neither a read nor a
  // qualification is asked for.
  EXPECT_EQ(identityMergeDecision(longer, nullptr, nullptr, false, stamps.store), MergeDecision{Accept{longer}});
  // A candidate that has lost its merge cannot show that it stands for the same pieces as the
  // stored message, so it is refused whatever its version.
  EXPECT_EQ(identityMergeDecision(unmerged, &held, nullptr, false, stamps.store),
            MergeDecision{Reject{TranscriptSyncError::identityConflict}});
  // The merge grows from 3 to 6 to 3 to 8 and the version is newer, which is enough without a
  // read.
  EXPECT_EQ(identityMergeDecision(longer, &held, nullptr, false, stamps.store), MergeDecision{Accept{longer}});
  EXPECT_EQ(identityMergeDecision(sameVersion, &answered, nullptr, false, stamps.store),
            MergeDecision{Reject{TranscriptSyncError::versionConflict}});
  // The read is qualified, but the stamp of "seg-3" has changed since it began, so the rewritten
  // reasoning may already be outdated.
  EXPECT_EQ(identityMergeDecision(sameVersion, &held, &stamps.stale, true, stamps.store),
            MergeDecision{Reject{TranscriptSyncError::staleRead}});
  // Reasoning only, parts differ, qualified and unchanged: the candidate's parts
  // with the stored message's other fields.
  ChatMessage expected = held;
  expected.parts = sameVersion.parts;
  EXPECT_EQ(identityMergeDecision(sameVersion, &held, &stamps.fresh, true, stamps.store),
            MergeDecision{Accept{expected}});
  // An older candidate keeps the stored parts and takes the merge the stored one lacks.
  ChatMessage older = mergedReasoning(3, 5, "fi");
  ChatMessage heldWithout = held;
  // The stored merge is cut back to 3 to 4 while the message keeps its newer version and parts.
  // The older candidate covers 3 to 5, so its merge adds piece 5 although its text must not be
  // used.
  heldWithout.identityMerge = mergedReasoning(3, 4).identityMerge;
  ChatMessage keptParts = heldWithout;
  keptParts.identityMerge = older.identityMerge;
  EXPECT_EQ(identityMergeDecision(older, &heldWithout, nullptr, false, stamps.store), MergeDecision{Accept{keptParts}});
  // Not comparable: only a qualified, unchanged read lets it in.
  ChatMessage unversioned = longer;
  unversioned.version.reset();
  EXPECT_EQ(identityMergeDecision(unversioned, &held, &stamps.fresh, true, stamps.store),
            MergeDecision{Accept{unversioned}});
  // The qualified flag is set but there is no read, so nothing shows that the stored message is
  // unchanged, and the candidate is refused as stale.
  EXPECT_EQ(identityMergeDecision(unversioned, &held, nullptr, true, stamps.store),
            MergeDecision{Reject{TranscriptSyncError::staleRead}});
}

}  // namespace message_merge_decisions_test
}  // namespace varn::store
