#pragma once
// One paired device of one connector at the relay: whether its pairing
// stands (the device asks, `state`) and its revocation (the connector,
// `revoke`).
//
//   GET    <origin>/pairing/v1/<connector>/device/<device>   204: active;
//          401 or 404 with {"error":"device_gone","reason":"revoked"|"deregistered"}: that state
//   DELETE <origin>/pairing/v1/<connector>/device/<device>   204: revoked
//
// Each request carries only "Authorization: Bearer <token>" and may take 5
// seconds; any other answer (200, a refused redirect, a 401 or 404 whose body
// is no such notice) is `responseStatus` with its status. Nothing is retried:
// the connector retries revocations later.
//
// The origin must be exactly "https" with a host, no user, password, query or
// fragment and an empty or "/" path; the ids segments of at most 128 bytes
// (`invalidConfiguration` otherwise). A value; requests run on the sessions'
// pairing-status session. It must outlive the calls made on it.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "relay/relay_sessions.h"
#include "support/enum_names.h"
#include "support/task.h"

namespace varn::relay {

class RelayPairingStatus {
 public:
  enum class State { active, revoked, deregistered };
  VARN_ENUM_NAMES_IN_CLASS(State, active, revoked, deregistered)

  static constexpr std::size_t maxIdBytes = 128;

  RelayPairingStatus(std::shared_ptr<RelaySessions> sessions, std::string_view origin, std::string connector,
                     std::string device);

  support::Task<State> state(std::string deviceToken) const;
  // The state a 401 or 404 body reports: revoked or deregistered for a
  // {"error":"device_gone","reason":...} notice, none for any other body.
  static std::optional<State> goneState(std::string_view body);
  support::Task<void> revoke(std::string connectorToken) const;

  const std::string& endpoint() const { return endpoint_; }

 private:
  std::shared_ptr<RelaySessions> sessions_;
  std::string endpoint_;
};

}  // namespace varn::relay
