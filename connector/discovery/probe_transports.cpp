// The probes speak plain HTTP and WebSocket through WebSocketStream: one
// GET, one WebSocket hello. Every asynchronous step completes with its error
// code, which is turned into a URLTransportError here; a cancelled step
// throws the cancellation error instead.

#include "connector/discovery/probe_transports.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/websocket/error.hpp>
#include <boost/beast/websocket/rfc6455.hpp>
#include <charconv>
#include <vector>

#include "net/listener_ownership.h"
#include "net/url_transport_error.h"
#include "support/utf8.h"
#include "websocket-stream/websocket_stream.h"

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

// Connects, then refuses a listener that is not the current user's before a
// byte goes either way.
Task<void> connectTo(tcp::socket& socket, const Target& target, const net::ListenerOwnership& ownership) {
  tcp::resolver resolver(socket.get_executor());
  const auto [resolveError, endpoints] = co_await resolver.async_resolve(target.host, target.port, kWithCode);
  if (resolveError) raiseTransport(resolveError);
  const auto [connectError, connected] = co_await asio::async_connect(socket, endpoints, kWithCode);
  if (connectError) raiseTransport(connectError);
  boost::system::error_code localError;
  boost::system::error_code remoteError;
  const tcp::endpoint local = socket.local_endpoint(localError);
  const tcp::endpoint remote = socket.remote_endpoint(remoteError);
  if (localError || remoteError ||
      !ownership.ownedByCurrentUser(net::tcpSocketEndpoint(local), net::tcpSocketEndpoint(remote))) {
    throw URLTransportError::url(URLTransportError::unknown, "the listener on " + target.host + ":" + target.port +
                                                                 " does not belong to the current user");
  }
}

std::shared_ptr<const net::ListenerOwnership> orKernelTables(std::shared_ptr<const net::ListenerOwnership> ownership) {
  return ownership ? std::move(ownership) : std::make_shared<net::KernelListenerOwnership>();
}

// The largest response head a probe takes.
constexpr std::size_t kHeaderLimit = 8 * 1024;
// Body bytes read per step.
constexpr std::size_t kReadBytes = 16 * 1024;

// The announced length of a body, when there is one.
std::optional<std::uint64_t> contentLength(const websocket_stream::HeaderFields& fields) {
  const auto value = websocket_stream::fieldValue(fields, "Content-Length");
  std::uint64_t length = 0;
  if (!value || std::from_chars(value->data(), value->data() + value->size(), length).ec != std::errc{}) {
    return std::nullopt;
  }
  return length;
}

Task<ProbeHttpReply> getOnce(support::Url url, std::shared_ptr<const net::ListenerOwnership> ownership) {
  const Target target = targetOf(url, "http", 80);
  websocket_stream::WebSocketStream stream(co_await asio::this_coro::executor, nullptr);
  const SocketCloser closer{stream.socket()};
  co_await connectTo(stream.socket(), target, *ownership);

  const websocket_stream::HeaderFields none;
  auto writing = stream.writeRequest("GET", target.target, target.hostHeader, none, std::nullopt);
  const boost::system::error_code writeError = co_await std::move(writing);
  if (writeError) raiseTransport(writeError);

  const websocket_stream::ResponseHead head = co_await stream.readResponse(kHeaderLimit);
  if (head.error) raiseTransport(head.error);
  ProbeHttpReply reply;
  reply.status = static_cast<int>(head.status);
  // A body announced longer than the limit is not read at all.
  const auto announced = contentLength(head.fields);
  if (announced && *announced > ProbeHttpSession::maxBodyBytes) {
    reply.bodyTruncated = true;
    co_return reply;
  }
  std::vector<std::uint8_t> piece(kReadBytes);
  while (!stream.responseDone()) {
    const websocket_stream::BodyPiece got = co_await stream.readBody(piece);
    if (got.error) raiseTransport(got.error);
    if (got.bytes > ProbeHttpSession::maxBodyBytes - reply.body.size()) {
      reply.body.append(reinterpret_cast<const char*>(piece.data()), ProbeHttpSession::maxBodyBytes - reply.body.size());
      reply.bodyTruncated = true;
      break;
    }
    reply.body.append(reinterpret_cast<const char*>(piece.data()), got.bytes);
  }
  co_return reply;
}

