/*
 * Checks the rules that recognise a failed tool call stored under older message ids and retire
 * those copies in favour of one canonical denial. Most tests build a base message with the shared
 * builders, change one property per row and compare the verdict. Where a rule has both a scanning
 * overload and one taking a LocalMessageIndex, the same rows run through both, so the two must
 * agree. The retirement test also follows the state kept beside the list: stamps, seed grades and
 * sync issues have to lose the retired ids after the messages themselves are gone.
 */
#include "store/file_denial_alias_rules.h"

#include <gtest/gtest.h>

#include <functional>

#include "store/tests/store_rule_builders.h"

namespace varn::store {
namespace file_denial_alias_rules_test {

using namespace testing;
using namespace TolmRules;

// The base message, with position 0 in scope "s", must pass on its own, so a rejected row can be
// put down to its own change. Position 0 is accepted and -1 is not. Rows that assign a whole new
// message drop the base position set before the change.
TEST(FileDenialAliasRules, MetadataValid) {
  struct Case {
    const char* name;
    std::function<void(ChatMessage&)> change;
    bool valid;
  };
  const Case cases[] = {
      {"plain", [](ChatMessage&) {}, true},
      {"canonical denial", [](ChatMessage& m) { m = canonicalDenial(); }, true},
      {"reasoning with its merge", [](ChatMessage& m) { m = mergedReasoning(3, 5); }, true},
      {"empty id", [](ChatMessage& m) { m.id = ""; }, false},
      {"empty agent", [](ChatMessage& m) { m.agentID = ""; }, false},
      {"negative position", [](ChatMessage& m) { m.position = at("s", -1); }, false},
      {"version without scope", [](ChatMessage& m) { m.version = at("", 2); }, false},
      {"proof that does not validate its message",
       [](ChatMessage& m) {
         // The proof stays attached while the call it describes turns from denied to done, so the
         // proof no longer fits its message and the metadata is refused.
         m = canonicalDenial();
         m.parts.front().asToolCall()->state = ToolCallState::done;
       },
       false},
      {"merge that does not validate its message",
       [](ChatMessage& m) {
         m = mergedReasoning(3, 5);
         // The merge still covers 3 to 5, but the message now claims version 4, so the two
         // contradict each other.
         m.version = at("s", 4);
       },
       false},
  };
  for (const auto& c : cases) {
    ChatMessage m = agentMessage("m1");
    m.position = at("s", 0);
    c.change(m);
    EXPECT_EQ(metadataValid(m), c.valid) << c.name;
  }
}

// A legacy copy is retired when a stored canonical denial lists its id and the copy still looks
// like the same denied call. A listed id alone is not enough: the rows with another tool, an own
// proof or a running state all use a copy that stays.
TEST(FileDenialAliasRules, LateLegacyCopiesAreRetired) {
  const MessageList stored = {agentMessage("x"), canonicalDenial(denialProof({"L1", "L2"}))};
  LocalMessageIndex index;
  index.rebuild(stored);
  struct Case {
    ChatMessage message;
    bool retired;
  };
  ChatMessage withProof = legacyDenial();
  withProof.parts.front().asToolCall()->fileDenialAlias = denialProof();
  // A call that is still running has not been denied yet, so it must not disappear behind the
  // canonical message.
  ChatMessage running = legacyDenial();
  running.parts.front().asToolCall()->state = ToolCallState::running;
  const Case cases[] = {
      {legacyDenial("L1"), true},
      {legacyDenial("L2", "apply_patch"), true},
      {legacyDenial("L3"), false},            // not listed
      {legacyDenial("L1", "shell"), false},   // another tool than the canonical one
      {withProof, false},
      {running, false},
      {toolAt("L1", "c1", "apply_patch", ToolCallState::failed, at("s", 5), std::nullopt), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(isRetiredFileDenialAlias(c.message, stored), c.retired) << c.message.id;
    EXPECT_EQ(isRetiredFileDenialAlias(c.message, stored, index), c.retired) << c.message.id;
  }
  // Before the canonical message arrives the legacy copy is stored normally.
  EXPECT_FALSE(isRetiredFileDenialAlias(legacyDenial(), {agentMessage("x")}));
}

TEST(FileDenialAliasRules, StoringTheCanonicalDenialRetiresItsAliases) {
  // L3 is stored but not listed in the proof, and L9 below is listed but not stored. The first
  // must survive and the second must be passed over, which leaves offsets 0 and 2 as the aliases.
  MessageList messages = {legacyDenial("L1"), agentMessage("x"), legacyDenial("L2"), legacyDenial("L3")};
  const ChatMessage canonical = canonicalDenial(denialProof({"L1", "L2", "L9"}));
  messages.push_back(canonical);
  LocalMessageIndex index;
  index.rebuild(messages);
  EXPECT_EQ(fileDenialAliases(canonical, messages, index), (std::vector<std::size_t>{0, 2}));

  // Each kind of side state gets an entry for a retired id. Stamps and grades also get one for a
  // message that stays, L3 and x, to show that the clean-up goes by id and does not clear
  // everything.
  MutationStamps stamps = {{"L1", support::Uuid::random()}, {"L3", support::Uuid::random()}};
  index.setSeedGraded("L2", true);
  index.setSeedGraded("x", true);
  SyncIssueBook issues;
  issues.remember(TranscriptSyncError::staleRead, "L1", "a1");
  const auto retired = retireLiveFileDenialAliases(canonical, messages, index);
  // Retiring takes the messages out of the list and the index; this second step drops what is
  // keyed by their ids. It needs the returned ids, because the messages can no longer be looked
  // up.
  forgetFileDenialAliases(retired, stamps, index, issues);
  EXPECT_EQ(retired, (std::vector<std::string>{"L1", "L2"}));
  ASSERT_EQ(messages.size(), 3u);
  EXPECT_EQ(messages[0].id, "x");
  // With L1 and L2 gone the list is x, L3, C1, so the canonical message moves from offset 4 to 2
  // and the index has to follow.
  EXPECT_EQ(index.find("C1"), 2u);
  EXPECT_EQ(stamps.size(), 1u);
  EXPECT_EQ(index.seedGradedIDs(), std::vector<std::string>{"x"});
  EXPECT_TRUE(issues.issueByKey().empty());

  // A proof whose legacy ids are not stored retires nothing; neither does an invalid one.
  EXPECT_TRUE(retireLiveFileDenialAliases(canonicalDenial(denialProof({"L7"})), messages, index).empty());
  // L3 is still stored and this proof names it, so the missing turn id is what keeps it from being
  // retired.
  ChatMessage invalid = canonicalDenial(denialProof({"L3"}));
  invalid.turnID.reset();
  EXPECT_TRUE(retireLiveFileDenialAliases(invalid, messages, index).empty());
  EXPECT_EQ(messages.size(), 3u);
}

// A finished edit may be turned back into a denial only when everything lines up: the legacy copy
// is stored, the proof's running observation is at the version of the finished call (7 in scope
// "s"), and tool and turn agree. Each later row breaks one of these.
TEST(FileDenialAliasRules, ACoveredDenialCorrectsTheFinishedEdit) {
  const ChatMessage done = toolAt("D1", "c1", "apply_patch", ToolCallState::done, at("s", 6), at("s", 7));
  const ChatMessage candidate = canonicalDenial(denialProof({"L1"}, at("s", 7)));
  struct Case {
    const char* name;
    ChatMessage candidate;
    ChatMessage current;
    bool legacyStored;
    bool corrects;
  };
  ChatMessage shellDone = done;
  shellDone.parts.front().asToolCall()->name = "shell";
  ChatMessage otherVersion = done;
  otherVersion.version = at("s", 8);
  ChatMessage otherTurn = done;
  otherTurn.turnID = "t2";
  const Case cases[] = {
      {"corrects", candidate, done, true, true},
      {"legacy gone", candidate, done, false, false},
      {"no running observation", canonicalDenial(), done, true, false},
      {"not apply_patch", candidate, shellDone, true, false},
      {"other coordinate", candidate, otherVersion, true, false},
      {"other turn", candidate, otherTurn, true, false},
  };
  for (const auto& c : cases) {
    MessageList messages = {c.current};
    // The legacy copy goes in after the finished call. Without it the candidate's proof points at
    // nothing in the list, and the correction is refused.
    if (c.legacyStored) messages.push_back(legacyDenial());
    LocalMessageIndex index;
    index.rebuild(messages);
    EXPECT_EQ(coveredFileDenialCorrectsDone(c.candidate, c.current, messages), c.corrects) << c.name;
    EXPECT_EQ(coveredFileDenialCorrectsDone(c.candidate, c.current, messages, index), c.corrects) << c.name;
  }
}

TEST(FileDenialAliasRules, MatchesCoveredFileDenial) {
  // Proof route (shell denials, which the shape route never takes): same
  // source and legacy call, no legacy id the held proof lacks.
  const ChatMessage heldShell = canonicalDenial(denialProof({"L1", "L2"}), "C1", "shell");
  // The ids may differ, P1 against C1, since the proofs decide. {L1} is contained in the held {L1,
  // L2}, whereas {L1, L3} on the next line brings in an id the held proof does not know.
  EXPECT_TRUE(matchesCoveredFileDenial(canonicalDenial(denialProof({"L1"}), "P1", "shell"), heldShell));
  EXPECT_FALSE(matchesCoveredFileDenial(canonicalDenial(denialProof({"L1", "L3"}), "P1", "shell"), heldShell));
  ChatMessage otherTurn = canonicalDenial(denialProof({"L1"}), "P1", "shell");
  otherTurn.turnID = "t2";
  EXPECT_FALSE(matchesCoveredFileDenial(otherTurn, heldShell));

  const ChatMessage held = canonicalDenial(denialProof({"L1", "L2"}));
  // Shape route: a late failed apply_patch copy at the stored version.
  const ChatMessage late = toolAt("P2", "c1", "apply_patch", ToolCallState::failed, at("s", 3), at("s", 8));
  // This copy carries no proof and matches by its shape: same call, failed apply_patch, position 3
  // below version 8.
  EXPECT_TRUE(matchesCoveredFileDenial(late, held));
  ChatMessage early = late;
  early.version = at("s", 3);  // position not below version
  EXPECT_FALSE(matchesCoveredFileDenial(early, held));
  ChatMessage timeline = toolAt("P2", "a1-tl-4", "apply_patch", ToolCallState::failed, at("s", 3), at("s", 8));
  ChatMessage heldTimeline = held;
  // Both sides get the same call id, so the refusal comes from the form of that id and not from a
  // mismatch between the two.
  heldTimeline.parts.front().asToolCall()->callID = "a1-tl-4";
  EXPECT_FALSE(matchesCoveredFileDenial(timeline, heldTimeline));
}

TEST(FileDenialAliasRules, AliasReplayIssue) {
  const ChatMessage owner = mergedReasoning(3, 6);
  // This refers into owner, so owner must outlive it. The proof is passed separately from the
  // owner, which lets the row whose owner has no version use the same proof.
  const TranscriptIdentityMerge& proof = *owner.identityMerge;
  auto piece = [](std::int64_t n, std::optional<TranscriptCoordinate> version) {
    ChatMessage m = reasoningPiece(n);
    m.version = std::move(version);
    return m;
  };
  ChatMessage notRepresented = piece(4, std::nullopt);
  // Position 9 lies outside the 3 to 6 that the owner's merge covers, so the piece is not one the
  // owner stands for.
  notRepresented.position = at("s", 9);
  ChatMessage uncovered = piece(4, std::nullopt);
  // The piece brings its own merge over 4 to 9, which reaches past the owner's upper end at 6.
  uncovered.identityMerge = mergedReasoning(4, 9).identityMerge;
  ChatMessage ownerWithoutVersion = owner;
  ownerWithoutVersion.version.reset();
  struct Case {
    ChatMessage message;
    ChatMessage owner;
    std::optional<TranscriptSyncError> issue;
  };
  const Case cases[] = {
      {piece(4, std::nullopt), owner, std::nullopt},
      {piece(4, at("s", 6)), owner, std::nullopt},
      {piece(4, at("s", 7)), owner, TranscriptSyncError::staleRead},
      {piece(4, at("t", 1)), owner, TranscriptSyncError::staleRead},
      {piece(4, at("s", 1)), ownerWithoutVersion, TranscriptSyncError::staleRead},
      {notRepresented, owner, TranscriptSyncError::identityConflict},
      {uncovered, owner, TranscriptSyncError::identityConflict},
  };
  // For a piece the owner does represent, the version decides: none or 6 raises no issue, while 7,
  // another scope, or an owner without a version to compare against gives staleRead. A piece
  // outside the proof gives identityConflict instead.
  for (const auto& c : cases) EXPECT_EQ(aliasReplayIssue(c.message, c.owner, proof), c.issue) << c.message.id;
}

}  // namespace file_denial_alias_rules_test
}  // namespace varn::store
