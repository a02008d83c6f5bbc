/*
 * Serves scripted HTTPS replies on loopback: an accept loop gives each new socket its own task,
 * which shakes hands, then reads a request, records it, awaits the test's handler and writes the
 * reply, over and over until an error or a closing reply. These tasks share one State and hold it
 * by shared pointer, so it outlives the server object while they unwind. State has no locks, so
 * the io_context must be run by one thread at a time, and tests read the counters from that same
 * thread.
 */
#include "net/testing/https_test_server.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <list>

#include "crypto/random_bytes.h"
#include "support/bytes.h"
#include "support/task_handle.h"
#include "websocket-stream/websocket_stream.h"

namespace varn::net::testing {

namespace asio = boost::asio;
using asio::ip::tcp;
using support::Task;
using namespace websocket_stream;

// TLS and HTTP run on the shared stream, which compiles Beast once for the
// tree; the server never upgrades.
struct HttpsTestServer::State : std::enable_shared_from_this<HttpsTestServer::State> {
  // Opening the acceptor here binds and listens at once, so port() is valid as soon as the server
  // is built, and a port already taken throws out of the constructor.
  State(asio::io_context& ioc, Handler handler, std::uint16_t port)
      : ioc(ioc),
        handler(std::move(handler)),
        // A subject of its own: a client that trusts several self-signed
        // certificates (this server's, another test server's, the peer
        // relay's) picks its issuer by subject name.
        identity(crypto::makeSelfSignedIdentity(
            {"varn-https-test-" + support::hexEncode(crypto::randomBytes(8)), "127.0.0.1", "localhost"})),
        tls(asio::ssl::context::tls_server),
        acceptor(ioc, tcp::endpoint(asio::ip::address_v4::loopback(), port)) {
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
  // Weak, so the list does not keep a finished connection alive; expired entries stay until
  // closeConnections clears them.
  std::list<std::weak_ptr<WebSocketStream>> open;
  bool stopping = false;

  Task<void> acceptLoop() {
    for (;;) {
      auto [ec, socket] = co_await acceptor.async_accept(asio::as_tuple(asio::use_awaitable));
      // Closing the acceptor ends a waiting accept with an error; `stopping` covers an accept that
      // had already succeeded when the destructor ran.
      if (ec || stopping) co_return;
      // Counted before the handshake, so a client that rejects the certificate still raises
      // connections() without adding a request.
      const int number = ++connectionCount;
      auto stream = std::make_shared<WebSocketStream>(std::move(socket), &tls);
      open.push_back(stream);
      support::spawn(ioc.get_executor(), [self = shared_from_this(), stream, number]() -> Task<void> {
        try {
          co_await self->serve(stream, number);
        } catch (...) {
          // A handler that gave up with its test.
        }
      });
    }
  }

  // Ends when the client goes away or a write fails.
  Task<void> serve(std::shared_ptr<WebSocketStream> stream, int number) {
    const ErrorCode handshakeError = co_await stream->tlsHandshake(TlsRole::server);
    if (handshakeError) co_return;
    for (;;) {
      const HttpRequest request = co_await stream->readRequest(64 * 1024, 64 * 1024 * 1024);
      if (request.error) co_return;
      ServedRequest served{request.method, request.target, {}, support::toString(request.body), number};
      for (const auto& [name, value] : request.fields) served.headers.add(name, value);
      // Recorded before the handler is awaited, so a test can see a request whose answer it is
      // still holding back.
      requests.push_back(served);
      ScriptedReply reply = co_await handler(served);
      if (reply.dropInstead) {
        stream->closeSocket();
        co_return;
      }
      // Filler goes out in whole pieces, so the total rounds up: 100000 filler bytes become two
      // pieces, 131072 bytes. `ended` is set last, so a test that sees it can read the final
      // `writeFailed`.
      if (reply.flood) {
        const RawFlood& flood = *reply.flood;
        ErrorCode error = co_await stream->writeRaw(support::asBytes(flood.head));
        const std::string piece(64 * 1024, 'a');
        for (std::size_t sent = 0; !error && sent < flood.fillerBytes; sent += piece.size()) {
          error = co_await stream->writeRaw(support::asBytes(piece));
        }
        *flood.writeFailed = static_cast<bool>(error);
        *flood.ended = true;
        stream->closeSocket();
        co_return;
      }
      const bool keepAlive = !reply.closeAfter;
      ErrorCode writeError;
      if (reply.pieces.size() <= 1) {
        const std::string body = reply.pieces.empty() ? std::string() : reply.pieces.front();
        writeError = co_await stream->writeResponse(static_cast<unsigned>(reply.status), 11, reply.headers,
                                                    support::asBytes(body), keepAlive);
      } else {
        writeError = co_await stream->writeChunkedHead(static_cast<unsigned>(reply.status), reply.headers, keepAlive);
        // With three pieces the hook runs for 1 and 2, after the head and piece 0 were written. A
        // failed write skips the remaining pieces and the last chunk.
        for (std::size_t i = 0; i < reply.pieces.size() && !writeError; ++i) {
          if (i > 0 && reply.beforePiece) co_await reply.beforePiece(i);
          writeError = co_await stream->writeChunk(support::asBytes(reply.pieces[i]));
        }
        if (!writeError) writeError = co_await stream->writeLastChunk();
      }
      if (writeError) co_return;
      if (reply.closeAfter) {
        stream->closeSocket();
        co_return;
      }
    }
  }
};

HttpsTestServer::HttpsTestServer(asio::io_context& ioc, Handler handler, std::uint16_t port)
    : state_(std::make_shared<State>(ioc, std::move(handler), port)) {
  support::spawn(ioc.get_executor(), [state = state_]() -> Task<void> { co_await state->acceptLoop(); });
}

// `stopping` is set before the sockets close, so no connection is taken on after closeConnections
// has cleared the list.
HttpsTestServer::~HttpsTestServer() {
  state_->stopping = true;
  boost::system::error_code ignored;
  state_->acceptor.close(ignored);
  closeConnections();
}

// Asks the socket, which knows the real port when 0 was requested.
std::uint16_t HttpsTestServer::port() const { return state_->acceptor.local_endpoint().port(); }
std::string HttpsTestServer::origin() const { return "https://127.0.0.1:" + std::to_string(port()); }
const crypto::TlsIdentity& HttpsTestServer::identity() const { return state_->identity; }
TlsTrust HttpsTestServer::trust() const { return TlsTrust{{state_->identity.certificatePem}}; }
const std::vector<ServedRequest>& HttpsTestServer::requests() const { return state_->requests; }
int HttpsTestServer::connections() const { return state_->connectionCount; }

void HttpsTestServer::closeConnections() {
  for (auto& weak : state_->open) {
    if (auto stream = weak.lock()) stream->closeSocket();
  }
  state_->open.clear();
}

}  // namespace varn::net::testing