class EphemeralProbeHttpSession final : public ProbeHttpSession {
 public:
  EphemeralProbeHttpSession(support::Duration timeout, std::shared_ptr<support::Clock> clock,
                            std::shared_ptr<const net::ListenerOwnership> ownership)
      : timeout_(timeout), clock_(std::move(clock)), ownership_(std::move(ownership)) {}

  Task<ProbeHttpReply> get(support::Url url, support::Duration timeout) const override {
    const support::Duration limit = std::min(timeout, timeout_);
    // Named before the await: g++ 12 destroys a temporary written inside an
    // awaited call twice.
    auto request = [url, ownership = ownership_]() { return getOnce(url, ownership); };
    auto reply = co_await support::withTimeout(*clock_, limit, std::move(request));
    if (!reply) throw timedOutError();
    co_return std::move(*reply);
  }

 private:
  support::Duration timeout_;
  std::shared_ptr<support::Clock> clock_;
  std::shared_ptr<const net::ListenerOwnership> ownership_;
};

Task<std::string> helloOnce(support::Url url, std::string frame, std::shared_ptr<const net::ListenerOwnership> ownership) {
  const Target target = targetOf(url, "ws", 80);
  websocket_stream::WebSocketStream ws(co_await asio::this_coro::executor, nullptr);
  const SocketCloser closer{ws.socket()};
  co_await connectTo(ws.socket(), target, *ownership);
  ws.setMessageLimit(URLSessionWebSocketTransport::maxMessageBytes);

  const websocket_stream::HeaderFields none;
  auto upgrading = ws.upgrade(target.hostHeader, target.target, none);
  const websocket_stream::UpgradeResponse upgraded = co_await std::move(upgrading);
  if (upgraded.error) raiseTransport(upgraded.error);
  const support::ByteView hello = support::asBytes(frame);
  const boost::system::error_code writeError = co_await ws.write(hello, true);
  if (writeError) raiseTransport(writeError);
  const boost::system::error_code readError = co_await ws.read();
  if (readError) raiseTransport(readError);
  std::string reply = support::toString(ws.message());
  if (!ws.gotText()) reply = support::sanitizeUtf8(reply);

  // A normal closure; a peer that does not answer it is left after
  // `closeTimeout` (the socket closes either way).
  ws.setCloseTimeout(URLSessionWebSocketTransport::closeTimeout);
  const boost::system::error_code closeError = co_await ws.close(websocket::close_code::normal);
  if (closeError == asio::error::operation_aborted) support::throwCancellation();
  co_return reply;
}

}  // namespace

support::Duration durationFromSeconds(double seconds) {
  return std::chrono::duration_cast<support::Duration>(std::chrono::duration<double>(seconds));
}

std::shared_ptr<ProbeHttpSession> makeEphemeralProbeHttpSession(support::Duration timeout,
                                                                 std::shared_ptr<support::Clock> clock,
                                                                 std::shared_ptr<const net::ListenerOwnership> ownership) {
  return std::make_shared<EphemeralProbeHttpSession>(timeout, std::move(clock), orKernelTables(std::move(ownership)));
}

URLSessionWebSocketTransport::URLSessionWebSocketTransport(std::shared_ptr<support::Clock> clock,
                                                           std::shared_ptr<const net::ListenerOwnership> ownership)
    : clock_(std::move(clock)), ownership_(orKernelTables(std::move(ownership))) {}

Task<std::string> URLSessionWebSocketTransport::sendHello(support::Url endpoint, std::string helloFrame) const {
  auto exchange = [endpoint, helloFrame, ownership = ownership_]() { return helloOnce(endpoint, helloFrame, ownership); };
  auto reply = co_await support::withTimeout(*clock_, requestTimeout, std::move(exchange));
  if (!reply) throw timedOutError();
  co_return std::move(*reply);
}

}  // namespace varn::connector
