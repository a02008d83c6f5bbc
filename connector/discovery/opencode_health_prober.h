#pragma once
// The opencode ecosystem's prober. An opencode server takes HTTP on
// loopback, on one of a few ports; the prober tries them in turn, one at a
// time, and stops at the first that shows an opencode server.
//
// Per port, GET <base>:<port>/global/health:
//   - a transport failure: undetermined, "port <p>: <description>"; the scan
//     goes on;
//   - a reply later than `probeTimeout` by the clock: undetermined, "late
//     health reply on port <p>", however good it was;
//   - 2xx with {"healthy": <bool>, "version": <string>}: installed, detail the
//     version, healthy as reported;
//   - 2xx with any other body: the newer dialect is tried, GET
//     <base>:<port>/api/session: 2xx installed "wire=v2", healthy; 401
//     installed "auth-required port <p> wire=v2", healthy; a late reply
//     undetermined "late session reply on port <p>"; a failure or any other
//     status not installed;
//   - 401: installed, "auth-required port <p>", healthy (the server wants a
//     password; readers take the number after "port");
//   - any other status: not installed (the port belongs to something else).
// After the last port: undetermined "all ports [4096, 4097] undetected (last:
// <the last undetermined reason>)" when some port was undetermined, else not
// installed. No ports: not installed. A base address that does not parse
// with ":<port>" appended, or then names another port (it had a port or a
// path already): undetermined, "bad port url <base>:<port>".
//
// The prober is an immutable value; `probe` may run in several tasks at once.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "connector/discovery/ecosystem_probing.h"
#include "connector/discovery/probe_transports.h"
#include "support/clock.h"

namespace varn::connector {

// A health reply's body: a JSON object holding Boolean "healthy" and string
// "version" (other keys ignored); anything else gives no value.
struct OpenCodeHealth {
  bool healthy = false;
  std::string version;
  friend bool operator==(const OpenCodeHealth&, const OpenCodeHealth&) = default;
};
std::optional<OpenCodeHealth> decodeOpenCodeHealth(std::string_view body);

class OpenCodeHealthProber final : public EcosystemProbing {
 public:
  static constexpr std::string_view defaultBaseURL = "http://127.0.0.1";
  static const std::vector<int>& defaultPorts();  // 4096 to 4106, in order
  static constexpr double defaultProbeTimeout = 0.5;
  static constexpr std::string_view healthPath = "global/health";
  static constexpr std::string_view v2SessionPath = "api/session";

  // `session` defaults to an ephemeral HTTP session whose time-out is
  // `probeTimeout`; `clock` (the system clock by default) measures replies
  // and bounds requests.
  OpenCodeHealthProber(std::string baseURL = std::string(defaultBaseURL), std::vector<int> ports = defaultPorts(),
                       double probeTimeout = defaultProbeTimeout, std::shared_ptr<const ProbeHttpSession> session = nullptr,
                       std::shared_ptr<support::Clock> clock = nullptr);

  const std::string& baseURL() const { return baseURL_; }
  const std::vector<int>& ports() const { return ports_; }
  double probeTimeout() const { return probeTimeout_; }

  support::Task<EcosystemProbeResult> probe() const override;

 private:
  support::Task<EcosystemProbeResult> probePort(int port) const;
  support::Task<EcosystemProbeResult> probeV2Session(int port) const;

  std::string baseURL_;
  std::vector<int> ports_;
  double probeTimeout_;
  std::shared_ptr<const ProbeHttpSession> session_;
  std::shared_ptr<support::Clock> clock_;
};

}  // namespace varn::connector
