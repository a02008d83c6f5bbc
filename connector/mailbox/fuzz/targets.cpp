/*
 * Checks rules of the mailbox's decoders, recognisers and routing against arbitrary bytes, one
 * function per fuzz target. Each function feeds the input to the code under test, treats the
 * refusals it expects as a normal end, and states what must hold otherwise through
 * support::testing::require. Exceptions of other types are not caught and so leave the target as a
 * finding. Where a choice is needed besides the body, such as a lane or the claim's flags, the
 * first byte supplies it. Works built here are tested for presence and not run.
 */
#include "connector/mailbox/fuzz/targets.h"

#include "connector/mailbox/action_admission.h"
#include "connector/mailbox/archive_read_work.h"
#include "connector/mailbox/http_paseo_read_works.h"
#include "connector/mailbox/operation_admission.h"
#include "connector/mailbox/read_recognition.h"
#include "connector/model/data_plane_codec.h"
#include "connector/model/git_facts_wire.h"
#include "pairing/archive_read_wire.h"
#include "support/json_codec.h"
#include "connector/model/data_plane_codec_error.h"
#include "relay/relay_transport_error.h"
#include "support/tests/fuzz_property.h"

namespace varn::connector::fuzz {

// Recognises the body as a read of one lane, then checks both directions: a refusal must be of a
// type that lane may raise, and an accepted read must be of a kind that lane may serve.
void readBody(support::ByteView input) {
  using Kind = RecognizedRead::Kind;
  using Lane = relay::RelayReadLane;
  // Without a first byte there is no lane to pick, and `size() - 1` below would wrap around.
  if (input.empty()) return;
  // The remainder lets every byte value name a lane; values past the last lane start again at the
  // first.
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
  } catch (const support::DecodeError&) {
    // The codec passes a record's own JSON reader's refusal on (a push control
    // or host-setup request without a field it needs).
    support::testing::require(lane == Lane::history || lane == Lane::live || lane == Lane::pages,
                              "only the device-request lanes pass a record's JSON error on");
    return;
  }
  // Reaching this point means recognizeRead returned, while for the pairing lane it must have
  // thrown.
  support::testing::require(lane != Lane::pairing, "the pairing lane is never served here");
  // There is no default case, so a compiler that warns about unhandled enumerators points here
  // when a kind is added. Where a read carries an operation, it must be the one passed in, not one
  // taken from the body.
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

namespace {

// Reads "<n>:<agent>:<rest>" back: the agent of n bytes and the rest.
std::optional<std::pair<std::string, std::string>> counted(std::string_view text) {
  // Text without a colon, or with one at the very start, has no count to read. The count is what
  // allows colons inside the agent: "3:a:b:m1" gives the agent "a:b" and the rest "m1".
  const auto colon = text.find(':');
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  std::size_t n = 0;
  for (const char c : text.substr(0, colon)) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<std::size_t>(c - '0');
    // Stops as soon as the count exceeds the whole text, so a long row of digits cannot overflow
    // `n`. For "999:ab:c", eight characters long, the first digit already ends it.
    if (n > text.size()) return std::nullopt;
  }
  const std::string_view after = text.substr(colon + 1);
  // The size is tested first so that `after[n]` is in range. A count of 3 needs at least four
  // characters, the agent and its colon; the rest may be empty.
  if (after.size() < n + 1 || after[n] != ':') return std::nullopt;
  return std::pair{std::string(after.substr(0, n)), std::string(after.substr(n + 1))};
}

}  // namespace

// Decodes a device request, derives its action key and checks that agent and remainder can be read
// back from it. A key that reads back this way cannot be shared by two different pairs of agent
// and id.
void actionBody(support::ByteView input) {
  namespace request = DataPlaneCodec::request;
  DataPlaneCodec::DeviceRequest decoded;
  try {
    decoded = DataPlaneCodec::decodeDeviceRequest(input);
  } catch (const support::Error&) {
    return;  // the codec's refusal (its own error or a record's JSON reader's)
  }
  relay::RelayOperationChannel::Claim claim;
  claim.id = *support::Uuid::parse("6F9619FF-8B86-D011-B42D-00C04FC964FF");
  claim.fingerprint = "fingerprint";
  std::string key;
  try {
    // Requests that are no action must be refused here, and only with invalidResponse.
    key = HTTPActionAdmission::actionKey(decoded, claim);
  } catch (const relay::RelayError& e) {
    support::testing::require(e.kind() == relay::RelayTransportError::invalidResponse,
                              "a request that is no action is invalidResponse");
    return;
  }
  support::testing::require(!key.empty(), "an action key is never empty");
  // The prefix is required first because substr throws when it starts past the end of the key.
  const auto readsBack = [&](std::string_view prefix, const std::string& agent, const std::string& rest) {
    support::testing::require(key.starts_with(prefix), "the key begins with its kind and ecosystem");
    const auto parts = counted(std::string_view(key).substr(prefix.size()));
    support::testing::require(parts && parts->first == agent && parts->second == rest,
                              "the key reads back to its agent and the rest");
  };
  // For the agent "agent" and message "m1" on happy, the key must be "message:happy:" followed by
  // "5:agent:m1". Commands that are not messages are held only to the non-empty rule above.
  if (const auto* command = std::get_if<request::Command>(&decoded)) {
    if (const auto* message = std::get_if<domain::SendMessageCommand>(&command->command)) {
      readsBack("message:" + std::string(support::rawValue(command->eco)) + ":", message->agentID, message->messageID);
    }
  } else if (const auto* interrupt = std::get_if<request::TurnInterrupt>(&decoded)) {
    readsBack("interrupt:" + std::string(support::rawValue(interrupt->eco)) + ":", interrupt->agentID,
              interrupt->turnID);
  } else if (std::holds_alternative<request::HostSetupMutation>(decoded)) {
    support::testing::require(key.starts_with(HTTPActionAdmission::hostSetupKeyPrefix),
                              "a host-setup key begins with its prefix");
  }
}

