#pragma once
// The device request handlers: the engine operations they
// define that other parts of the engine call. Implemented by the production
// handler tables (connector/handlers/) over the handlers of
// connector/requests/; tests fake it.
//
// The provisioning and authentication entries serve a request that reached
// the engine some other way than the main leg's routing: `started` is the
// wall-clock date its handling began, and a reply goes to the session's
// current generation.

#include <string>

#include "support/date.h"
#include "support/task.h"
#include "support/uuid.h"

namespace varn::connector {

class RequestHandlers {
 public:
  virtual ~RequestHandlers() = default;
  // For a known ecosystem: publishes `provisioningUpdated(eco, "running")` and
  // starts provisioning through the installed handler.
  virtual support::Task<void> handleProvisioningRequest(std::string eco, std::string grantType,
                                                        std::string payloadB64, support::Uuid connID,
                                                        support::Date started) = 0;
  // Publishes `authDecision(requestID, decision, connID)`.
  virtual support::Task<void> handleAuthDecision(std::string requestID, std::string decision, support::Uuid connID,
                                                 support::Date started) = 0;
  // Publishes `authCredential(requestID, connID)` and hands the secret to the
  // credential handler only; the secret never reaches an event or a log.
  virtual support::Task<void> handleAuthCredential(std::string requestID, std::string secret, support::Uuid connID,
                                                   support::Date started) = 0;
};

}  // namespace varn::connector
