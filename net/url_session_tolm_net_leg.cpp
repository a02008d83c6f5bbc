#include "net/url_session_tolm_net_leg.h"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <boost/url/parse.hpp>
#include <nlohmann/json.hpp>

#include <deque>
#include <vector>

#include "net/callback_completion.h"
#include "net/relay_net_connect_log.h"
#include "net/relay_net_connect_tracker.h"
#include "net/url_transport_error.h"
#include "observability/logger.h"
#include "support/task_handle.h"
#include "support/text.h"

namespace varn::net {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;
using asio::ip::tcp;
using support::Task;

namespace {

// How long the closing handshake of a dropped leg may take.
constexpr std::chrono::seconds closeTimeout{5};


bool isSslError(const boost::system::error_code& ec) { return ec.category() == asio::error::get_ssl_category(); }

}  // namespace

// Socket errors in the URL-loading vocabulary of the connect records. A
// failure after the leg's own deadline passed is a timeout whatever the socket
// reported.
URLTransportError urlTransportErrorFrom(const boost::system::error_code& ec, bool deadlinePassed) {
  namespace error = asio::error;
  using E = URLTransportError;
  const std::string message = ec.message();
  if (deadlinePassed) return E::url(E::timedOut, "The request timed out.");
  if (ec == error::operation_aborted) return E::url(E::cancelled, "cancelled");
  if (ec == beast::error::timeout) return E::url(E::timedOut, message);
  if (ec == error::host_not_found || ec == error::host_not_found_try_again || ec == error::no_data ||
      ec == error::service_not_found) {
    return E::url(E::cannotFindHost, message);
  }
  if (ec == error::no_recovery) return E::url(E::dnsLookupFailed, message);
  if (ec == error::connection_refused || ec == error::timed_out || ec == error::host_unreachable) {
    return E::url(E::cannotConnectToHost, message);
  }
  if (ec == error::network_unreachable || ec == error::network_down) return E::url(E::notConnectedToInternet, message);
  if (ec == error::eof || ec == error::connection_reset || ec == error::connection_aborted ||
      ec == error::broken_pipe || ec == error::not_connected || ec == websocket::error::closed ||
      ec == asio::ssl::error::stream_truncated) {
    return E::url(E::networkConnectionLost, message);
  }
  if (isSslError(ec)) {
    if (ERR_GET_REASON(static_cast<unsigned long>(ec.value())) == SSL_R_CERTIFICATE_VERIFY_FAILED) {
      return E::url(E::serverCertificateUntrusted, message);
    }
    return E::url(E::secureConnectionFailed, message);
  }
  if (ec.category() == websocket::make_error_code(websocket::error::closed).category() ||
      ec.category() == beast::http::make_error_code(beast::http::error::end_of_stream).category()) {
    return E::url(E::badServerResponse, message);
  }
  return E::url(E::unknown, message);
}

namespace detail {

// Where a leg connects: parts of the endpoint URL.
struct WebSocketTarget {
  std::string host;        // for resolving and for TLS verification (IPv6 without brackets)
  std::string port;        // decimal
  std::string hostHeader;  // host and port as written in the URL
  std::string target;      // path and query, at least "/"
  bool tls = false;
};

// One WebSocket and the order of its writes. Every member runs on `strand`.
class WebSocketConnection : public std::enable_shared_from_this<WebSocketConnection> {
 public:
  using Strand = asio::strand<support::Executor>;

  explicit WebSocketConnection(Strand strand) : strand(std::move(strand)) {}
  virtual ~WebSocketConnection() = default;

  const Strand strand;
  bool closing = false;         // the leg was dropped
  bool deadlinePassed = false;  // the open took too long

  // Resolves, connects, secures and upgrades; reports phases to `tracker`.
  // Throws boost::system::system_error.
  virtual Task<void> connect(const WebSocketTarget& target, RelayNetConnectTracker& tracker) = 0;
  // Reads one message; cancelling the reading task does not interrupt it.
  virtual Task<boost::system::error_code> read(beast::flat_buffer& buffer) = 0;
  virtual bool gotText() const = 0;
  // Closes the socket at once; pending operations fail.
  virtual void abort() = 0;

  // Queues one message and waits until it was written; throws URLTransportError.
  Task<void> write(support::Bytes data, bool text) {
    auto done = std::make_shared<CallbackCompletion<std::monostate>>();
    writes_.push_back(PendingWrite{std::move(data), text, done});
    if (!writing_) {
      writing_ = true;
      support::spawn(strand, [self = shared_from_this()] { return self->drainWrites(); });
    }
    co_await done->wait();
  }

