#pragma once
// An HTTP/1.1 client over TLS: sessions with their own time-outs and trust,
// whole or streamed bodies, and no redirects.
//
//   auto session = HTTPSession::make(executor, {.resourceTimeout = 18s, .trust = trust, .clock = clock});
//   HTTPRequest request{.method = "PUT", .url = "https://relay.example/a/b", .headers = {{"X-A", "1"}},
//                       .body = bytes, .timeout = 4s};
//   HTTPResponse response = co_await session->load(request, /*maxBodyBytes=*/2048);
//   if (response.head.status == 204) ...
//
// Exchanges. `load` sends a request and reads the whole response body, which
// may hold at most `maxBodyBytes` bytes: the exchange stops when a further
// byte arrives and fails with `HTTPClientError::bodyTooLarge`. `stream`
// returns as soon as the response head has arrived, and the body is read
// piece by piece as it comes (`HTTPStream::next`). Both call `onHead`, when
// given, the moment the head has arrived and before anything is judged. Any
// status is a response: a redirect (3xx) is returned as it is and never
// followed, so its target is never contacted.
//
// Time-outs, on the session's clock: an exchange fails with `timedOut`
// (-1001) when `resourceTimeout` passes after it started, or when it waits
// for the server longer than its idle time-out (the request's `timeout`, else
// the session's `requestTimeout`) without a byte arriving. Time that a
// streamed body waits for its reader does not count.
//
// Connections are kept per host and port and reused for later requests; a
// reused connection that the server closed before answering is replaced once,
// transparently. Every connection checks the server's certificate and host
// name against `trust` (net/tls_trust.h); only "https" URLs are taken, and
// plain "http" ones only by a session made with `allowsLoopbackHTTP` and only
// to a loopback address (127.0.0.0/8, ::1 or "localhost"): a local tool's
// server without TLS, whose credentials never leave the machine.
//
// Ending a session: `cancelAll()` fails every running exchange, streams
// included, with `cancelled` (-999) and closes every connection;
// `finishTasksAndInvalidate()` lets running exchanges finish and closes each
// connection after its exchange. After either, new exchanges fail at once with
// `cancelled`. Dropping the last reference to a session does neither: running
// exchanges hold what they need.
//
// Failures are `URLTransportError`s of the URL-loading domain (a URL that is
// no https URL: badURL; no connection: cannotConnectToHost; a connection
// lost: networkConnectionLost; a malformed answer: badServerResponse; TLS:
// -1200 and up), `HTTPClientError::bodyTooLarge`, or, when the calling task is
// cancelled, the cancellation error (the exchange's connection is closed).
//
// Threads: a session's sockets live on one strand of the executor given to
// `make`, which must keep running while the session is in use. Every member
// may be called from any task and thread; any number of exchanges may run at
// once. Connections speak through WebSocketStream (websocket-stream/), where
// the Beast and TLS templates are compiled.

#include <chrono>
#include <cstdint>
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
#include "support/enum_names.h"
#include "support/task.h"

namespace varn::net {

VARN_ENUM(HTTPClientError, bodyTooLarge)

// Header fields in the order received; names are matched without regard to
// letter case.
class HTTPHeaders {
 public:
  struct Field {
    std::string name;
    std::string value;
    friend bool operator==(const Field&, const Field&) = default;
  };

  HTTPHeaders() = default;
  HTTPHeaders(std::initializer_list<Field> fields) : fields_(fields) {}

  void add(std::string name, std::string value) { fields_.push_back({std::move(name), std::move(value)}); }
  // The value of the first field named `name`.
  std::optional<std::string_view> find(std::string_view name) const;
  bool contains(std::string_view name) const { return find(name).has_value(); }
  const std::vector<Field>& fields() const { return fields_; }

  friend bool operator==(const HTTPHeaders&, const HTTPHeaders&) = default;

 private:
  std::vector<Field> fields_;
};

struct HTTPRequest {
  std::string method = "GET";
  std::string url{};  // "https://host[:port]/path[?query]"
  HTTPHeaders headers{};
  // None: no body. A given body, even an empty one, is sent with its length.
  std::optional<support::Bytes> body{};
  // The idle time-out of this request; none: the session's.
  std::optional<support::Duration> timeout{};
};

struct HTTPResponseHead {
  int status = 0;
  HTTPHeaders headers;
  // The media type of "Content-Type" without its parameters, in lower case.
  std::optional<std::string> mimeType() const;
};

struct HTTPResponse {
  HTTPResponseHead head;
  support::Bytes body;
};

struct HTTPSessionConfiguration {
  // The idle time-out of requests that set none.
  support::Duration requestTimeout = std::chrono::seconds(60);
  // The longest one exchange may take from start to end.
  support::Duration resourceTimeout = std::chrono::hours(24 * 7);
  TlsTrust trust{};
  // Takes "http" URLs whose host is a loopback address, without TLS.
  bool allowsLoopbackHTTP = false;
  // None: the system clock.
  std::shared_ptr<support::Clock> clock{};
};

using HTTPHeadCallback = std::function<void(const HTTPResponseHead&)>;

class HTTPStream;

class HTTPSession {
 public:
  static std::shared_ptr<HTTPSession> make(const support::Executor& executor, HTTPSessionConfiguration configuration);

  support::Task<HTTPResponse> load(HTTPRequest request, std::size_t maxBodyBytes, HTTPHeadCallback onHead = {});
  support::Task<std::shared_ptr<HTTPStream>> stream(HTTPRequest request, HTTPHeadCallback onHead = {});

  void cancelAll();
  void finishTasksAndInvalidate();

  const HTTPSessionConfiguration& configuration() const;

  struct Impl;
  explicit HTTPSession(std::shared_ptr<Impl> impl);
  ~HTTPSession();
  HTTPSession(const HTTPSession&) = delete;
  HTTPSession& operator=(const HTTPSession&) = delete;

 private:
  std::shared_ptr<Impl> impl_;
};

// A response whose body is read as it arrives. One task at a time reads it.
// Dropping the stream before its end closes its connection.
class HTTPStream {
 public:
  const HTTPResponseHead& head() const;
  // The next piece of the body (never empty); none at its end. Throws like
  // the exchange.
  support::Task<std::optional<support::Bytes>> next();
  // Stops the exchange and closes its connection; a waiting `next` fails
  // with `cancelled`.
  void cancel();

  struct Exchange;
  explicit HTTPStream(std::shared_ptr<Exchange> exchange);
  ~HTTPStream();
  HTTPStream(const HTTPStream&) = delete;
  HTTPStream& operator=(const HTTPStream&) = delete;

 private:
  std::shared_ptr<Exchange> exchange_;
};

}  // namespace varn::net
