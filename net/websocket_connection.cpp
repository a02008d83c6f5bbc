#include "net/websocket_connection.h"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <deque>
#include <variant>

#include "net/callback_completion.h"
#include "net/detail/socket_target.h"
#include "net/detail/tls_client_context.h"
#include "net/url_transport_error.h"
#include "support/task_handle.h"

namespace varn::net {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;
using asio::ip::tcp;
using support::Task;

namespace {

// How long the closing handshake may take before the socket is closed anyway.
constexpr std::chrono::seconds closeHandshakeTimeout{5};

using WebSocketTarget = detail::SocketTarget;

std::optional<WebSocketTarget> webSocketTargetOf(std::string_view url) { return detail::socketTargetOf(url); }

URLTransportError cancelledError() { return URLTransportError::url(URLTransportError::cancelled, "cancelled"); }

}  // namespace

// The state of one connection. Everything but the constants is touched on
// `strand` only.
struct WebSocketConnection::Impl : std::enable_shared_from_this<WebSocketConnection::Impl> {
  using Strand = asio::strand<support::Executor>;
  using ReadOutcome = CallbackCompletion<WebSocketMessage>::Outcome;
  enum class State { connecting, open, closed };

  // A queued write: a message, or a ping.
  struct PendingWrite {
    bool ping = false;
    support::Bytes data;
    bool text = false;
    std::shared_ptr<CallbackCompletion<std::monostate>> done;  // messages
    std::function<void(std::exception_ptr)> onPong;            // pings
  };

  Impl(Strand strand, WebSocketOptions options, WebSocketTarget target)
      : strand(std::move(strand)),
        options(std::move(options)),
        target(std::move(target)),
        clock(this->options.clock ? this->options.clock : support::systemClock()) {}
  virtual ~Impl() = default;

  const Strand strand;
  const WebSocketOptions options;
  const WebSocketTarget target;
  const std::shared_ptr<support::Clock> clock;

  State state = State::connecting;
  std::optional<URLTransportError> failure;  // why the connection closed
  bool deadlinePassed = false;
  std::optional<support::ScopedTask<void>> openDeadline;
  std::vector<std::shared_ptr<CallbackCompletion<std::monostate>>> openWaiters;
  bool reading = false;
  std::shared_ptr<CallbackCompletion<WebSocketMessage>> readWaiter;
  std::optional<ReadOutcome> unclaimedRead;  // what a read brought after its waiter left
  std::deque<PendingWrite> writes;
  bool writing = false;
  std::deque<std::function<void(std::exception_ptr)>> pongWaiters;

  // --- the stream, one implementation per kind of socket ---

  // Resolves, connects, secures and upgrades; the subprotocol the server
  // chose. Throws boost::system::system_error.
  virtual Task<std::optional<std::string>> connectStream() = 0;
  virtual Task<boost::system::error_code> readMessage(beast::flat_buffer& buffer) = 0;
  virtual bool gotText() const = 0;
  virtual Task<boost::system::error_code> writeMessage(asio::const_buffer data, bool text) = 0;
  virtual Task<boost::system::error_code> writePing() = 0;
  virtual Task<void> closeHandshake(std::uint16_t code) = 0;
  virtual void closeSocket() = 0;

  // Throws the cancellation error when the connect must stop (aborted, or
  // past its deadline): without this an abort between two steps would find
  // no socket to close and the next step would open one.
  void throwIfStopped() const {
    if (state != State::connecting || deadlinePassed) throw boost::system::system_error(asio::error::operation_aborted);
  }

  void begin() {
    auto self = shared_from_this();
    if (options.openTimeout) {
      openDeadline.emplace(support::spawn(strand, [self, timeout = *options.openTimeout]() -> Task<void> {
        co_await self->clock->sleep(timeout);
        if (self->state != State::connecting) co_return;
        self->deadlinePassed = true;
        self->closeSocket();
      }));
    }
    support::spawn(strand, [self]() -> Task<void> { co_await self->connectAndOpen(); });
  }

