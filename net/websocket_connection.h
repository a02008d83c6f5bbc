#pragma once
// One WebSocket client connection (ws, or wss with TLS), shared by every
// WebSocket user of the toolkit and the relay client.
//
//   auto socket = WebSocketConnection::start(executor, "wss://relay.example/terminal/v1/c/kiv",
//                                            {.headers = {{"Authorization", "Bearer t"}},
//                                             .maxMessageBytes = 262'180});
//   co_await socket->send(support::toBytes("beat:1"), /*text=*/true);   // waits for the handshake
//   WebSocketMessage reply = co_await socket->receive();
//   socket->close(webSocketCloseNormal);
//
// `start` returns at once; the connection (name resolution, TCP, TLS with
// host-name verification against `trust`, the upgrade with the given headers)
// proceeds in the background. `opened()` waits for it; `send`, `receive` and
// `ping` wait for it too, so a refused or failed handshake shows up as the
// error of the first of them. A handshake that a server answers with any
// HTTP status but 101 (a redirect included: redirects are never followed)
// fails. With `openTimeout`, a handshake that has not completed that long
// after `start` (on `clock`) fails with `timedOut`.
//
// Messages: `send` writes one text or binary message; concurrent sends go out
// in the order of the calls. `receive` takes the next message; one task at a
// time may wait in it. Cancelling a waiting `receive` ends that wait only: the
// read goes on, and the message it brings is kept for the next `receive`.
// Incoming messages larger than `maxMessageBytes` fail the connection.
//
// Ping: `ping(onPong)` sends a ping; `onPong` is called once, with no error
// when the pong arrives and with the error when the ping or the connection
// fails first. Pongs are seen while a `receive` is pending (the reader
// processes control frames), so a connection that pings also reads.
//
// Closing: `close(code)` sends a close frame with the code and closes the
// socket once the server answers (or after 5 seconds); `abort()` closes the
// socket at once. Both are idempotent, may be called from any thread and make
// every pending and later operation fail with `cancelled` (-999). Dropping the
// last reference closes with 1001 (going away).
//
// Failures are `URLTransportError`s in the URL-loading vocabulary; a failed
// connection stays failed. A cancelled caller gets the cancellation error.
//
// Threads: the socket lives on a strand of the executor given to `start`,
// which must keep running while the connection is in use. Every member may
// be called from any thread. The Beast stream behind it is compiled once, in
// net/websocket_connection.cpp.

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "net/tls_trust.h"
#include "support/bytes.h"
#include "support/clock.h"
#include "support/task.h"

namespace varn::net {

inline constexpr std::uint16_t webSocketCloseNormal = 1000;
inline constexpr std::uint16_t webSocketCloseGoingAway = 1001;

struct WebSocketMessage {
  support::Bytes data;
  bool text = false;
  friend bool operator==(const WebSocketMessage&, const WebSocketMessage&) = default;
};

// When the steps of an opening handshake began and ended, on the options'
// clock; a step that was not reached (or not taken: TLS on "ws") has none.
struct WebSocketHandshakeTiming {
  std::optional<support::Instant> resolveStart, resolveEnd;
  std::optional<support::Instant> connectStart, connectEnd;
  std::optional<support::Instant> tlsStart, tlsEnd;
  std::optional<support::Instant> upgradeStart, upgradeEnd;
};

struct WebSocketOptions {
  // Header fields added to the upgrade request.
  std::vector<std::pair<std::string, std::string>> headers{};
  // The largest incoming message.
  std::size_t maxMessageBytes = 16 * 1024 * 1024;
  // The longest the handshake may take, on `clock`; none: no limit of ours.
  std::optional<support::Duration> openTimeout{};
  // None: the system clock.
  std::shared_ptr<support::Clock> clock{};
  TlsTrust trust{};
  // Phases of the handshake, for tracing; called on the connection's strand.
  std::function<void()> onTlsHandshake{};                                      // a TLS handshake starts
  std::function<void(const std::optional<std::string>& protocol)> onOpened{};  // the upgrade succeeded
  // How the connection went, for tracing; called on the connection's strand.
  // Once the opening handshake ended (opened or failed): its timing.
  std::function<void(const WebSocketHandshakeTiming&)> onHandshakeTiming{};
  // A close frame arrived from the peer, or our closing handshake ended:
  // the code.
  std::function<void(std::uint16_t code)> onClosed{};
  // Once, when the connection ended for good: the failure it ended with (none
  // after a closing handshake of ours) and the upgrade's HTTP status (none
  // when no answer came).
  std::function<void(std::exception_ptr error, std::optional<int> httpStatus)> onCompleted{};
};

class WebSocketConnection {
 public:
  // Starts connecting to `url` ("ws" or "wss"; "http" and "https" count as
  // them). Throws URLTransportError (badURL) for a URL of another kind or
  // without a host; nothing is started then.
  static std::shared_ptr<WebSocketConnection> start(const support::Executor& executor, std::string_view url,
                                                    WebSocketOptions options);
  // True when `start` takes `url`.
  static bool isWebSocketURL(std::string_view url);

  ~WebSocketConnection();
  WebSocketConnection(const WebSocketConnection&) = delete;
  WebSocketConnection& operator=(const WebSocketConnection&) = delete;

  // Waits until the handshake completed; throws its failure.
  support::Task<void> opened();
  support::Task<void> send(support::Bytes data, bool text);
  support::Task<WebSocketMessage> receive();
  void ping(std::function<void(std::exception_ptr)> onPong);
  void close(std::uint16_t code);
  void abort();

  struct Impl;
  explicit WebSocketConnection(std::shared_ptr<Impl> impl);

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace varn::net
