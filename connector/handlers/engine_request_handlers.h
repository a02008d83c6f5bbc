#pragma once
// The production `RequestHandlers` of the engine: the provisioning and
// authentication entries for requests that reach the engine some other way
// than the main leg's routing, served by the handlers of connector/requests/.

#include <memory>

#include "connector/engine/components/request_handlers.h"

namespace varn::connector {

class EngineCore;

class EngineRequestHandlers final : public RequestHandlers {
 public:
  explicit EngineRequestHandlers(EngineCore& core);
  ~EngineRequestHandlers() override;
  EngineRequestHandlers(const EngineRequestHandlers&) = delete;
  EngineRequestHandlers& operator=(const EngineRequestHandlers&) = delete;

  support::Task<void> handleProvisioningRequest(std::string eco, std::string grantType, std::string payloadB64,
                                                support::Uuid connID, support::Date started) override;
  support::Task<void> handleAuthDecision(std::string requestID, std::string decision, support::Uuid connID,
                                         support::Date started) override;
  support::Task<void> handleAuthCredential(std::string requestID, std::string secret, support::Uuid connID,
                                           support::Date started) override;

 private:
  struct Handlers;
  std::unique_ptr<const Handlers> handlers_;
};

}  // namespace varn::connector
