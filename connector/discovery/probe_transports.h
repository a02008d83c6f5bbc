#pragma once
// The two ways the health probers reach a local tool: one HTTP GET, and one
// WebSocket hello exchange. Interfaces, so tests can script either side; the
// real ones speak plain HTTP and WebSocket (no TLS) and are meant for the
// loopback address.
//
// Failures are `net::URLTransportError`s in the URL-loading vocabulary:
// nothing listening is `cannotConnectToHost` ("Could not connect to the
// server."), an unknown host `cannotFindHost`, a passed deadline `timedOut`
// ("The request timed out."), a dropped connection `networkConnectionLost`, a
// reply that is no HTTP or WebSocket `badServerResponse`, a scheme other than
// http (ws for the hello) `unsupportedURL`. A cancelled caller gets the
// cancellation error. Every connection is closed before the call returns or
// throws, also when it is cancelled.
//
// A tool on a loopback port has no credential of its own to show, so the
// real ones check, once connected and before a byte goes either way, that
// the socket which accepted the connection belongs to the current user
// (`net::ListenerOwnership`, by default the kernel's answer for that
// socket): a port squatter is neither trusted as the tool nor read from. A listener that
// cannot be shown to belong to the user fails the call with `unknown` ("the
// listener on <host>:<port> does not belong to the current user").
//
// Thread-safety: the objects hold no changing state; each call opens its own
// connection on the caller's executor.

#include <memory>
#include <string>

#include "support/clock.h"
#include "support/task.h"
#include "support/url.h"

namespace varn::net {
class ListenerOwnership;
}  // namespace varn::net

namespace varn::connector {

// A time-out given in seconds, as the probers take it.
support::Duration durationFromSeconds(double seconds);

struct ProbeHttpReply {
  int status = 0;
  std::string body;            // at most `maxBodyBytes`
  bool bodyTruncated = false;  // the body was longer; `body` holds a part of it, maybe nothing
};

class ProbeHttpSession {
 public:
  static constexpr std::size_t maxBodyBytes = 1 << 20;

  virtual ~ProbeHttpSession() = default;
  // One GET of `url` with no headers beyond Host, the whole reply read;
  // bounded by `timeout` and by the session's own time-out.
  virtual support::Task<ProbeHttpReply> get(support::Url url, support::Duration timeout) const = 0;
};

// A session that keeps nothing between requests (no cache, cookies or
// credentials), every request bounded by `timeout` on `clock`; `ownership`
// (the kernel's tables when none) checks each listener.
std::shared_ptr<ProbeHttpSession> makeEphemeralProbeHttpSession(
    support::Duration timeout, std::shared_ptr<support::Clock> clock,
    std::shared_ptr<const net::ListenerOwnership> ownership = nullptr);

class PaseoHandshakeTransport {
 public:
  virtual ~PaseoHandshakeTransport() = default;
  // Opens a WebSocket to `endpoint`, sends `helloFrame` as one text message
  // and answers the text of the first message received (a binary one decoded
  // as UTF-8, invalid bytes replaced by U+FFFD).
  virtual support::Task<std::string> sendHello(support::Url endpoint, std::string helloFrame) const = 0;
};

// The real exchange: a fresh connection each time, the whole exchange bounded
// by `requestTimeout` on the clock, closed with 1000 (normal closure) after a
// reply (waiting at most `closeTimeout` for the peer's answer), and its TCP
// connection shut at once when the exchange fails or is cancelled, so a peer
// that never replies holds nothing once the caller gives up.
class URLSessionWebSocketTransport final : public PaseoHandshakeTransport {
 public:
  static constexpr std::chrono::seconds requestTimeout{10};
  static constexpr std::chrono::seconds closeTimeout{1};
  static constexpr std::size_t maxMessageBytes = 1 << 20;

  // `ownership` (the kernel's tables when none) checks the listener.
  explicit URLSessionWebSocketTransport(std::shared_ptr<support::Clock> clock = support::systemClock(),
                                        std::shared_ptr<const net::ListenerOwnership> ownership = nullptr);

  support::Task<std::string> sendHello(support::Url endpoint, std::string helloFrame) const override;

 private:
  std::shared_ptr<support::Clock> clock_;
  std::shared_ptr<const net::ListenerOwnership> ownership_;
};

}  // namespace varn::connector
