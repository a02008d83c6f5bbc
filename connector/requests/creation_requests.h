#pragma once
// Thread creation, lookup and cancel requests: each handler makes one call on
// the ecosystem's creation source and answers "threadCreateResult" or
// "threadCancelResult" through the service delivery. A missing source is
// answered "failed"/"unsupported" (cancel: "unsupported"); a source that
// throws is answered with the mapped failure below. Never throws; a
// cancellation of the request's task (past its deadline) ends the handler
// without a reply, which the scheduler's expiry answers.

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "connector/model/ecosystem.h"
#include "connector/requests/service_delivery.h"
#include "domain/thread_creation_status.h"
#include "domain/thread_selection.h"
#include "support/date.h"
#include "support/task.h"
#include "support/uuid.h"

namespace varn::connector {
class CreationSourcing;
}

namespace varn::connector::requests {

class CreationRequests {
 public:
  explicit CreationRequests(const ServiceDelivery& delivery) : delivery_(delivery) {}

  support::Task<void> handleCreationRequest(IngressBinding binding, Ecosystem eco, std::string operationID,
                                            domain::ThreadSelection selection, std::optional<std::string> openCodeAgent,
                                            support::Uuid connID, support::Date started) const;
  support::Task<void> handleLookupRequest(IngressBinding binding, Ecosystem eco, std::string operationID,
                                          std::optional<std::string> remoteID, support::Uuid connID,
                                          support::Date started) const;
  support::Task<void> handleCancelRequest(IngressBinding binding, Ecosystem eco, std::string operationID,
                                          std::optional<std::string> remoteID, support::Uuid connID,
                                          support::Date started) const;

  // A creation error that proves the request itself was refused
  // (`invalidSelection`, `unsupported`, `branchSetupFailed`, `withheld`) is
  // `failed` "local-validation"; any other error leaves the outcome unknown.
  static domain::HostCreationResult creationResultFailure(const std::exception_ptr& error,
                                                          std::optional<std::string> remoteID);
  // `unsupported` for `unsupported`; `rejected` for `invalidSelection`,
  // `branchSetupFailed`, `withheld`; `unknown` otherwise.
  static domain::HostCreationCancellationResult cancellationFailure(const std::exception_ptr& error);

  // The ecosystem's bound source, ready or not; none without one.
  static std::shared_ptr<CreationSourcing> creationSource(EngineCore& core, Ecosystem eco);

 private:
  using ResultCall = std::function<support::Task<domain::HostCreationResult>(CreationSourcing&)>;
  // A creation or lookup: the source call, its failure mapped with `remoteID`.
  support::Task<void> handleResultRequest(IngressBinding binding, ServiceCompletion completion, ResultCall call,
                                          std::optional<std::string> remoteID,
                                          std::function<void(CreationSourcing&)> beforeCall) const;
  support::Task<void> deliverResult(IngressBinding binding, ServiceCompletion completion,
                                    domain::HostCreationResult result) const;
  support::Task<void> deliverCancellation(IngressBinding binding, ServiceCompletion completion,
                                          domain::HostCreationCancellationResult result) const;

  const ServiceDelivery& delivery_;
};

}  // namespace varn::connector::requests
