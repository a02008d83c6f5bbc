// Which read a body is, lane by lane (a body valid on another lane is not
// served on this one), and the read body fuzzer's corpus replayed.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "connector/mailbox/fuzz/targets.h"
#include "connector/mailbox/read_recognition.h"
#include "relay/relay_transport_error.h"
#include "connector/model/data_plane_codec_error.h"
#include "support/tests/expect_raises.h"
#include "support/tests/fuzz_corpus.h"

namespace read_recognition_test {

using namespace varn;
using namespace varn::connector;
using Kind = RecognizedRead::Kind;
using Lane = relay::RelayReadLane;

// Feeds recognizeRead a table of lane and body pairs under one fixed operation and checks the kind
// it returns or the error it raises. The small builders below produce the bodies, so the same text
// can be tried on several lanes and with a matching or a foreign operation. The last two tests run
// stored corpora through the fuzz targets instead.
const std::string op = "6F9619FF-8B86-D011-B42D-00C04FC964FF";
// Differs from op in its first digit only and is just as well formed, so a changed result comes
// from the mismatch and not from a malformed id.
const std::string other = "7F9619FF-8B86-D011-B42D-00C04FC964FF";

// An empty mode leaves the member out altogether, which is a different request from one that
// carries an empty string.
std::string directory(const std::string& operation, const std::string& mode) {
  std::string body = R"({"kind":"hostConversationDirectory","operation":")" + operation + "\"";
  if (!mode.empty()) body += R"(,"mode":")" + mode + "\"";
  return body + "}";
}
// Heads and pages carry the operation as requestID, where directories, watches and transcripts
// call it operation. The text is inserted as it stands, which lets page() below carry an id that
// is no UUID.
std::string head(const std::string& requestID) {
  return R"({"kind":"timelineHead","v":1,"eco":"paseo","requestID":")" + requestID + R"(","agentID":"a"})";
}
std::string page(const std::string& requestID) {
  return R"({"kind":"historyPage","v":1,"eco":"happy","requestID":")" + requestID + R"(","agentID":"a","limit":20})";
}

TEST(ReadRecognition, TheLaneAndTheBodyDecideTheRead) {
  struct Case {
    Lane lane;
    std::string body;
    std::optional<Kind> kind;  // none: refused with invalidResponse
  };
  const std::string watch = R"({"kind":"hostSetupWatch","operation":")" + op + "\"}";
  // Rows repeat a body across lanes on purpose: a snapshot/v2 directory is a homeSnapshot on
  // catalog and refused on home. On catalog an unmatched operation falls through to threadCatalog,
  // while home and transcript refuse it. The foreground and provider rows use text that is not
  // even JSON, so recognition there cannot depend on the body.
  const std::vector<Case> cases = {
      {Lane::catalog, watch, Kind::hostSetupWatch},
      // A watch of another operation is tried as a directory request, then read as a catalog.
      {Lane::catalog, R"({"kind":"hostSetupWatch","operation":")" + other + "\"}", Kind::threadCatalog},
      {Lane::catalog, directory(op, ""), Kind::hostDirectory},
      {Lane::catalog, directory(op, "snapshot/v2"), Kind::homeSnapshot},
      {Lane::catalog, directory(op, "setup-snapshot/v2"), Kind::setupSnapshot},
      {Lane::catalog, directory(op, "home-watch/v2"), Kind::homeWatch},
      {Lane::catalog, directory(other, ""), Kind::threadCatalog},
      // The home lane serves setup snapshots and home watches, nothing else.
      {Lane::home, watch, std::nullopt},
      {Lane::home, directory(op, ""), std::nullopt},
      {Lane::home, directory(op, "snapshot/v2"), std::nullopt},
      {Lane::home, directory(op, "home-watch/v2"), Kind::homeWatch},
      {Lane::home, directory(other, "home-watch/v2"), std::nullopt},
      {Lane::transcript, R"({"kind":"hostTranscript","operation":")" + op + R"(","action":"watch"})",
       Kind::hostTranscript},
      {Lane::transcript, R"({"kind":"hostTranscript","operation":")" + other + R"(","action":"watch"})",
       std::nullopt},
      {Lane::history, head(op), Kind::timelineHead},
      {Lane::history, page(op), Kind::historyPage},
      {Lane::history, page("not-a-uuid"), std::nullopt},
      {Lane::live, head(op), Kind::timelineHead},
      {Lane::live, page(op), std::nullopt},
      {Lane::pages, page(op), Kind::historyPage},
      {Lane::pages, head(op), std::nullopt},
      {Lane::foreground, "anything", Kind::laneRead},
      {Lane::provider, "anything", Kind::laneRead},
  };
  const support::Uuid operation = *support::Uuid::parse(op);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(support::rawValue(c.lane)) + " " + c.body);
    if (c.kind) {
      EXPECT_EQ(recognizeRead(c.lane, support::toBytes(c.body), operation).kind, *c.kind);
    } else {
      EXPECT_RAISES(relay::RelayTransportError::invalidResponse,
                    (void)recognizeRead(c.lane, support::toBytes(c.body), operation))
          << "recognised";
    }
  }
  // The pairing lane is refused with a different error from that of an unsuitable body, so the two
  // cases stay distinguishable to a caller.
  EXPECT_RAISES(relay::RelayTransportError::invalidConfiguration,
                (void)recognizeRead(Lane::pairing, support::toBytes("{}"), operation))
      << "the pairing lane recognised";
  // Text that is not JSON surfaces as the codec's own error, whereas well-formed JSON with a bad
  // id, as in the history row above, raises invalidResponse.
  EXPECT_THROW((void)recognizeRead(Lane::history, support::toBytes("not json"), operation), DataPlaneCodecError);
}

// No expectation is stated per body: the replay helper and the target decide what counts as a
// failure.
TEST(ReadBodyFuzzCorpus, EveryBodyIsRecognisedOrRefusedCleanly) {
  support::testing::replayCorpus("connector/mailbox/fuzz/corpus/read_body", fuzz::readBody, 13);
}

TEST(OperationClaimFuzzCorpus, EveryOpenedOperationIsRoutedOrRefusedCleanly) {
  support::testing::replayCorpus("connector/mailbox/fuzz/corpus/operation_claim", fuzz::operationClaim, 17);
}

}  // namespace read_recognition_test
