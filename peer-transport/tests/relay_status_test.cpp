#include "peer-transport/relay_status.h"

#include <gtest/gtest.h>

#include "support/clock.h"

namespace varn::peer_transport {
namespace relay_status_test {

RelayLinkStatus connected() { return {true, std::nullopt, std::nullopt}; }
RelayLinkStatus denied() { return {false, "key refused", std::nullopt}; }
RelayLinkStatus failing(ErrorChain chain) { return {false, std::nullopt, std::move(chain)}; }
RelayLinkStatus connecting() { return {}; }

RelayConnectError connectError(RelayConnectCategory category, std::optional<std::uint16_t> status = {}) {
  RelayConnectError error;
  error.category = category;
  error.httpStatus = status;
  return error;
}

RelayConnectError dial(RelayDialCategory category, std::optional<IoErrorKind> io = {},
                       std::optional<std::uint16_t> status = {}) {
  RelayConnectError error = connectError(RelayConnectCategory::dial, status);
  error.dial = category;
  error.io = io;
  return error;
}

TEST(RelayStatus, TheStateWordFollowsTheRulesInOrder) {
  const ErrorChain refused{dial(RelayDialCategory::io, IoErrorKind::connectionRefused)};
  const struct {
    std::vector<RelayLinkStatus> statuses;
    const char* state;
  } cases[] = {
      {{}, "notSelected"},
      {{connecting()}, "connecting"},
      {{failing(refused)}, "connectionError"},
      {{denied(), failing(refused)}, "authorizationDenied"},
      {{failing(refused), connected()}, "connected"},  // a connected link hides the others' errors
  };
  for (const auto& c : cases) EXPECT_EQ(summarizeRelayStatus(c.statuses), c.state);
}

TEST(RelayStatus, FailureCodesFollowTheCategoriesOfTheFirstRelayConnectError) {
  using C = RelayConnectCategory;
  using D = RelayDialCategory;
  const struct {
    RelayConnectError error;
    const char* code;
    std::optional<std::uint16_t> status;
  } cases[] = {
      {connectError(C::invalidWebSocketUrl), "relayConnectionError", {}},
      {connectError(C::invalidRelayUrl), "relayConnectionError", {}},
      {connectError(C::webSocket), "relayWebSocketFailed", {}},
      {connectError(C::versionHeader), "relayUpgradeFailed", {}},
      {connectError(C::invalidAuthToken), "relayConnectionError", {}},
      {connectError(C::handshake), "relayHandshakeFailed", {}},
      {connectError(C::upgradeStatus, 403), "relayUpgradeRejected", 403},
      {connectError(C::upgrade), "relayUpgradeFailed", {}},
      {connectError(C::invalidTlsServerName), "relayTlsFailed", {}},
      {connectError(C::noLocalAddress), "relayConnectionError", {}},
      {connectError(C::tls), "relayTlsFailed", {}},
      {connectError(C::noCryptoProvider), "relayConnectionError", {}},
      {dial(D::invalidTargetPort), "relayDialError", {}},
      {dial(D::nameResolution), "relayDnsFailed", {}},
      {dial(D::timedOut), "relayTcpTimedOut", {}},
      {dial(D::io, IoErrorKind::connectionRefused), "relayTcpRefused", {}},
      {dial(D::io, IoErrorKind::hostUnreachable), "relayTcpUnreachable", {}},
      {dial(D::io, IoErrorKind::networkUnreachable), "relayTcpUnreachable", {}},
      {dial(D::io, IoErrorKind::timedOut), "relayTcpTimedOut", {}},
      {dial(D::io, IoErrorKind::other), "relayTcpFailed", {}},
      {dial(D::invalidUrl), "relayDialError", {}},
      {dial(D::proxyStatus, {}, 407), "relayProxyRejected", 407},
      {dial(D::invalidProxyUrl), "relayProxyFailed", {}},
      {dial(D::proxyConnect), "relayProxyFailed", {}},
      {dial(D::invalidProxyTlsServerName), "relayProxyFailed", {}},
      {dial(D::invalidProxyTargetPort), "relayProxyFailed", {}},
  };
  for (const auto& c : cases) {
    // Wrapped in other errors, the relay connect error is still found.
    const RelayFailure failure = relayFailure({OtherError{"outer"}, c.error, OtherError{"cause"}});
    EXPECT_EQ(failure.code, c.code) << support::rawValue(c.error.category);
    EXPECT_EQ(failure.httpStatus, c.status) << c.code;
  }
  EXPECT_EQ(relayFailure({OtherError{"nothing relay-specific"}}), (RelayFailure{"relayTransportError", std::nullopt}));
  // Only the two rejections carry a status.
  EXPECT_EQ(relayFailure({dial(D::timedOut, {}, 504)}).httpStatus, std::nullopt);
}

TEST(RelayStatus, ObservationsJoinStateFailureAndCounters) {
  const RelayCounters counters{3, 2, 1, 999, 888};
  const auto upgrade = relayObservation(false, {failing({connectError(RelayConnectCategory::upgradeStatus, 403)})},
                                        counters);
  EXPECT_EQ(upgrade, (RelayObservation{"connectionError", "relayUpgradeRejected", 3, 2, 1, 403}));
  EXPECT_EQ(relayObservation(false, {denied(), failing({OtherError{"x"}})}, counters),
            (RelayObservation{"authorizationDenied", "relayAuthorizationDenied", 3, 2, 1, std::nullopt}));
  EXPECT_EQ(relayObservation(false, {connected()}, counters),
            (RelayObservation{"connected", std::nullopt, 3, 2, 1, std::nullopt}));
  // Closed whatever the statuses still say.
  EXPECT_EQ(relayObservation(true, {connected()}, counters).state, "closed");
  EXPECT_EQ(relayObservation(false, {}, {}), (RelayObservation{"notSelected", std::nullopt, 0, 0, 0, std::nullopt}));
  // Equality takes every field: an absent status differs from a status of 0.
  auto withZero = upgrade;
  withZero.httpStatus = 0;
  auto without = upgrade;
  without.httpStatus.reset();
  EXPECT_NE(withZero, without);
}

TEST(RelayStatus, CloseReasonsAndPathWords) {
  const struct {
    CloseInfo info;
    const char* word;
  } cases[] = {
      {{CloseCause::versionMismatch, 0, ""}, "transportVersionMismatch"},
      {{CloseCause::localTransportError, 0x10, ""}, "transportNoViablePath"},
      {{CloseCause::localTransportError, 0x0A, ""}, "transportProtocolError"},
      {{CloseCause::peerRejected, 0x12A, ""}, "transportProtocolError"},
      {{CloseCause::peerTransportClose, 0x10, "why"}, "peerTransportNoViablePath"},
      {{CloseCause::peerTransportClose, 0x01, ""}, "peerTransportClose"},
      {{CloseCause::peerApplicationClose, 0x10, "pairing revoked"}, "peerClose"},
      {{CloseCause::statelessReset, 0, ""}, "transportReset"},
      {{CloseCause::idleTimeout, 0, ""}, "transportIdle"},
      {{CloseCause::handshakeTimeout, 0, ""}, "transportIdle"},
      {{CloseCause::localClose, 1, "x"}, "localClose"},
  };
  for (const auto& c : cases) EXPECT_EQ(connectionCloseReason(c.info), c.word) << support::rawValue(c.info.cause);
  EXPECT_EQ(pathWord(PathInfo{PathKind::udp, {}, {}}), "udp");
  EXPECT_EQ(pathWord(PathInfo{PathKind::relay, {}, {}}), "relay");
  EXPECT_EQ(pathWord(std::nullopt), "unknown");
}

TEST(RelayStatus, UnixMillisecondsAreTruncatedAndNeverBefore1970) {
  support::ManualClock clock(support::Date::fromUnixSeconds(1'700'000'000.4567));
  EXPECT_EQ(unixMilliseconds(clock), 1'700'000'000'456u);
  clock.setNow(support::Date::fromUnixSeconds(-5));
  EXPECT_EQ(unixMilliseconds(clock), 0u);
}

}  // namespace relay_status_test
}  // namespace varn::peer_transport
