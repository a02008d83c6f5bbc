/*
 * Pins down the JSON forms and the equality rules of the transcript's small value types. Texts are
 * decoded to show what is accepted, bad ones must raise `DecodeError`, and several values are
 * encoded and decoded again to show that nothing is lost. Where a type also has a hash, equal
 * values are checked to hash alike, since unordered containers depend on it.
 */
#include <gtest/gtest.h>

#include <unordered_set>

#include "domain/file_denial_alias_proof.h"
#include "domain/transcript_identity_merge.h"
#include "domain/transcript_vocabulary.h"
#include "support/json_codec.h"

namespace varn::domain {
namespace transcript_vocabulary_test {

using support::DecodeError;
using support::decodeJsonText;
using support::encodeJsonText;

TEST(TranscriptVocabulary, RawValuesAreExact) {
  EXPECT_EQ(decodeJsonText<AgentMessagePhase>(R"("final_answer")"), AgentMessagePhase::finalAnswer);
  EXPECT_EQ(encodeJsonText(AgentMessagePhase::finalAnswer), R"("final_answer")");
  // The JSON spelling is the one that counts: the C++ enumerator name is refused, and so is a role
  // that differs only in case.
  EXPECT_THROW(decodeJsonText<AgentMessagePhase>(R"("finalAnswer")"), DecodeError);
  EXPECT_THROW(decodeJsonText<MessageState>(R"("paused")"), DecodeError);
  EXPECT_THROW(decodeJsonText<MessageRole>(R"("User")"), DecodeError);
  EXPECT_EQ(decodeJsonText<TranscriptSyncError>(R"("capacityExceeded")"), TranscriptSyncError::capacityExceeded);
}

TEST(TranscriptVocabulary, CoordinatesOrderOnlyWithinOneScope) {
  const TranscriptCoordinate s5{"s", 5}, t3{"t", 3}, sMinus2{"s", -2}, s3{"s", 3};
  EXPECT_FALSE(s5 == t3);
  // Across scopes neither coordinate is before the other, so a false `isBefore` must not be read
  // as "at or after".
  EXPECT_FALSE(s5.isBefore(t3));
  EXPECT_FALSE(t3.isBefore(s5));
  EXPECT_TRUE(sMinus2.isBefore(s3));
  EXPECT_FALSE(s3.isBefore(sMinus2));
  EXPECT_TRUE(s3.isAtOrAfter(s3));
  // The value 3 is larger than -2, yet the answer is false because the scopes differ.
  EXPECT_FALSE(t3.isAtOrAfter(sMinus2));
  EXPECT_THROW(decodeJsonText<TranscriptCoordinate>(R"({"scope":"s"})"), DecodeError);
  EXPECT_THROW(decodeJsonText<TranscriptCoordinate>(R"({"scope":"s","value":"1"})"), DecodeError);
  // Negative values are valid and the unknown key `x` is ignored, whereas a missing value or one
  // given as text is an error.
  EXPECT_EQ(decodeJsonText<TranscriptCoordinate>(R"({"scope":"s","value":-7,"x":1})"), (TranscriptCoordinate{"s", -7}));
}

TEST(TranscriptVocabulary, CanonicallyEquivalentTextsAreEqual) {
  const TranscriptCoordinate composed{"caf\xC3\xA9", 1};     // é as one scalar
  const TranscriptCoordinate decomposed{"cafe\xCC\x81", 1};  // e + combining acute
  EXPECT_EQ(composed, decomposed);
  // Equality treats both spellings as the same text, so the hash must too; otherwise an unordered
  // set could hold both.
  EXPECT_EQ(std::hash<TranscriptCoordinate>{}(composed), std::hash<TranscriptCoordinate>{}(decomposed));
}

TEST(TranscriptVocabulary, MessageSourceIsAOneKeyObject) {
  EXPECT_EQ(encodeJsonText(MessageSource::historyPage), R"({"historyPage":{}})");
  // An unknown key beside a known one is not counted, so this still has exactly one key.
  EXPECT_EQ(decodeJsonText<MessageSource>(R"({"live":{},"other":1})"), MessageSource::live);
  // Two known keys, no key at all and a lone unknown key fail with the same message, because the
  // last two both count as zero.
  for (const char* bad : {R"({"live":{},"history":{}})", "{}", R"({"later":{}})"}) {
    try {
      decodeJsonText<MessageSource>(bad);
      // Reached only when decoding did not throw; it ends the test with the offending text.
      FAIL() << bad;
    } catch (const DecodeError& error) {
      EXPECT_EQ(error.description(), "Invalid number of keys found, expected one.") << bad;
    }
  }
  EXPECT_THROW(decodeJsonText<MessageSource>(R"({"live":true})"), DecodeError);
}

TEST(TranscriptVocabulary, AliasProofIdsAreASet) {
  const auto a = decodeJsonText<FileDenialAliasProof>(
      R"({"canonicalCallID":"c","legacyCallID":"permission-c","sourcePosition":{"scope":"s","value":1},)"
      R"("legacyMessageIDs":["x","y","x"]})");
  const auto b = decodeJsonText<FileDenialAliasProof>(
      R"({"canonicalCallID":"c","legacyCallID":"permission-c","sourcePosition":{"scope":"s","value":1},)"
      R"("legacyMessageIDs":["y","x"]})");
  // The repeated "x" collapses, which leaves x and y, and their order in the JSON affects neither
  // equality nor the hash.
  EXPECT_EQ(a.legacyMessageIDs.size(), 2u);
  EXPECT_EQ(a, b);
  EXPECT_EQ(std::hash<FileDenialAliasProof>{}(a), std::hash<FileDenialAliasProof>{}(b));
  EXPECT_FALSE(a.runningObservation.has_value());
  EXPECT_EQ(decodeJsonText<FileDenialAliasProof>(encodeJsonText(a)), a);
  // The list of legacy message ids is required: leaving it out is an error, not an empty set.
  EXPECT_THROW(decodeJsonText<FileDenialAliasProof>(R"({"canonicalCallID":"c","legacyCallID":"p",)"
                                                     R"("sourcePosition":{"scope":"s","value":1}})"),
               DecodeError);
}

TEST(TranscriptVocabulary, IdentityMergeRangesKeepTheirOrder) {
  const std::string merge =
      R"({"agentID":"a","canonicalMessageID":"seg-1","canonicalPosition":{"scope":"s","value":1},)"
      R"("sourceIDPrefix":"seg-","sourceRanges":RANGES})";
  auto with = [&](const std::string& ranges) {
    std::string text = merge;
    // The 6 is the length of the placeholder; the search is case-sensitive, so it passes over
    // "sourceRanges".
    text.replace(text.find("RANGES"), 6, ranges);
    return text;
  };
  const auto forward = decodeJsonText<TranscriptIdentityMerge>(with("[[1,2],[4,6]]"));
  // Ranges need not ascend from one to the next; only the bounds inside a pair must, as [5,3]
  // below shows.
  const auto backward = decodeJsonText<TranscriptIdentityMerge>(with("[[4,6],[1,2]]"));
  EXPECT_FALSE(forward == backward);
  EXPECT_EQ(decodeJsonText<TranscriptIdentityMerge>(encodeJsonText(forward)), forward);
  // An absent replay is left out of the JSON altogether, not written as null.
  EXPECT_EQ(encodeJsonText(forward).find("providerReplay"), std::string::npos);
  for (const char* bad : {"[[5,3]]", "[[1]]", "[[1,2,3]]", "[1]", R"([["1",2]])", "[[1.5,2]]"}) {
    EXPECT_THROW(decodeJsonText<TranscriptIdentityMerge>(with(bad)), DecodeError) << bad;
  }
  const auto replay = decodeJsonText<TranscriptIdentityMerge>(
      R"({"agentID":"a","canonicalMessageID":"c","canonicalPosition":{"scope":"s","value":1},)"
      R"("sourceIDPrefix":"","sourceRanges":[],"providerReplay":{"role":"agent","positions":)"
      R"({"r1":{"scope":"t","value":4}}}})");
  // Ends the test when the replay is missing, since the next line dereferences it.
  ASSERT_TRUE(replay.providerReplay.has_value());
  EXPECT_EQ(replay.providerReplay->positions.at("r1"), (TranscriptCoordinate{"t", 4}));
  EXPECT_EQ(decodeJsonText<TranscriptIdentityMerge>(encodeJsonText(replay)), replay);
}

}  // namespace transcript_vocabulary_test
}  // namespace varn::domain
