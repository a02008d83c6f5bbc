#include "websocket-stream/websocket_stream.h"

#include <openssl/err.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/append.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <sstream>

namespace varn::websocket_stream {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using support::Task;

namespace {

// A handler of any type for the two kinds of completion the stream's lowest
// operations have.
using TransferHandler = asio::any_completion_handler<void(ErrorCode, std::size_t)>;
using DoneHandler = asio::any_completion_handler<void(ErrorCode)>;

// Up to this many buffers of a sequence go into one read or write; a read or
// write of some bytes may take a prefix of the sequence.
constexpr std::size_t kMaxBuffers = 16;

// The first non-empty buffers of a sequence, in a type of their own that
// every read and write of the byte stream shares.
template <class Buffer>
struct BufferList {
  using value_type = Buffer;
  using const_iterator = const Buffer*;

  BufferList() = default;
  template <class Sequence>
  explicit BufferList(const Sequence& buffers) {
    const auto end = asio::buffer_sequence_end(buffers);
    for (auto it = asio::buffer_sequence_begin(buffers); it != end && count < kMaxBuffers; ++it) {
      Buffer buffer(*it);
      if (buffer.size() > 0) items[count++] = buffer;
    }
  }
  const Buffer* begin() const { return items.data(); }
  const Buffer* end() const { return items.data() + count; }

  std::array<Buffer, kMaxBuffers> items{};
  std::size_t count = 0;
};
using MutableBuffers = BufferList<asio::mutable_buffer>;
using ConstBuffers = BufferList<asio::const_buffer>;

// TCP, with TLS on it or without, behind one type: Beast's WebSocket and HTTP
// operations are instantiated once over it, not once per kind of stream, and
// each kind's own reads and writes once, for type-erased handlers.
class ByteStream {
 public:
  using executor_type = Socket::executor_type;

  ByteStream(Socket socket, ssl::context* context) {
    if (context != nullptr) {
      tls_.emplace(std::move(socket), *context);
    } else {
      plain_.emplace(std::move(socket));
    }
  }

  executor_type get_executor() noexcept { return socket().get_executor(); }
  Socket& socket() { return tls_ ? tls_->next_layer() : *plain_; }

  // While a limit is set, reads bring at most `bytes` in all (one past them
  // fails with Beast's `buffer_overflow`) and keep a copy of what they
  // brought: how a client's upgrade answer is bounded, whatever Beast's own
  // read of it would buffer.
  void limitReads(std::size_t bytes) { limit_ = std::make_shared<ReadLimit>(ReadLimit{bytes, {}}); }
  // Ends the limit; what the reads under it brought.
  std::string unlimitReads() {
    std::string copy = limit_ ? std::move(limit_->copy) : std::string();
    limit_.reset();
    return copy;
  }
  ssl::stream<Socket>* tls() { return tls_ ? &*tls_ : nullptr; }
  bool secure() const { return tls_.has_value(); }

  template <class Buffers, class Token>
  auto async_read_some(const Buffers& buffers, Token&& token) {
    return asio::async_initiate<Token, void(ErrorCode, std::size_t)>(
        [this](TransferHandler handler, const MutableBuffers& list) { readSome(list, std::move(handler)); }, token,
        MutableBuffers(buffers));
  }

  template <class Buffers, class Token>
  auto async_write_some(const Buffers& buffers, Token&& token) {
    return asio::async_initiate<Token, void(ErrorCode, std::size_t)>(
        [this](TransferHandler handler, const ConstBuffers& list) { writeSome(list, std::move(handler)); }, token,
        ConstBuffers(buffers));
  }

  // How the WebSocket ends its connection: TLS shuts down first where there
  // is TLS, then TCP. The handler runs on the executor it is associated with,
  // named as one type (an erased handler's own executor cannot post).
  friend void teardown(beast::role_type role, ByteStream& stream, ErrorCode& error) {
    using websocket::teardown;
    if (stream.tls_) {
      teardown(role, *stream.tls_, error);
    } else {
      teardown(role, *stream.plain_, error);
    }
  }
  template <class Handler>
  friend void async_teardown(beast::role_type role, ByteStream& stream, Handler&& handler) {
    const executor_type executor = asio::get_associated_executor(handler, stream.get_executor());
    stream.teardownAsync(role, asio::bind_executor(executor, DoneHandler(std::forward<Handler>(handler))));
  }
  // A WebSocket that times out closes the TCP socket.
  friend void beast_close_socket(ByteStream& stream) {
    ErrorCode ignored;
    stream.socket().close(ignored);
  }

