#pragma once
// One WebSocket stream over TCP, with TLS between them or without, for either
// end of a link: the toolkit's WebSocket connection (net/), the peer relay
// client and our peer relay server (peer-transport/) all speak through it.
//
//   asio::ssl::context tls{asio::ssl::context::tls_client};
//   WebSocketStream ws(executor, &tls);
//   co_await asio::async_connect(ws.socket(), endpoints, ...);
//   ws.verifyServer("relay.example", "relay.example");
//   if (auto ec = co_await ws.tlsHandshake(TlsRole::client)) ...;
//   UpgradeResponse answer = co_await ws.upgrade("relay.example", "/relay", {{"Varn-Relay-Version", "1"}});
//   co_await ws.write(message, /*text=*/false);
//   if (!co_await ws.read()) use(ws.message());
//
// Beast instantiates a chain of composed operations (WebSocket, TLS, TCP) for
// every operation and completion type; they are all instantiated once, in
// websocket_stream.cpp, so a user of this header compiles none of Beast.
//
// The rules are the stream's own: operations run on the executor of the
// socket (a strand, when the user needs one), at most one read and one write
// at a time, and a ping or the closing handshake only beside a read. No
// operation throws: each gives its error (none on success). Cancelling the
// awaiting task cancels the operation. `closeSocket` ends every pending
// operation with an error.
//
// Plain-HTTP reads (a server's upgrade request and whole requests, a
// client's response heads and bodies) keep at most the head limit in use
// (8,192 bytes where none is given) plus `pendingHttpBytes` of bytes not yet
// parsed: a chunk's size line with its extensions, or a body's trailer, that
// does not end within that fails the read (Beast's `buffer_overflow`)
// instead of being buffered without end. Body limits count body bytes only.
// A client's upgrade reads at most the default head limit and
// `pendingHttpBytes` in all, the answer's body included: an answer that runs
// past that fails the upgrade (`buffer_overflow`; `header_limit` for a head
// too long). WebSocket messages are bounded by the message limit.

#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/bytes.h"
#include "support/task.h"

namespace boost::asio::ssl {
class context;
}  // namespace boost::asio::ssl

namespace varn::websocket_stream {

using ErrorCode = boost::system::error_code;
using Socket = boost::asio::ip::tcp::socket;
// HTTP header fields in the order they stand, names as written.
using HeaderFields = std::vector<std::pair<std::string, std::string>>;

// The value of the first field named `name` (compared without case).
std::optional<std::string> fieldValue(const HeaderFields& fields, std::string_view name);

enum class TlsRole { client, server };

// The server's answer to a client's upgrade request.
struct UpgradeResponse {
  ErrorCode error;
  // The HTTP status; 0 when no whole answer head was read (a refusal whose
  // body ran past the bound or was cut off still has its head's status and
  // fields).
  unsigned status = 0;
  HeaderFields fields;
};

// A request that a server read before it decides to upgrade.
struct UpgradeRequest {
  ErrorCode error;
  // The request announced a body (an upgrade has none): refused before a
  // byte of it was kept.
  bool bodyRefused = false;
  // HTTP version as Beast counts it (11 for 1.1), also when the read failed.
  unsigned version = 11;
  std::string target;
  // A WebSocket upgrade request.
  bool isUpgrade = false;
  HeaderFields fields;
};

// A whole request a server read before it decides to upgrade or answer, body
// included. The stream keeps what it read past the request for the next one
// (kept-alive connections).
struct HttpRequest {
  ErrorCode error;
  unsigned version = 11;
  std::string method;
  std::string target;
  // The client keeps the connection open after the answer.
  bool keepAlive = false;
  // A WebSocket upgrade request.
  bool isUpgrade = false;
  HeaderFields fields;
  support::Bytes body;
};

// The head of an HTTP response read off the bytes under the WebSocket.
struct ResponseHead {
  ErrorCode error;
  unsigned status = 0;
  HeaderFields fields;
};

// Some bytes of a response body.
struct BodyPiece {
  ErrorCode error;
  std::size_t bytes = 0;
};

class WebSocketStream {
 public:
  // A stream over `socket` (connected or not, on the executor it runs on);
  // with `tls`, TLS runs between TCP and WebSocket (the context must outlive
  // the stream); without, the WebSocket runs on TCP.
  WebSocketStream(Socket socket, boost::asio::ssl::context* tls);
  // The same, over a new socket on `executor`.
  WebSocketStream(const support::Executor& executor, boost::asio::ssl::context* tls);
  ~WebSocketStream();
  WebSocketStream(const WebSocketStream&) = delete;
  WebSocketStream& operator=(const WebSocketStream&) = delete;

  // What a plain-HTTP read may hold beyond the head limit (see above).
  static constexpr std::size_t pendingHttpBytes = 8192;
  // The head limit of the reads that take none (Beast's default).
  static constexpr std::size_t defaultHeadLimit = 8192;

