#include "connector/discovery/opencode_health_prober.h"
#include "support/json_library.h"

#include "net/url_transport_error.h"
#include "support/json_fwd.h"
#include "support/path.h"

namespace varn::connector {
namespace {

using support::Task;

// The port's base address with `path` appended, or no value when it does not
// parse.
std::optional<support::Url> portURL(const std::string& baseURL, int port, std::string_view path) {
  auto base = support::Url::parse(baseURL + ":" + std::to_string(port));
  // A base address that already names a port, or has a path, would send the
  // request somewhere else than the port being probed.
  if (!base || base->port != port) return std::nullopt;
  std::string text = base->scheme + "://";
  const std::string_view rest = std::string_view(base->text).substr(text.size());
  const std::size_t pathStart = rest.find_first_of("/?#");
  const std::string_view authority = rest.substr(0, pathStart);
  text += authority;
  std::string encodedPath = base->percentEncodedPath;
  text += support::appendingPathComponent(encodedPath.empty() ? "/" : encodedPath, path);
  if (base->percentEncodedQuery) text += "?" + *base->percentEncodedQuery;
  return support::Url::parse(text);
}

std::string badPortReason(const std::string& baseURL, int port) {
  return "bad port url " + baseURL + ":" + std::to_string(port);
}

std::string transportDescription(const std::exception& error) {
  if (const auto* transport = dynamic_cast<const net::URLTransportError*>(&error)) return transport->description();
  return error.what();
}

}  // namespace

std::optional<OpenCodeHealth> decodeOpenCodeHealth(std::string_view body) {
  try {
    const support::Json json = support::parseJson(body);
    if (!json.is_object()) return std::nullopt;
    const auto healthy = json.find("healthy");
    const auto version = json.find("version");
    if (healthy == json.end() || !healthy->is_boolean() || version == json.end() || !version->is_string()) {
      return std::nullopt;
    }
    return OpenCodeHealth{healthy->get<bool>(), version->get<std::string>()};
  } catch (const support::DecodeError&) {
    return std::nullopt;
  }
}

const std::vector<int>& OpenCodeHealthProber::defaultPorts() {
  static const std::vector<int> ports{4096, 4097, 4098, 4099, 4100, 4101, 4102, 4103, 4104, 4105, 4106};
  return ports;
}

OpenCodeHealthProber::OpenCodeHealthProber(std::string baseURL, std::vector<int> ports, double probeTimeout,
                                           std::shared_ptr<const ProbeHttpSession> session,
                                           std::shared_ptr<support::Clock> clock)
    : baseURL_(std::move(baseURL)),
      ports_(std::move(ports)),
      probeTimeout_(probeTimeout),
      session_(std::move(session)),
      clock_(clock ? std::move(clock) : support::systemClock()) {
  if (!session_) session_ = makeEphemeralProbeHttpSession(durationFromSeconds(probeTimeout_), clock_);
}

Task<EcosystemProbeResult> OpenCodeHealthProber::probe() const {
  if (ports_.empty()) co_return EcosystemProbeResult::notInstalled();
  std::optional<std::string> lastReason;
  for (const int port : ports_) {
    EcosystemProbeResult result = co_await probePort(port);
    if (result.ifInstalled()) co_return result;
    if (const auto* undetermined = result.ifUndetermined()) lastReason = undetermined->reason;
  }
  if (!lastReason) co_return EcosystemProbeResult::notInstalled();
  std::string list = "[";
  for (std::size_t i = 0; i < ports_.size(); ++i) list += (i == 0 ? "" : ", ") + std::to_string(ports_[i]);
  list += "]";
  co_return EcosystemProbeResult::undetermined("all ports " + list + " undetected (last: " + *lastReason + ")");
}

Task<EcosystemProbeResult> OpenCodeHealthProber::probePort(int port) const {
  const auto url = portURL(baseURL_, port, healthPath);
  if (!url) co_return EcosystemProbeResult::undetermined(badPortReason(baseURL_, port));
  const support::Date start = clock_->now();
  std::optional<ProbeHttpReply> reply;
  std::string failure;
  try {
    const support::Url target = *url;
    const support::Duration timeout = durationFromSeconds(probeTimeout_);
    reply = co_await session_->get(target, timeout);
  } catch (const std::exception& e) {
    if (support::isCancellation(e)) throw;
    failure = transportDescription(e);
  }
  if (!reply) co_return EcosystemProbeResult::undetermined("port " + std::to_string(port) + ": " + failure);
  if (clock_->now().secondsSince(start) > probeTimeout_) {
    co_return EcosystemProbeResult::undetermined("late health reply on port " + std::to_string(port));
  }
  if (reply->status >= 200 && reply->status <= 299) {
    if (auto health = decodeOpenCodeHealth(reply->body); health && !reply->bodyTruncated) {
      co_return EcosystemProbeResult::installed(std::move(health->version), health->healthy);
    }
    co_return co_await probeV2Session(port);
  }
  if (reply->status == 401) {
    co_return EcosystemProbeResult::installed("auth-required port " + std::to_string(port), true);
  }
  co_return EcosystemProbeResult::notInstalled();
}

Task<EcosystemProbeResult> OpenCodeHealthProber::probeV2Session(int port) const {
  const auto url = portURL(baseURL_, port, v2SessionPath);
  if (!url) co_return EcosystemProbeResult::undetermined(badPortReason(baseURL_, port));
  const support::Date start = clock_->now();
  std::optional<ProbeHttpReply> reply;
  try {
    const support::Url target = *url;
    const support::Duration timeout = durationFromSeconds(probeTimeout_);
    reply = co_await session_->get(target, timeout);
  } catch (const std::exception& e) {
    if (support::isCancellation(e)) throw;
  }
  if (!reply) co_return EcosystemProbeResult::notInstalled();
  if (clock_->now().secondsSince(start) > probeTimeout_) {
    co_return EcosystemProbeResult::undetermined("late session reply on port " + std::to_string(port));
  }
  if (reply->status == 401) {
    co_return EcosystemProbeResult::installed("auth-required port " + std::to_string(port) + " wire=v2", true);
  }
  if (reply->status >= 200 && reply->status <= 299) co_return EcosystemProbeResult::installed("wire=v2", true);
  co_return EcosystemProbeResult::notInstalled();
}

}  // namespace varn::connector
