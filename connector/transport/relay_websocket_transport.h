#pragma once
// The two transports that reach the relay service over WebSocket.
//
// `URLSessionRelayTransport` holds one leg token: each leg request becomes a
// leg URL (the base URL's host, port and query, its scheme mapped to ws/wss,
// the leg's path, then the query item "token"), a role hello and a new
// `URLSessionRelayLeg`, opened before it is handed out. `RefreshableRelayTransport`
// asks its signer for a fresh token for every leg and delegates to a
// `URLSessionRelayTransport` made with it.
//
//   RefreshableRelayTransport relay("https://relay.example", "cdc-0123456789abcdef",
//                                   [&] { return registration.connectorLegToken(...); },
//                                   LegProbeMode::enabled, /*readRelayV2=*/true);
//   auto leg = co_await relay.connectorLeg();
//
// Legs: the connector leg ("connect/connector/<id>", probe timing with a
// 600 s round), the agent/model lane ("…/agent-model"), the read relay v2
// control leg ("…/read-v2/control") and data legs ("…/read-v2/data" with the
// query items "conn", "deviceLeg", "controlLeg" after "token"), and device
// legs ("connect/device/<connector id>/<device id>"). Ids are single path
// segments: a "/" in an id is percent-encoded, so no id can steer a leg to
// another path. Each leg has a connection and an observation of its own and
// sends the header "X-Varn-Relay-Attempt" with the observation's attempt id.
//
// Errors: `RelayTransportError::badURL` for a base URL without a ws, wss,
// http or https scheme, or a hello that cannot be written; its detail never
// holds the query (tokens travel there). Whatever the leg's `open` throws
// otherwise. Nothing here logs a URL.
//
// TLS: the system trust store plus `RelayWebSocketSettings::trust`; checks are
// never switched off. Both transports are immutable and may open legs from
// any number of tasks at once; the legs run on the executor of the task that
// asked for them.

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "connector/transport/relay_connection_observation.h"
#include "connector/transport/relay_transport.h"
#include "net/leg_probe.h"
#include "net/tls_trust.h"
#include "support/clock.h"

namespace varn::connector {

struct RelayWebSocketSettings {
  net::TlsTrust trust{};
  // None: the system clock.
  std::shared_ptr<support::Clock> clock{};
  // None: each leg's observation writes its default records.
  RelayConnectionObservation::Report observationReport{};
  // Production timing of the legs other than the connector leg.
  net::LegProbeTiming probeTiming = net::LegProbeTiming::production();
};

class URLSessionRelayTransport final : public RelayTransporting {
 public:
  URLSessionRelayTransport(std::string baseURL, std::string connectorID, std::string token,
                           net::LegProbeMode legProbe, RelayWebSocketSettings settings = {});

  // The connector leg's timing: `timing` with a round of 600 s.
  static net::LegProbeTiming primaryProbeTiming(net::LegProbeTiming timing = net::LegProbeTiming::production());
  // The leg URL for the path segments; throws `badURL`.
  static std::string wsURL(std::string_view base, const std::vector<std::string>& segments, std::string_view token);
  // `members` with the probe members of `mode` merged in, as compact JSON;
  // throws `badURL` when a member is not valid text.
  static std::string roleHello(std::map<std::string, std::string> members, net::LegProbeMode mode);

  support::Task<std::shared_ptr<RelayLeg>> connectorLeg() override;
  bool supportsAgentModelLane() const override { return true; }
  bool supportsReadRelayV2() const override { return false; }
  support::Task<std::shared_ptr<RelayLeg>> readRelayV2Leg(std::optional<ReadRelayV2Ticket> ticket) override;
  support::Task<std::shared_ptr<RelayLeg>> agentModelConnectorLeg() override;
  support::Task<std::shared_ptr<RelayLeg>> connectDevice(std::string deviceID) override;

 private:
  struct LegPlan;
  support::Task<std::shared_ptr<RelayLeg>> openLeg(LegPlan plan) const;

  const std::string baseURL_;
  const std::string connectorID_;
  const std::string token_;
  const net::LegProbeMode legProbe_;
  const RelayWebSocketSettings settings_;
};

class RefreshableRelayTransport final : public CloudRelayTransporting {
 public:
  // Makes one leg token; may throw; called from any task.
  using TokenSigner = std::function<std::string()>;
  using MakeTransport = std::function<std::shared_ptr<RelayTransporting>(
      const std::string& baseURL, const std::string& connectorID, const std::string& token)>;

  // `makeTransport` absent: a `URLSessionRelayTransport` with `legProbe` and `settings`.
  RefreshableRelayTransport(std::string baseURL, std::string connectorID, TokenSigner tokenSigner,
                            net::LegProbeMode legProbe, bool readRelayV2, MakeTransport makeTransport = nullptr,
                            RelayWebSocketSettings settings = {});

  support::Task<std::shared_ptr<RelayLeg>> connectorLeg() override;
  bool supportsAgentModelLane() const override { return true; }
  bool supportsReadRelayV2() const override { return supportsReadRelayV2_; }
  support::Task<std::shared_ptr<RelayLeg>> readRelayV2Leg(std::optional<ReadRelayV2Ticket> ticket) override;
  support::Task<std::shared_ptr<RelayLeg>> agentModelConnectorLeg() override;
  support::Task<std::shared_ptr<RelayLeg>> connectDevice(std::string deviceID) override;

  std::string baseURL() const override;
  std::string connectorID() const override;
  // The signer's token (whatever it throws).
  std::string signToken() const override;

 private:
  std::shared_ptr<RelayTransporting> inner() const;

  const std::string baseURL_;
  const std::string connectorID_;
  const net::LegProbeMode legProbe_;
  const TokenSigner tokenSigner_;
  const MakeTransport makeTransport_;
  const bool supportsReadRelayV2_;
};

}  // namespace varn::connector