  // Closes the WebSocket of a dropped leg: a close frame (1001), then the
  // socket once the relay answers or the close times out.
  void shutdown() {
    asio::post(strand, [self = shared_from_this()] {
      if (self->closing) return;
      self->closing = true;
      support::spawn(self->strand, [self]() -> Task<void> {
        co_await self->closeGracefully();
        self->abort();
      });
    });
  }

 protected:
  virtual Task<boost::system::error_code> writeMessage(asio::const_buffer data, bool text) = 0;
  virtual Task<void> closeGracefully() = 0;

 private:
  struct PendingWrite {
    support::Bytes data;
    bool text = false;
    std::shared_ptr<CallbackCompletion<std::monostate>> done;
  };

  Task<void> drainWrites() {
    while (!writes_.empty()) {
      PendingWrite next = std::move(writes_.front());
      writes_.pop_front();
      const auto ec = co_await writeMessage(asio::buffer(next.data), next.text);
      if (ec) {
        next.done->claim(std::make_exception_ptr(urlTransportErrorFrom(ec, false)));
      } else {
        next.done->claim(std::monostate{});
      }
      next.done->deliver();
    }
    writing_ = false;
  }

  std::deque<PendingWrite> writes_;
  bool writing_ = false;
};

template <class Stream>
class BasicWebSocketConnection final : public WebSocketConnection {
  static constexpr bool isTLS = !std::is_same_v<Stream, beast::tcp_stream>;

 public:
  explicit BasicWebSocketConnection(Strand strand)
    requires(!isTLS)
      : WebSocketConnection(strand), resolver_(strand), ws_(strand) {}

  // Trusts the system's certificate authorities and checks the host name.
  BasicWebSocketConnection(Strand strand, std::unique_ptr<asio::ssl::context> context)
    requires(isTLS)
      : WebSocketConnection(strand), context_(std::move(context)), resolver_(strand), ws_(strand, *context_) {}

  Task<void> connect(const WebSocketTarget& target, RelayNetConnectTracker& tracker) override {
    const auto results = co_await resolver_.async_resolve(target.host, target.port, asio::use_awaitable);
    // An abort that lands between the lookup and the connect finds no socket
    // to close; without this check the connect would open one and wait forever.
    throwIfAborted();
    co_await beast::get_lowest_layer(ws_).async_connect(results, asio::use_awaitable);
    throwIfAborted();
    if constexpr (isTLS) {
      // The first challenge of a TLS connection asks the client to trust the server.
      tracker.challengeReceived(true);
      auto& tls = ws_.next_layer();
      if (!SSL_set_tlsext_host_name(tls.native_handle(), target.host.c_str())) {
        throw boost::system::system_error(
            boost::system::error_code(static_cast<int>(::ERR_get_error()), asio::error::get_ssl_category()));
      }
      tls.set_verify_callback(asio::ssl::host_name_verification(target.host));
      co_await tls.async_handshake(asio::ssl::stream_base::client, asio::use_awaitable);
    }
    ws_.read_message_max(URLSessionTolmNetLeg::maxMessageBytes);
    websocket::response_type response;
    co_await ws_.async_handshake(response, target.hostHeader, target.target, asio::use_awaitable);
    websocket::stream_base::timeout timeouts{};
    timeouts.handshake_timeout = closeTimeout;
    timeouts.idle_timeout = websocket::stream_base::none();
    timeouts.keep_alive_pings = false;
    ws_.set_option(timeouts);
    std::optional<std::string> protocol;
    if (const auto it = response.find(beast::http::field::sec_websocket_protocol); it != response.end()) {
      protocol = std::string(it->value());
    }
    tracker.opened(protocol);
  }

  Task<boost::system::error_code> read(beast::flat_buffer& buffer) override {
    auto [ec, size] = co_await ws_.async_read(
        buffer, asio::bind_cancellation_slot(asio::cancellation_slot(), asio::as_tuple(asio::use_awaitable)));
    (void)size;
    co_return ec;
  }

  bool gotText() const override { return ws_.got_text(); }

  void abort() override {
    aborted_ = true;
    boost::system::error_code ignored;
    resolver_.cancel();
    beast::get_lowest_layer(ws_).socket().close(ignored);
  }

 protected:
  Task<boost::system::error_code> writeMessage(asio::const_buffer data, bool text) override {
    ws_.text(text);
    auto [ec, size] = co_await ws_.async_write(
        data, asio::bind_cancellation_slot(asio::cancellation_slot(), asio::as_tuple(asio::use_awaitable)));
    (void)size;
    co_return ec;
  }

  Task<void> closeGracefully() override {
    if (!ws_.is_open()) co_return;
    auto [ec] = co_await ws_.async_close(websocket::close_code::going_away, asio::as_tuple(asio::use_awaitable));
    (void)ec;
  }