  Task<void> connectAndOpen() {
    std::optional<std::string> protocol;
    try {
      std::optional<std::string> chosen = co_await connectStream();
      protocol = std::move(chosen);
    } catch (const boost::system::system_error& e) {
      fail(urlTransportErrorFrom(e.code(), deadlinePassed));
      co_return;
    } catch (const URLTransportError& e) {
      fail(deadlinePassed ? urlTransportErrorFrom({}, true) : e);
      co_return;
    }
    if (state != State::connecting) co_return;  // closed meanwhile
    state = State::open;
    openDeadline.reset();
    if (options.onOpened) options.onOpened(protocol);
    for (auto& waiter : std::exchange(openWaiters, {})) {
      waiter->claim(std::monostate{});
      waiter->deliver();
    }
    if (readWaiter && !reading) startRead();
    if (!writes.empty() && !writing) startWriting();
  }

  // Closes the connection for good with `error` (unless it already is).
  void fail(URLTransportError error) {
    if (state == State::closed) return;
    state = State::closed;
    failure = std::move(error);
    openDeadline.reset();
    closeSocket();
    const auto thrown = std::make_exception_ptr(*failure);
    for (auto& waiter : std::exchange(openWaiters, {})) {
      waiter->claim(thrown);
      waiter->deliver();
    }
    if (readWaiter && !reading) deliverRead(thrown);
    if (!writing) failQueuedWrites();
    for (auto& onPong : std::exchange(pongWaiters, {})) onPong(thrown);
  }

  void failQueuedWrites() {
    const auto thrown = std::make_exception_ptr(failure.value_or(cancelledError()));
    for (auto& write : std::exchange(writes, {})) {
      if (write.ping) {
        write.onPong(thrown);
      } else {
        write.done->claim(thrown);
        write.done->deliver();
      }
    }
  }

  // --- opening ---

  void addOpenWaiter(std::shared_ptr<CallbackCompletion<std::monostate>> waiter) {
    if (state == State::open) {
      waiter->claim(std::monostate{});
      waiter->deliver();
    } else if (state == State::closed) {
      waiter->claim(std::make_exception_ptr(*failure));
      waiter->deliver();
    } else {
      openWaiters.push_back(std::move(waiter));
    }
  }

  // --- reading ---

  void addReadWaiter(std::shared_ptr<CallbackCompletion<WebSocketMessage>> waiter) {
    if (readWaiter && !readWaiter->isClaimed()) {
      waiter->claim(std::make_exception_ptr(std::logic_error("WebSocketConnection::receive awaited by two tasks")));
      waiter->deliver();
      return;
    }
    readWaiter = std::move(waiter);
    if (unclaimedRead) {
      deliverRead(*std::exchange(unclaimedRead, std::nullopt));
    } else if (state == State::closed) {
      deliverRead(std::make_exception_ptr(*failure));
    } else if (state == State::open && !reading) {
      startRead();
    }
  }

  void deliverRead(ReadOutcome outcome) {
    auto waiter = std::exchange(readWaiter, nullptr);
    if (waiter && waiter->claim(outcome)) {
      waiter->deliver();
    } else {
      unclaimedRead = std::move(outcome);  // the waiter left; keep it for the next one
    }
  }

  void startRead() {
    reading = true;
    support::spawn(strand, [self = shared_from_this()]() -> Task<void> {
      beast::flat_buffer buffer;
      const auto ec = co_await self->readMessage(buffer);
      self->reading = false;
      if (ec) {
        self->fail(urlTransportErrorFrom(ec, false));
        self->deliverRead(std::make_exception_ptr(*self->failure));
        co_return;
      }
      const auto* data = static_cast<const std::uint8_t*>(buffer.cdata().data());
      self->deliverRead(WebSocketMessage{support::Bytes(data, data + buffer.size()), self->gotText()});
    });
  }

  // --- writing ---

  void enqueue(PendingWrite write) {
    if (state == State::closed) {
      writes.push_back(std::move(write));
      failQueuedWrites();
      return;
    }
    writes.push_back(std::move(write));
    if (state == State::open && !writing) startWriting();
  }

  void startWriting() {
    writing = true;
    support::spawn(strand, [self = shared_from_this()]() -> Task<void> { co_await self->drainWrites(); });
  }

