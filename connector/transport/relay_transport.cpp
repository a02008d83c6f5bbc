/*
 * Holds frame and ticket equality, and the fallbacks of a transport that overrides neither
 * optional leg: a read relay v2 request fails, an agent/model request yields null.
 */
#include "connector/transport/relay_transport.h"

#include "support/error.h"

namespace varn::connector {

bool operator==(const RelayLegFrame& a, const RelayLegFrame& b) {
  return a.header == b.header && a.payload == b.payload;
}

bool operator==(const ReadRelayV2Ticket& a, const ReadRelayV2Ticket& b) {
  return a.connID == b.connID && a.deviceLeg == b.deviceLeg && a.controlLeg == b.controlLeg;
}

support::Task<std::shared_ptr<RelayLeg>> RelayTransporting::readRelayV2Leg(std::optional<ReadRelayV2Ticket> ticket) {
  (void)ticket;
  support::raise(RelayTransportError::legUnavailable);
  // Not reached; it makes this a coroutine, so the error travels through the task.
  co_return nullptr;
}

support::Task<std::shared_ptr<RelayLeg>> RelayTransporting::agentModelConnectorLeg() { co_return nullptr; }

}  // namespace varn::connector
