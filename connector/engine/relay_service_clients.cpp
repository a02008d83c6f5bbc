#include "connector/engine/relay_service_clients.h"

#include "relay/relay_pairing_status.h"

#include "relay/relay_presence.h"
#include "relay/relay_sessions.h"

namespace varn::connector {

namespace {

class ServicePresence final : public RelayPresence {
 public:
  ServicePresence(std::shared_ptr<relay::RelaySessions> sessions, std::string_view origin)
      : presence_(std::move(sessions), origin) {}

  support::Task<void> heartbeat(std::string connectorID, std::string token,
                                std::function<void()> acknowledged) override {
    co_await presence_.heartbeat(std::move(connectorID), std::move(token), std::move(acknowledged));
  }

  void close() override { presence_.close(); }

 private:
  relay::RelayPresence presence_;
};

class ServiceTerminalChannel final : public RelayTerminalChannel {
 public:
  ServiceTerminalChannel(std::shared_ptr<relay::RelaySessions> sessions, std::string_view origin,
                         std::string connectorID)
      : channel_(std::move(sessions), origin, std::move(connectorID)) {}

  // The relay library opens at once; a refused handshake shows up at the
  // socket's first receive, which the terminal sessions report.
  support::Task<std::shared_ptr<RelayTerminalSocket>> openKiv(std::string token) override {
    std::shared_ptr<relay::RelayTerminalChannel::Socket> socket = channel_.openKiv(std::move(token));
    co_return std::make_shared<RelayServiceTerminalSocket>(std::move(socket));
  }

 private:
  relay::RelayTerminalChannel channel_;
};

relay::RelayOperationChannel::Purpose relayPurposeOf(RelayOperationPurpose purpose) {
  return purpose == RelayOperationPurpose::pairing ? relay::RelayOperationChannel::Purpose::pairing
                                                   : relay::RelayOperationChannel::Purpose::operation;
}

}  // namespace

RelayServiceOperationChannel::RelayServiceOperationChannel(relay::RelayOperationChannel channel)
    : channel_(std::move(channel)) {}

RelayServiceTerminalSocket::RelayServiceTerminalSocket(std::shared_ptr<relay::RelayTerminalChannel::Socket> socket)
    : socket_(std::move(socket)) {}

RelayServiceClients::RelayServiceClients(std::shared_ptr<relay::RelaySessions> sessions)
    : sessions_(std::move(sessions)) {}

std::shared_ptr<RelayOperationChannel> RelayServiceClients::operationChannel(const std::string& origin,
                                                                             const std::string& connectorID,
                                                                             RelayOperationPurpose purpose,
                                                                             std::optional<std::string> resumeProof) {
  relay::RelayOperationChannel channel(sessions_, origin, connectorID, relayPurposeOf(purpose), std::move(resumeProof));
  return std::make_shared<RelayServiceOperationChannel>(std::move(channel));
}

std::shared_ptr<RelayPresence> RelayServiceClients::presence(const std::string& origin) {
  return std::make_shared<ServicePresence>(sessions_, origin);
}

std::shared_ptr<RelayTerminalChannel> RelayServiceClients::terminalChannel(const std::string& origin,
                                                                           const std::string& connectorID) {
  return std::make_shared<ServiceTerminalChannel>(sessions_, origin, connectorID);
}

support::Task<void> RelayServiceClients::revokeDevicePairing(std::string origin, std::string connectorID,
                                                             std::string device, std::string token) {
  const relay::RelayPairingStatus status(sessions_, origin, connectorID, device);
  co_await status.revoke(std::move(token));
}

}  // namespace varn::connector
