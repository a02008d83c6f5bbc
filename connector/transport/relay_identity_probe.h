#pragma once
// Whether the relay service recognises this connector under a token: a GET of
// "<base>/pairing/v1/<connector id>/kiv" with "Authorization: Bearer <token>"
// and a 10-second time-out. Only a 204 answer means yes; any other status
// (200 included), a base that gives no URL, a failed connection or a time-out
// means no.
//
// The probe goes to the base's scheme, host and port with its path replaced
// and its query and fragment removed; the connector id is one path segment
// (characters that would leave it are percent-encoded). The token travels
// only over https, never to a redirect's target (the session follows none),
// and reaches no log.
//
// Stateless; any number of probes may run at once.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "net/https_session.h"
#include "support/task.h"

namespace varn::connector {

class RelayIdentityProbe {
 public:
  static constexpr support::Duration timeout = std::chrono::seconds(10);

  // The URL probed, or none when `httpBase` gives no URL.
  static std::optional<std::string> probeURL(std::string_view httpBase, std::string_view connectorID);

  // Never throws: every failure is the answer false. Runs on `session`, or
  // on a session of its own made from `fresh` (its request time-out set to
  // 10 s) and closed after the probe.
  static support::Task<bool> recognized(std::string httpBase, std::string connectorID, std::string token,
                                        std::shared_ptr<net::HTTPSession> session,
                                        net::HTTPSessionConfiguration fresh = {});
};

}  // namespace varn::connector
