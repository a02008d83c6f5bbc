#pragma once
// Provisioning and authentication requests: a device hands the host a grant
// for one ecosystem ("provisioningRequest", answered "provisioningResult"
// with the app's provisioning handler's outcome), answers an authentication
// request ("authDecision", an engine event) or supplies a credential
// ("authCredential", handed to the app's credential handler only). Both
// authentication events carry the sending connection, so that the app can
// accept an answer only from the session it asked.
//
// A grant whose payload is not strict base64 is refused ("badRequest", no
// reply): a handler never sees an empty grant in its place. Secrets and
// payloads never reach a log, an event or a reply. Never throws.

#include <functional>
#include <string>
#include <utility>

#include "connector/ingress/request_context.h"
#include "connector/model/device_request.h"
#include "support/bytes.h"
#include "support/task.h"
#include "support/uuid.h"

namespace varn::connector {

class DeviceReplies;
class EngineEvents;
struct ProvisioningOutcome;

class ProvisioningRequests {
 public:
  using Provisioner =
      std::function<support::Task<ProvisioningOutcome>(std::string eco, std::string grantType, support::Bytes payload)>;
  using CredentialTaker =
      std::function<support::Task<void>(std::string requestID, std::string secret, support::Uuid connID)>;
  // The handlers the application installed, read at each request (an empty
  // function while none is installed).
  struct Handlers {
    std::function<Provisioner()> provisioning;
    std::function<CredentialTaker()> credential;
  };

  // The replies and the events are the engine's and outlive the requests.
  ProvisioningRequests(DeviceReplies& replies, EngineEvents& events, Handlers handlers)
      : replies_(replies), events_(events), handlers_(std::move(handlers)) {}

  support::Task<void> handleProvisioningRequest(RequestContext context,
                                                DataPlaneCodec::request::Provisioning request) const;
  support::Task<void> handleAuthDecision(RequestContext context, DataPlaneCodec::request::AuthDecision request) const;
  support::Task<void> handleAuthCredential(RequestContext context,
                                           DataPlaneCodec::request::AuthCredential request) const;

 private:
  DeviceReplies& replies_;
  EngineEvents& events_;
  Handlers handlers_;
};

}  // namespace varn::connector
