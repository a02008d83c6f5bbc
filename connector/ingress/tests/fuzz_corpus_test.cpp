// The ingress fuzzers' corpora, replayed in every test run, and what the
// classification gives for the documents it knows.

#include <gtest/gtest.h>

#include "connector/ingress/control_payload.h"
#include "connector/ingress/fuzz/targets.h"
#include "connector/ingress/semantic_response.h"
#include "support/tests/fuzz_corpus.h"

namespace varn::connector {
namespace ingress_fuzz_corpus_test {

TEST(IngressFuzzCorpus, ControlPayloadsAreClassifiedCleanly) {
  support::testing::replayCorpus("connector/ingress/fuzz/corpus/control_payload", fuzz::controlPayload, 12);
}

TEST(IngressFuzzCorpus, SemanticResponsesParseOrAreRefusedCleanly) {
  support::testing::replayCorpus("connector/ingress/fuzz/corpus/semantic_response", fuzz::semanticResponse, 9);
}

TEST(IngressFuzzCorpus, FrameDocumentsReadAsTheGeneralParserReadsThem) {
  support::testing::replayCorpus("connector/ingress/fuzz/corpus/frame_document", fuzz::frameDocument, 28);
}

support::Bytes bytesOf(std::string_view text) { return support::Bytes(text.begin(), text.end()); }

// The expected value is the index of the variant's alternative, so moving an alternative in the
// variant changes what each row means even when the classification itself is unchanged.
TEST(ControlPayloadKind, IsTriedInOrder) {
  struct Case {
    std::string payload;
    std::size_t kind;  // the alternative's position, for the table only
  };
  // The hello check wins over the type: the second row has both a key and type "ping" and gives 1,
  // not 2. A four-character key is no hello and falls to 5. A ping with one more member, or
  // spelled "Ping", falls to 5 too, so the match is exact and case-sensitive, while peer_closed is
  // found with its connID beside it.
  const std::vector<Case> cases = {
      {R"({"type":"peer_closed","connID":"x"})", 0},
      {R"({"publicKey":"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=","type":"ping"})", 1},  // a hello whatever else
      {R"({"type":"ping"})", 2},
      {R"({"type":"pong"})", 3},
      {R"({"type":"resync"})", 4},
      {R"({"type":"ping","n":1})", 5},
      {R"({"type":"Ping"})", 5},
      {R"({"publicKey":"AAAA"})", 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.payload);
    EXPECT_EQ(classifyControlPayload(bytesOf(c.payload)).index(), c.kind);
  }
}

TEST(SemanticResponseParse, TakesTheFirstPresentBodySorted) {
  // Here "failure" stands before "result" in the text and is still passed over, so the order in
  // the document does not choose the body. The chosen object is written again with sorted keys,
  // "a/b" before "z", and with its slash unescaped.
  auto parsed = parseSemanticResponse(
      bytesOf(R"({"kind":"semanticResponse","idempotencyKey":"k","failure":1,"result":{"z":1,"a/b":[true]}})"));
  ASSERT_TRUE(std::holds_alternative<SemanticResponse>(parsed));
  const auto& response = std::get<SemanticResponse>(parsed);
  EXPECT_EQ(response.idempotencyKey, "k");
  EXPECT_EQ(std::string(response.body.begin(), response.body.end()), R"({"a/b":[true],"z":1})");
  // A null result is neither skipped as absent nor sent on as a null body: the parse gives a
  // refusal with a fixed message.
  auto refused = parseSemanticResponse(bytesOf(R"({"kind":"semanticResponse","idempotencyKey":"k","result":null})"));
  ASSERT_TRUE(std::holds_alternative<SemanticResponseRefusal>(refused));
  EXPECT_EQ(std::get<SemanticResponseRefusal>(refused).message, "semanticResponse body not serializable");
}

}  // namespace ingress_fuzz_corpus_test
}  // namespace varn::connector
