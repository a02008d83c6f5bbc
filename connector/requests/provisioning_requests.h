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

#include "connector/ingress/request_context.h"
#include "connector/model/device_request.h"
#include "support/task.h"

namespace varn::connector {

class EngineCore;

class ProvisioningRequests {
 public:
  explicit ProvisioningRequests(EngineCore& core) : core_(core) {}

  support::Task<void> handleProvisioningRequest(RequestContext context,
                                                DataPlaneCodec::request::Provisioning request) const;
  support::Task<void> handleAuthDecision(RequestContext context, DataPlaneCodec::request::AuthDecision request) const;
  support::Task<void> handleAuthCredential(RequestContext context,
                                           DataPlaneCodec::request::AuthCredential request) const;

 private:
  EngineCore& core_;
};

}  // namespace varn::connector