 private:
  void throwIfAborted() const {
    if (aborted_) throw boost::system::system_error(asio::error::operation_aborted);
  }

  bool aborted_ = false;
  std::unique_ptr<asio::ssl::context> context_;  // outlives the stream that uses it
  tcp::resolver resolver_;
  websocket::stream<Stream> ws_;
};

using PlainConnection = BasicWebSocketConnection<beast::tcp_stream>;

using TlsConnection = BasicWebSocketConnection<beast::ssl_stream<beast::tcp_stream>>;

std::shared_ptr<WebSocketConnection> makeConnection(WebSocketConnection::Strand strand, bool tls) {
  if (!tls) return std::make_shared<PlainConnection>(strand);
  auto context = std::make_unique<asio::ssl::context>(asio::ssl::context::tls_client);
  context->set_default_verify_paths();
  context->set_verify_mode(asio::ssl::verify_peer);
  return std::make_shared<TlsConnection>(strand, std::move(context));
}

}  // namespace detail

namespace {

using detail::WebSocketConnection;
using detail::WebSocketTarget;

[[noreturn]] void badEndpoint(std::string_view endpoint) {
  support::raise(TolmNetError::badDeviceEndpoint, RelayNetConnectLog::redactedEndpoint(endpoint));
}

// The non-empty, percent-decoded components of the endpoint's path.
std::vector<std::string> pathComponents(std::string_view endpoint) {
  std::vector<std::string> components;
  auto parsed = boost::urls::parse_uri_reference(endpoint);
  if (!parsed) return components;
  for (const auto segment : parsed->segments()) {
    if (!segment.empty()) components.emplace_back(segment);
  }
  return components;
}

std::optional<WebSocketTarget> targetOf(std::string_view endpoint) {
  auto parsed = boost::urls::parse_uri(endpoint);
  if (!parsed || !parsed->has_authority()) return std::nullopt;
  const std::string scheme = support::toLowercase(parsed->scheme());
  WebSocketTarget target;
  if (scheme == "wss" || scheme == "https") {
    target.tls = true;
  } else if (scheme != "ws" && scheme != "http") {
    return std::nullopt;
  }
  target.host = parsed->host_address();
  if (target.host.empty()) return std::nullopt;
  target.port = parsed->has_port() ? std::string(parsed->port()) : (target.tls ? "443" : "80");
  target.hostHeader = std::string(parsed->encoded_host_and_port());
  target.target = std::string(parsed->encoded_path());
  if (target.target.empty()) target.target = "/";
  if (parsed->has_query()) target.target += "?" + std::string(parsed->encoded_query());
  return target;
}

// {"connectorID":"<id>","role":"device"}; no value when the id is no valid text.
std::optional<std::string> helloText(const std::string& connectorID) {
  try {
    return nlohmann::json{{"connectorID", connectorID}, {"role", "device"}}.dump();
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;
  }
}

// On the connection's strand.
Task<void> connectAndGreet(std::shared_ptr<WebSocketConnection> connection,
                           std::shared_ptr<RelayNetConnectTracker> tracker, WebSocketTarget target, support::Bytes hello) {
  co_await connection->connect(target, *tracker);
  co_await connection->write(std::move(hello), /*text=*/true);
}

// On the connection's strand.
Task<void> writeMessage(std::shared_ptr<WebSocketConnection> connection, support::Bytes message, bool text) {
  co_await connection->write(std::move(message), text);
}

Task<void> readLoop(std::shared_ptr<WebSocketConnection> connection,
                    support::StreamContinuation<TolmNetLegEvent> events) {
  const auto logger = RelayNetConnectLog::logger();
  for (;;) {
    const bool cancelledBefore = support::isCancelled(co_await support::cancellationState);
    if (cancelledBefore) co_return;
    beast::flat_buffer buffer;
    const auto ec = co_await connection->read(buffer);
    if (ec) {
      const URLTransportError error = urlTransportErrorFrom(ec, false);
      if (!connection->closing && !RelayNetConnectLog::isBenignClose(error)) {
        logger.warning("relay.connect.receiveEnded", std::nullopt,
                       {{"err", observability::public_(RelayNetConnectLog::transportCode(error))}});
      }
      events.finish();
      co_return;
    }
    const support::ByteView message(static_cast<const std::uint8_t*>(buffer.cdata().data()), buffer.size());
    if (connection->gotText()) {
      logger.warning("relay.connect.frameDropped", std::nullopt,
                     {{"reason", observability::public_("text")},
                      {"bytes", observability::public_(std::to_string(message.size()))}});
    } else {
      auto decoded = TolmNetWire::decode(message);
      if (auto* frame = std::get_if<TolmNetFrame>(&decoded)) {
        events.yield(TolmNetLegEventFrame{frame->header, std::move(frame->payload)});
      } else {
        logger.warning("relay.connect.frameDropped", std::nullopt,
                       {{"reason", observability::public_("undecodable")},
                        {"bytes", observability::public_(std::to_string(message.size()))}});
      }
    }
    const bool cancelledAfter = support::isCancelled(co_await support::cancellationState);
    if (cancelledAfter) co_return;
  }
}

}  // namespace

Task<std::shared_ptr<URLSessionTolmNetLeg>> URLSessionTolmNetLeg::open(std::string endpoint) {
  return open(std::move(endpoint), support::systemClock());
}

Task<std::shared_ptr<URLSessionTolmNetLeg>> URLSessionTolmNetLeg::open(std::string endpoint,
                                                                       std::shared_ptr<support::Clock> clock) {
  const auto components = pathComponents(endpoint);
  if (components.size() < 2) badEndpoint(endpoint);
  const std::string& connectorID = components[components.size() - 2];
  const auto target = targetOf(endpoint);
  if (!target) badEndpoint(endpoint);

  const support::Executor executor = co_await asio::this_coro::executor;
  auto tracker = std::make_shared<RelayNetConnectTracker>(endpoint);
  tracker->probeDNS(executor);

  const auto hello = helloText(connectorID);
  if (!hello) badEndpoint(endpoint);

  WebSocketConnection::Strand strand = asio::make_strand(executor);
  std::shared_ptr<WebSocketConnection> connection = detail::makeConnection(strand, target->tls);

  // The open's deadline: past it the socket is closed and what is pending fails.
  support::ScopedTask<void> deadline(support::spawn(strand, [connection, clock]() -> Task<void> {
    co_await clock->sleep(requestTimeout);
    connection->deadlinePassed = true;
    connection->abort();
  }));

  std::optional<URLTransportError> failure;
  std::exception_ptr cancellation;
  try {
    co_await asio::co_spawn(strand, connectAndGreet(connection, tracker, *target, support::toBytes(*hello)),
                            asio::use_awaitable);
  } catch (const boost::system::system_error& e) {
    if (support::isCancellation(e)) cancellation = std::current_exception();
    failure = urlTransportErrorFrom(e.code(), connection->deadlinePassed);
  } catch (const URLTransportError& e) {
    failure = connection->deadlinePassed ? urlTransportErrorFrom({}, true) : e;
  }
  deadline.cancel();
  if (cancellation) {
    // The caller's own cancellation passes through; an abort by the deadline is a failure.
    const bool callerCancelled = support::isCancelled(co_await support::cancellationState);
    if (callerCancelled) {
      connection->abort();
      std::rethrow_exception(cancellation);
    }
  }
  if (failure) {
    tracker->completed(&*failure);
    connection->abort();
    support::raise(TolmNetError::legLost);
  }
  tracker->completed(nullptr);

  auto [stream, producerEnd] = support::makeAsyncStream<TolmNetLegEvent>(support::StreamBuffering::unbounded());
  // clang 14 cannot capture a structured binding.
  auto continuation = std::move(producerEnd);
  auto reader = support::spawn(strand, [connection, continuation] { return readLoop(connection, continuation); });
  continuation.setOnTermination([reader](support::StreamTermination) { reader.cancel(); });
  co_return std::make_shared<URLSessionTolmNetLeg>(connection, std::move(stream), continuation);
}

URLSessionTolmNetLeg::URLSessionTolmNetLeg(std::shared_ptr<detail::WebSocketConnection> connection,
                                           support::AsyncStream<TolmNetLegEvent> events,
                                           support::StreamContinuation<TolmNetLegEvent> continuation)
    : connection_(std::move(connection)), events_(std::move(events)), continuation_(std::move(continuation)) {}

URLSessionTolmNetLeg::~URLSessionTolmNetLeg() {
  // The socket must not outlive its leg: nobody could read or close it.
  connection_->shutdown();
}

Task<void> URLSessionTolmNetLeg::send(TolmNetFrameHeader header, support::Bytes payload) {
  auto connection = connection_;
  co_await asio::co_spawn(connection->strand,
                          writeMessage(connection, TolmNetWire::encode(header, payload), /*text=*/false),
                          asio::use_awaitable);
}

Task<std::shared_ptr<TolmNetLeg>> URLSessionEngine::makeLeg(std::string url) const {
  co_return co_await URLSessionTolmNetLeg::open(std::move(url));
}

}  // namespace varn::net
