#pragma once
// The two checks every reply builder of the read mailbox makes of a body:
// the read it names is the claim's, and a body of the wrong kind fails the
// read with `invalidResponse`.

#include <optional>
#include <string_view>

#include "relay/relay_transport_error.h"
#include "support/uuid.h"

namespace varn::connector::mailbox_detail {

[[noreturn]] inline void invalid() { relay::raise(relay::RelayTransportError::invalidResponse); }

// A request id that is no UUID never matches.
inline bool sameOperation(std::string_view requestID, const support::Uuid& operation) {
  const std::optional<support::Uuid> id = support::Uuid::parse(requestID);
  return id && *id == operation;
}

}  // namespace varn::connector::mailbox_detail
