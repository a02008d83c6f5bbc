#include "connector/requests/provisioning_requests.h"

#include <utility>

#include "connector/engine/engine_core.h"
#include "connector/engine/engine_setters.h"
#include "connector/engine/engine_state.h"
#include "connector/ingress/response_send.h"
#include "connector/model/data_plane_replies.h"
#include "support/base64.h"

namespace varn::connector {

namespace {

using observability::LogLevel;

void countBadFrame(EngineCore& core) {
  core.withState([](EngineBox& box) { ++box.stats.badFrames; });
}

// The completion record these handlers write themselves: no "sourceMs";
// provisioning carries "eco" as the request gave it and the short connID as
// correlation, the authentication requests their request id.
void complete(EngineCore& core, const RequestContext& context, std::string service, std::string outcome,
              LogLevel level, std::optional<std::string> eco, std::optional<std::string> corr) {
  completeService(core, ServiceCompletion{std::move(service), std::move(outcome), context.started, std::nullopt,
                                          std::move(eco), std::move(corr), context.connID, level});
}

}  // namespace

support::Task<void> ProvisioningRequests::handleProvisioningRequest(
    RequestContext context, DataPlaneCodec::request::Provisioning request) const {
  EngineCore& core = core_;
  const ProvisioningHandler handler = core.setters().provisioningHandler();
  const std::string service = "provisioningRequest";
  if (!handler) {
    countBadFrame(core);
    complete(core, context, service, "noSource", LogLevel::warning, request.eco, std::nullopt);
    co_return;
  }
  const std::optional<Ecosystem> eco = ecosystemFromRaw(request.eco);
  std::optional<support::Bytes> payload = support::base64Decode(request.payloadB64);
  if (!eco || !payload) {
    countBadFrame(core);
    complete(core, context, service, "badRequest", LogLevel::warning, request.eco, std::nullopt);
    co_return;
  }
  core.publish(engine_event::ProvisioningUpdated{request.eco, "running"});
  ProvisioningOutcome outcome;
  std::exception_ptr failure;
  try {
    outcome = co_await handler(request.eco, request.grantType, std::move(*payload));
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    if (support::isCancellation(failure)) co_return;
    // A handler that fails gives its failure as the outcome, so the device
    // hears of it rather than waiting.
    outcome = ProvisioningOutcome{"failed", std::nullopt};
  }
  core.publish(engine_event::ProvisioningUpdated{request.eco, outcome.outcome});
  const bool ok = outcome.outcome == "ok";
  ServiceDelivery delivery{service,
                           std::string(ok ? "ok" : "rejected"),
                           ok ? LogLevel::info : LogLevel::warning,
                           context.started,
                           std::nullopt,
                           *eco,
                           std::nullopt,
                           context.connID,
                           nullptr,
                           std::nullopt};
  std::function<support::Bytes()> encode = [ecoText = request.eco, outcome] {
    return DataPlaneCodec::encodeProvisioningResult(ecoText, outcome.outcome, outcome.detail);
  };
  co_await deliverService(core, context.binding, std::move(delivery), std::move(encode));
}

support::Task<void> ProvisioningRequests::handleAuthDecision(RequestContext context,
                                                             DataPlaneCodec::request::AuthDecision request) const {
  core_.publish(engine_event::AuthDecision{request.requestID, request.decision, context.connID});
  complete(core_, context, "authDecision", "ok", LogLevel::info, std::nullopt, request.requestID);
  co_return;
}

support::Task<void> ProvisioningRequests::handleAuthCredential(RequestContext context,
                                                               DataPlaneCodec::request::AuthCredential request) const {
  EngineCore& core = core_;
  const AuthCredentialHandler handler = core.setters().authCredentialHandler();
  if (!handler) {
    countBadFrame(core);
    complete(core, context, "authCredential", "noSource", LogLevel::warning, std::nullopt, request.requestID);
    co_return;
  }
  core.publish(engine_event::AuthCredential{request.requestID, context.connID});
  std::exception_ptr failure;
  try {
    co_await handler(request.requestID, std::move(request.secret), context.connID);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure && support::isCancellation(failure)) co_return;
  complete(core, context, "authCredential", failure ? "bridgeError" : "ok", failure ? LogLevel::error : LogLevel::info,
           std::nullopt, request.requestID);
}

}  // namespace varn::connector
