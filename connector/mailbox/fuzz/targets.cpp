#include "connector/mailbox/fuzz/targets.h"

#include "connector/mailbox/http_paseo_read_works.h"
#include "connector/mailbox/read_recognition.h"
#include "connector/model/data_plane_codec_error.h"
#include "relay/relay_transport_error.h"
#include "support/tests/fuzz_property.h"

namespace varn::connector::fuzz {

void readBody(support::ByteView input) {
  using Kind = RecognizedRead::Kind;
  using Lane = relay::RelayReadLane;
  if (input.empty()) return;
  const Lane lane = relay::allReadLanes[input[0] % relay::allReadLanes.size()];
  const support::ByteView body(input.data() + 1, input.size() - 1);
  // A fixed operation: bodies of the corpus name it.
  const support::Uuid operation = *support::Uuid::parse("6F9619FF-8B86-D011-B42D-00C04FC964FF");
  RecognizedRead read;
  try {
    read = recognizeRead(lane, body, operation);
  } catch (const relay::RelayError& e) {
    const bool expected = e.kind() == relay::RelayTransportError::invalidResponse ||
                          (lane == Lane::pairing && e.kind() == relay::RelayTransportError::invalidConfiguration);
    support::testing::require(expected, "a refused read is invalidResponse (invalidConfiguration on pairing)");
    return;
  } catch (const DataPlaneCodecError&) {
    support::testing::require(lane == Lane::history || lane == Lane::live || lane == Lane::pages,
                              "only the device-request lanes pass the codec's error on");
    return;
  }
  support::testing::require(lane != Lane::pairing, "the pairing lane is never served here");
  switch (read.kind) {
    case Kind::historyPage:
      support::testing::require((lane == Lane::history || lane == Lane::pages) && read.historyPage.has_value(),
                                "history pages on the history and pages lanes only");
      break;
    case Kind::timelineHead:
      support::testing::require((lane == Lane::history || lane == Lane::live) && read.timelineHead.has_value(),
                                "timeline heads on the history and live lanes only");
      break;
    case Kind::hostTranscript:
      support::testing::require(lane == Lane::transcript && read.transcript->operation == operation,
                                "a transcript read of this operation");
      break;
    case Kind::setupSnapshot:
    case Kind::homeWatch:
      support::testing::require((lane == Lane::catalog || lane == Lane::home) && read.directory->operation == operation,
                                "a directory request of this operation");
      break;
    case Kind::hostSetupWatch:
    case Kind::hostDirectory:
    case Kind::homeSnapshot:
    case Kind::threadCatalog:
      support::testing::require(lane == Lane::catalog, "catalog reads on the catalog lane only");
      break;
    case Kind::laneRead:
      support::testing::require(lane == Lane::foreground || lane == Lane::provider || lane == Lane::options ||
                                    lane == Lane::projects,
                                "the lanes whose replies read their own bodies");
      break;
  }
}

void paseoReadRequest(support::ByteView input) {
  const support::Uuid operation = *support::Uuid::parse("6F9619FF-8B86-D011-B42D-00C04FC964FF");
  const support::Bytes data(input.begin(), input.end());
  // Recognition never reaches the engine: no face is needed.
  HTTPPaseoReadWorks works(nullptr);
  const OperationAuthorization authorized = [] { return true; };
  int taken = 0;
  taken += works.paseoPlanHTTPReadWork(data, "FP-1", authorized).has_value();
  taken += works.paseoThinkingHTTPReadWork(data, authorized).has_value();
  taken += works.paseoServiceTierHTTPReadWork(data, authorized).has_value();
  taken += works.paseoSessionModelHTTPReadWork(data, "FP-1", authorized).has_value();
  taken += works.workspaceFilesHTTPWork(data, operation, authorized).has_value();
  taken += works.gitDiffHTTPWork(data, operation, authorized, support::Duration::zero()).has_value();
  support::testing::require(taken <= 1, "at most one Paseo read work takes a request");
}

}  // namespace varn::connector::fuzz
