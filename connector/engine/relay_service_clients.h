#pragma once
// The engine's relay clients backed by the relay client library (relay/):
// what the application hands the engine as `EngineCollaborators::relayClients`.
//
// Every client is built on one `relay::RelaySessions` the caller holds for as
// long as the engine runs (its executor, clock and TLS trust). Building a
// client checks the origin and the connector id the way the relay library
// does and throws its `relay::RelayError` (`invalidConfiguration`) for one it
// refuses; the engine then runs no task for that client.
//
// The engine passes operation channels and terminal sockets on without
// looking inside; the mailbox work, cloud pairing and the terminal sessions
// reach the relay library's objects through `channel()` and `socket()`.

#include <memory>
#include <optional>
#include <string>

#include "connector/engine/contracts/relay_client.h"
#include "relay/relay_operation_channel.h"
#include "relay/relay_terminal_channel.h"

namespace varn::relay {
class RelaySessions;
}

namespace varn::connector {

class RelayServiceOperationChannel final : public RelayOperationChannel {
 public:
  explicit RelayServiceOperationChannel(relay::RelayOperationChannel channel);
  const relay::RelayOperationChannel& channel() const { return channel_; }

 private:
  relay::RelayOperationChannel channel_;
};

class RelayServiceTerminalSocket final : public RelayTerminalSocket {
 public:
  // The socket closes (1001) when its last holder lets it go.
  explicit RelayServiceTerminalSocket(std::shared_ptr<relay::RelayTerminalChannel::Socket> socket);
  const std::shared_ptr<relay::RelayTerminalChannel::Socket>& socket() const { return socket_; }

 private:
  std::shared_ptr<relay::RelayTerminalChannel::Socket> socket_;
};

class RelayServiceClients final : public RelayClientMaking {
 public:
  explicit RelayServiceClients(std::shared_ptr<relay::RelaySessions> sessions);

  std::shared_ptr<RelayOperationChannel> operationChannel(const std::string& origin, const std::string& connectorID,
                                                          RelayOperationPurpose purpose,
                                                          std::optional<std::string> resumeProof) override;
  std::shared_ptr<RelayPresence> presence(const std::string& origin) override;
  std::shared_ptr<RelayTerminalChannel> terminalChannel(const std::string& origin,
                                                        const std::string& connectorID) override;
  support::Task<void> revokeDevicePairing(std::string origin, std::string connectorID, std::string device,
                                          std::string token) override;
  // The sessions every client is built on (the device streams' relay calls too).
  const std::shared_ptr<relay::RelaySessions>& sessions() const { return sessions_; }

 private:
  std::shared_ptr<relay::RelaySessions> sessions_;
};

}  // namespace varn::connector
