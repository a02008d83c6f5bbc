#pragma once
// The "relay.connect" records of the WebSocket leg and the texts they share.
//
// Every record goes through a `Logger` of category "relay.connect" with public
// field values. These functions keep no state, never throw and may be called
// from any thread.

#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "observability/logger.h"
#include "support/error.h"

namespace varn::net {

struct RelayNetConnectLog {
  static constexpr std::string_view category = "relay.connect";
  // How many resolved addresses a "dnsResolved" record lists.
  static constexpr std::size_t maxListedAddresses = 4;

  // The logger every record of the category goes through.
  static observability::Logger logger();

  // Info "relay.connect.dnsResolved": "host", and "ips" (the first four,
  // joined by ",") or, with no addresses, "err" = "resolve_failed".
  static void dnsResolved(std::string_view host, const std::optional<std::vector<std::string>>& ips,
                          std::optional<std::string> corr);

  // "relay.connect.tlsHandshake" with "ok" and, when given, "err"; info when
  // ok, warning otherwise.
  static void tlsHandshake(bool ok, std::optional<std::string> detail, std::optional<std::string> corr);

  // The URL without query, fragment and password; for text that is no URL,
  // its host part, or "".
  static std::string hostPath(std::string_view url);

  // The endpoint as an error may carry it: without query, fragment and
  // password; for text that is no URL, the part before any "?" or "#",
  // without the user information of its authority.
  static std::string redactedEndpoint(std::string_view endpoint);

  // True for a cancellation: the leg's own shutdown or the URL error -999.
  static bool isBenignClose(const std::exception& error);

  // "legLost", or "badDeviceEndpoint(<endpoint without password, query and
  // fragment>)" (for text that is no URL also without user information); the
  // code for any other error.
  static std::string describe(const support::Error& error);

  // "NSURLError <code>" for a URL error, `describe` for the leg's own errors,
  // the error's type name otherwise.
  static std::string transportCode(const std::exception& error);
};

}  // namespace varn::net
