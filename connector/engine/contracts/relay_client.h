#pragma once
// What the engine uses of the relay client with the cloud relay: the
// operation channels of the mailboxes and of cloud pairing, this Mac's
// presence connection and the Mac side of the terminal channel (built with
// the relay client, relay/, through relay_service_clients.h; tests also
// script them).
//
// `RelayClientMaking` builds them for the relay's origin; a client that cannot
// be built (an origin that gives no HTTPS origin, a connector id the channel
// refuses) throws, and the engine then runs no task for it.

#include <functional>
#include <memory>
#include <string>

#include <optional>

#include "support/enum_names.h"
#include "support/task.h"

namespace varn::connector {

// The endpoint an operation channel addresses.
VARN_ENUM(RelayOperationPurpose, operation, pairing)

// An operation channel addressed to one endpoint of the connector; handed
// unchanged to the mailbox and pairing work.
class RelayOperationChannel {
 public:
  virtual ~RelayOperationChannel() = default;
};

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
  // Every maker throws (the relay client: `relay::RelayError`,
  // invalidConfiguration) for what it cannot be built for.
  // Such an origin, an empty or refused connector id, or an unacceptable
  // pairing resume proof.
  virtual std::shared_ptr<RelayOperationChannel> operationChannel(const std::string& origin,
                                                                  const std::string& connectorID,
                                                                  RelayOperationPurpose purpose,
                                                                  std::optional<std::string> resumeProof) = 0;
  // An origin that gives no HTTPS origin.
  virtual std::shared_ptr<RelayPresence> presence(const std::string& origin) = 0;
  // Such an origin or a refused connector id.
  virtual std::shared_ptr<RelayTerminalChannel> terminalChannel(const std::string& origin,
                                                                const std::string& connectorID) = 0;
  // Asks the relay to drop a device's pairing (an HTTPS DELETE of its
  // pairing status); returns when the relay confirmed it (204), throws
  // otherwise. The token is a secret: never logged.
  virtual support::Task<void> revokeDevicePairing(std::string origin, std::string connectorID, std::string device,
                                                  std::string token) = 0;
};

}  // namespace varn::connector
