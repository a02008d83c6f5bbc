#pragma once
// The five thread-creation actions of the HTTPS operation road, each one
// call on the ecosystem's creation source answered with one data-plane reply
// carrying the request's ecosystem and operation id: "threadCreateResult"
// (create, lookup), "threadCreationStatusResponse", "threadCancelResult" and
// "threadCreationConfigurationResponse".
//
// The relay may hand an operation out more than once, so a creation is
// started only by the first claim that reserves the creation fence for the
// action's bytes (createUnderFence, shared with the peer path); a resumed
// claim only looks the creation up, and a resumed configuration or cancel
// answers a neutral outcome without calling the source. Errors of the source
// and the fence become results (`failed` "local-validation" for a refused
// request, else `unknown`); only the encoders throw.

#include <memory>

#include "connector/mailbox/creation_action_engine.h"
#include "connector/mailbox/operation_road.h"

namespace varn::connector {

class HTTPCreationReplies final : public HTTPCreationActions {
 public:
  explicit HTTPCreationReplies(std::shared_ptr<CreationActionEngine> engine) : engine_(std::move(engine)) {}

  support::Task<support::Bytes> threadCreate(DataPlaneCodec::request::ThreadCreate request, support::Bytes payload,
                                             OperationClaim claim, OperationAuthorization authorized) override;
  support::Task<support::Bytes> threadLookup(DataPlaneCodec::request::ThreadLookup request, OperationClaim claim,
                                             OperationAuthorization authorized) override;
  support::Task<support::Bytes> threadCreationStatus(DataPlaneCodec::request::ThreadCreationStatus request,
                                                     OperationClaim claim, OperationAuthorization authorized) override;
  support::Task<support::Bytes> threadCancel(DataPlaneCodec::request::ThreadCancel request, OperationClaim claim,
                                             OperationAuthorization authorized) override;
  support::Task<support::Bytes> threadCreationConfiguration(
      DataPlaneCodec::request::ThreadCreationConfiguration request, support::Bytes payload, OperationClaim claim,
      OperationAuthorization authorized) override;

 private:
  const std::shared_ptr<CreationActionEngine> engine_;
};

}  // namespace varn::connector
