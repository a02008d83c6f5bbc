#include "connector/requests/creation_requests.h"

#include <utility>

#include "connector/engine/contracts/creation_options.h"
#include "connector/engine/engine_core.h"
#include "connector/engine/engine_state.h"
#include "connector/model/data_plane_replies.h"
#include "connector/requests/source_call.h"
#include "connector/requests/source_records.h"
#include "support/error.h"
#include "support/visit.h"

namespace varn::connector::requests {

namespace {

using domain::HostCreationCancellationResult;
using domain::HostCreationResult;
using domain::ThreadCreationError;
using observability::LogLevel;

std::optional<ThreadCreationError> creationErrorOf(const std::exception_ptr& error) {
  try {
    if (error) std::rethrow_exception(error);
  } catch (const support::Error& e) {
    return e.as<ThreadCreationError>();
  } catch (...) {
  }
  return std::nullopt;
}

// Outcome and level of a creation or lookup result.
void judgeResult(ServiceCompletion& completion, const HostCreationResult& result) {
  std::visit(support::Overloaded{[&](const domain::HostCreationPending&) {},
                                 [&](const domain::HostCreationCreated&) {
                                   completion.outcome = std::string(outcome::ok);
                                   completion.level = LogLevel::info;
                                 },
                                 [&](const domain::HostCreationFailed&) {
                                   completion.outcome = std::string(outcome::rejected);
                                   completion.level = LogLevel::warning;
                                 },
                                 [&](const domain::HostCreationUnknown&) {
                                   completion.outcome = std::string(outcome::rejected);
                                   completion.level = LogLevel::warning;
                                 }},
             result);
}

void bridgeErrorOutcome(ServiceCompletion& completion, std::int64_t sourceMs) {
  completion.outcome = std::string(outcome::bridgeError);
  completion.level = LogLevel::error;
  completion.sourceMs = sourceMs;
}

void noSourceOutcome(ServiceCompletion& completion) {
  completion.outcome = std::string(outcome::noSource);
  completion.level = LogLevel::warning;
}

}  // namespace

HostCreationResult CreationRequests::creationResultFailure(const std::exception_ptr& error,
                                                           std::optional<std::string> remoteID) {
  const std::optional<ThreadCreationError> code = creationErrorOf(error);
  if (code && domain::isProvenLocal(*code)) return domain::HostCreationFailed{"local-validation", std::nullopt};
  return domain::HostCreationUnknown{std::move(remoteID)};
}

HostCreationCancellationResult CreationRequests::cancellationFailure(const std::exception_ptr& error) {
  const std::optional<ThreadCreationError> code = creationErrorOf(error);
  if (!code) return HostCreationCancellationResult::unknown;
  switch (*code) {
    case ThreadCreationError::unsupported: return HostCreationCancellationResult::unsupported;
    case ThreadCreationError::invalidSelection:
    case ThreadCreationError::branchSetupFailed:
    case ThreadCreationError::withheld: return HostCreationCancellationResult::rejected;
    case ThreadCreationError::conflict:
    case ThreadCreationError::unverifiedCapability: return HostCreationCancellationResult::unknown;
  }
  return HostCreationCancellationResult::unknown;
}

std::shared_ptr<CreationSourcing> CreationRequests::creationSource(EngineCore& core, Ecosystem eco) {
  return core.withState([eco](EngineBox& box) -> std::shared_ptr<CreationSourcing> {
    const auto it = box.creationRegistrations.find(eco);
    return it == box.creationRegistrations.end() ? nullptr : it->second.source;
  });
}

support::Task<void> CreationRequests::deliverResult(IngressBinding binding, ServiceCompletion completion,
                                                    HostCreationResult result) const {
  const std::string operationID = completion.corr.value_or("");
  const Ecosystem eco = completion.eco;
  const std::function<support::Bytes()> encode = [&] {
    return DataPlaneCodec::encodeCreateResult(result, operationID, eco);
  };
  const AgentModelReply noLane;
  const std::optional<support::Instant> noCutoff;
  co_await delivery_.deliverService(std::move(binding), std::move(completion), noLane, noCutoff, encode);
}

support::Task<void> CreationRequests::deliverCancellation(IngressBinding binding, ServiceCompletion completion,
                                                          HostCreationCancellationResult result) const {
  const std::string operationID = completion.corr.value_or("");
  const Ecosystem eco = completion.eco;
  const std::function<support::Bytes()> encode = [&] {
    return DataPlaneCodec::encodeCancellation(result, operationID, eco);
  };
  const AgentModelReply noLane;
  const std::optional<support::Instant> noCutoff;
  co_await delivery_.deliverService(std::move(binding), std::move(completion), noLane, noCutoff, encode);
}

support::Task<void> CreationRequests::handleResultRequest(IngressBinding binding, ServiceCompletion completion,
                                                          ResultCall call, std::optional<std::string> remoteID,
                                                          std::function<void(CreationSourcing&)> beforeCall) const {
  EngineCore& core = delivery_.core();
  const Ecosystem eco = completion.eco;
  const support::Uuid connID = completion.connID;
  const std::shared_ptr<CreationSourcing> source = creationSource(core, eco);
  if (!source) {
    writeNoCreationSource(core, eco, completion.service, connID);
    noSourceOutcome(completion);
    HostCreationResult unsupported = domain::HostCreationFailed{"unsupported", std::nullopt};
    co_await deliverResult(std::move(binding), std::move(completion), std::move(unsupported));
    co_return;
  }
  if (beforeCall) beforeCall(*source);
  const auto sourceCall = [&]() { return call(*source); };
  SourceOutcome<HostCreationResult> outcome = co_await timedSourceCall<HostCreationResult>(delivery_, sourceCall);
  if (outcome.cancelled) co_return;
  HostCreationResult result;
  if (outcome.value) {
    result = std::move(*outcome.value);
    completion.sourceMs = outcome.sourceMs;
    judgeResult(completion, result);
  } else {
    result = creationResultFailure(outcome.error, std::move(remoteID));
    writeCreationError(core, eco, completion.service, connID, outcome.error);
    bridgeErrorOutcome(completion, outcome.sourceMs);
  }
  co_await deliverResult(std::move(binding), std::move(completion), std::move(result));
}

support::Task<void> CreationRequests::handleCreationRequest(IngressBinding binding, Ecosystem eco,
                                                            std::string operationID, domain::ThreadSelection selection,
                                                            std::optional<std::string> openCodeAgent,
                                                            support::Uuid connID, support::Date started) const {
  ServiceCompletion completion{"threadCreate", std::nullopt, std::nullopt, started, std::nullopt, eco, operationID,
                               connID};
  ResultCall create = [operationID, selection](CreationSourcing& source) {
    return source.create(operationID, selection);
  };
  std::function<void(CreationSourcing&)> beforeCall;
  if (eco == Ecosystem::opencode) {
    beforeCall = [openCodeAgent](CreationSourcing& source) { source.setPendingCreateAgent(openCodeAgent); };
  }
  const std::optional<std::string> noRemoteID;
  co_await handleResultRequest(std::move(binding), std::move(completion), std::move(create), noRemoteID,
                               std::move(beforeCall));
}

support::Task<void> CreationRequests::handleLookupRequest(IngressBinding binding, Ecosystem eco,
                                                          std::string operationID, std::optional<std::string> remoteID,
                                                          support::Uuid connID, support::Date started) const {
  ServiceCompletion completion{"threadLookup", std::nullopt, std::nullopt, started, std::nullopt, eco, operationID,
                               connID};
  ResultCall lookup = [operationID, remoteID](CreationSourcing& source) {
    return source.lookup(operationID, remoteID);
  };
  std::function<void(CreationSourcing&)> noBeforeCall;
  co_await handleResultRequest(std::move(binding), std::move(completion), std::move(lookup), remoteID,
                               std::move(noBeforeCall));
}

support::Task<void> CreationRequests::handleCancelRequest(IngressBinding binding, Ecosystem eco,
                                                          std::string operationID, std::optional<std::string> remoteID,
                                                          support::Uuid connID, support::Date started) const {
  EngineCore& core = delivery_.core();
  ServiceCompletion completion{"threadCancel", std::nullopt, std::nullopt, started, std::nullopt, eco, operationID,
                               connID};
  const std::shared_ptr<CreationSourcing> source = creationSource(core, eco);
  if (!source) {
    writeNoCreationSource(core, eco, completion.service, connID);
    noSourceOutcome(completion);
    const HostCreationCancellationResult unsupported = HostCreationCancellationResult::unsupported;
    co_await deliverCancellation(std::move(binding), std::move(completion), unsupported);
    co_return;
  }
  const auto cancelCall = [&]() { return source->cancel(operationID, remoteID); };
  SourceOutcome<HostCreationCancellationResult> call = co_await timedSourceCall<HostCreationCancellationResult>(delivery_, cancelCall);
  if (call.cancelled) co_return;
  HostCreationCancellationResult result = HostCreationCancellationResult::unknown;
  if (call.value) {
    result = *call.value;
    completion.sourceMs = call.sourceMs;
    const bool canceled = result == HostCreationCancellationResult::canceled;
    completion.outcome = std::string(canceled ? outcome::ok : outcome::rejected);
    completion.level = canceled ? LogLevel::info : LogLevel::warning;
  } else {
    result = cancellationFailure(call.error);
    writeCreationError(core, eco, completion.service, connID, call.error);
    bridgeErrorOutcome(completion, call.sourceMs);
  }
  co_await deliverCancellation(std::move(binding), std::move(completion), result);
}

}  // namespace varn::connector::requests
