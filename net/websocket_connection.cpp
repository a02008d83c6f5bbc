#include "net/websocket_connection.h"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <deque>
#include <variant>

#include "net/callback_completion.h"
#include "net/detail/socket_target.h"
#include "net/detail/tls_client_context.h"
#include "net/url_transport_error.h"
#include "support/task_handle.h"
#include "websocket-stream/websocket_stream.h"

namespace varn::net {

namespace asio = boost::asio;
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

  // `context`: the TLS context of a "wss" connection; none for "ws".
  Impl(Strand strand, WebSocketOptions options, WebSocketTarget target,
       std::unique_ptr<asio::ssl::context> context)
      : strand(std::move(strand)),
        options(std::move(options)),
        target(std::move(target)),
        clock(this->options.clock ? this->options.clock : support::systemClock()),
        context(std::move(context)),
        resolver(this->strand),
        ws(this->strand, this->context.get()) {}

  const Strand strand;
  const WebSocketOptions options;
  const WebSocketTarget target;
  const std::shared_ptr<support::Clock> clock;
  const std::unique_ptr<asio::ssl::context> context;  // outlives the stream that uses it
  tcp::resolver resolver;
  websocket_stream::WebSocketStream ws;

  State state = State::connecting;
  std::optional<URLTransportError> failure;  // why the connection closed
  WebSocketHandshakeTiming timing;           // the opening handshake's steps
  std::optional<int> httpStatus;             // of the upgrade's answer
  bool completed = false;                    // the end was reported
  bool closeReported = false;                // a close code was reported
  bool deadlinePassed = false;
  std::optional<support::ScopedTask<void>> openDeadline;
  std::vector<std::shared_ptr<CallbackCompletion<std::monostate>>> openWaiters;
  bool reading = false;
  std::shared_ptr<CallbackCompletion<WebSocketMessage>> readWaiter;
  std::optional<ReadOutcome> unclaimedRead;  // what a read brought after its waiter left
  std::deque<PendingWrite> writes;
  bool writing = false;
  std::deque<std::function<void(std::exception_ptr)>> pongWaiters;

  // --- the stream ---
  // The stream's tasks are spawned here and never cancelled: a receive that
  // its caller gave up on goes on, and keeps what it brings.

  // Resolves, connects, secures and upgrades; the subprotocol the server
  // chose. Throws boost::system::system_error.
  Task<std::optional<std::string>> connectStream() {
    timing.resolveStart = clock->monotonicNow();
    const auto results = co_await resolver.async_resolve(target.host, target.port, asio::use_awaitable);
    timing.resolveEnd = clock->monotonicNow();
    throwIfStopped();
    timing.connectStart = timing.resolveEnd;
    co_await asio::async_connect(ws.socket(), results, asio::use_awaitable);
    timing.connectEnd = clock->monotonicNow();
    throwIfStopped();
    // Masking writes a client's message in pieces of a few KiB: with Nagle's
    // rule the last piece would wait for the peer's delayed acknowledgement.
    boost::system::error_code noDelayIgnored;
    ws.socket().set_option(tcp::no_delay(true), noDelayIgnored);
    if (ws.secure()) {
      if (options.onTlsHandshake) options.onTlsHandshake();
      if (const auto error = ws.verifyServer(target.host, target.host)) throw boost::system::system_error(error);
      timing.tlsStart = clock->monotonicNow();
      const auto tlsError = co_await ws.tlsHandshake(websocket_stream::TlsRole::client);
      timing.tlsEnd = clock->monotonicNow();
      if (tlsError) throw boost::system::system_error(tlsError);
      throwIfStopped();
    }
    ws.setMessageLimit(options.maxMessageBytes);
    timing.upgradeStart = clock->monotonicNow();
    auto upgrading = ws.upgrade(target.hostHeader, target.target, options.headers);
    const websocket_stream::UpgradeResponse response = co_await std::move(upgrading);
    timing.upgradeEnd = clock->monotonicNow();
    if (response.status != 0) httpStatus = static_cast<int>(response.status);
    if (response.error) throw boost::system::system_error(response.error);
    ws.setCloseTimeout(closeHandshakeTimeout);
    ws.onPong([this] { pongArrived(); });
    co_return websocket_stream::fieldValue(response.fields, "Sec-WebSocket-Protocol");
  }

  Task<void> closeHandshake(std::uint16_t code) {
    if (!ws.isOpen()) co_return;
    const auto closeError = co_await ws.close(code);
    if (!closeError) reportClosed(code);
  }

  // Reports the closing handshake's code, once (a read that was waiting may
  // see the peer's close frame of the same handshake).
  void reportClosed(std::uint16_t code) {
    if (std::exchange(closeReported, true)) return;
    if (options.onClosed) options.onClosed(code);
  }

  // Reports the end of the connection, once.
  void complete(std::exception_ptr error) {
    if (completed) return;
    completed = true;
    if (options.onCompleted) options.onCompleted(std::move(error), httpStatus);
  }

  void closeSocket() {
    resolver.cancel();
    ws.closeSocket();
  }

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
      // This task is spawned on its own and never cancelled: an aborted
      // operation is the socket closed under it (the deadline, a close).
      reportTiming();
      fail(urlTransportErrorFrom(e.code(), deadlinePassed));
      co_return;
    } catch (const URLTransportError& e) {
      reportTiming();
      fail(deadlinePassed ? urlTransportErrorFrom({}, true) : e);
      co_return;
    }
    reportTiming();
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

  void reportTiming() {
    if (options.onHandshakeTiming) options.onHandshakeTiming(timing);
  }

  // Closes the connection for good with `error` (unless it already is).
  void fail(URLTransportError error) {
    if (state == State::closed) return;  // failed before, or our closing handshake reports the end
    state = State::closed;
    failure = std::move(error);
    openDeadline.reset();
    closeSocket();
    const auto thrown = std::make_exception_ptr(*failure);
    complete(thrown);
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
      const auto ec = co_await self->ws.read();
      self->reading = false;
      if (ec) {
        if (const std::uint16_t code = self->ws.closeCode(); code != 0) self->reportClosed(code);
        self->fail(urlTransportErrorFrom(ec, false));
        self->deliverRead(std::make_exception_ptr(*self->failure));
        co_return;
      }
      const support::ByteView message = self->ws.message();
      self->deliverRead(WebSocketMessage{support::Bytes(message.begin(), message.end()), self->ws.gotText()});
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
        ec = co_await ws.ping();
      } else {
        ec = co_await ws.write(next.data, next.text);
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
      self->complete(nullptr);
    });
  }
};

std::shared_ptr<WebSocketConnection> WebSocketConnection::start(const support::Executor& executor, std::string_view url,
                                                                WebSocketOptions options) {
  auto target = webSocketTargetOf(url);
  if (!target) throw URLTransportError::url(URLTransportError::badURL, "not a WebSocket URL");
  Impl::Strand strand = asio::make_strand(executor);
  auto context = target->tls ? detail::makeClientTlsContext(options.trust) : nullptr;
  auto impl = std::make_shared<Impl>(strand, std::move(options), std::move(*target), std::move(context));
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
