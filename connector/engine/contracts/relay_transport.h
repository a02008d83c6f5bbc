#pragma once
// The engine's view of the relay: the leg and transport contracts, the path
// watching contract and read relay tickets come from the connector transports
// (connector/transport/). The engine tells the cloud relay's transport apart
// from every other by its contract, `CloudRelayTransporting`, which the
// transports' own `RefreshableRelayTransport` implements.

#include "connector/transport/relay_path.h"
#include "connector/transport/relay_transport.h"
