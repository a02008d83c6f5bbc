/*
 * Turns relay errors, link statuses and connection endings into fixed words. relayObservation
 * drives the relay side: unless the endpoint is closed, it takes a state word from
 * summarizeRelayStatus, and for a connection error it passes one link's error chain through
 * relayFailure, failureOf and, for dial errors, dialCode to get a code and perhaps an HTTP status.
 * relayObservationSnapshot then joins state, failure and counters. The remaining functions each
 * translate one value on their own: a close cause, a path or a clock reading. Nothing is kept
 * between calls.
 */
#include "peer-transport/relay_status.h"

#include <algorithm>
#include <cmath>

#include "support/clock.h"

namespace varn::peer_transport {

namespace {

// QUIC's NO_VIABLE_PATH transport error.
constexpr std::uint64_t kNoViablePath = 0x10;

const char* dialCode(const RelayConnectError& error) {
  // An error without a dial category is treated as an invalid URL and gives "relayDialError".
  switch (error.dial.value_or(RelayDialCategory::invalidUrl)) {
    case RelayDialCategory::invalidTargetPort:
    case RelayDialCategory::invalidUrl:
      return "relayDialError";
    case RelayDialCategory::nameResolution:
      return "relayDnsFailed";
    case RelayDialCategory::timedOut:
      return "relayTcpTimedOut";
    case RelayDialCategory::io:
      // A missing kind counts as other and gives "relayTcpFailed". A timeout found here gives the
      // same word as the dial category timedOut, so the code does not tell which of the two it
      // was.
      switch (error.io.value_or(IoErrorKind::other)) {
        case IoErrorKind::connectionRefused:
          return "relayTcpRefused";
        case IoErrorKind::hostUnreachable:
        case IoErrorKind::networkUnreachable:
          return "relayTcpUnreachable";
        case IoErrorKind::timedOut:
          return "relayTcpTimedOut";
        case IoErrorKind::other:
          return "relayTcpFailed";
      }
      // Reached when the kind is none of the listed enumerators; it also keeps control from
      // running on into the proxyStatus case.
      return "relayTcpFailed";
    case RelayDialCategory::proxyStatus:
      return "relayProxyRejected";
    case RelayDialCategory::invalidProxyUrl:
    case RelayDialCategory::proxyConnect:
    case RelayDialCategory::invalidProxyTlsServerName:
    case RelayDialCategory::invalidProxyTargetPort:
      return "relayProxyFailed";
  }
  return "relayDialError";
}

// An HTTP status leaves here for a rejected upgrade or a proxy's status answer; in the other cases
// it is dropped even if the error holds one.
RelayFailure failureOf(const RelayConnectError& error) {
  switch (error.category) {
    case RelayConnectCategory::invalidWebSocketUrl:
    case RelayConnectCategory::invalidRelayUrl:
    case RelayConnectCategory::invalidAuthToken:
    case RelayConnectCategory::noLocalAddress:
    case RelayConnectCategory::noCryptoProvider:
      return {"relayConnectionError", std::nullopt};
    case RelayConnectCategory::webSocket:
      return {"relayWebSocketFailed", std::nullopt};
    case RelayConnectCategory::versionHeader:
    case RelayConnectCategory::upgrade:
      return {"relayUpgradeFailed", std::nullopt};
    case RelayConnectCategory::handshake:
      return {"relayHandshakeFailed", std::nullopt};
    case RelayConnectCategory::upgradeStatus:
      return {"relayUpgradeRejected", error.httpStatus};
    case RelayConnectCategory::invalidTlsServerName:
    case RelayConnectCategory::tls:
      return {"relayTlsFailed", std::nullopt};
    case RelayConnectCategory::dial: {
      const char* code = dialCode(error);
      // An unset dial compares unequal to proxyStatus, so no status is passed on then.
      const bool carriesStatus = error.dial == RelayDialCategory::proxyStatus;
      return {code, carriesStatus ? error.httpStatus : std::nullopt};
    }
  }
  return {"relayConnectionError", std::nullopt};
}

}  // namespace

std::string summarizeRelayStatus(const std::vector<RelayLinkStatus>& statuses) {
  // Each test scans the whole list before the next one starts, so list order does not matter: one
  // failed link followed by one connected link still gives "connected".
  if (std::any_of(statuses.begin(), statuses.end(), [](const auto& s) { return s.connected; })) return "connected";
  if (std::any_of(statuses.begin(), statuses.end(), [](const auto& s) { return s.authorizationDenied.has_value(); })) {
    return "authorizationDenied";
  }
  if (std::any_of(statuses.begin(), statuses.end(), [](const auto& s) { return s.lastError.has_value(); })) {
    return "connectionError";
  }
  // An empty list fails all three tests above and ends here, as does a list whose links have
  // neither connected nor reported anything.
  return statuses.empty() ? "notSelected" : "connecting";
}

RelayFailure relayFailure(const ErrorChain& error) {
  // The chain runs outermost first, so wrapping errors are stepped over and, of several connect
  // errors, the outermost decides the code.
  for (const auto& link : error) {
    if (const auto* connect = std::get_if<RelayConnectError>(&link)) return failureOf(*connect);
  }
  return {"relayTransportError", std::nullopt};
}

RelayObservation relayObservationSnapshot(const RelayCounters& counters, std::string state,
                                          std::optional<RelayFailure> failure) {
  RelayObservation observation;
  observation.state = std::move(state);
  observation.openedConnections = counters.opened;
  observation.failedConnections = counters.failed;
  observation.closedConnections = counters.closed;
  if (failure) {
    observation.failureCode = std::move(failure->code);
    observation.httpStatus = failure->httpStatus;
  }
  return observation;
}

RelayObservation relayObservation(bool endpointClosed, const std::vector<RelayLinkStatus>& statuses,
                                  const RelayCounters& counters) {
  // A closed endpoint reports no failure, whatever its links last recorded; the counters are still
  // filled in.
  if (endpointClosed) return relayObservationSnapshot(counters, "closed", std::nullopt);
  std::string state = summarizeRelayStatus(statuses);
  std::optional<RelayFailure> failure;
  // The branches compare the exact words that summarizeRelayStatus returns, so a word changed
  // there must be changed here too.
  if (state == "authorizationDenied") {
    failure = RelayFailure{"relayAuthorizationDenied", std::nullopt};
  } else if (state == "connectionError") {
    // The search cannot come back empty: "connectionError" is returned when at least one status
    // has a lastError. The dereference below depends on that. With several failed links, the first
    // in the list supplies the code.
    const auto first = std::find_if(statuses.begin(), statuses.end(), [](const auto& s) { return s.lastError; });
    failure = relayFailure(*first->lastError);
  }
  return relayObservationSnapshot(counters, std::move(state), std::move(failure));
}

std::string connectionCloseReason(const CloseInfo& info) {
  switch (info.cause) {
    case CloseCause::versionMismatch:
      return "transportVersionMismatch";
    case CloseCause::localTransportError:
      // The numeric code matters for the two transport causes alone; the same value in an
      // application close still gives "peerClose".
      return info.code == kNoViablePath ? "transportNoViablePath" : "transportProtocolError";
    case CloseCause::peerRejected:
      return "transportProtocolError";
    case CloseCause::peerTransportClose:
      return info.code == kNoViablePath ? "peerTransportNoViablePath" : "peerTransportClose";
    case CloseCause::peerApplicationClose:
      return "peerClose";
    case CloseCause::statelessReset:
      return "transportReset";
    case CloseCause::idleTimeout:
    case CloseCause::handshakeTimeout:  // QUIC's idle timer bounds a handshake too
      return "transportIdle";
    case CloseCause::localClose:
      return "localClose";
  }
  return "transportProtocolError";
}

std::string pathWord(const std::optional<PathInfo>& path) {
  if (!path) return "unknown";
  return path->kind == PathKind::udp ? "udp" : "relay";
}

std::uint64_t unixMilliseconds(const support::Clock& clock) {
  const double seconds = clock.now().unixSeconds();
  // Written as a negation so that a NaN reading also gives 0, since converting NaN or a negative
  // number to an unsigned integer is undefined.
  if (!(seconds > 0)) return 0;
  // Fractions are cut, not rounded: 1.2345 seconds becomes 1234.
  return static_cast<std::uint64_t>(std::floor(seconds * 1000.0));
}

}  // namespace varn::peer_transport
