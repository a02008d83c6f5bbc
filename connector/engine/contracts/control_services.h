#pragma once
// What the local control socket asks of services that floors above the
// engine build: replacing the live read budget (the lane's budget) and
// offering a cloud pairing slot (the pairing book). The facade finds them
// among the engine's services; an engine built without one answers as
// "not offered" (`ConnectorEngine::replaceReadBudget`, `offerCloudPairing`).

#include <string>

#include "pairing/read_budget_wire.h"
#include "support/bytes.h"
#include "support/date.h"
#include "support/task.h"

namespace varn::connector {

class ReadBudgetReplacing {
 public:
  virtual ~ReadBudgetReplacing() = default;
  // Makes `snapshot` the live read budget under a new revision and sends it
  // to the capable sessions (from a task of its own; returns at once).
  virtual void replace(pairing::ReadBudgetSnapshot snapshot) = 0;
};

class CloudPairingOffering {
 public:
  virtual ~CloudPairingOffering() = default;
  // Records an invitation for a device slot; false when it is refused.
  virtual support::Task<bool> offerCloudPairing(std::string device, support::Bytes nonce, support::Date expires,
                                                support::Date tokenExpires) = 0;
};

}  // namespace varn::connector