// Builds a claim from the first byte, decodes the rest as a command and compares routeOperation
// with a route worked out here independently. For reads it then checks the recognition of archive
// and git-facts bodies as well.
void operationClaim(support::ByteView input) {
  namespace wire = pairing::BusinessOperationWire;
  using support::testing::require;
  if (input.empty()) return;
  OperationClaim claim;
  // The operation the corpus's bodies name.
  claim.id = *support::Uuid::parse("6F9619FF-8B86-D011-B42D-00C04FC964FF");
  claim.device = "dev-1";
  claim.fingerprint = "fingerprint";
  // The lowest three bits set the class and cancel flags, the next two the cursor.
  claim.interactive = (input[0] & 1) != 0;
  claim.control = (input[0] & 2) != 0;
  claim.cancelling = (input[0] & 4) != 0;
  if (input[0] & 8) claim.after = 5;
  // Runs after the line above, so with both bits set the cursor is the largest 32-bit value and
  // not 5.
  if (input[0] & 16) claim.after = 0xFFFF'FFFFu;
  const support::ByteView body(input.data() + 1, input.size() - 1);
  wire::Command command;
  try {
    command = wire::decodeCommand(body);
  } catch (const support::Error&) {
    return;  // the codec's refusal (its own error or the JSON reader's)
  }
  const auto* request = std::get_if<wire::RequestCommand>(&command);
  const auto* action = std::get_if<wire::ActionCommand>(&command);
  // A command that is neither a request nor an action leaves both pointers null and so counts as
  // not carried.
  const bool carried = (request && request->requestID == claim.id) || (action && action->requestID == claim.id);
  OperationRoute route;
  try {
    route = routeOperation(claim, command);
  } catch (const relay::RelayError& e) {
    require(e.kind() == relay::RelayTransportError::invalidResponse && !carried,
            "only a command no claim carries, or another operation's, is refused");
    return;
  }
  // Together with the check in the handler above, this makes routing succeed exactly when the
  // command carries the claim's operation id.
  require(carried, "a routed command is this operation's request or action");
  if (action) {
    require(route == OperationRoute::action, "an action goes to action admission");
    return;
  }
  // `request` is not null from here on: the command is carried and is no action. The order of the
  // conditions is the precedence under test. A first byte of 5 sets interactive and cancelling and
  // expects refusedRead; 12 sets cancelling and a cursor and expects cancelRead.
  const OperationRoute expected = claim.interactive || claim.control ? OperationRoute::refusedRead
                                  : claim.cancelling                 ? OperationRoute::cancelRead
                                  : claim.after                      ? OperationRoute::resumedRead
                                                                     : OperationRoute::freshRead;
  require(route == expected, "a read's route follows the claim's class, cancel and cursor in that order");
  // An empty weak engine pointer is enough, because the work is only tested for presence. The same
  // bytes are decoded separately below, so a missed archive read is caught as well as a wrongly
  // taken one.
  const bool archive = archiveHTTPReadWork(request->gitFacts, claim.device, [] { return true; }, {}).has_value();
  const std::string text(reinterpret_cast<const char*>(request->gitFacts.data()), request->gitFacts.size());
  const auto decoded = support::tryDecode([&] { return support::decodeJsonText<pairing::ArchiveReadWire>(text); });
  require(archive == (decoded && decoded->isValid()), "an archive work exactly for a valid archive read");
  if (GitFactsWire::isOperationRequest(request->gitFacts, request->requestID)) {
    // Not wrapped in a try: once isOperationRequest has accepted the bytes, a decoding error
    // counts as a finding.
    const auto facts = GitFactsWire::decodeUplink(request->gitFacts);
    require(facts.remainingMs && (facts.eco == Ecosystem::happy || facts.eco == Ecosystem::paseo),
            "git facts run only with a budget, for happy or paseo");
  }
}

// Offers the same bytes to six recognisers and counts how many take them. None is fine; with two,
// the answer would depend on which was asked first.
void paseoReadRequest(support::ByteView input) {
  const support::Uuid operation = *support::Uuid::parse("6F9619FF-8B86-D011-B42D-00C04FC964FF");
  const support::Bytes data(input.begin(), input.end());
  // Recognition never reaches the engine: no face is needed.
  HTTPPaseoReadWorks works(nullptr);
  const OperationAuthorization authorized = [] { return true; };
  int taken = 0;
  // has_value() adds 0 or 1, so `taken` ends as the number of recognisers that accepted the
  // request.
  taken += works.paseoPlanHTTPReadWork(data, "FP-1", authorized).has_value();
  taken += works.paseoThinkingHTTPReadWork(data, authorized).has_value();
  taken += works.paseoServiceTierHTTPReadWork(data, authorized).has_value();
  taken += works.paseoSessionModelHTTPReadWork(data, "FP-1", authorized).has_value();
  taken += works.workspaceFilesHTTPWork(data, operation, authorized).has_value();
  taken += works.gitDiffHTTPWork(data, operation, authorized, support::Duration::zero()).has_value();
  support::testing::require(taken <= 1, "at most one Paseo read work takes a request");
}

}  // namespace varn::connector::fuzz
