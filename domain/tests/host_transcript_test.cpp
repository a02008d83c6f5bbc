/*
 * Pins the wire form of host transcript requests, pages, heads and events, with small equality and
 * raw-value checks for projection batches and thread work modes. Requests are tested in both
 * directions: exact encoded text, then a recogniser that must either return a full request or
 * nothing. Expected strings are assembled from one shared id, so a change in how ids are written
 * shows up in several tests.
 */
#include <gtest/gtest.h>

#include "domain/host_transcript.h"
#include "domain/projection_batch.h"
#include "domain/thread_work_mode.h"
#include "support/json_codec.h"

namespace varn::domain {
namespace host_transcript_test {

using support::decodeJsonText;
using support::encodeJsonText;

// Parsing gives an optional that is dereferenced while the program starts, so the literal must
// remain a valid id.
const support::Uuid kID = *support::Uuid::parse("0f8fad5b-d9cb-469f-a165-70867728950e");
// The same id in upper case, which is how it is encoded. Input in lower case is accepted as well,
// so comparing ids as text would be wrong where comparing the parsed values is right.
const std::string kIDText = "0F8FAD5B-D9CB-469F-A165-70867728950E";

std::optional<HostTranscriptRequest> recognise(const std::string& text) {
  return HostTranscriptRequest::decodeIfPresent(support::asBytes(text));
}

TEST(HostTranscript, GoldenRequests) {
  // A watch sets none of the optional fields, and none of them appears in the text, not even as
  // null.
  const HostTranscriptRequest watch(kID, HostTranscriptRequest::Action::watch);
  EXPECT_EQ(encodeJsonText(watch), R"({"action":"watch","kind":"hostTranscript","operation":")" + kIDText + R"("})");
  // The version is the largest unsigned 64-bit value, so a signed or floating-point step on the
  // way out or back would change it.
  const HostTranscriptRequest page(kID, HostTranscriptRequest::Action::page, "paseo", "a1",
                                   HostTranscriptRevision{kID, 18446744073709551615u}, 50);
  const std::string json = R"({"action":"page","agentID":"a1","ecosystem":"paseo","kind":"hostTranscript",)"
                           R"("offset":50,"operation":")" + kIDText + R"(","revision":{"source":")" + kIDText +
                           R"(","version":18446744073709551615}})";
  EXPECT_EQ(encodeJsonText(page), json);
  const auto back = recognise(json);
  // Must hold before the fields are read, as the recogniser returns an optional.
  ASSERT_TRUE(back);
  EXPECT_EQ(back->revision, page.revision);
  EXPECT_EQ(back->offset, 50);
  EXPECT_EQ(back->agentID, "a1");
}

TEST(HostTranscript, RecogniserAnswersNothingForOtherBodies) {
  const std::string op = R"("operation":")" + kIDText + R"(")";
  // An explicit null offset counts as absent, and the lower-case source id equals the shared one.
  const auto lower = recognise(R"({"kind":"hostTranscript","action":"page",)" + op + R"(,"offset":null,)" +
                               R"("revision":{"source":"0f8fad5b-d9cb-469f-a165-70867728950e","version":0}})");
  ASSERT_TRUE(lower);
  EXPECT_EQ(lower->offset, std::nullopt);
  EXPECT_EQ(lower->revision->source, kID);
  // A watch keeps the fields it does not use.
  EXPECT_EQ(recognise(R"({"kind":"hostTranscript","action":"watch","agentID":"a","offset":3,)" + op + "}")->offset, 3);

  // Bodies that are not a well-formed request give nothing and do not throw, so other traffic can
  // be tried against the recogniser. The kind is matched with exact case and must be present. An
  // optional field may be missing, but one with the wrong type, such as the offset "3" or an agent
  // id 7, refuses the whole body. A revision without a version, or with -1, does the same.
  const std::string refused[] = {
      "not json",
      "[]",
      R"({"kind":"HostTranscript","action":"watch",)" + op + "}",
      R"({"kind":"hostTranscripts","action":"watch",)" + op + "}",
      R"({"action":"watch",)" + op + "}",
      R"({"kind":"hostTranscript",)" + op + "}",
      R"({"kind":"hostTranscript","action":"peek",)" + op + "}",
      R"({"kind":"hostTranscript","action":"watch","operation":"nope"})",
      R"({"kind":"hostTranscript","action":"page","agentID":7,)" + op + "}",
      R"({"kind":"hostTranscript","action":"page","offset":"3",)" + op + "}",
      R"({"kind":"hostTranscript","action":"page","revision":{"source":")" + kIDText + R"("},)" + op + "}",
      R"({"kind":"hostTranscript","action":"page","revision":{"source":")" + kIDText + R"(","version":-1},)" + op +
          "}",
      R"({"kind":"hostTranscript","action":null,)" + op + "}",
  };
  for (const auto& body : refused) EXPECT_EQ(recognise(body), std::nullopt) << body;
  EXPECT_EQ(HostTranscriptRequest::decodeIfPresent(support::Bytes(HostTranscriptRequest::maximumRequestBytes + 1, ' ')),
            std::nullopt);
}

