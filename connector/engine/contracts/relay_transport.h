#pragma once
// The engine's view of the relay: the leg and transport contracts, the path
// watching contract and read relay tickets come from the connector transports
// (connector/transport/); here only the token-refreshing cloud relay
// transport, which the engine tells apart from every other transport.

#include <string>

#include "connector/transport/relay_path.h"
#include "connector/transport/relay_transport.h"

namespace varn::connector {

// The token-refreshing cloud relay transport. The engine uses the cloud relay
// exactly when its transport is one: it then opens no connector leg and runs
// the HTTPS mailboxes, presence and terminal loops instead.
class RefreshableRelayTransport : public RelayTransporting {
 public:
  // The relay origin ("https://relay.example").
  virtual std::string baseURL() const = 0;
  // The connector's id at the relay.
  virtual std::string connectorID() const = 0;
  // A freshly signed access token; throws when it cannot sign. Never logged.
  virtual std::string signToken() const = 0;
};

}  // namespace varn::connector
