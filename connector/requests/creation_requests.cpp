#include "connector/requests/creation_requests.h"

#include <utility>

#include "connector/engine/contracts/creation_options.h"
#include "connector/engine/creation_bindings.h"
#include "connector/engine/engine_service.h"
#include "connector/model/data_plane_replies.h"
#include "connector/ingress/creation_sources.h"
#include "connector/ingress/response_send.h"
#include "connector/requests/requests_internal.h"
#include "support/error.h"
#include "support/visit.h"

namespace varn::connector {

namespace {

using domain::HostCreationCancellationResult;
using domain::HostCreationResult;
using domain::ThreadCreationError;
using observability::LogLevel;
using requests_detail::SourceOutcome;
using requests_detail::timedSourceCall;
using requests_detail::writeCreationError;

std::optional<ThreadCreationError> creationErrorOf(const std::exception_ptr& error) {
  try {
    if (error) std::rethrow_exception(error);
  } catch (const support::Error& e) {
    return e.as<ThreadCreationError>();
  } catch (...) {
    // Any other error: not a creation error.
  }
  return std::nullopt;
}

// Outcome and level of a creation or lookup result.
void judgeResult(ServiceDelivery& completion, const HostCreationResult& result) {
  std::visit(support::Overloaded{[&](const domain::HostCreationPending&) {},
                                 [&](const domain::HostCreationCreated&) {
                                   completion.outcome = std::string("ok");
                                   completion.level = LogLevel::info;
                                 },
                                 [&](const domain::HostCreationFailed&) {
                                   completion.outcome = std::string("rejected");
                                   completion.level = LogLevel::warning;
                                 },
                                 [&](const domain::HostCreationUnknown&) {
                                   completion.outcome = std::string("rejected");
                                   completion.level = LogLevel::warning;
                                 }},
             result);
}

void bridgeErrorOutcome(ServiceDelivery& completion, std::int64_t sourceMs) {
  completion.outcome = std::string("bridgeError");
  completion.level = LogLevel::error;
  completion.sourceMs = sourceMs;
}

void noSourceOutcome(ServiceDelivery& completion) {
  completion.outcome = std::string("noSource");
  completion.level = LogLevel::warning;
}

}  // namespace

HostCreationResult CreationRequests::creationResultFailure(const std::exception_ptr& error,
                                                           std::optional<std::string> remoteID) {
  const std::optional<ThreadCreationError> code = creationErrorOf(error);
  if (code && domain::isProvenLocal(*code)) return domain::HostCreationFailed{"local-validation", std::nullopt};
  return domain::HostCreationUnknown{std::move(remoteID)};
}

support::Task<void> CreationRequests::deliverResult(IngressBinding binding, ServiceDelivery delivery,
                                                    HostCreationResult result) const {
  std::function<support::Bytes()> encode = [result = std::move(result), operationID = delivery.corr.value_or(""),
                                            eco = delivery.eco] {
    return DataPlaneCodec::encodeCreateResult(result, operationID, eco);
  };
  co_await replies_.deliverService(std::move(binding), std::move(delivery), std::move(encode));
}

support::Task<void> CreationRequests::deliverCancellation(IngressBinding binding, ServiceDelivery delivery,
                                                          HostCreationCancellationResult result) const {
  std::function<support::Bytes()> encode = [result, operationID = delivery.corr.value_or(""), eco = delivery.eco] {
    return DataPlaneCodec::encodeCancellation(result, operationID, eco);
  };
  co_await replies_.deliverService(std::move(binding), std::move(delivery), std::move(encode));
}

support::Task<void> CreationRequests::handleResultRequest(IngressBinding binding, ServiceDelivery completion,
                                                          ResultCall call, std::optional<std::string> remoteID,
                                                          std::function<void(CreationSourcing&)> beforeCall) const {
  const Ecosystem eco = completion.eco;
  const support::Uuid connID = completion.connID;
  const std::shared_ptr<CreationSourcing> source = creation_.source(eco);
  if (!source) {
    writeNoCreationSource(log_, eco, completion.service, connID);
    noSourceOutcome(completion);
    HostCreationResult unsupported = domain::HostCreationFailed{"unsupported", std::nullopt};
    co_await deliverResult(std::move(binding), std::move(completion), std::move(unsupported));
    co_return;
  }
  if (beforeCall) beforeCall(*source);
  const auto sourceCall = [&]() { return call(*source); };
  SourceOutcome<HostCreationResult> outcome = co_await timedSourceCall<HostCreationResult>(log_, sourceCall);
  if (outcome.cancelled) co_return;
  HostCreationResult result;
  if (outcome.value) {
    result = std::move(*outcome.value);
    completion.sourceMs = outcome.sourceMs;
    judgeResult(completion, result);
  } else {
    result = creationResultFailure(outcome.error, std::move(remoteID));
    writeCreationError(log_, eco, completion.service, connID, outcome.error);
    bridgeErrorOutcome(completion, outcome.sourceMs);
  }
  co_await deliverResult(std::move(binding), std::move(completion), std::move(result));
}

support::Task<void> CreationRequests::handleCreationRequest(RequestContext context,
                                                            DataPlaneCodec::request::ThreadCreate request) const {
  const Ecosystem eco = request.eco;
  const std::string operationID = request.operationID;
  const domain::ThreadSelection selection = request.selection;
  const std::optional<std::string> openCodeAgent = request.openCodeAgent;
  ServiceDelivery completion{"threadCreate", std::nullopt, std::nullopt, context.started, std::nullopt, eco,
                             operationID, context.connID, nullptr, std::nullopt};
  ResultCall create = [operationID, selection](CreationSourcing& source) {
    return source.create(operationID, selection);
  };
  std::function<void(CreationSourcing&)> beforeCall;
  if (eco == Ecosystem::opencode) {
    beforeCall = [openCodeAgent](CreationSourcing& source) { source.setPendingCreateAgent(openCodeAgent); };
  }
  const std::optional<std::string> noRemoteID;
  co_await handleResultRequest(context.binding, std::move(completion), std::move(create), noRemoteID,
                               std::move(beforeCall));
}

support::Task<void> CreationRequests::handleLookupRequest(RequestContext context,
                                                          DataPlaneCodec::request::ThreadLookup request) const {
  const std::string operationID = request.operationID;
  const std::optional<std::string> remoteID = request.remoteID;
  ServiceDelivery completion{"threadLookup", std::nullopt, std::nullopt, context.started, std::nullopt, request.eco,
                             operationID, context.connID, nullptr, std::nullopt};
  ResultCall lookup = [operationID, remoteID](CreationSourcing& source) {
    return source.lookup(operationID, remoteID);
  };
  std::function<void(CreationSourcing&)> noBeforeCall;
  co_await handleResultRequest(context.binding, std::move(completion), std::move(lookup), remoteID,
                               std::move(noBeforeCall));
}

support::Task<void> CreationRequests::handleCancelRequest(RequestContext context,
                                                          DataPlaneCodec::request::ThreadCancel request) const {
  const Ecosystem eco = request.eco;
  const std::string operationID = request.operationID;
  const std::optional<std::string> remoteID = request.remoteID;
  const support::Uuid connID = context.connID;
  IngressBinding binding = context.binding;
  ServiceDelivery completion{"threadCancel", std::nullopt, std::nullopt, context.started, std::nullopt, eco,
                             operationID, connID, nullptr, std::nullopt};
  const std::shared_ptr<CreationSourcing> source = creation_.source(eco);
  if (!source) {
    writeNoCreationSource(log_, eco, completion.service, connID);
    noSourceOutcome(completion);
    const HostCreationCancellationResult unsupported = HostCreationCancellationResult::unsupported;
    co_await deliverCancellation(std::move(binding), std::move(completion), unsupported);
    co_return;
  }
  const auto cancelCall = [&]() { return source->cancel(operationID, remoteID); };
  SourceOutcome<HostCreationCancellationResult> call =
      co_await timedSourceCall<HostCreationCancellationResult>(log_, cancelCall);
  if (call.cancelled) co_return;
  HostCreationCancellationResult result = HostCreationCancellationResult::unknown;
  if (call.value) {
    result = *call.value;
    completion.sourceMs = call.sourceMs;
    const bool canceled = result == HostCreationCancellationResult::canceled;
    completion.outcome = std::string(canceled ? "ok" : "rejected");
    completion.level = canceled ? LogLevel::info : LogLevel::warning;
  } else {
    result = cancellationFailure(call.error);
    writeCreationError(log_, eco, completion.service, connID, call.error);
    bridgeErrorOutcome(completion, call.sourceMs);
  }
  co_await deliverCancellation(std::move(binding), std::move(completion), result);
}

}  // namespace varn::connector
