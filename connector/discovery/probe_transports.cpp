// Beast on plain TCP for the probes: one GET, one WebSocket hello. Every
// asynchronous step completes with its error code (as_tuple), which is turned
// into a URLTransportError here; a cancelled step throws the cancellation
// error instead.

#include "connector/discovery/probe_transports.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include "net/url_transport_error.h"
#include "support/utf8.h"

namespace varn::connector {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using net::URLTransportError;
using support::Task;

constexpr long kUnsupportedURL = -1002;
constexpr auto kWithCode = asio::as_tuple(asio::use_awaitable);

URLTransportError timedOutError() { return URLTransportError::url(URLTransportError::timedOut, "The request timed out."); }

[[noreturn]] void raiseTransport(const boost::system::error_code& ec) {
  namespace error = asio::error;
  if (ec == error::operation_aborted) support::throwCancellation();
  if (ec == error::connection_refused) {
    throw URLTransportError::url(URLTransportError::cannotConnectToHost, "Could not connect to the server.");
  }
  if (ec == error::host_not_found || ec == error::host_not_found_try_again || ec == error::no_data) {
    throw URLTransportError::url(URLTransportError::cannotFindHost,
                                 "A server with the specified hostname could not be found.");
  }
  if (ec == beast::error::timeout || ec == error::timed_out) throw timedOutError();
  if (ec == error::eof || ec == error::connection_reset || ec == error::broken_pipe || ec == http::error::end_of_stream ||
      ec == websocket::error::closed) {
    throw URLTransportError::url(URLTransportError::networkConnectionLost, "The network connection was lost.");
  }
  if (ec.category() == http::make_error_code(http::error::bad_version).category() ||
      ec.category() == websocket::make_error_code(websocket::error::upgrade_declined).category()) {
    throw URLTransportError::url(URLTransportError::badServerResponse,
                                 "The server returned an invalid response (" + ec.message() + ").");
  }
  throw URLTransportError::url(URLTransportError::unknown, ec.message());
}

// Host, port and target of a URL whose scheme is `scheme`.
struct Target {
  std::string host;
  std::string port;
  std::string hostHeader;
  std::string target;
};

Target targetOf(const support::Url& url, std::string_view scheme, std::uint16_t defaultPort) {
  if (url.scheme != scheme || !url.host || url.host->empty()) {
    throw URLTransportError::url(kUnsupportedURL, "unsupported URL");
  }
  const std::uint16_t port = url.port.value_or(defaultPort);
  const bool ipv6 = url.host->find(':') != std::string::npos;
  Target target;
  target.host = *url.host;
  target.port = std::to_string(port);
  target.hostHeader = (ipv6 ? "[" + *url.host + "]" : *url.host) + (url.port ? ":" + target.port : "");
  target.target = url.percentEncodedPath.empty() ? "/" : url.percentEncodedPath;
  if (url.percentEncodedQuery) target.target += "?" + *url.percentEncodedQuery;
  return target;
}

// Closes the socket however the exchange ends: the peer sees the connection
// go at once, and a cancelled exchange leaves nothing open.
struct SocketCloser {
  tcp::socket& socket;
  ~SocketCloser() {
    boost::system::error_code ignored;
    socket.shutdown(tcp::socket::shutdown_both, ignored);
    socket.close(ignored);
  }
};

Task<void> connectTo(tcp::socket& socket, const Target& target) {
  tcp::resolver resolver(socket.get_executor());
  const auto [resolveError, endpoints] = co_await resolver.async_resolve(target.host, target.port, kWithCode);
  if (resolveError) raiseTransport(resolveError);
  const auto [connectError, connected] = co_await asio::async_connect(socket, endpoints, kWithCode);
  if (connectError) raiseTransport(connectError);
}

Task<ProbeHttpReply> getOnce(support::Url url) {
  const Target target = targetOf(url, "http", 80);
  tcp::socket socket(co_await asio::this_coro::executor);
  const SocketCloser closer{socket};
  co_await connectTo(socket, target);

  http::request<http::empty_body> request{http::verb::get, target.target, 11};
  request.set(http::field::host, target.hostHeader);
  const auto [writeError, written] = co_await http::async_write(socket, request, kWithCode);
  if (writeError) raiseTransport(writeError);

  beast::flat_buffer buffer;
  http::response_parser<http::string_body> parser;
  parser.body_limit(ProbeHttpSession::maxBodyBytes);
  const auto [readError, read] = co_await http::async_read(socket, buffer, parser, kWithCode);
  ProbeHttpReply reply;
  if (readError == http::error::body_limit && parser.is_header_done()) {
    reply.bodyTruncated = true;
  } else if (readError) {
    raiseTransport(readError);
  }
  reply.status = static_cast<int>(parser.get().result_int());
  reply.body = std::move(parser.get().body());
  if (reply.body.size() > ProbeHttpSession::maxBodyBytes) reply.body.resize(ProbeHttpSession::maxBodyBytes);
  co_return reply;
}

class EphemeralProbeHttpSession final : public ProbeHttpSession {
 public:
  EphemeralProbeHttpSession(support::Duration timeout, std::shared_ptr<support::Clock> clock)
      : timeout_(timeout), clock_(std::move(clock)) {}