 private:
  struct ReadLimit {
    std::size_t left = 0;
    std::string copy;
  };

  void readSome(const MutableBuffers& buffers, TransferHandler handler) {
    if (!limit_) {
      readUnlimited(buffers, std::move(handler));
      return;
    }
    if (limit_->left == 0) {
      asio::post(get_executor(), asio::append(std::move(handler), ErrorCode(http::error::buffer_overflow), 0));
      return;
    }
    MutableBuffers within;
    for (std::size_t room = limit_->left; const auto& buffer : buffers) {
      if (room == 0) break;
      within.items[within.count++] = asio::buffer(buffer, room);
      room -= within.items[within.count - 1].size();
    }
    // The counting handler keeps the caller's executor and cancellation.
    const auto slot = asio::get_associated_cancellation_slot(handler);
    const auto executor = asio::get_associated_executor(handler, get_executor());
    auto counted = [limit = limit_, within, inner = std::move(handler)](ErrorCode error, std::size_t bytes) mutable {
      limit->left -= std::min(bytes, limit->left);
      for (std::size_t left = bytes; const auto& buffer : within) {
        const std::size_t taken = std::min(left, buffer.size());
        limit->copy.append(static_cast<const char*>(buffer.data()), taken);
        left -= taken;
      }
      std::move(inner)(error, bytes);
    };
    readUnlimited(within, TransferHandler(asio::bind_cancellation_slot(
                              slot, asio::bind_executor(executor, std::move(counted)))));
  }
  void readUnlimited(const MutableBuffers& buffers, TransferHandler handler) {
    if (tls_) {
      tls_->async_read_some(buffers, std::move(handler));
    } else {
      plain_->async_read_some(buffers, std::move(handler));
    }
  }
  void writeSome(const ConstBuffers& buffers, TransferHandler handler) {
    if (tls_) {
      tls_->async_write_some(buffers, std::move(handler));
    } else {
      plain_->async_write_some(buffers, std::move(handler));
    }
  }
  void teardownAsync(beast::role_type role, asio::executor_binder<DoneHandler, executor_type> handler) {
    using websocket::async_teardown;
    if (tls_) {
      async_teardown(role, *tls_, std::move(handler));
    } else {
      async_teardown(role, *plain_, std::move(handler));
    }
  }

