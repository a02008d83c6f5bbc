/*
 * Checks the proof that ties a canonical failed tool call to the legacy messages standing for the
 * same call. The two tables start from a fixture that passes, change a fact or two per row and
 * compare one boolean, so a wrong row points at the rule it touches. Later tests reach a proof
 * through the canonical message that carries it, merge two proofs, and pin the static tool and
 * turn rules.
 */
#include <gtest/gtest.h>

#include <functional>

#include "domain/chat_turn.h"
#include "domain/file_denial_alias_proof.h"
#include "domain/tests/transcript_builders.h"

namespace varn::domain {
namespace file_denial_alias_proof_test {

using namespace testing;

// A proof with its canonical message and one legacy alias that pass every check.
struct Denial {
  // The legacy call id is the canonical id behind the prefix "permission-", and the source
  // position, ep 10, is what the other coordinates are measured against. Two legacy ids are listed
  // although the fixture builds a message for the first alone. The last field, the running
  // observation, starts out absent.
  FileDenialAliasProof proof{"call-1", "permission-call-1", at("ep", 10), {"legacy-1", "legacy-2"}, std::nullopt};
  ChatMessage canonical = toolMessage("canon", toolCall("call-1", "apply_patch", ToolCallState::failed));
  ChatMessage legacy = toolMessage("legacy-1", toolCall("permission-call-1", "apply_patch", ToolCallState::failed));
  // Sets the order the checks rely on: the legacy message sits exactly at the source (10), the
  // canonical message is placed later (12) and was last revised later still (14). The tables call
  // the checks on `proof` itself, while MessageViews goes through the one attached to the
  // canonical part here, so an edit has to go to the right one.
  Denial() {
    canonical.turnID = legacy.turnID = "t1";
    canonical.position = at("ep", 12);
    canonical.version = at("ep", 14);
    legacy.position = at("ep", 10);
    canonical.parts[0].asToolCall()->fileDenialAlias = proof;
  }
};

TEST(FileDenialAliasProof, ValidatesCanonical) {
  struct Case {
    const char* name;
    std::function<void(Denial&)> change;
    bool valid;
  };
  // Coordinates compare only inside one scope: version 99 in ep2 fails although 99 is above the
  // source value 10. The revision must not lie before the source, so 9 fails. A running
  // observation, when present, must lie after the source and no later than the revision: with
  // source 10 and revision 14, the value 10 fails, 14 passes and 15 fails.
  const Case cases[] = {
      {"every check passes", [](Denial&) {}, true},
      {"empty call id", [](Denial& d) { d.proof.canonicalCallID = ""; }, false},
      {"other legacy prefix", [](Denial& d) { d.proof.legacyCallID = "denied-call-1"; }, false},
      {"legacy without prefix", [](Denial& d) { d.proof.legacyCallID = "call-1"; }, false},
      {"no legacy ids", [](Denial& d) { d.proof.legacyMessageIDs.clear(); }, false},
      {"an empty legacy id", [](Denial& d) { d.proof.legacyMessageIDs.insert(""); }, false},
      {"negative source", [](Denial& d) { d.proof.sourcePosition = at("ep", -1); }, false},
      {"source value 0", [](Denial& d) { d.proof.sourcePosition = at("ep", 0); }, true},
      {"empty source scope", [](Denial& d) { d.proof.sourcePosition = at("", 1); }, false},
      {"user message", [](Denial& d) { d.canonical.role = MessageRole::user; }, false},
      {"no turn", [](Denial& d) { d.canonical.turnID.reset(); }, false},
      {"position in another scope", [](Denial& d) { d.canonical.position = at("ep2", 12); }, false},
      {"position stands in for version",
       [](Denial& d) {
         // With no version, the position serves as the revision. Its value equals the source
         // value, 10, and still passes, which makes the lower bound inclusive, unlike the bound
         // for the running observation.
         d.canonical.version.reset();
         d.canonical.position = at("ep", 10);
       },
       true},
      {"version in another scope", [](Denial& d) { d.canonical.version = at("ep2", 99); }, false},
      {"revision before source", [](Denial& d) { d.canonical.version = at("ep", 9); }, false},
      {"shell call", [](Denial& d) { d.canonical.parts[0].asToolCall()->name = "shell"; }, true},
      {"read call", [](Denial& d) { d.canonical.parts[0].asToolCall()->name = "read"; }, false},
      {"done call", [](Denial& d) { d.canonical.parts[0].asToolCall()->state = ToolCallState::done; }, false},
      {"second part", [](Denial& d) { d.canonical.parts.push_back(MessagePart::text("x")); }, false},
      {"other call id", [](Denial& d) { d.canonical.parts[0].asToolCall()->callID = "call-2"; }, false},
      {"running equal to source", [](Denial& d) { d.proof.runningObservation = at("ep", 10); }, false},
      {"running at the revision", [](Denial& d) { d.proof.runningObservation = at("ep", 14); }, true},
      {"running after the revision", [](Denial& d) { d.proof.runningObservation = at("ep", 15); }, false},
      {"running in another scope", [](Denial& d) { d.proof.runningObservation = at("ep2", 11); }, false},
  };
  for (const auto& c : cases) {
    // A new fixture per row keeps one row's change from leaking into the next.
    Denial d;
    c.change(d);
    EXPECT_EQ(d.proof.validatesCanonical(d.canonical), c.valid) << c.name;
  }
}

TEST(FileDenialAliasProof, Represents) {
  struct Case {
    const char* name;
    std::function<void(Denial&)> change;
    bool alias;
  };
  // The canonical message has to validate first, so breaking it fails the pair even with an
  // untouched legacy message. The legacy position must equal the source exactly, hence 11 fails.
  // Its version is optional, but if set it may not pass the source: 10 is accepted, 11 is refused,
  // and 1 in ep2 is refused because the scope differs. "shell" is a supported tool, yet it fails
  // here because both calls must name the same one.
  const Case cases[] = {
      {"every check passes", [](Denial&) {}, true},
      {"invalid canonical", [](Denial& d) { d.canonical.role = MessageRole::user; }, false},
      {"id not listed", [](Denial& d) { d.legacy.id = "legacy-3"; }, false},
      {"other agent", [](Denial& d) { d.legacy.agentID = "a2"; }, false},
      {"provider turn id",
       [](Denial& d) {
         // The two turn ids differ as text and still match, because the canonical one is the
         // scoped form of the legacy "7" for agent a1.
         d.legacy.turnID = "7";
         d.canonical.turnID = ChatTurn::scopedID("paseo", "a1", "7");
       },
       true},
      {"absent turn ids", [](Denial& d) { d.legacy.turnID.reset(); }, false},
      {"other turn", [](Denial& d) { d.legacy.turnID = "t2"; }, false},
      {"user legacy", [](Denial& d) { d.legacy.role = MessageRole::user; }, false},
      {"legacy elsewhere", [](Denial& d) { d.legacy.position = at("ep", 11); }, false},
      {"legacy unpositioned", [](Denial& d) { d.legacy.position.reset(); }, false},
      {"legacy with its own proof", [](Denial& d) { d.legacy.parts[0].asToolCall()->fileDenialAlias = d.proof; }, false},
      {"other tool", [](Denial& d) { d.legacy.parts[0].asToolCall()->name = "shell"; }, false},
      {"legacy not failed", [](Denial& d) { d.legacy.parts[0].asToolCall()->state = ToolCallState::done; }, false},
      {"legacy under the real id", [](Denial& d) { d.legacy.parts[0].asToolCall()->callID = "call-1"; }, false},
      {"legacy version at source", [](Denial& d) { d.legacy.version = at("ep", 10); }, true},
      {"legacy revised later", [](Denial& d) { d.legacy.version = at("ep", 11); }, false},
      {"legacy version elsewhere", [](Denial& d) { d.legacy.version = at("ep2", 1); }, false},
  };
  for (const auto& c : cases) {
    Denial d;
    c.change(d);
    EXPECT_EQ(d.proof.represents(d.legacy, d.canonical), c.alias) << c.name;
  }
}

TEST(FileDenialAliasProof, MessageViews) {
  Denial d;
  ASSERT_TRUE(d.canonical.fileDenialAlias().has_value());
  EXPECT_TRUE(d.canonical.supersedesFileDenialAlias(d.legacy));
  EXPECT_TRUE(d.canonical.retiresFileDenialAlias(d.legacy));
  // Gives the legacy copy the canonical message's own id. That id must also be added to the listed
  // legacy ids, or the pair would already fail for being unlisted. With equal ids the message is
  // still superseded but no longer retired, so the two answers are not interchangeable.
  auto sameID = d.legacy;
  sameID.id = d.canonical.id;
  d.canonical.parts[0].asToolCall()->fileDenialAlias->legacyMessageIDs.insert(d.canonical.id);
  EXPECT_TRUE(d.canonical.supersedesFileDenialAlias(sameID));
  EXPECT_FALSE(d.canonical.retiresFileDenialAlias(sameID));
  // The proof is still attached to the part, but a done call does not validate, so the accessor
  // returns nothing and superseding stops with it.
  d.canonical.parts[0].asToolCall()->state = ToolCallState::done;
  EXPECT_FALSE(d.canonical.fileDenialAlias().has_value());
  EXPECT_FALSE(d.canonical.supersedesFileDenialAlias(d.legacy));
}

TEST(FileDenialAliasProof, Adding) {
  const FileDenialAliasProof base{"c", "permission-c", at("ep", 1), {"x"}, at("ep", 2)};
  // The source position differs (3 against 1), so nothing is merged: neither the id "y" nor the
  // later observation 4 reaches the result.
  const FileDenialAliasProof moved{"c", "permission-c", at("ep", 3), {"y"}, at("ep", 4)};
  EXPECT_EQ(base.adding(moved), base);
  // With the same source the ids are united, and an absent observation does not erase the known
  // one.
  const FileDenialAliasProof more{"c", "permission-c", at("ep", 1), {"y"}, std::nullopt};
  const auto merged = base.adding(more);
  EXPECT_EQ(merged.legacyMessageIDs, (TextSet{"x", "y"}));
  EXPECT_EQ(merged.runningObservation, at("ep", 2));
  // A later observation replaces the earlier one, 5 over 2.
  const FileDenialAliasProof later{"c", "permission-c", at("ep", 1), {}, at("ep", 5)};
  EXPECT_EQ(base.adding(later).runningObservation, at("ep", 5));
}

TEST(FileDenialAliasProof, SupportedTools) {
  EXPECT_TRUE(FileDenialAliasProof::supportsTool("apply_patch"));
  EXPECT_TRUE(FileDenialAliasProof::supportsTool("shell"));
  // Tool names are matched with exact case.
  EXPECT_FALSE(FileDenialAliasProof::supportsTool("Shell"));
  // Equality is not enough for turns: two absent ids, or two empty ones, do not show that the
  // messages share a turn.
  EXPECT_FALSE(FileDenialAliasProof::matchesTurn(std::nullopt, std::nullopt, "a1"));
  EXPECT_FALSE(FileDenialAliasProof::matchesTurn("", "", "a1"));
}

}  // namespace file_denial_alias_proof_test
}  // namespace varn::domain
