#pragma once
// A device's change of this computer's host setup over the HTTPS operation
// road: a provisioning grant for an ecosystem, or the answer (decision or
// credential) to a pending authentication request. Each mutation runs at
// most once per journal key (host_setup_keys.h) under the delivery journal,
// whose receipt every later delivery of the same key gets with its own
// mutation id; an answered request is retired for every device watching.
//
// What a repeat meets beyond the journal's own rules: a step that fails is
// recorded as a rejected receipt (so a new claim may run it again, a
// resumed one learns it was refused) rather than leaving the entry open; so
// is authorization lost before the step ran. An entry left open by a stop
// (a cancelled task, a killed process) answers "unknown" to a resumed claim
// and is taken over by a new claim once its process is gone or the journal's
// begin lease (10 minutes) has passed.
//
// Throws for a payload that is no host-setup request, an engine without a
// journal, key store and journal failures, and the cancellation error when
// the device lost its authorization or the task was cancelled before the
// step.

#include <memory>

#include "connector/mailbox/host_setup_engine.h"
#include "connector/mailbox/operation_road.h"

namespace varn::connector {

class HTTPHostSetupMutation final : public HTTPHostSetupMutating {
 public:
  explicit HTTPHostSetupMutation(std::shared_ptr<HostSetupMutationEngine> engine) : engine_(std::move(engine)) {}

  support::Task<support::Bytes> executeHostSetupMutation(pairing::HostSetupWire::Mutation mutation,
                                                         OperationClaim claim,
                                                         OperationAuthorization authorized) override;

 private:
  const std::shared_ptr<HostSetupMutationEngine> engine_;
};

}  // namespace varn::connector