  bool secure() const;
  // The TCP socket: to connect it, set its options, ask its endpoints.
  Socket& socket();
  // Closes the TCP socket at once (idempotent).
  void closeSocket() noexcept;
  // The WebSocket is open (upgraded, not closed).
  bool isOpen() const;

  // --- TLS ---
  // A client's checks of the server: sends `serverName` in the handshake
  // (none when empty) and requires a certificate chain the context trusts
  // that names `host`. The error when TLS refuses the name.
  ErrorCode verifyServer(const std::string& serverName, const std::string& host);
  // The TLS handshake; nothing to do (no error) on a stream without TLS.
  support::Task<ErrorCode> tlsHandshake(TlsRole role);

  // --- a client's upgrade ---
  // The upgrade request for `target` with `host` as its Host and `headers`
  // added.
  support::Task<UpgradeResponse> upgrade(std::string host, std::string target, HeaderFields headers);

  // --- a server's upgrade ---
  // Reads the client's request (no body).
  support::Task<UpgradeRequest> readUpgradeRequest();
  // Answers the request read with `status` and no body, asking to close.
  support::Task<ErrorCode> respond(unsigned status, unsigned version);
  // Upgrades on the request read (by `readUpgradeRequest` or `readRequest`),
  // adding `headers` to the answer.
  support::Task<ErrorCode> accept(HeaderFields headers);

  // --- a server's plain HTTP on the same connection ---
  // Reads a whole request: a head over `headerLimit` bytes or a body over
  // `bodyLimit` bytes fails it.
  support::Task<HttpRequest> readRequest(std::size_t headerLimit, std::size_t bodyLimit);
  // Answers with `status`, `headers` and `body` (its length announced);
  // without `keepAlive` the answer asks to close.
  support::Task<ErrorCode> writeResponse(unsigned status, unsigned version, HeaderFields headers,
                                         support::ByteView body, bool keepAlive);
  // A chunked answer: its head, then each chunk (an empty one writes
  // nothing), then the last (empty) one that ends the body.
  support::Task<ErrorCode> writeChunkedHead(unsigned status, HeaderFields headers, bool keepAlive);
  support::Task<ErrorCode> writeChunk(support::ByteView bytes);
  support::Task<ErrorCode> writeLastChunk();

  // --- HTTP under the WebSocket, before an upgrade ---
  // Writes `bytes` as they stand.
  support::Task<ErrorCode> writeRaw(support::ByteView bytes);
  // Writes a HEAD request for `target` on `host` that asks to close after it.
  support::Task<ErrorCode> writeHeadRequest(std::string host, std::string target);
  // Reads the head of one response (its body is left unread).
  support::Task<ResponseHead> readResponseHead();

  // --- a client's plain HTTP on the same connection ---
  // Writes a request for `target` with `host` as its Host and `headers`
  // after it. A given body, even an empty one, is sent with its length;
  // without one, only a POST, PUT or OPTIONS announces an empty body.
  support::Task<ErrorCode> writeRequest(std::string method, std::string target, std::string host,
                                        HeaderFields headers, std::optional<support::ByteView> body);
  // Reads the head of the response, at most `headerLimit` bytes; the stream
  // keeps what it read past it, for the body and, on a kept-alive
  // connection, the next response.
  support::Task<ResponseHead> readResponse(std::size_t headerLimit);
  // Reads some of the body into `into` (no bytes at its end; a read may also
  // end with none while the body goes on).
  support::Task<BodyPiece> readBody(std::span<std::uint8_t> into);
  // The whole response was read.
  bool responseDone() const;
  // The response leaves the connection open for another request.
  bool responseKeepsAlive() const;

  // --- settings ---
  // The largest incoming message; a larger one fails the read.
  void setMessageLimit(std::size_t bytes);
  // Sends every message as one frame, however large (by default a large
  // message goes out in several).
  void sendWholeFrames();
  // How long the closing handshake may take; idle links are not timed.
  void setCloseTimeout(std::chrono::steady_clock::duration timeout);
  // Called on the executor for each pong (ping) that arrives while a read is
  // pending.
  void onPong(std::function<void()> callback);
  void onPing(std::function<void()> callback);

  // --- messages ---
  // Reads one whole message; `message()` then holds it until the next read.
  support::Task<ErrorCode> read();
  support::ByteView message() const;
  // The message read is text.
  bool gotText() const;
  support::Task<ErrorCode> write(support::ByteView message, bool text);
  // Writes each of `messages` as a binary message of one frame, the frames
  // end to end in as few writes as fit (on TLS: one record, 16 KiB, per
  // write) where write() makes one each. Like write(), never beside another
  // write; a control frame the stream sends on its own (a pong, the answer
  // to a close) may fall between two of these writes, never inside a frame.
  // Without TLS, and for a message too large for a record, each message is
  // written alone.
  support::Task<ErrorCode> writeMessages(std::span<const support::ByteView> messages);
  support::Task<ErrorCode> ping();
  // The closing handshake with `code`.
  support::Task<ErrorCode> close(std::uint16_t code);
  // The code of the close frame the other end sent; 0 before one arrived.
  std::uint16_t closeCode() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace varn::websocket_stream
