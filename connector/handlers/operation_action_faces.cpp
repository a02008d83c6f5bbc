// The engine faces of the HTTPS thread-creation actions and host-setup
// mutation, and their makers (handler_parts.h).
#include <stdexcept>
#include <utility>

#include "connector/engine/creation_bindings.h"
#include "connector/engine/engine_core.h"
#include "connector/engine/engine_setters.h"
#include "connector/engine/engine_state.h"
#include "connector/handlers/handler_parts.h"
#include "connector/ingress/creation_sources.h"
#include "connector/keys/device_key_storing.h"
#include "connector/mailbox/http_creation_replies.h"
#include "connector/mailbox/http_host_setup_mutation.h"
#include "connector/streams/host_setup_state.h"

namespace varn::connector {

namespace {

// Keeps nothing but a reference to the engine and asks it again at each call, so a creation source
// that is registered or replaced later is seen by the next action.
class CoreCreationActionEngine final : public CreationActionEngine {
 public:
  explicit CoreCreationActionEngine(EngineCore& core) : core_(core) {}
  std::shared_ptr<CreationSourcing> creationSource(Ecosystem eco) override {
    return core_.creation().source(eco);
  }
  std::shared_ptr<CreationExecutionFence> creationFence() override { return core_.creationExecutionFence(); }

 private:
  EngineCore& core_;
};

// Holds the host-setup slot instead of the service in it, so building this face does not require
// the slot to be filled; `hostSetup()` does.
class CoreHostSetupMutationEngine final : public HostSetupMutationEngine {
 public:
  CoreHostSetupMutationEngine(EngineCore& core, ServiceSlot<HostSetupState> hostSetup)
      : core_(core), hostSetup_(std::move(hostSetup)) {}
  std::shared_ptr<MessageDeliveryJournal> journal() override { return core_.messageDeliveryJournal(); }
  // The key is fetched from the key store at each call, and this face keeps no copy of it.
  support::Bytes connectorPrivateKey() override { return core_.keyStore()->connectorPrivateKey(); }
  HostSetupState& hostSetup() override { return *hostSetup_; }
  Provisioner provisioningHandler() override { return core_.setters().provisioningHandler(); }
  // Decisions and credentials are answered by the two host-setup setters. The credential handler
  // that `installedProvisioning` hands out is a different setter, so installing one does not
  // install the other.
  Answerer decisionHandler() override { return core_.setters().hostSetupDecision(); }
  Answerer credentialHandler() override { return core_.setters().hostSetupCredential(); }
  void provisioningUpdated(std::string eco, std::string phase) override {
    core_.publish(engine_event::ProvisioningUpdated{std::move(eco), std::move(phase)});
  }

 private:
  EngineCore& core_;
  const ServiceSlot<HostSetupState> hostSetup_;
};

}  // namespace

std::shared_ptr<HTTPCreationActions> makeHTTPCreationActions(EngineCore& core) {
  // The actions own the face, and the face only refers to the engine, so holding the result does
  // not keep the engine alive.
  return std::make_shared<HTTPCreationReplies>(std::make_shared<CoreCreationActionEngine>(core));
}

std::shared_ptr<HTTPHostSetupMutating> makeHTTPHostSetupMutation(EngineCore& core, const HandlerServices& services) {
  return std::make_shared<HTTPHostSetupMutation>(std::make_shared<CoreHostSetupMutationEngine>(core, services.hostSetup));
}

}  // namespace varn::connector