  std::optional<ssl::stream<Socket>> tls_;
  std::optional<Socket> plain_;
  std::shared_ptr<ReadLimit> limit_;  // shared with the reads under way
};

using WebSocket = websocket::stream<ByteStream>;

// One completion type for every operation: the error in place of a throw.
auto completion(ErrorCode& error) { return asio::redirect_error(asio::use_awaitable, error); }

template <class Fields>
HeaderFields fieldsOf(const Fields& fields) {
  HeaderFields out;
  for (const auto& field : fields) out.emplace_back(std::string(field.name_string()), std::string(field.value()));
  return out;
}

// The operations, once per kind of stream. Arguments the coroutine keeps
// are taken by value or refer to the stream's own state.

Task<ErrorCode> noError() { co_return ErrorCode{}; }

Task<ErrorCode> tlsHandshakeOn(WebSocket& ws, TlsRole role) {
  const auto type = role == TlsRole::client ? ssl::stream_base::client : ssl::stream_base::server;
  ErrorCode error;
  co_await ws.next_layer().tls()->async_handshake(type, completion(error));
  co_return error;
}

// The most a plain-HTTP read keeps unparsed: the head limit and the slack
// for a chunk's size line or a trailer (see the header).
std::size_t pendingLimit(std::size_t headerLimit) {
  return std::min<std::size_t>(headerLimit, UINT32_MAX) + WebSocketStream::pendingHttpBytes;
}

// The status and fields of the response head that `bytes` begin with; none
// when they hold no whole head.
std::optional<std::pair<unsigned, HeaderFields>> responseHeadIn(std::string_view bytes) {
  http::response_parser<http::empty_body> parser;
  parser.header_limit(static_cast<std::uint32_t>(WebSocketStream::defaultHeadLimit));
  parser.eager(false);
  ErrorCode error;
  parser.put(asio::buffer(bytes.data(), bytes.size()), error);
  if (!parser.is_header_done()) return std::nullopt;
  return std::pair{parser.get().result_int(), fieldsOf(parser.get())};
}

Task<UpgradeResponse> upgradeOn(WebSocket& ws, std::string host, std::string target, HeaderFields headers) {
  ws.set_option(websocket::stream_base::decorator([headers = std::move(headers)](websocket::request_type& request) {
    for (const auto& [name, value] : headers) request.set(name, value);
  }));
  websocket::response_type response;
  UpgradeResponse result;
  // Beast reads the answer, body and all, without a bound of its own past
  // its first buffer: the stream bounds what the upgrade may read instead.
  ws.next_layer().limitReads(pendingLimit(WebSocketStream::defaultHeadLimit));
  struct Unlimit {
    ByteStream& stream;
    std::string read;
    ~Unlimit() { stream.unlimitReads(); }
  } unlimit{ws.next_layer(), {}};
  co_await ws.async_handshake(response, host, target, completion(result.error));
  unlimit.read = ws.next_layer().unlimitReads();
  // Beast fills `response` in only when an answer was read (its errors then
  // are the WebSocket's own: a refusal, a bad accept key); otherwise it holds
  // a status of Beast's making that the server never sent, and the status is
  // that of a whole head among the bytes read, if any (a refusal whose body
  // ran past the bound, or was cut off).
  const bool answered =
      !result.error || result.error.category() == websocket::make_error_code(websocket::error::closed).category();
  if (answered) {
    result.status = response.result_int();
    result.fields = fieldsOf(response);
  } else if (auto head = responseHeadIn(unlimit.read)) {
    result.status = head->first;
    result.fields = std::move(head->second);
  }
  co_return result;
}

// Every request a server reads goes through one parser type, and every
// response a client reads through another.
using RequestParser = http::request_parser<http::vector_body<std::uint8_t>>;
using ResponseParser = http::response_parser<http::buffer_body>;

Task<ErrorCode> readRequestOn(WebSocket& ws, beast::flat_buffer& buffer, RequestParser& parser) {
  ErrorCode error;
  co_await http::async_read(ws.next_layer(), buffer, parser, completion(error));
  co_return error;
}

Task<UpgradeRequest> readUpgradeRequestOn(WebSocket& ws, http::request<http::empty_body>& kept) {
  beast::flat_buffer buffer(pendingLimit(WebSocketStream::defaultHeadLimit));
  RequestParser parser;
  parser.header_limit(static_cast<std::uint32_t>(WebSocketStream::defaultHeadLimit));
  parser.body_limit(0);  // refuses an announced length at once
  UpgradeRequest result;
  result.error = co_await readRequestOn(ws, buffer, parser);
  result.bodyRefused = result.error == http::error::unexpected_body || result.error == http::error::body_limit;
  kept = http::request<http::empty_body>(parser.release().base());
  result.version = kept.version();
  result.target = std::string(kept.target());
  result.isUpgrade = !result.error && websocket::is_upgrade(kept);
  result.fields = fieldsOf(kept);
  co_return result;
}

Task<ErrorCode> acceptOn(WebSocket& ws, const http::request<http::empty_body>& request, HeaderFields headers) {
  ws.set_option(websocket::stream_base::decorator([headers = std::move(headers)](websocket::response_type& response) {
    for (const auto& [name, value] : headers) response.set(name, value);
  }));
  ErrorCode error;
  co_await ws.async_accept(request, completion(error));
  co_return error;
}

Task<HttpRequest> readWholeRequestOn(WebSocket& ws, beast::flat_buffer& buffer, http::request<http::empty_body>& kept,
                                     std::size_t headerLimit, std::size_t bodyLimit) {
  RequestParser parser;
  parser.header_limit(static_cast<std::uint32_t>(std::min<std::size_t>(headerLimit, UINT32_MAX)));
  parser.body_limit(bodyLimit);
  buffer.max_size(std::max(buffer.size(), pendingLimit(headerLimit)));
  HttpRequest result;
  result.error = co_await readRequestOn(ws, buffer, parser);
  if (result.error) co_return result;
  auto message = parser.release();
  result.version = message.version();
  result.method = std::string(message.method_string());
  result.target = std::string(message.target());
  result.keepAlive = message.keep_alive();
  result.isUpgrade = websocket::is_upgrade(message);
  result.fields = fieldsOf(message);
  result.body = std::move(message.body());
  kept = http::request<http::empty_body>(message.base());
  co_return result;
}

// Every message is put together in memory and written as raw bytes: the one
// composed write operation is the one every stream already has.
template <class Fields>
void addFields(Fields& message, const HeaderFields& headers) {
  for (const auto& [name, value] : headers) message.insert(name, value);
}

template <class Message>
std::string serialized(const Message& message) {
  std::ostringstream out;
  out << message;
  return std::move(out).str();
}

std::string refusal(unsigned status, unsigned version) {
  http::response<http::string_body> response{static_cast<http::status>(status), version};
  response.set(http::field::connection, "close");
  response.prepare_payload();
  return serialized(response);
}

std::string wholeResponse(unsigned status, unsigned version, const HeaderFields& headers, support::ByteView body,
                          bool keepAlive) {
  http::response<http::string_body> response{static_cast<http::status>(status), version};
  addFields(response, headers);
  response.body().assign(body.begin(), body.end());
  response.keep_alive(keepAlive);
  response.prepare_payload();
  return serialized(response);
}

std::string chunkedHead(unsigned status, const HeaderFields& headers, bool keepAlive) {
  http::response<http::empty_body> head{static_cast<http::status>(status), 11};
  addFields(head, headers);
  head.chunked(true);
  head.keep_alive(keepAlive);
  return serialized(head.base());
}

// One chunk of a chunked body: its size in hex, then the bytes.
std::string chunk(support::ByteView bytes) {
  std::ostringstream out;
  out << std::hex << bytes.size() << "\r\n";
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  out << "\r\n";
  return std::move(out).str();
}

// The empty chunk that ends a chunked body.
constexpr std::string_view kLastChunk = "0\r\n\r\n";

std::string request(std::string_view method, std::string_view target, std::string_view host,
                    const HeaderFields& headers, std::optional<support::ByteView> body) {
  http::request<http::string_body> message;
  message.method_string(method);
  message.target(target);
  message.version(11);
  message.set(http::field::host, host);
  addFields(message, headers);
  if (body) message.body().assign(body->begin(), body->end());
  message.prepare_payload();
  if (body && body->empty()) message.content_length(0);
  return serialized(message);
}

std::string headRequest(std::string_view host, std::string_view target) {
  http::request<http::string_body> request{http::verb::head, target, 11};
  request.set(http::field::host, host);
  request.set(http::field::connection, "close");
  return serialized(request);
}

Task<ErrorCode> writeRawOn(WebSocket& ws, support::ByteView bytes) {
  ErrorCode error;
  co_await asio::async_write(ws.next_layer(), asio::buffer(bytes.data(), bytes.size()), completion(error));
  co_return error;
}

Task<ResponseHead> readResponseHeadOn(WebSocket& ws, beast::flat_buffer& buffer, ResponseParser& parser) {
  ResponseHead head;
  co_await http::async_read_header(ws.next_layer(), buffer, parser, completion(head.error));
  if (!head.error) {
    head.status = parser.get().result_int();
    head.fields = fieldsOf(parser.get());
  }
  co_return head;
}

// A HEAD's answer: what follows the head is not read.
Task<ResponseHead> readHeadOnlyOn(WebSocket& ws, ResponseParser& parser) {
  beast::flat_buffer buffer(pendingLimit(WebSocketStream::defaultHeadLimit));
  parser.header_limit(static_cast<std::uint32_t>(WebSocketStream::defaultHeadLimit));
  co_return co_await readResponseHeadOn(ws, buffer, parser);
}

Task<BodyPiece> readBodyOn(WebSocket& ws, beast::flat_buffer& buffer, ResponseParser& parser,
                           std::span<std::uint8_t> into) {
  parser.get().body().data = into.data();
  parser.get().body().size = into.size();
  BodyPiece piece;
  co_await http::async_read_some(ws.next_layer(), buffer, parser, completion(piece.error));
  // A full buffer is no failure: the rest waits for the next read.
  if (piece.error == http::error::need_buffer) piece.error = {};
  piece.bytes = into.size() - parser.get().body().size;
  co_return piece;
}

Task<ErrorCode> readOn(WebSocket& ws, beast::flat_buffer& buffer) {
  ErrorCode error;
  co_await ws.async_read(buffer, completion(error));
  co_return error;
}

Task<ErrorCode> writeOn(WebSocket& ws, support::ByteView message, bool text) {
  ws.text(text);
  ErrorCode error;
  co_await ws.async_write(asio::buffer(message.data(), message.size()), completion(error));
  co_return error;
}

// The plaintext of one TLS record: a write of at most this much is one
// record, which TLS never splits or interleaves with another write's.
constexpr std::size_t kRecordBytes = 16 * 1024;
// A frame's header: flags and opcode, length (at most 1 + 8 bytes), mask key.
constexpr std::size_t kMaxFrameHeaderBytes = 14;

// Appends one final binary frame carrying `payload`; a client's frames are
// masked with `key` (RFC 6455, 5.3).
void appendBinaryFrame(std::vector<std::uint8_t>& out, support::ByteView payload, const std::uint8_t* key) {
  out.push_back(0x82);
  const std::uint8_t maskBit = key != nullptr ? 0x80 : 0x00;
  const std::uint64_t length = payload.size();
  if (length < 126) {
    out.push_back(static_cast<std::uint8_t>(maskBit | length));
  } else if (length <= 0xFFFF) {
    out.push_back(maskBit | 126);
    out.push_back(static_cast<std::uint8_t>(length >> 8));
    out.push_back(static_cast<std::uint8_t>(length));
  } else {
    out.push_back(maskBit | 127);
    for (int shift = 56; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(length >> shift));
  }
  if (key == nullptr) {
    out.insert(out.end(), payload.begin(), payload.end());
    return;
  }
  out.insert(out.end(), key, key + 4);
  const std::size_t start = out.size();
  out.resize(start + payload.size());
  for (std::size_t i = 0; i < payload.size(); ++i) out[start + i] = payload[i] ^ key[i & 3];
}

// The frames of `messages` in runs of at most one record, one write each.
Task<ErrorCode> writeRunsOn(WebSocket& ws, std::span<const support::ByteView> messages, bool masked) {
  std::vector<std::uint8_t> run;
  run.reserve(kRecordBytes);
  std::vector<std::uint8_t> keys(masked ? 4 * messages.size() : 0);
  if (masked && RAND_bytes(keys.data(), static_cast<int>(keys.size())) != 1) {
    co_return ErrorCode(static_cast<int>(::ERR_get_error()), asio::error::get_ssl_category());
  }
  ErrorCode error;
  for (std::size_t i = 0; i < messages.size(); ++i) {
    appendBinaryFrame(run, messages[i], masked ? keys.data() + 4 * i : nullptr);
    const bool last = i + 1 == messages.size();
    if (last || run.size() + kMaxFrameHeaderBytes + messages[i + 1].size() > kRecordBytes) {
      co_await asio::async_write(ws.next_layer(), asio::buffer(run), completion(error));
      if (error) co_return error;
      run.clear();
    }
  }
  co_return error;
}

Task<ErrorCode> writeEachOn(WebSocket& ws, std::span<const support::ByteView> messages) {
  for (const auto& message : messages) {
    const ErrorCode error = co_await writeOn(ws, message, false);
    if (error) co_return error;
  }
  co_return ErrorCode{};
}

Task<ErrorCode> pingOn(WebSocket& ws) {
  const websocket::ping_data payload;
  ErrorCode error;
  co_await ws.async_ping(payload, completion(error));
  co_return error;
}

Task<ErrorCode> closeOn(WebSocket& ws, std::uint16_t code) {
  const websocket::close_reason reason(code);
  ErrorCode error;
  co_await ws.async_close(reason, completion(error));
  co_return error;
}

}  // namespace

std::optional<std::string> fieldValue(const HeaderFields& fields, std::string_view name) {
  for (const auto& [fieldName, value] : fields) {
    if (beast::iequals(fieldName, name)) return value;
  }
  return std::nullopt;
}

struct WebSocketStream::Impl {
  Impl(Socket socket, ssl::context* tls) : ws(std::move(socket), tls) {}

