#pragma once
// Command requests: a device sends a message to an agent, answers a
// permission request or interrupts a turn. The handler lets the ecosystem's
// bridge run the command and answers with one "commandReceipt" (the host's
// receipt, or one of its own when the bridge fails) through the service
// delivery.
//
// A message is sent at most once per device and message id: with the engine's
// delivery journal, a repeat of a message that already ran (a frame replayed
// after the ingress nonce window, a device retrying after a lost reply) is
// answered with the stored reply and never reaches the bridge; a repeat while
// the first is still running, or with other content under the same id, gets a
// "pending" receipt. A send whose bridge failed is answered "expired" (the
// state the store gives a message that never went out) and may be sent again.
//
// Never throws. A cancellation of the request's task (its deadline passed
// and the scheduler stopped it) ends the handler without a reply; the
// journal entry stays open, and the journal's lease decides later repeats.

#include <optional>
#include <string>

#include "connector/model/ecosystem.h"
#include "connector/requests/service_delivery.h"
#include "domain/domain_command.h"
#include "support/date.h"
#include "support/task.h"
#include "support/uuid.h"

namespace varn::connector::requests {

class CommandRequests {
 public:
  explicit CommandRequests(const ServiceDelivery& delivery) : delivery_(delivery) {}

  support::Task<void> handleCommandRequest(IngressBinding binding, Ecosystem eco, domain::DomainCommand command,
                                           std::optional<std::string> openCodeAgent, support::Uuid connID,
                                           support::Date started) const;

  // The journal key of a message from one device: "message:relay-" and the
  // hex SHA-256 of device, ":" and message id.
  static std::string messageKey(std::string_view deviceID, std::string_view messageID);

 private:
  // A receipt of the handler's own in `state`, without asking the bridge.
  support::Task<void> answerWithout(IngressBinding binding, ServiceCompletion completion,
                                    domain::ReceiptState state) const;

  const ServiceDelivery& delivery_;
};

}  // namespace varn::connector::requests
