/*
 * Asks the relay about one device's pairing or revokes it, using one endpoint built and checked in
 * the constructor. Both calls take the pairing-status session from the shared sessions, send one
 * request with the caller's token and judge the answer by its status; only `state` also reads the
 * body.
 */
#include "relay/relay_pairing_status.h"

#include "relay/detail/relay_http.h"
#include "relay/detail/relay_text.h"
#include "relay/relay_transport_error.h"
#include "support/json_codec.h"

namespace varn::relay {

using support::Task;
using namespace std::chrono_literals;

namespace {

// Passed to both loads as the limit for the answer's body; a notice needs far less.
constexpr std::size_t maxNoticeBytes = 16 * 1024;

struct Gone {
  std::string error;
  RelayPairingStatus::State reason = RelayPairingStatus::State::active;
  static auto jsonFields() {
    return support::FieldTable{support::field("error", &Gone::error), support::field("reason", &Gone::reason)};
  }
};

bool isId(const std::string& id) { return id.size() <= RelayPairingStatus::maxIdBytes && detail::isSegment(id); }

}  // namespace

RelayPairingStatus::RelayPairingStatus(std::shared_ptr<RelaySessions> sessions, std::string_view origin,
                                       std::string connector, std::string device)
    : sessions_(std::move(sessions)) {
  const auto normalized = detail::strictHttpsOrigin(origin);
  if (!normalized || !isId(connector) || !isId(device)) raise(RelayTransportError::invalidConfiguration);
  endpoint_ = detail::appendPath(*normalized, {"pairing", "v1", connector, "device", device});
}

Task<RelayPairingStatus::State> RelayPairingStatus::state(std::string deviceToken) const {
  net::HTTPRequest request = detail::makeRequest("GET", endpoint_, deviceToken, 5s);
  auto session = sessions_->pairingStatusSession();
  const net::HTTPResponse response = co_await detail::load(std::move(session), std::move(request), maxNoticeBytes);
  const int status = response.head.status;
  if (status == 204) co_return State::active;
  // These statuses alone do not prove that the pairing is gone, since a bad token can also cause a
  // 401. Without a valid notice in the body the status is raised as an error.
  if (status == 401 || status == 404) {
    const std::optional<State> gone = goneState(support::toString(response.body));
    if (gone) co_return *gone;
  }
  raiseStatus(status);
}

std::optional<RelayPairingStatus::State> RelayPairingStatus::goneState(std::string_view body) {
  try {
    const auto gone = support::decodeJsonText<Gone>(body);
    // A notice that says "active" contradicts itself and counts as none, so callers get only
    // `revoked` or `deregistered` from here.
    if (gone.error == "device_gone" && gone.reason != State::active) return gone.reason;
  } catch (const support::DecodeError&) {
    // Not a notice: the status speaks.
  }
  return std::nullopt;
}

Task<void> RelayPairingStatus::revoke(std::string connectorToken) const {
  net::HTTPRequest request = detail::makeRequest("DELETE", endpoint_, connectorToken, 5s);
  auto session = sessions_->pairingStatusSession();
  const net::HTTPResponse response = co_await detail::load(std::move(session), std::move(request), maxNoticeBytes);
  // Only 204 counts as success; a 404 for a device the relay no longer knows is raised too.
  if (response.head.status != 204) raiseStatus(response.head.status);
}

}  // namespace varn::relay
