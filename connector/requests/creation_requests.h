#pragma once
// Thread creation, lookup and cancel requests: each handler makes one call on
// the ecosystem's creation source and answers "threadCreateResult" or
// "threadCancelResult" through the service delivery. A missing source is
// answered "failed"/"unsupported" (cancel: "unsupported"); a source that
// throws is answered with the mapped failure. Never throws; a cancellation of
// the request's task (past its deadline) ends the handler without a reply,
// which the scheduler's expiry answers.

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "connector/ingress/request_context.h"
#include "connector/model/device_request.h"
#include "domain/thread_creation_status.h"
#include "support/task.h"

namespace varn::connector {

class CreationBindings;
class CreationSourcing;
class DeviceReplies;
class EngineLogging;
struct ServiceDelivery;

class CreationRequests {
 public:
  // All three are the engine's and outlive the requests.
  CreationRequests(EngineLogging& log, DeviceReplies& replies, CreationBindings& creation)
      : log_(log), replies_(replies), creation_(creation) {}

  support::Task<void> handleCreationRequest(RequestContext context,
                                            DataPlaneCodec::request::ThreadCreate request) const;
  support::Task<void> handleLookupRequest(RequestContext context, DataPlaneCodec::request::ThreadLookup request) const;
  support::Task<void> handleCancelRequest(RequestContext context, DataPlaneCodec::request::ThreadCancel request) const;

  // A creation error that proves the request itself was refused
  // (`invalidSelection`, `unsupported`, `branchSetupFailed`, `withheld`) is
  // `failed` "local-validation"; any other error leaves the outcome unknown,
  // with `remoteID`.
  static domain::HostCreationResult creationResultFailure(const std::exception_ptr& error,
                                                          std::optional<std::string> remoteID);

 private:
  using ResultCall = std::function<support::Task<domain::HostCreationResult>(CreationSourcing&)>;
  // A creation or lookup: the source call, its failure mapped with `remoteID`.
  support::Task<void> handleResultRequest(IngressBinding binding, ServiceDelivery delivery, ResultCall call,
                                          std::optional<std::string> remoteID,
                                          std::function<void(CreationSourcing&)> beforeCall) const;
  support::Task<void> deliverResult(IngressBinding binding, ServiceDelivery delivery,
                                    domain::HostCreationResult result) const;
  support::Task<void> deliverCancellation(IngressBinding binding, ServiceDelivery delivery,
                                          domain::HostCreationCancellationResult result) const;

  EngineLogging& log_;
  DeviceReplies& replies_;
  CreationBindings& creation_;
};

}  // namespace varn::connector
