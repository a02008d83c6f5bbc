// Thread creation for peer devices: one peer creation id per operation and
// device, reserved with the selection's bytes in the creation execution
// fence; every hand-over to the Paseo creation source and every status
// handed out is tied to the lane sampled first.
#include "connector/engine/contracts/creation_options.h"
#include "connector/engine/creation_bindings.h"
#include "connector/peer/peer_operations.h"
#include "connector/requests/fenced_creation.h"
#include "support/json_codec.h"
#include "support/json_library.h"

namespace varn::connector {

using domain::ThreadCreationStatus;
using support::Task;

namespace {

constexpr std::string_view fenceScope = "paseo";

ThreadCreationStatus unknownStatus(const std::string& operationID) {
  ThreadCreationStatus status;
  status.operationID = operationID;
  status.phase = ThreadCreationStatus::Phase::unknown;
  return status;
}

ThreadCreationStatus failedStatus(const std::string& operationID, std::string code) {
  return ThreadCreationStatus::fromResult(operationID, domain::HostCreationFailed{std::move(code), std::nullopt});
}

// The source's status shown under the phone's operation id.
ThreadCreationStatus renamed(ThreadCreationStatus status, const std::string& operationID) {
  status.operationID = operationID;
  return status;
}

}  // namespace

support::Bytes PeerOperations::irohSelectionPayload(const domain::ThreadSelection& selection) {
  if (selection.hostID || selection.eco != std::optional<std::string>("paseo")) {
    support::raise(domain::ThreadCreationError::invalidSelection, "a peer creation names no host and the paseo ecosystem");
  }
  const std::string text = support::writeJson(support::encodeJson(selection));
  return support::Bytes(text.begin(), text.end());
}

Task<ThreadCreationStatus> PeerOperations::createIrohSession(std::string operationID, domain::ThreadSelection selection,
                                                             std::string device) {
  support::Bytes payload = irohSelectionPayload(selection);
  const std::optional<CreationSample> sample = co_await needs_.waitForLane(false, std::chrono::seconds(10));
  if (!sample) co_return unknownStatus(operationID);
  if (!sample->source) co_return failedStatus(operationID, "unsupported");
  const std::string creationID = irohCreationID(operationID, device);
  const std::shared_ptr<CreationSourcing> source = needs_.laneSource();
  if (!source) co_return failedStatus(operationID, "unsupported");
  if (!needs_.fence) co_return unknownStatus(operationID);
  const std::uint64_t lane = sample->id;
  // The lane may have been replaced while the fence or the source answered.
  FencedCreation creation{*needs_.fence,
                          *source,
                          std::string(fenceScope),
                          creationID,
                          std::move(payload),
                          [&] { return needs_.laneStill(lane); },
                          [&] { return source->create(creationID, selection); }};
  std::optional<domain::HostCreationResult> result;
  try {
    result = co_await createUnderFence(std::move(creation));
  } catch (...) {
    // Only a cancellation comes out: the outcome is not known.
  }
  if (!result) co_return unknownStatus(operationID);
  co_return ThreadCreationStatus::fromResult(operationID, *result);
}

Task<ThreadCreationStatus> PeerOperations::irohCreationStatus(std::string operationID, std::string device) {
  const std::string creationID = irohCreationID(operationID, device);
  const std::optional<CreationSample> sample = needs_.laneNow();
  if (!sample || !sample->source) co_return unknownStatus(operationID);
  const ThreadCreationStatus status = co_await sample->source->creationStatus(creationID);
  if (status.operationID != creationID || !needs_.laneStill(sample->id)) co_return unknownStatus(operationID);
  co_return renamed(status, operationID);
}

Task<void> PeerOperations::watchIrohCreation(std::string operationID, std::string device, StatusSend send) {
  const std::string creationID = irohCreationID(operationID, device);
  const std::optional<CreationSample> sample = needs_.laneNow();
  if (!sample || !sample->source) co_return;
  std::optional<support::AsyncStream<ThreadCreationStatus>> stream = sample->source->watchCreationProgress(creationID);
  if (!stream) co_return;
  while (true) {
    std::optional<ThreadCreationStatus> next = co_await stream->next();
    if (!next) co_return;
    co_await support::checkCancellation();
    if (next->operationID != creationID || !needs_.laneStill(sample->id)) co_return;
    ThreadCreationStatus shown = renamed(std::move(*next), operationID);
    co_await send(std::move(shown));
  }
}

Task<bool> PeerOperations::confirmIrohCreation(std::string operationID, std::string agentID,
                                               domain::ThreadSelection selection, std::string device) {
  const std::string creationID = irohCreationID(operationID, device);
  support::Bytes payload = irohSelectionPayload(selection);
  if (!needs_.fence) co_return false;
  const bool reserved = co_await needs_.fence->matches(std::string(fenceScope), creationID, std::move(payload));
  if (!reserved) co_return false;
  const std::optional<CreationSample> sample = needs_.laneNow();
  if (!sample || !sample->source) co_return false;
  const ThreadCreationStatus status = co_await sample->source->creationStatus(creationID);
  if (status.operationID != creationID || status.phase != ThreadCreationStatus::Phase::completed || !status.key ||
      status.key->agentID != agentID) {
    co_return false;
  }
  const bool cancelled = support::isCancelled(co_await support::cancellationState);
  if (cancelled || !needs_.laneStill(sample->id)) co_return false;
  const CreationConfigurationWire::Outcome outcome =
      co_await sample->source->confirmCreationConfiguration(creationID, agentID, selection);
  co_return outcome == CreationConfigurationWire::Outcome::confirmed && needs_.laneStill(sample->id);
}

}  // namespace varn::connector
