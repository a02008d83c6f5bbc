#pragma once
// The paseo ecosystem's prober. The Paseo daemon serves a plain WebSocket on
// loopback (port 6767, path /ws); the prober connects, sends a single hello
// frame and takes any reply, the whole exchange raced against a handshake
// time-out on the clock's monotonic time:
//   - any reply (text or binary, even an error) within the time-out:
//     installed, "ws hello <endpoint>", healthy; a reply that the wall clock
//     shows came later: undetermined, "late hello reply from <endpoint>";
//   - no reply in time: undetermined, "hello timeout <endpoint>"; the
//     exchange is cancelled and its connection closed before `probe` returns;
//   - nothing listening, or an unknown host: not installed;
//   - any other failure: undetermined, "hello <endpoint>: <description>";
//   - an endpoint that is no URL: undetermined, "bad paseo endpoint <text>".
// A healthy answer is cached for 60 seconds (an entry exactly 60 seconds old
// is not used) and shared by every copy of the prober; other answers leave
// the cache alone.
//
// Thread-safety: `probe` may run in several tasks at once; the cache is
// guarded by a mutex taken only to copy or replace it. Two probes may both
// shake hands; the later store wins.

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "connector/discovery/ecosystem_probing.h"
#include "connector/discovery/probe_transports.h"
#include "support/clock.h"

namespace varn::connector {

// The Paseo daemon's fixed connection facts.
struct PaseoDaemonContract {
  static constexpr std::string_view directEndpoint = "ws://127.0.0.1:6767/ws";
  static constexpr double handshakeTimeout = 5.0;
  static constexpr std::optional<std::string_view> socketPath = std::nullopt;
};

class PaseoHealthProber final : public EcosystemProbing {
 public:
  static constexpr std::string_view defaultEndpoint = PaseoDaemonContract::directEndpoint;
  static constexpr double defaultHandshakeTimeout = 5.0;
  static constexpr double healthyResultTTL = 60.0;
  // A Paseo daemon hello carrying only what a probe needs: 126 bytes of
  // compact JSON, keys in this order.
  static constexpr std::string_view helloFrame =
      R"({"appVersion":"probe","capabilities":{},"clientId":"varn-tolm-probe","clientType":"mobile","protocolVersion":1,"type":"hello"})";

  // `transport` defaults to a `URLSessionWebSocketTransport`; `clock` (the
  // system clock by default) times the race, measures the reply and ages the
  // cache.
  PaseoHealthProber(std::string endpoint = std::string(defaultEndpoint),
                    double handshakeTimeout = defaultHandshakeTimeout,
                    std::shared_ptr<const PaseoHandshakeTransport> transport = nullptr,
                    std::shared_ptr<support::Clock> clock = nullptr);

  const std::string& endpoint() const { return endpoint_; }
  double handshakeTimeout() const { return handshakeTimeout_; }

  support::Task<EcosystemProbeResult> probe() const override;

 private:
  struct CachedResult {
    EcosystemProbeResult result;
    support::Date at;
  };
  struct Cache {
    std::mutex mutex;
    std::optional<CachedResult> entry;  // guarded by mutex
  };

  support::Task<EcosystemProbeResult> handshakeProbe() const;

  std::string endpoint_;
  double handshakeTimeout_;
  std::shared_ptr<const PaseoHandshakeTransport> transport_;
  std::shared_ptr<support::Clock> clock_;
  std::shared_ptr<Cache> healthyCache_;
};

}  // namespace varn::connector
