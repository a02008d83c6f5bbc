#include "connector/requests/provisioning_requests.h"

#include <utility>

#include "connector/engine/engine_core.h"
#include "connector/engine/engine_service.h"
#include "connector/ingress/response_send.h"
#include "connector/model/data_plane_replies.h"
#include "support/base64.h"

namespace varn::connector {

namespace {

using observability::LogLevel;

// The completion record these handlers write themselves: no "sourceMs";
// provisioning carries "eco" as the request gave it and the short connID as
// correlation, the authentication requests their request id.
void complete(DeviceReplies& replies, const RequestContext& context, std::string service, std::string outcome,
              LogLevel level, std::optional<std::string> eco, std::optional<std::string> corr) {
  replies.completeService(ServiceCompletion{std::move(service), std::move(outcome), context.started, std::nullopt,
                                            std::move(eco), std::move(corr), context.connID, level});
}

}  // namespace

support::Task<void> ProvisioningRequests::handleProvisioningRequest(
    RequestContext context, DataPlaneCodec::request::Provisioning request) const {
  const Provisioner handler = handlers_.provisioning ? handlers_.provisioning() : nullptr;
  const std::string service = "provisioningRequest";
  if (!handler) {
    replies_.countBadFrame();
    complete(replies_, context, service, "noSource", LogLevel::warning, request.eco, std::nullopt);
    co_return;
  }
  const std::optional<Ecosystem> eco = ecosystemFromRaw(request.eco);
  std::optional<support::Bytes> payload = support::base64Decode(request.payloadB64);
  if (!eco || !payload) {
    replies_.countBadFrame();
    complete(replies_, context, service, "badRequest", LogLevel::warning, request.eco, std::nullopt);
    co_return;
  }
  events_.publish(engine_event::ProvisioningUpdated{request.eco, "running"});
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
  events_.publish(engine_event::ProvisioningUpdated{request.eco, outcome.outcome});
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
  co_await replies_.deliverService(context.binding, std::move(delivery), std::move(encode));
}

support::Task<void> ProvisioningRequests::handleAuthDecision(RequestContext context,
                                                             DataPlaneCodec::request::AuthDecision request) const {
  events_.publish(engine_event::AuthDecision{request.requestID, request.decision, context.connID});
  complete(replies_, context, "authDecision", "ok", LogLevel::info, std::nullopt, request.requestID);
  co_return;
}

support::Task<void> ProvisioningRequests::handleAuthCredential(RequestContext context,
                                                               DataPlaneCodec::request::AuthCredential request) const {
  const CredentialTaker handler = handlers_.credential ? handlers_.credential() : nullptr;
  if (!handler) {
    replies_.countBadFrame();
    complete(replies_, context, "authCredential", "noSource", LogLevel::warning, std::nullopt, request.requestID);
    co_return;
  }
  events_.publish(engine_event::AuthCredential{request.requestID, context.connID});
  std::exception_ptr failure;
  try {
    co_await handler(request.requestID, std::move(request.secret), context.connID);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure && support::isCancellation(failure)) co_return;
  complete(replies_, context, "authCredential", failure ? "bridgeError" : "ok",
           failure ? LogLevel::error : LogLevel::info, std::nullopt, request.requestID);
}

}  // namespace varn::connector