TEST(HostTranscript, PagesHeadsAndEvents) {
  const HostTranscriptRevision revision{kID, 3};
  const std::string revisionJson = R"({"source":")" + kIDText + R"(","version":3})";
  EXPECT_EQ(encodeJsonText(HostTranscriptPage{revision, {}, std::nullopt}),
            R"({"changes":[],"revision":)" + revisionJson + "}");
  // Offset 0 is a real value and is written; only an absent offset drops the key.
  EXPECT_EQ(encodeJsonText(HostTranscriptPage{revision, {}, 0}),
            R"({"changes":[],"nextOffset":0,"revision":)" + revisionJson + "}");
  EXPECT_EQ(encodeJsonText(HostTranscriptHead{}), R"({"revisions":{}})");
  HostTranscriptHead head;
  // The subscript alone creates an empty entry. It must be written as an empty object, which keeps
  // an ecosystem without agents distinct from one that is not listed.
  head.revisions["paseo"];
  head.revisions["happy"]["a1"] = revision;
  EXPECT_EQ(encodeJsonText(head), R"({"revisions":{"happy":{"a1":)" + revisionJson + R"(},"paseo":{}}})");

  // The update nests the change under its case name, and the expected text puts the ecosystem
  // beside the update and not inside it.
  const HostTranscriptUpdate update{"a1", revision, TolmChange{change::LocalMessageRetracted{"m1"}}};
  const std::string eventJson = encodeJsonText(HostTranscriptEvent{"paseo", update});
  EXPECT_EQ(eventJson, R"({"ecosystem":"paseo","update":{"agentID":"a1","change":{"localMessageRetracted":)"
                       R"({"messageID":"m1"}},"revision":)" + revisionJson + "}}");
  EXPECT_EQ(decodeJsonText<HostTranscriptEvent>(eventJson).update, update);
  // Direct decoding throws where the recogniser above returns nothing, for a negative version as
  // for a missing source.
  EXPECT_THROW(decodeJsonText<HostTranscriptRevision>(R"({"source":")" + kIDText + R"(","version":-1})"),
               support::DecodeError);
  EXPECT_THROW(decodeJsonText<HostTranscriptRevision>(R"({"version":1})"), support::DecodeError);
}

TEST(ProjectionBatch, ComparesAllFourFields) {
  const ProjectionBatch batch{kID, 1, {TolmChange{change::LocalMessageRetracted{"m"}}}, SyncCursor{"c"}};
  EXPECT_EQ(batch, (ProjectionBatch{kID, 1, {TolmChange{change::LocalMessageRetracted{"m"}}}, SyncCursor{"c"}}));
  // The four inequalities each replace one field and reuse the rest, so a field left out of the
  // comparison would make its line fail.
  EXPECT_FALSE(batch == (ProjectionBatch{kID, 2, batch.changes, batch.checkpoint}));
  EXPECT_FALSE(batch == (ProjectionBatch{kID, 1, batch.changes, std::nullopt}));
  EXPECT_FALSE(batch == (ProjectionBatch{support::Uuid{}, 1, batch.changes, batch.checkpoint}));
  EXPECT_FALSE(batch == (ProjectionBatch{kID, 1, {}, batch.checkpoint}));
}

TEST(ThreadWorkMode, RawValuesAreExact) {
  EXPECT_EQ(support::enumFromRaw<ThreadWorkMode>("worktree"), ThreadWorkMode::worktree);
  // Raw values match by exact case, and an unknown spelling gives nothing instead of a default
  // mode.
  EXPECT_EQ(support::enumFromRaw<ThreadWorkMode>("Local"), std::nullopt);
}

}  // namespace host_transcript_test
}  // namespace varn::domain