  Task<void> drainWrites() {
    while (!writes.empty() && state == State::open) {
      PendingWrite next = std::move(writes.front());
      writes.pop_front();
      boost::system::error_code ec;
      if (next.ping) {
        ec = co_await writePing();
      } else {
        ec = co_await writeMessage(asio::buffer(next.data), next.text);
      }
      if (ec) fail(urlTransportErrorFrom(ec, false));
      const auto thrown = ec ? std::make_exception_ptr(*failure) : nullptr;
      if (next.ping) {
        if (thrown) {
          next.onPong(thrown);
        } else {
          pongWaiters.push_back(std::move(next.onPong));
        }
      } else {
        if (thrown) {
          next.done->claim(thrown);
        } else {
          next.done->claim(std::monostate{});
        }
        next.done->deliver();
      }
    }
    writing = false;
    if (state == State::closed) failQueuedWrites();
  }

  void pongArrived() {
    if (pongWaiters.empty()) return;
    auto onPong = std::move(pongWaiters.front());
    pongWaiters.pop_front();
    onPong(nullptr);
  }

  // --- closing ---

  void closeWith(std::uint16_t code) {
    if (state != State::open) {
      fail(cancelledError());
      return;
    }
    // Later operations fail at once; the socket stays for the closing handshake.
    state = State::closed;
    failure = cancelledError();
    if (!writing) failQueuedWrites();
    const auto thrown = std::make_exception_ptr(*failure);
    for (auto& onPong : std::exchange(pongWaiters, {})) onPong(thrown);
    support::spawn(strand, [self = shared_from_this(), code]() -> Task<void> {
      co_await self->closeHandshake(code);
      self->closeSocket();
    });
  }
};

namespace {

template <class Stream>
class BasicWebSocketImpl final : public WebSocketConnection::Impl {
  static constexpr bool isTLS = !std::is_same_v<Stream, beast::tcp_stream>;

 public:
  BasicWebSocketImpl(Strand strand, WebSocketOptions options, WebSocketTarget target) requires(!isTLS)
      : Impl(strand, std::move(options), std::move(target)), resolver_(strand), ws_(strand) {}

  BasicWebSocketImpl(Strand strand, WebSocketOptions options, WebSocketTarget target,
                     std::unique_ptr<asio::ssl::context> context) requires(isTLS)
      : Impl(strand, std::move(options), std::move(target)),
        context_(std::move(context)),
        resolver_(strand),
        ws_(strand, *context_) {}

  Task<std::optional<std::string>> connectStream() override {
    const auto results = co_await resolver_.async_resolve(target.host, target.port, asio::use_awaitable);
    throwIfStopped();
    co_await beast::get_lowest_layer(ws_).async_connect(results, asio::use_awaitable);
    throwIfStopped();
    // Masking writes a client's message in pieces of a few KiB: with Nagle's
    // rule the last piece would wait for the peer's delayed acknowledgement.
    boost::system::error_code noDelayIgnored;
    beast::get_lowest_layer(ws_).socket().set_option(tcp::no_delay(true), noDelayIgnored);
    if constexpr (isTLS) {
      if (options.onTlsHandshake) options.onTlsHandshake();
      auto& tls = ws_.next_layer();
      if (!SSL_set_tlsext_host_name(tls.native_handle(), target.host.c_str())) {
        throw boost::system::system_error(
            boost::system::error_code(static_cast<int>(::ERR_get_error()), asio::error::get_ssl_category()));
      }
      tls.set_verify_callback(asio::ssl::host_name_verification(target.host));
      co_await tls.async_handshake(asio::ssl::stream_base::client, asio::use_awaitable);
      throwIfStopped();
    }
    ws_.read_message_max(options.maxMessageBytes);
    ws_.set_option(websocket::stream_base::decorator([headers = options.headers](websocket::request_type& request) {
      for (const auto& [name, value] : headers) request.set(name, value);
    }));
    websocket::response_type response;
    co_await ws_.async_handshake(response, target.hostHeader, target.target, asio::use_awaitable);
    websocket::stream_base::timeout timeouts{};
    timeouts.handshake_timeout = closeHandshakeTimeout;
    timeouts.idle_timeout = websocket::stream_base::none();
    timeouts.keep_alive_pings = false;
    ws_.set_option(timeouts);
    ws_.control_callback([this](websocket::frame_type kind, beast::string_view) {
      if (kind == websocket::frame_type::pong) pongArrived();
    });
    std::optional<std::string> protocol;
    if (const auto it = response.find(beast::http::field::sec_websocket_protocol); it != response.end()) {
      protocol = std::string(it->value());
    }
    co_return protocol;
  }

