#pragma once
// Telling the product's relay to forget this computer's connector before its
// local identity is deleted: fetch a challenge nonce, sign the deregistration
// statement with the connector's signing key, post it.
//
// Deregistration goes over HTTPS only. The relay's answer "device_gone" makes
// the caller delete the local identity, so a relay URL that would carry the
// exchange in the clear ("ws", "http") is refused (`insecureRelayURL`) before
// any request: otherwise anyone on the path could read the signed statement
// or forge that answer.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/model/model_ports.h"
#include "connector/transport/relay_registration.h"
#include "net/tls_trust.h"
#include "support/clock.h"

namespace varn::app {

struct RelayEnrollment {
  // The HTTP base of a relay URL: "ws" gives "http", "wss" "https", "http"
  // and "https" stay; host, port and path unchanged; any other scheme none.
  static std::optional<std::string> httpBaseURL(const std::string& relayURL);

  struct Parts {
    support::Executor executor;
    std::shared_ptr<support::Clock> clock;
    net::TlsTrust trust;
    // The connector's signing key (throws when the key store has none).
    std::function<connector::SignKeyPair()> signingKeyPair;
    // The machine manifest's machine id; none when there is no manifest.
    std::function<std::optional<std::string>()> machineID;
  };
  // Throws `RelayEnrollmentError` (deregisterRejected with status -1 and code
  // "machine_manifest_missing" without a manifest, before any request), or
  // the failing step's error.
  static support::Task<void> deregister(std::string relayURL, Parts parts);
};

}  // namespace varn::app
