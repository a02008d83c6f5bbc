#pragma once
// The vocabulary of relay links and connection endings: the failure of a relay
// connect attempt as an error chain, the status of a relay link, and the words
// the host logs and compares ("connected", "relayTcpRefused", "peerClose",
// "udp"). Pure functions; thread-safe.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "peer-transport/peer_types.h"
#include "peer-transport/quic_connection.h"
#include "support/enum_names.h"

namespace varn::support {
class Clock;
}

namespace varn::peer_transport {

// What went wrong connecting to a relay server.
VARN_ENUM(RelayConnectCategory,
          invalidWebSocketUrl,   // the WebSocket URL made from the relay URL is unusable
          invalidRelayUrl,       // the relay URL is unusable
          webSocket,             // the WebSocket layer failed after the upgrade
          versionHeader,         // the server answered with a protocol version we do not speak
          invalidAuthToken,      // the authorization token is not a valid header value
          handshake,             // the relay protocol's own handshake failed
          dial,                  // reaching the server failed (see RelayDialCategory)
          upgradeStatus,         // the upgrade was answered with another HTTP status
          upgrade,               // the upgrade failed otherwise
          invalidTlsServerName,  // the host is no valid TLS server name
          noLocalAddress,        // no local address to connect from
          tls,                   // the TLS connection failed
          noCryptoProvider)      // no TLS implementation is available

// How reaching the relay server failed.
VARN_ENUM(RelayDialCategory, invalidTargetPort, nameResolution, timedOut, io, invalidUrl, proxyStatus,
          invalidProxyUrl, proxyConnect, invalidProxyTlsServerName, invalidProxyTargetPort)

// The kind of an input/output error while dialling.
VARN_ENUM(IoErrorKind, connectionRefused, hostUnreachable, networkUnreachable, timedOut, other)

struct RelayConnectError {
  RelayConnectCategory category = RelayConnectCategory::dial;
  std::optional<RelayDialCategory> dial;     // for `dial`
  std::optional<IoErrorKind> io;             // for a dial of category `io`
  std::optional<std::uint16_t> httpStatus;   // for `upgradeStatus` and a dial of `proxyStatus`
  std::string detail;
  friend bool operator==(const RelayConnectError&, const RelayConnectError&) = default;
};

// Any other error in a chain (what wraps a relay connect error, or what ended
// an established link).
struct OtherError {
  std::string message;
  friend bool operator==(const OtherError&, const OtherError&) = default;
};

// An error with its causes, outermost first.
using ErrorChain = std::vector<std::variant<RelayConnectError, OtherError>>;

// One relay link's status (an endpoint has one per home relay).
struct RelayLinkStatus {
  bool connected = false;
  std::optional<std::string> authorizationDenied;  // the relay's reason
  std::optional<ErrorChain> lastError;             // of the last connect attempt or of the link
  friend bool operator==(const RelayLinkStatus&, const RelayLinkStatus&) = default;
};

// "connected", "authorizationDenied", "connectionError", "connecting" or
// "notSelected", tested in that order over the whole list.
std::string summarizeRelayStatus(const std::vector<RelayLinkStatus>& statuses);

struct RelayFailure {
  std::string code;
  std::optional<std::uint16_t> httpStatus;
  friend bool operator==(const RelayFailure&, const RelayFailure&) = default;
};

// The failure code of the first relay connect error in the chain;
// "relayTransportError" when there is none.
RelayFailure relayFailure(const ErrorChain& error);

// A snapshot with the given state and failure and the counters' connection
// figures.
RelayObservation relayObservationSnapshot(const RelayCounters& counters, std::string state,
                                          std::optional<RelayFailure> failure);
// The observation of an endpoint: "closed" when it is, else the summary of
// its statuses with the failure that goes with it.
RelayObservation relayObservation(bool endpointClosed, const std::vector<RelayLinkStatus>& statuses,
                                  const RelayCounters& counters);

// The reason word of a closed connection ("localClose", "peerClose", ...).
std::string connectionCloseReason(const CloseInfo& info);

// The path word of a connection: "udp", "relay", or "unknown".
std::string pathWord(const std::optional<PathInfo>& path);

// Wall-clock milliseconds since 1970-01-01 00:00 UTC by `clock`; 0 before it.
std::uint64_t unixMilliseconds(const support::Clock& clock);

}  // namespace varn::peer_transport
