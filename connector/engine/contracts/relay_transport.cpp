#include "connector/engine/contracts/relay_transport.h"

#include "support/error.h"

namespace varn::connector {

bool operator==(const RelayFrame& a, const RelayFrame& b) { return a.header == b.header && a.payload == b.payload; }

bool operator==(const ReadRelayV2Ticket& a, const ReadRelayV2Ticket& b) {
  return a.connID == b.connID && a.deviceLeg == b.deviceLeg && a.controlLeg == b.controlLeg;
}

bool operator==(const ReadRelayV2TicketFrame& a, const ReadRelayV2TicketFrame& b) {
  return a.ticket == b.ticket && a.connected == b.connected && a.noticeID == b.noticeID;
}

support::Task<std::shared_ptr<RelayLeg>> RelayTransporting::readRelayV2Leg(std::optional<ReadRelayV2Ticket> ticket) {
  (void)ticket;
  support::raise(RelayTransportError::legUnavailable, "this transport has no read relay");
  co_return nullptr;
}

support::Task<std::shared_ptr<RelayLeg>> RelayTransporting::agentModelConnectorLeg() { co_return nullptr; }

}  // namespace varn::connector
