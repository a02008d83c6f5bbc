/*
 * Answers the thread-creation requests by finding the ecosystem's creation source, calling it and
 * encoding the outcome as one reply. Each action begins from a neutral or unsupported outcome,
 * which stands when there is no source to ask. Creation is the guarded path: a first claim goes
 * through the fence, which is handed the source, the authorization check and the start as
 * callbacks, while a resumed claim turns into a lookup. Create, lookup and cancel turn an
 * exception of the source into a result; status and configuration let a cancellation through and
 * answer other failures with the neutral outcome.
 */
#include "connector/mailbox/http_creation_replies.h"

#include <exception>
#include <optional>
#include <utility>

#include "connector/engine/contracts/creation_options.h"
#include "connector/ingress/creation_sources.h"
#include "connector/model/creation_configuration_wire.h"
#include "connector/model/data_plane_replies.h"
#include "connector/model/device_request.h"
#include "connector/requests/creation_requests.h"
#include "connector/requests/fenced_creation.h"
#include "support/task.h"

namespace varn::connector {

namespace {

using domain::HostCreationCancellationResult;
using domain::HostCreationResult;
using domain::ThreadCreationStatus;

HostCreationResult unsupportedResult() { return domain::HostCreationFailed{"unsupported", std::nullopt}; }

// What no trustworthy status says: nothing known of the operation.
ThreadCreationStatus fallbackStatus(const std::string& operationID) {
  // Idempotent start is denied here because no source has vouched for it; claiming it could invite
  // a second start of the same operation.
  ThreadCreationStatus status;
  status.operationID = operationID;
  status.phase = ThreadCreationStatus::Phase::unknown;
  status.supportsIdempotentStart = false;
  return status;
}

// A lookup, its failure mapped with `remoteID`.
support::Task<HostCreationResult> lookupOrFailure(CreationSourcing& source, std::string operationID,
                                                  std::optional<std::string> remoteID) {
  // After the try exactly one of the two is set: a result, or the exception that is mapped into
  // one. The mapping gets the caller's remote id, so what was already known of the thread is
  // available to the failure result.
  std::optional<HostCreationResult> result;
  std::exception_ptr failure;
  try {
    result = co_await source.lookup(operationID, remoteID);
  } catch (...) {
    failure = std::current_exception();
  }
  if (!result) result = CreationRequests::creationResultFailure(failure, remoteID);
  co_return std::move(*result);
}

// Tells opencode the agent to create the thread with, then creates; a
// failure of the source (a cancellation included) is a result.
support::Task<HostCreationResult> startCreation(CreationSourcing& source,
                                                const DataPlaneCodec::request::ThreadCreate& request) {
  std::optional<HostCreationResult> result;
  std::exception_ptr failure;
  try {
    // The agent is not an argument of `create`, so it has to be set on the source before that
    // call. It is set even when the request names none, which replaces a value left by an earlier
    // request.
    if (request.eco == Ecosystem::opencode) source.setPendingCreateAgent(request.openCodeAgent);
    result = co_await source.create(request.operationID, request.selection);
  } catch (...) {
    failure = std::current_exception();
  }
  if (!result) result = CreationRequests::creationResultFailure(failure, std::nullopt);
  co_return std::move(*result);
}

support::Task<HostCreationResult> createResult(CreationActionEngine& engine,
                                               const DataPlaneCodec::request::ThreadCreate& request,
                                               support::Bytes payload, const OperationClaim& claim,
                                               const OperationAuthorization& authorized) {
  // Held as a shared pointer in this coroutine's frame, because the fence callbacks and
  // `startCreation` work on plain references to the source across suspensions.
  const std::shared_ptr<CreationSourcing> source = engine.creationSource(request.eco);
  if (!source) co_return unsupportedResult();
  // A resumed claim was announced before: whatever its first run did, the
  // creation is looked up, never started.
  if (claim.after) {
    // The create request carries no remote id, so the source has to find the thread by the
    // operation id alone.
    HostCreationResult found = co_await lookupOrFailure(*source, request.operationID, std::nullopt);
    co_return found;
  }
  const std::shared_ptr<CreationExecutionFence> fence = engine.creationFence();
  // Without a fence nothing could rule out a second start of the same bytes, so the source is not
  // called and the result is unknown rather than failed.
  if (!fence) co_return domain::HostCreationUnknown{std::nullopt};
  // The callbacks capture by reference. That holds because this coroutine awaits
  // `createUnderFence` to its end, and its caller in turn keeps the request and the authorization
  // alive while awaiting this one. An empty authorization counts as permission; a set one is asked
  // when the fence calls it, not once up front.
  FencedCreation creation{*fence,
                          *source,
                          std::string(support::rawValue(request.eco)),
                          request.operationID,
                          std::move(payload),
                          [&] { return !authorized || authorized(); },
                          [&] { return startCreation(*source, request); }};
  std::optional<HostCreationResult> result;
  std::exception_ptr failure;
  try {
    result = co_await createUnderFence(std::move(creation));
  } catch (...) {
    failure = std::current_exception();
  }
  // Cancelled while the fence or the source answered: nothing is known.
  if (!result) result = CreationRequests::creationResultFailure(failure, std::nullopt);
  co_return std::move(*result);
}

}  // namespace

support::Task<support::Bytes> HTTPCreationReplies::threadCreate(DataPlaneCodec::request::ThreadCreate request,
                                                                support::Bytes payload, OperationClaim claim,
                                                                OperationAuthorization authorized) {
  // `request` and `authorized` live in this coroutine's frame and are passed on by reference, so
  // this await must finish before either is moved from or given up.
  const HostCreationResult result = co_await createResult(*engine_, request, std::move(payload), claim, authorized);
  co_return DataPlaneCodec::encodeCreateResult(result, request.operationID, request.eco);
}

support::Task<support::Bytes> HTTPCreationReplies::threadLookup(DataPlaneCodec::request::ThreadLookup request,
                                                                OperationClaim claim,
                                                                OperationAuthorization authorized) {
  (void)claim;
  (void)authorized;
  // The claim is not consulted: a lookup starts nothing, so a resumed claim can simply ask again.
  const std::shared_ptr<CreationSourcing> source = engine_->creationSource(request.eco);
  HostCreationResult result = unsupportedResult();
  if (source) result = co_await lookupOrFailure(*source, request.operationID, request.remoteID);
  co_return DataPlaneCodec::encodeCreateResult(result, request.operationID, request.eco);
}

support::Task<support::Bytes> HTTPCreationReplies::threadCreationStatus(
    DataPlaneCodec::request::ThreadCreationStatus request, OperationClaim claim, OperationAuthorization authorized) {
  (void)claim;
  (void)authorized;
  ThreadCreationStatus status = fallbackStatus(request.operationID);
  if (const std::shared_ptr<CreationSourcing> source = engine_->creationSource(request.eco)) {
    std::optional<ThreadCreationStatus> answered;
    try {
      answered = co_await source->creationStatus(request.operationID);
    } catch (...) {
      // A cancelled task ends without a reply, so the fallback is not sent as though the source
      // had been asked and failed.
      if (support::isCancellation(std::current_exception())) throw;
      // The fallback status answers a failed source.
    }
    // A status of another operation is not this one's.
    if (answered && answered->operationID == request.operationID) status = std::move(*answered);
  }
  co_return DataPlaneCodec::encodeCreationStatus(status, request.eco);
}

support::Task<support::Bytes> HTTPCreationReplies::threadCancel(DataPlaneCodec::request::ThreadCancel request,
                                                                OperationClaim claim,
                                                                OperationAuthorization authorized) {
  (void)authorized;
  // Stays as the answer when the claim is resumed, in which case the source is not even fetched. A
  // first claim overwrites it with `unsupported`, the source's own answer or the mapped failure.
  HostCreationCancellationResult result = HostCreationCancellationResult::unknown;
  // A resumed cancel may have reached the host before: its outcome is unknown.
  if (!claim.after) {
    const std::shared_ptr<CreationSourcing> source = engine_->creationSource(request.eco);
    if (!source) {
      result = HostCreationCancellationResult::unsupported;
    } else {
      std::exception_ptr failure;
      try {
        result = co_await source->cancel(request.operationID, request.remoteID);
      } catch (...) {
        failure = std::current_exception();
      }
      // A cancellation of this task takes the same path as other exceptions here, so it too ends
      // in an encoded reply.
      if (failure) result = cancellationFailure(failure);
    }
  }
  co_return DataPlaneCodec::encodeCancellation(result, request.operationID, request.eco);
}

support::Task<support::Bytes> HTTPCreationReplies::threadCreationConfiguration(
    DataPlaneCodec::request::ThreadCreationConfiguration request, support::Bytes payload, OperationClaim claim,
    OperationAuthorization authorized) {
  (void)payload;
  (void)authorized;
  const CreationConfigurationWire::Request& asked = request.request;
  CreationConfigurationWire::Outcome outcome = CreationConfigurationWire::Outcome::unavailable;
  // A resumed claim is treated like a missing source: the null pointer skips the call below and
  // `unavailable` is encoded.
  const std::shared_ptr<CreationSourcing> source = claim.after ? nullptr : engine_->creationSource(asked.eco);
  if (source) {
    try {
      outcome = co_await source->confirmCreationConfiguration(asked.operationID, asked.agentID, asked.selection);
    } catch (...) {
      if (support::isCancellation(std::current_exception())) throw;
      // A source that cannot confirm leaves the configuration unavailable.
      outcome = CreationConfigurationWire::Outcome::unavailable;
    }
  }
  // Ecosystem, operation and agent are copied from the request and not from the source, so the
  // reply matches what was asked whatever the outcome.
  const CreationConfigurationWire::Response response{asked.eco, asked.operationID, asked.agentID, outcome};
  co_return CreationConfigurationWire::encode(response);
}

}  // namespace varn::connector
