/*
 * Lets engine code start provisioning and authentication handling from plain values instead of a
 * routed request. Each entry builds a minimal context from the connection and start time, packs
 * its strings into the matching codec request and returns the task of the same
 * ProvisioningRequests handler type that the device request table uses.
 */
#include "connector/handlers/engine_request_handlers.h"

#include <utility>

#include "connector/engine/engine_core.h"
#include "connector/handlers/handler_parts.h"
#include "connector/ingress/request_context.h"
#include "connector/ingress/response_send.h"
#include "connector/requests/provisioning_requests.h"

namespace varn::connector {

// replies must stay declared before provisioning, which receives a reference to it during
// construction.
struct EngineRequestHandlers::Handlers {
  explicit Handlers(EngineCore& core) : replies(core), provisioning(replies, core, installedProvisioning(core)) {}
  EngineReplies replies;
  ProvisioningRequests provisioning;
};

namespace {

// The context of a request that routing did not admit: no ticket and no work
// item, so a reply goes to the session's current generation and is not
// counted against any deadline.
RequestContext unroutedContext(const support::Uuid& connID, support::Date started) {
  // Every field not set below keeps its default, which is what marks the request as unrouted.
  RequestContext context;
  context.connID = connID;
  context.started = started;
  return context;
}

}  // namespace

EngineRequestHandlers::EngineRequestHandlers(EngineCore& core) : handlers_(std::make_unique<const Handlers>(core)) {}

// Defined below Handlers so that the owned object is deleted with its type complete.
EngineRequestHandlers::~EngineRequestHandlers() = default;

support::Task<void> EngineRequestHandlers::handleProvisioningRequest(std::string eco, std::string grantType,
                                                                     std::string payloadB64, support::Uuid connID,
                                                                     support::Date started) {
  // The request is filled by position and all three values are strings, so swapping two would
  // still compile. The order must follow the fields of the codec struct.
  return handlers_->provisioning.handleProvisioningRequest(
      unroutedContext(connID, started),
      DataPlaneCodec::request::Provisioning{std::move(eco), std::move(grantType), std::move(payloadB64)});
}

support::Task<void> EngineRequestHandlers::handleAuthDecision(std::string requestID, std::string decision,
                                                              support::Uuid connID, support::Date started) {
  return handlers_->provisioning.handleAuthDecision(
      unroutedContext(connID, started), DataPlaneCodec::request::AuthDecision{std::move(requestID), std::move(decision)});
}

support::Task<void> EngineRequestHandlers::handleAuthCredential(std::string requestID, std::string secret,
                                                                support::Uuid connID, support::Date started) {
  // The secret is moved at each step here, so this layer makes no extra copy of it.
  return handlers_->provisioning.handleAuthCredential(
      unroutedContext(connID, started), DataPlaneCodec::request::AuthCredential{std::move(requestID), std::move(secret)});
}

}  // namespace varn::connector