  WebSocket ws;
  bool client = false;                       // upgraded as the client: frames are masked
  beast::flat_buffer buffer;                  // the message read last
  http::request<http::empty_body> request;   // the upgrade request read last
  beast::flat_buffer httpBuffer{pendingLimit(defaultHeadLimit)};  // read past the last whole request or response head
  std::optional<ResponseParser> response;    // the response being read
  std::function<void()> pongCallback;
  std::function<void()> pingCallback;

  // Hands the control frames that arrive to the callbacks set.
  void watchControlFrames() {
    ws.control_callback([this](websocket::frame_type kind, beast::string_view) {
      if (kind == websocket::frame_type::pong && pongCallback) pongCallback();
      if (kind == websocket::frame_type::ping && pingCallback) pingCallback();
    });
  }
};

WebSocketStream::WebSocketStream(Socket socket, ssl::context* tls)
    : impl_(std::make_unique<Impl>(std::move(socket), tls)) {}

WebSocketStream::WebSocketStream(const support::Executor& executor, ssl::context* tls)
    : WebSocketStream(Socket(executor), tls) {}

WebSocketStream::~WebSocketStream() = default;

bool WebSocketStream::secure() const { return impl_->ws.next_layer().secure(); }

Socket& WebSocketStream::socket() { return impl_->ws.next_layer().socket(); }

void WebSocketStream::closeSocket() noexcept {
  ErrorCode ignored;
  socket().close(ignored);
}

bool WebSocketStream::isOpen() const { return impl_->ws.is_open(); }

ErrorCode WebSocketStream::verifyServer(const std::string& serverName, const std::string& host) {
  auto* layer = impl_->ws.next_layer().tls();
  if (layer == nullptr) return {};
  if (!serverName.empty() && !SSL_set_tlsext_host_name(layer->native_handle(), serverName.c_str())) {
    return ErrorCode(static_cast<int>(::ERR_get_error()), asio::error::get_ssl_category());
  }
  ErrorCode error;
  layer->set_verify_mode(ssl::verify_peer, error);
  if (!error) layer->set_verify_callback(ssl::host_name_verification(host), error);
  return error;
}

// The operations below that are no coroutines of their own hand out the
// task of an operation above.

Task<ErrorCode> WebSocketStream::tlsHandshake(TlsRole role) {
  return secure() ? tlsHandshakeOn(impl_->ws, role) : noError();
}

Task<UpgradeResponse> WebSocketStream::upgrade(std::string host, std::string target, HeaderFields headers) {
  impl_->client = true;
  return upgradeOn(impl_->ws, std::move(host), std::move(target), std::move(headers));
}

Task<UpgradeRequest> WebSocketStream::readUpgradeRequest() { return readUpgradeRequestOn(impl_->ws, impl_->request); }

// The writes below put their message together when they are awaited, as
// coroutines of their own, and write it as it stands.

Task<ErrorCode> WebSocketStream::respond(unsigned status, unsigned version) {
  const std::string response = refusal(status, version);
  const support::ByteView bytes = support::asBytes(response);
  co_return co_await writeRaw(bytes);
}

Task<ErrorCode> WebSocketStream::accept(HeaderFields headers) {
  return acceptOn(impl_->ws, impl_->request, std::move(headers));
}

Task<HttpRequest> WebSocketStream::readRequest(std::size_t headerLimit, std::size_t bodyLimit) {
  return readWholeRequestOn(impl_->ws, impl_->httpBuffer, impl_->request, headerLimit, bodyLimit);
}

Task<ErrorCode> WebSocketStream::writeResponse(unsigned status, unsigned version, HeaderFields headers,
                                               support::ByteView body, bool keepAlive) {
  const std::string response = wholeResponse(status, version, headers, body, keepAlive);
  const support::ByteView bytes = support::asBytes(response);
  co_return co_await writeRaw(bytes);
}

Task<ErrorCode> WebSocketStream::writeChunkedHead(unsigned status, HeaderFields headers, bool keepAlive) {
  const std::string head = chunkedHead(status, headers, keepAlive);
  const support::ByteView bytes = support::asBytes(head);
  co_return co_await writeRaw(bytes);
}

Task<ErrorCode> WebSocketStream::writeChunk(support::ByteView bytes) {
  if (bytes.empty()) co_return ErrorCode{};  // an empty chunk would end the body
  const std::string framed = chunk(bytes);
  const support::ByteView out = support::asBytes(framed);
  co_return co_await writeRaw(out);
}

Task<ErrorCode> WebSocketStream::writeLastChunk() { return writeRaw(support::asBytes(kLastChunk)); }

Task<ErrorCode> WebSocketStream::writeRaw(support::ByteView bytes) { return writeRawOn(impl_->ws, bytes); }

Task<ErrorCode> WebSocketStream::writeHeadRequest(std::string host, std::string target) {
  const std::string head = headRequest(host, target);
  const support::ByteView bytes = support::asBytes(head);
  co_return co_await writeRaw(bytes);
}

Task<ErrorCode> WebSocketStream::writeRequest(std::string method, std::string target, std::string host,
                                              HeaderFields headers, std::optional<support::ByteView> body) {
  const std::string message = request(method, target, host, headers, body);
  const support::ByteView bytes = support::asBytes(message);
  co_return co_await writeRaw(bytes);
}

Task<ResponseHead> WebSocketStream::readResponseHead() {
  auto& parser = impl_->response.emplace();
  parser.skip(true);  // the head only, whatever the body
  return readHeadOnlyOn(impl_->ws, parser);
}

Task<ResponseHead> WebSocketStream::readResponse(std::size_t headerLimit) {
  auto& parser = impl_->response.emplace();
  parser.header_limit(static_cast<std::uint32_t>(std::min<std::size_t>(headerLimit, UINT32_MAX)));
  parser.body_limit(boost::none);
  impl_->httpBuffer.max_size(std::max(impl_->httpBuffer.size(), pendingLimit(headerLimit)));
  return readResponseHeadOn(impl_->ws, impl_->httpBuffer, parser);
}

Task<BodyPiece> WebSocketStream::readBody(std::span<std::uint8_t> into) {
  return readBodyOn(impl_->ws, impl_->httpBuffer, *impl_->response, into);
}

bool WebSocketStream::responseDone() const { return impl_->response && impl_->response->is_done(); }

bool WebSocketStream::responseKeepsAlive() const { return impl_->response && impl_->response->keep_alive(); }

void WebSocketStream::setMessageLimit(std::size_t bytes) { impl_->ws.read_message_max(bytes); }

void WebSocketStream::sendWholeFrames() { impl_->ws.auto_fragment(false); }

void WebSocketStream::setCloseTimeout(std::chrono::steady_clock::duration timeout) {
  websocket::stream_base::timeout timeouts{};
  timeouts.handshake_timeout = timeout;
  timeouts.idle_timeout = websocket::stream_base::none();
  timeouts.keep_alive_pings = false;
  impl_->ws.set_option(timeouts);
}

void WebSocketStream::onPong(std::function<void()> callback) {
  impl_->pongCallback = std::move(callback);
  impl_->watchControlFrames();
}

void WebSocketStream::onPing(std::function<void()> callback) {
  impl_->pingCallback = std::move(callback);
  impl_->watchControlFrames();
}

Task<ErrorCode> WebSocketStream::read() {
  impl_->buffer.clear();
  return readOn(impl_->ws, impl_->buffer);
}

support::ByteView WebSocketStream::message() const {
  const auto data = impl_->buffer.cdata();
  return support::ByteView(static_cast<const std::uint8_t*>(data.data()), data.size());
}

std::uint16_t WebSocketStream::closeCode() const { return impl_->ws.reason().code; }

bool WebSocketStream::gotText() const { return impl_->ws.got_text(); }

Task<ErrorCode> WebSocketStream::write(support::ByteView message, bool text) {
  return writeOn(impl_->ws, message, text);
}

Task<ErrorCode> WebSocketStream::writeMessages(std::span<const support::ByteView> messages) {
  bool fit = secure();
  for (const auto& message : messages) fit = fit && message.size() + kMaxFrameHeaderBytes <= kRecordBytes;
  if (!fit) return writeEachOn(impl_->ws, messages);
  return writeRunsOn(impl_->ws, messages, impl_->client);
}

Task<ErrorCode> WebSocketStream::ping() {
  return pingOn(impl_->ws);
}

Task<ErrorCode> WebSocketStream::close(std::uint16_t code) {
  return closeOn(impl_->ws, code);
}

}  // namespace varn::websocket_stream
