#pragma once
// Writes one "relay.connect" record per phase while a WebSocket leg connects:
// DNS (a probe of its own), TCP (the first server-trust challenge, so only
// TLS connections report it), the WebSocket upgrade, and a failure before the
// socket opened, classified by stage. Once the socket has opened the tracker
// logs nothing more: later failures are the reader's business.
//
// Records carry `corr()`: the first 12 characters of the last non-empty
// component of the endpoint's path (none without one). Field values are
// public.
//
// Thread-safety: the callbacks may come from any thread; the one shared value,
// the phase, is read and changed under a mutex that is never held while
// logging. The DNS probe runs detached on the executor it is given.

#include <mutex>
#include <optional>
#include <string>

#include "net/url_transport_error.h"
#include "support/enum_names.h"
#include "support/task.h"

namespace varn::net {

class RelayNetConnectTracker {
 public:
  // How a failure before the socket opened is classified.
  enum class TransportStage { tls, network, other, cancelled };
  VARN_ENUM_NAMES_IN_CLASS(TransportStage, tls, network, other, cancelled)

  // network: -1009, -1006, -1005, -1004, -1003, -1001; cancelled: -999;
  // tls: -1206 to -1200; anything else, and any other domain: other.
  static TransportStage classify(const URLTransportError& error);

  explicit RelayNetConnectTracker(std::string endpoint);
  RelayNetConnectTracker(const RelayNetConnectTracker&) = delete;
  RelayNetConnectTracker& operator=(const RelayNetConnectTracker&) = delete;

  // Resolves the endpoint's host on its own and writes "dnsResolved"; never
  // awaited. Does nothing without a host.
  void probeDNS(const support::Executor& executor) const;

  // An authentication challenge: the first one marks the TCP connection and,
  // when it asks for server trust, writes "tcpConnected" with the host path.
  void challengeReceived(bool serverTrust);
  // The WebSocket opened: "tlsHandshake" (ok) for TLS, then "wsUpgrade".
  void opened(const std::optional<std::string>& protocol);
  // The connect task ended; an error before the socket opened is logged by
  // its stage.
  void completed(const URLTransportError* error);

  const std::string& endpoint() const { return endpoint_; }
  const std::optional<std::string>& corr() const { return corr_; }
  bool isTLS() const { return isTLS_; }

 private:
  struct Phase {
    bool tcpSignalled = false;
    bool opened = false;
  };

  const std::string endpoint_;
  const std::optional<std::string> corr_;
  const bool isTLS_;
  const std::optional<std::string> host_;

  mutable std::mutex mutex_;
  Phase phase_;  // guarded by mutex_
};

}  // namespace varn::net