  Task<boost::system::error_code> readMessage(beast::flat_buffer& buffer) override {
    auto [ec, size] = co_await ws_.async_read(
        buffer, asio::bind_cancellation_slot(asio::cancellation_slot(), asio::as_tuple(asio::use_awaitable)));
    (void)size;
    co_return ec;
  }

  bool gotText() const override { return ws_.got_text(); }

  Task<boost::system::error_code> writeMessage(asio::const_buffer data, bool text) override {
    ws_.text(text);
    auto [ec, size] = co_await ws_.async_write(
        data, asio::bind_cancellation_slot(asio::cancellation_slot(), asio::as_tuple(asio::use_awaitable)));
    (void)size;
    co_return ec;
  }

  Task<boost::system::error_code> writePing() override {
    auto [ec] = co_await ws_.async_ping(
        {}, asio::bind_cancellation_slot(asio::cancellation_slot(), asio::as_tuple(asio::use_awaitable)));
    co_return ec;
  }

  Task<void> closeHandshake(std::uint16_t code) override {
    if (!ws_.is_open()) co_return;
    auto [ec] = co_await ws_.async_close(
        websocket::close_reason(code),
        asio::bind_cancellation_slot(asio::cancellation_slot(), asio::as_tuple(asio::use_awaitable)));
    (void)ec;
  }

  void closeSocket() override {
    boost::system::error_code ignored;
    resolver_.cancel();
    beast::get_lowest_layer(ws_).socket().close(ignored);
  }

 private:
  std::unique_ptr<asio::ssl::context> context_;  // outlives the stream that uses it
  tcp::resolver resolver_;
  websocket::stream<Stream> ws_;
};

}  // namespace

std::shared_ptr<WebSocketConnection> WebSocketConnection::start(const support::Executor& executor, std::string_view url,
                                                                WebSocketOptions options) {
  auto target = webSocketTargetOf(url);
  if (!target) throw URLTransportError::url(URLTransportError::badURL, "not a WebSocket URL");
  Impl::Strand strand = asio::make_strand(executor);
  std::shared_ptr<Impl> impl;
  if (target->tls) {
    auto context = detail::makeClientTlsContext(options.trust);
    impl = std::make_shared<BasicWebSocketImpl<beast::ssl_stream<beast::tcp_stream>>>(
        strand, std::move(options), std::move(*target), std::move(context));
  } else {
    impl = std::make_shared<BasicWebSocketImpl<beast::tcp_stream>>(strand, std::move(options), std::move(*target));
  }
  asio::post(strand, [impl] { impl->begin(); });
  return std::make_shared<WebSocketConnection>(std::move(impl));
}

bool WebSocketConnection::isWebSocketURL(std::string_view url) { return webSocketTargetOf(url).has_value(); }

WebSocketConnection::WebSocketConnection(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

WebSocketConnection::~WebSocketConnection() { close(webSocketCloseGoingAway); }

Task<void> WebSocketConnection::opened() {
  auto waiter = std::make_shared<CallbackCompletion<std::monostate>>();
  asio::post(impl_->strand, [impl = impl_, waiter] { impl->addOpenWaiter(waiter); });
  co_await waiter->wait();
}

Task<void> WebSocketConnection::send(support::Bytes data, bool text) {
  auto done = std::make_shared<CallbackCompletion<std::monostate>>();
  asio::post(impl_->strand, [impl = impl_, done, data = std::move(data), text]() mutable {
    impl->enqueue(Impl::PendingWrite{false, std::move(data), text, done, {}});
  });
  co_await done->wait();
}

Task<WebSocketMessage> WebSocketConnection::receive() {
  auto waiter = std::make_shared<CallbackCompletion<WebSocketMessage>>();
  asio::post(impl_->strand, [impl = impl_, waiter] { impl->addReadWaiter(waiter); });
  co_return co_await waiter->wait();
}

void WebSocketConnection::ping(std::function<void(std::exception_ptr)> onPong) {
  asio::post(impl_->strand, [impl = impl_, onPong = std::move(onPong)]() mutable {
    impl->enqueue(Impl::PendingWrite{true, {}, false, nullptr, std::move(onPong)});
  });
}

void WebSocketConnection::close(std::uint16_t code) {
  asio::post(impl_->strand, [impl = impl_, code] { impl->closeWith(code); });
}

void WebSocketConnection::abort() {
  asio::post(impl_->strand, [impl = impl_] { impl->fail(cancelledError()); });
}

}  // namespace varn::net