  Task<ProbeHttpReply> get(support::Url url, support::Duration timeout) const override {
    const support::Duration limit = std::min(timeout, timeout_);
    // Named before the await: g++ 12 destroys a temporary written inside an
    // awaited call twice.
    auto request = [url]() { return getOnce(url); };
    auto reply = co_await support::withTimeout(*clock_, limit, std::move(request));
    if (!reply) throw timedOutError();
    co_return std::move(*reply);
  }

 private:
  support::Duration timeout_;
  std::shared_ptr<support::Clock> clock_;
};

Task<std::string> helloOnce(support::Url url, std::string frame) {
  const Target target = targetOf(url, "ws", 80);
  websocket::stream<tcp::socket> ws(co_await asio::this_coro::executor);
  const SocketCloser closer{ws.next_layer()};
  co_await connectTo(ws.next_layer(), target);
  ws.read_message_max(URLSessionWebSocketTransport::maxMessageBytes);

  const auto [handshakeError] = co_await ws.async_handshake(target.hostHeader, target.target, kWithCode);
  if (handshakeError) raiseTransport(handshakeError);
  ws.text(true);
  const auto [writeError, written] = co_await ws.async_write(asio::buffer(frame), kWithCode);
  if (writeError) raiseTransport(writeError);
  beast::flat_buffer buffer;
  const auto [readError, read] = co_await ws.async_read(buffer, kWithCode);
  if (readError) raiseTransport(readError);
  std::string reply = beast::buffers_to_string(buffer.data());
  if (!ws.got_text()) reply = support::sanitizeUtf8(reply);

  // A normal closure; a peer that does not answer it is left after
  // `closeTimeout` (the socket closes either way).
  websocket::stream_base::timeout closing{};
  closing.handshake_timeout = URLSessionWebSocketTransport::closeTimeout;
  closing.idle_timeout = websocket::stream_base::none();
  closing.keep_alive_pings = false;
  ws.set_option(closing);
  const auto [closeError] = co_await ws.async_close(websocket::close_code::normal, kWithCode);
  if (closeError == asio::error::operation_aborted) support::throwCancellation();
  co_return reply;
}

}  // namespace

support::Duration durationFromSeconds(double seconds) {
  return std::chrono::duration_cast<support::Duration>(std::chrono::duration<double>(seconds));
}

std::shared_ptr<ProbeHttpSession> makeEphemeralProbeHttpSession(support::Duration timeout,
                                                                 std::shared_ptr<support::Clock> clock) {
  return std::make_shared<EphemeralProbeHttpSession>(timeout, std::move(clock));
}

URLSessionWebSocketTransport::URLSessionWebSocketTransport(std::shared_ptr<support::Clock> clock)
    : clock_(std::move(clock)) {}

Task<std::string> URLSessionWebSocketTransport::sendHello(support::Url endpoint, std::string helloFrame) const {
  auto exchange = [endpoint, helloFrame]() { return helloOnce(endpoint, helloFrame); };
  auto reply = co_await support::withTimeout(*clock_, requestTimeout, std::move(exchange));
  if (!reply) throw timedOutError();
  co_return std::move(*reply);
}

}  // namespace varn::connector
