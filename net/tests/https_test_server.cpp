/*
 * Serves scripted answers over TLS on a loopback port, inside the caller's io_context, so nothing
 * moves unless the test runs that context. One coroutine accepts connections and starts another
 * for each of them, which reads requests in turn, records them, asks the handler for a reply and
 * writes it. The state is shared by the server object and these coroutines, so they can finish
 * after the object is gone. There are no locks: the io_context must be run by one thread, the one
 * that also reads the records.
 */
#include "net/tests/https_test_server.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <list>

#include "support/task_handle.h"

namespace varn::net::testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using asio::ip::tcp;
using support::Task;

using ServerStream = beast::ssl_stream<beast::tcp_stream>;

struct HttpsTestServer::State : std::enable_shared_from_this<HttpsTestServer::State> {
  // Port 0 has the system pick a free port. The acceptor is already bound and listening when the
  // constructor returns, so port() and origin() work before the accept loop has run.
  State(asio::io_context& ioc, Handler handler)
      : ioc(ioc),
        handler(std::move(handler)),
        identity(crypto::makeSelfSignedIdentity({"127.0.0.1", "localhost"})),
        tls(asio::ssl::context::tls_server),
        acceptor(ioc, tcp::endpoint(asio::ip::address_v4::loopback(), 0)) {
    tls.use_certificate_chain(asio::buffer(identity.certificatePem));
    tls.use_private_key(asio::buffer(identity.privateKeyPem), asio::ssl::context::pem);
  }

  asio::io_context& ioc;
  Handler handler;
  crypto::TlsIdentity identity;
  asio::ssl::context tls;
  tcp::acceptor acceptor;
  std::vector<ServedRequest> requests;
  int connectionCount = 0;
  // Weak, so that the list doesn't keep finished connections alive; the connection's own coroutine
  // owns the stream. Entries of ended connections stay until closeConnections clears them.
  std::list<std::weak_ptr<ServerStream>> open;
  bool stopping = false;

  Task<void> acceptLoop() {
    for (;;) {
      auto [ec, socket] = co_await acceptor.async_accept(asio::as_tuple(asio::use_awaitable));
      // Closing the acceptor ends the wait with an error. The flag covers a connection that was
      // accepted just before the server was destroyed.
      if (ec || stopping) co_return;
      const int number = ++connectionCount;
      auto stream = std::make_shared<ServerStream>(std::move(socket), tls);
      open.push_back(stream);
      // Each connection has a task of its own, so a handler that waits holds up only its own
      // connection.
      support::spawn(ioc.get_executor(), [self = shared_from_this(), stream, number]() -> Task<void> {
        try {
          co_await self->serve(stream, number);
        } catch (...) {
          // A client that went away.
        }
      });
    }
  }

  Task<void> serve(std::shared_ptr<ServerStream> stream, int number) {
    auto [handshakeError] =
        co_await stream->async_handshake(asio::ssl::stream_base::server, asio::as_tuple(asio::use_awaitable));
    if (handshakeError) co_return;
    // Lives across requests, because a read may already take in bytes of the next one.
    beast::flat_buffer buffer;
    for (;;) {
      http::request<http::string_body> request;
      // The client's orderly close also arrives here as an error and ends the loop quietly. The
      // writes below throw instead, into the catch in acceptLoop.
      auto [readError, n] = co_await http::async_read(*stream, buffer, request, asio::as_tuple(asio::use_awaitable));
      (void)n;
      if (readError) co_return;
      ServedRequest served{
          std::string(request.method_string()), std::string(request.target()), {}, request.body(), number};
      for (const auto& field : request)
        served.headers.add(std::string(field.name_string()), std::string(field.value()));
      // Recorded before the handler runs, so a test can wait for the request count while the
      // handler is still held up.
      requests.push_back(served);
      ScriptedReply reply = co_await handler(served);
      if (reply.dropInstead) {
        // Closes the TCP socket with neither an answer nor a TLS shutdown, so the client sees the
        // connection break.
        beast::get_lowest_layer(*stream).close();
        co_return;
      }
      // Up to one piece goes out as a plain body with its length; with more, each piece becomes a
      // chunk of its own.
      if (reply.pieces.size() <= 1) {
        http::response<http::string_body> response{static_cast<http::status>(reply.status), 11};
        for (const auto& [name, value] : reply.headers) response.insert(name, value);
        if (!reply.pieces.empty()) response.body() = reply.pieces.front();
        response.keep_alive(!reply.closeAfter);
        response.prepare_payload();
        co_await http::async_write(*stream, response, asio::use_awaitable);
      } else {
        http::response<http::empty_body> head{static_cast<http::status>(reply.status), 11};
        for (const auto& [name, value] : reply.headers) head.insert(name, value);
        head.chunked(true);
        head.keep_alive(!reply.closeAfter);
        http::response_serializer<http::empty_body> serializer(head);
        co_await http::async_write_header(*stream, serializer, asio::use_awaitable);
        for (std::size_t i = 0; i < reply.pieces.size(); ++i) {
          // Skips the first piece, which follows the head at once; from index 1 on the hook can
          // hold back each piece.
          if (i > 0 && reply.beforePiece) co_await reply.beforePiece(i);
          co_await asio::async_write(*stream, http::make_chunk(asio::buffer(reply.pieces[i])), asio::use_awaitable);
        }
        co_await asio::async_write(*stream, http::make_chunk_last(), asio::use_awaitable);
      }
      if (reply.closeAfter) {
        beast::get_lowest_layer(*stream).close();
        co_return;
      }
    }
  }
};

HttpsTestServer::HttpsTestServer(asio::io_context& ioc, Handler handler)
    : state_(std::make_shared<State>(ioc, std::move(handler))) {
  // The task owns the state, not the server object, so the loop stays valid until it has seen the
  // closed acceptor.
  support::spawn(ioc.get_executor(), [state = state_]() -> Task<void> { co_await state->acceptLoop(); });
}

HttpsTestServer::~HttpsTestServer() {
  // Set before the acceptor is closed, so that an accept already completed is not served. The
  // coroutines themselves end when the io_context next runs.
  state_->stopping = true;
  boost::system::error_code ignored;
  state_->acceptor.close(ignored);
  closeConnections();
}

std::uint16_t HttpsTestServer::port() const { return state_->acceptor.local_endpoint().port(); }
std::string HttpsTestServer::origin() const { return "https://127.0.0.1:" + std::to_string(port()); }
const crypto::TlsIdentity& HttpsTestServer::identity() const { return state_->identity; }
// The certificate is self-signed and therefore is its own anchor.
TlsTrust HttpsTestServer::trust() const { return TlsTrust{{state_->identity.certificatePem}}; }
const std::vector<ServedRequest>& HttpsTestServer::requests() const { return state_->requests; }
int HttpsTestServer::connections() const { return state_->connectionCount; }

void HttpsTestServer::closeConnections() {
  for (auto& weak : state_->open) {
    // Fails for a connection whose coroutine has ended, which needs no closing.
    if (auto stream = weak.lock()) {
      boost::system::error_code ignored;
      beast::get_lowest_layer(*stream).socket().close(ignored);
    }
  }
  state_->open.clear();
}

}  // namespace varn::net::testing
