#pragma once
// What the engine uses of the relay client with the cloud relay: this Mac's
// presence connection and the Mac side of the terminal channel (built with
// the relay client, relay/; tests script them).
//
// `RelayClientMaking` builds both for the relay's origin; a client that cannot
// be built (an origin that gives no HTTPS origin, a connector id the channel
// refuses) throws, and the engine then runs no loop for it.

#include <functional>
#include <memory>
#include <string>

#include "support/task.h"

namespace varn::connector {

class RelayPresence {
 public:
  virtual ~RelayPresence() = default;
  // Opens and holds this Mac's presence connection; calls `acknowledged`
  // (from any task) each time the relay acknowledges it. Returns when the
  // connection ends; throws when it cannot be opened or fails. The token is a
  // secret: never logged.
  virtual support::Task<void> heartbeat(std::string connectorID, std::string token,
                                        std::function<void()> acknowledged) = 0;
  // Closes the client; never throws.
  virtual void close() = 0;
};

// The Mac side of an open terminal channel; served by the terminal sessions
// (connector/engine/contracts/device_streams.h).
class RelayTerminalSocket {
 public:
  virtual ~RelayTerminalSocket() = default;
};

class RelayTerminalChannel {
 public:
  virtual ~RelayTerminalChannel() = default;
  // Opens the Mac side of the channel with a freshly signed token; throws
  // when it cannot.
  virtual support::Task<std::shared_ptr<RelayTerminalSocket>> openKiv(std::string token) = 0;
};

class RelayClientMaking {
 public:
  virtual ~RelayClientMaking() = default;
  // Throws `RelayTransportError` when the origin gives no HTTPS origin.
  virtual std::shared_ptr<RelayPresence> presence(const std::string& origin) = 0;
  // Throws `RelayTransportError` for such an origin or a refused connector id.
  virtual std::shared_ptr<RelayTerminalChannel> terminalChannel(const std::string& origin,
                                                                const std::string& connectorID) = 0;
};

}  // namespace varn::connector
