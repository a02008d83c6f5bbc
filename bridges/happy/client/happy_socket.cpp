#include "bridges/happy/client/happy_socket.h"
#include "support/json_library.h"

#include "bridges/happy/client/happy_error.h"
#include "bridges/happy/client/happy_socket_frame_codec.h"
#include "net/url_transport_error.h"
#include "net/websocket_connection.h"
#include "support/task_handle.h"
#include "support/url.h"
#include "support/visit.h"

namespace varn::happy {

using support::Task;

namespace {

std::string normalizedServer(std::string server) {
  if (!server.empty() && server.back() == '/') server.pop_back();
  if (server.starts_with("http://")) return "ws://" + server.substr(7);
  if (server.starts_with("https://")) return "wss://" + server.substr(8);
  return server;
}

std::exception_ptr socketError(HappySocketErrorCode code, std::string detail = {}) {
  return std::make_exception_ptr(support::Error(code, std::move(detail)));
}

// The next element of `stream`; one that ends fails with notConnected, a
// wait that is cancelled (the caller gave up, or its time limit passed) with
// the cancellation error.
template <class T>
Task<T> nextOrNotConnected(support::AsyncStream<T>& stream) {
  std::optional<T> value = co_await stream.next();
  if (!value) {
    if (support::isCancelled(co_await support::cancellationState)) support::throwCancellation();
    std::rethrow_exception(socketError(HappySocketErrorCode::notConnected));
  }
  co_return std::move(*value);
}

}  // namespace

std::shared_ptr<HappySocket> HappySocket::make(support::Executor executor, std::string server, std::string token,
                                               Scope scope, std::int64_t epoch, Options options) {
  return std::make_shared<HappySocket>(std::move(executor), std::move(server), std::move(token), std::move(scope),
                                       epoch, std::move(options));
}

HappySocket::HappySocket(support::Executor executor, std::string server, std::string token, Scope scope,
                         std::int64_t epoch, Options options)
    : executor_(std::move(executor)),
      server_(normalizedServer(std::move(server))),
      token_(std::move(token)),
      scope_(std::move(scope)),
      epoch_(epoch),
      options_(std::move(options)),
      clock_(options_.clock ? options_.clock : support::systemClock()) {}

HappySocket::~HappySocket() {
  std::shared_ptr<net::WebSocketConnection> connection;
  {
    std::lock_guard lock(mutex_);
    connection = std::move(connection_);
  }
  if (connection) connection->abort();
}

HappySocket::State HappySocket::state() const {
  std::lock_guard lock(mutex_);
  return state_;
}

void HappySocket::setOnEvent(EventHandler handler) {
  std::lock_guard lock(mutex_);
  onEvent_ = std::move(handler);
}
void HappySocket::setOnEventWithWire(EventWithWireHandler handler) {
  std::lock_guard lock(mutex_);
  onEventWithWire_ = std::move(handler);
}
void HappySocket::setOnRPCRequest(RPCHandler handler) {
  std::lock_guard lock(mutex_);
  onRPCRequest_ = std::move(handler);
}
void HappySocket::setOnStateChange(StateHandler handler) {
  std::lock_guard lock(mutex_);
  onStateChange_ = std::move(handler);
}
void HappySocket::setOnTransportFrame(TransportFrameHook hook) {
  std::lock_guard lock(mutex_);
  onTransportFrame_ = std::move(hook);
}

std::uint64_t HappySocket::monotonicNs() const {
  return static_cast<std::uint64_t>(clock_->monotonicNow().time_since_epoch().count());
}

void HappySocket::setState(State state) {
  StateHandler handler;
  {
    std::lock_guard lock(mutex_);
    state_ = state;
    handler = onStateChange_;
  }
  if (handler) handler(state);
}

support::Json HappySocket::handshakeAuth() const {
  support::Json auth = {{"token", token_},
                        {"clientType", scope_.sessionID ? "session-scoped" : "user-scoped"},
                        {"happyClient", std::string(kClientHeader)}};
  if (scope_.sessionID) auth["sessionId"] = *scope_.sessionID;
  return auth;
}

// --- connecting and closing --------------------------------------------------------------------

Task<void> HappySocket::connect() {
  setState(State::connecting);
  const std::string url = server_ + "/v1/updates/?EIO=4&transport=websocket";
  if (!support::Url::parse(url)) throw HappyError::malformed("invalid socket URL");
  std::shared_ptr<net::WebSocketConnection> connection;
  try {
    net::WebSocketOptions options;
    options.maxMessageBytes = HappySocketFrameCodec::kMaxFrameBytes;
    options.trust = options_.trust;
    options.clock = clock_;
    connection = net::WebSocketConnection::start(executor_, url, std::move(options));
  } catch (const net::URLTransportError&) {
    throw HappyError::malformed("invalid socket URL");
  }
  auto [waiter, completion] = support::makeAsyncStream<Outcome>();
  {
    std::lock_guard lock(mutex_);
    connection_ = connection;
    connectWaiter_ = completion;
  }
  const std::weak_ptr<HappySocket> weak = weak_from_this();
  support::spawn(executor_, [weak, connection]() -> Task<void> {
    for (;;) {
      net::WebSocketMessage message;
      try {
        message = co_await connection->receive();
      } catch (const std::exception&) {
        // Nothing holds this task, so nothing cancels it: the end is the transport's.
        if (auto self = weak.lock()) self->transportFailed();
        co_return;
      }
      std::shared_ptr<HappySocket> self = weak.lock();
      if (!self) co_return;
      if (message.text) self->handleFrame(support::toString(message.data));
    }
  });
  // The wait ends with the handshake, a failure, or the time limit; the
  // timer goes with it.
  const std::optional<Outcome> outcome =
      co_await support::withTimeout(*clock_, kConnectTimeout, nextOrNotConnected(waiter));
  if (!outcome) {
    bool connected = false;
    {
      std::lock_guard lock(mutex_);
      connected = state_ == State::connected;
      connectWaiter_.reset();
    }
    if (!connected) std::rethrow_exception(socketError(HappySocketErrorCode::handshakeFailed, "timeout"));
    co_return;
  }
  if (outcome->error) std::rethrow_exception(outcome->error);
}

void HappySocket::close() {
  std::optional<Waiter> waiting;
  std::map<std::int64_t, Waiter> calls;
  std::shared_ptr<net::WebSocketConnection> connection;
  {
    std::lock_guard lock(mutex_);
    waiting = std::exchange(connectWaiter_, std::nullopt);
    calls.swap(requests_);
    connection = connection_;
  }
  if (waiting) waiting->yield(Outcome{socketError(HappySocketErrorCode::notConnected), {}});
  for (auto& [id, call] : calls) call.yield(Outcome{socketError(HappySocketErrorCode::notConnected), {}});
  setState(State::closed);
  if (connection) connection->close(net::webSocketCloseNormal);
}

void HappySocket::transportFailed() {
  std::map<std::int64_t, Waiter> calls;
  {
    std::lock_guard lock(mutex_);
    if (state_ != State::connected) return;
    // A failed socket ends its calls now rather than leaving each to its timer.
    calls.swap(requests_);
  }
  setState(State::failed);
  for (auto& [id, call] : calls) call.yield(Outcome{socketError(HappySocketErrorCode::notConnected), {}});
}

// --- inbound frames -----------------------------------------------------------------------------

std::optional<HappyWireReference> HappySocket::capture(HappyTransportDirection direction, std::string_view text,
                                                       std::string kind, bool credential,
                                                       std::optional<std::string> route) {
  TransportFrameHook hook;
  {
    std::lock_guard lock(mutex_);
    hook = onTransportFrame_;
  }
  if (!hook) return std::nullopt;
  HappyTransportFrame frame;
  frame.direction = direction;
  frame.transport = HappyTransportKind::socketIO;
  frame.epoch = epoch_;
  if (!credential) frame.bytes = support::toBytes(text);
  frame.capturedMonoNs = monotonicNs();
  frame.kind = std::move(kind);
  frame.isCredential = credential;
  frame.route = std::move(route);
  return hook(frame);
}

void HappySocket::handleFrame(std::string_view text) {
  std::optional<HappyWireReference> wire;
  if (text.starts_with("42") || text.starts_with("43")) {
    const bool credential = HappyTransportFrame::isCredentialSocketApplicationFrame(text);
    wire = capture(HappyTransportDirection::upstreamToTolm, text,
                   credential ? "redacted-auth" : (text.starts_with("42") ? "socket_io_event" : "socket_io_ack"),
                   credential, std::nullopt);
  }
  const HappySocketApplicationFrame frame = HappySocketFrameCodec::decode(text);
  std::visit(
      support::Overloaded{
          [&](const socket_frame::EngineOpen&) {
            std::string connect = "40";
            try {
              connect += support::writeJson(handshakeAuth());
            } catch (const support::Error&) {
              connect = "40";
            }
            sendRaw(std::move(connect));
          },
          [&](const socket_frame::SocketConnect&) {
            std::optional<Waiter> waiting;
            {
              std::lock_guard lock(mutex_);
              if (state_ == State::connected) return;
            }
            setState(State::connected);
            {
              std::lock_guard lock(mutex_);
              waiting = std::exchange(connectWaiter_, std::nullopt);
            }
            if (waiting) waiting->yield(Outcome{});
          },
          [&](const socket_frame::Event& event) {
            if (event.name == "rpc-request") {
              if (const auto request = HappySocketFrameCodec::rpcRequest(text)) {
                RPCHandler handler;
                {
                  std::lock_guard lock(mutex_);
                  handler = onRPCRequest_;
                }
                if (!handler) return;
                support::spawn(executor_, [weak = weak_from_this(), handler, request = *request]() -> Task<void> {
                  auto answering = handler(request.method, request.params);
                  const std::string response = co_await std::move(answering);
                  const std::optional<std::string> ack = HappySocketFrameCodec::acknowledgementFrame(request.ackID, response);
                  std::shared_ptr<HappySocket> self = weak.lock();
                  if (self && ack) self->sendRaw(*ack);
                });
                return;
              }
            }
            if (HappySocketFrameCodec::eventAcknowledgementID(text)) return;  // neither delivered nor acknowledged
            EventHandler onEvent;
            EventWithWireHandler onEventWithWire;
            {
              std::lock_guard lock(mutex_);
              onEvent = onEvent_;
              onEventWithWire = onEventWithWire_;
            }
            const support::Json payload = eventArgument(event);
            if (onEventWithWire) {
              onEventWithWire(event.name, payload, wire);
            } else if (onEvent) {
              onEvent(event.name, payload);
            }
          },
          [&](const socket_frame::Acknowledgement& ack) {
            Outcome outcome;
            try {
              std::optional<std::string> answer = acknowledgementAnswer(ack);
              if (!answer) return;
              outcome.bytes = std::move(*answer);
            } catch (const support::Error&) {
              outcome.error = std::current_exception();  // the call it answers fails with it
            }
            std::optional<Waiter> waiting;
            {
              std::lock_guard lock(mutex_);
              const auto found = requests_.find(ack.id);
              if (found == requests_.end()) return;
              waiting = found->second;
              requests_.erase(found);
            }
            waiting->yield(std::move(outcome));
          },
          [&](const socket_frame::EnginePing&) { sendRaw("3"); },
          [](const socket_frame::EnginePong&) {},
          [](const socket_frame::Unknown&) {}},
      frame.value);
}

support::Json HappySocket::eventArgument(const socket_frame::Event& event) {
  return support::parseJson(support::toString(event.payload));
}

std::optional<std::string> HappySocket::acknowledgementAnswer(const socket_frame::Acknowledgement& ack) {
  const support::Json arguments = support::parseJson(support::toString(ack.payload));
  if (!arguments.is_array() || arguments.empty()) return std::nullopt;
  for (const support::Json& argument : arguments) {
    if (!argument.is_object()) return std::nullopt;
  }
  return support::writeJson(arguments[0]);
}

support::Json HappySocket::callResult(std::string_view answer) {
  support::Json result;
  try {
    result = support::parseJson(answer);
  } catch (const support::Error&) {
    std::rethrow_exception(socketError(HappySocketErrorCode::notConnected));
  }
  if (!result.is_object()) std::rethrow_exception(socketError(HappySocketErrorCode::notConnected));
  return result;
}

// --- outbound frames ----------------------------------------------------------------------------

void HappySocket::tapOutbound(std::string_view text) {
  if (!text.starts_with("42")) return;
  const bool credential = HappyTransportFrame::isCredentialSocketApplicationFrame(text);
  (void)capture(HappyTransportDirection::tolmToUpstream, text, credential ? "redacted-auth" : "socket_io_event",
                credential, credential ? std::nullopt : std::optional<std::string>("unexpected_write"));
}

void HappySocket::write(std::string text) {
  std::shared_ptr<net::WebSocketConnection> connection;
  {
    std::lock_guard lock(mutex_);
    connection = connection_;
  }
  if (!connection) return;
  support::spawn(executor_, [connection, text = std::move(text)]() -> Task<void> {
    try {
      co_await connection->send(support::toBytes(text), true);
    } catch (const std::exception&) {
      // The write's outcome is not reported. Nothing holds this task, so nothing cancels it.
    }
  });
}

void HappySocket::sendRaw(std::string text) {
  if (text.starts_with("40")) {
    (void)capture(HappyTransportDirection::tolmToUpstream, text, "redacted-auth", true, std::nullopt);
  } else {
    tapOutbound(text);
  }
  write(std::move(text));
}

void HappySocket::sendEvent(std::string name, support::Json payload) {
  std::string frame;
  try {
    frame = "42" + support::writeJson(support::Json::array({std::move(name), std::move(payload)}));
  } catch (const support::Error&) {
    return;  // a payload JSON cannot write (a non-finite number) is not sent, like any unreported write
  }
  sendRaw(std::move(frame));
}

Task<void> HappySocket::sendEventAwaitingWrite(std::string name, support::Json payload) {
  std::shared_ptr<net::WebSocketConnection> connection;
  {
    std::lock_guard lock(mutex_);
    if (state_ == State::connected) connection = connection_;
  }
  std::string frame;
  try {
    frame = "42" + support::writeJson(support::Json::array({std::move(name), std::move(payload)}));
  } catch (const support::Error&) {
    connection.reset();
  }
  if (!connection) std::rethrow_exception(socketError(HappySocketErrorCode::notConnected));
  tapOutbound(frame);
  auto sending = connection->send(support::toBytes(frame), true);
  co_await std::move(sending);
}

void HappySocket::failCall(std::int64_t id, std::exception_ptr error) {
  std::optional<Waiter> waiting;
  {
    std::lock_guard lock(mutex_);
    const auto found = requests_.find(id);
    if (found == requests_.end()) return;
    waiting = found->second;
    requests_.erase(found);
  }
  waiting->yield(Outcome{std::move(error), {}});
}

std::size_t HappySocket::pendingCallCount() const {
  std::lock_guard lock(mutex_);
  return requests_.size();
}

Task<support::Json> HappySocket::call(std::string name, support::Json payload) {
  if (state() != State::connected) std::rethrow_exception(socketError(HappySocketErrorCode::notConnected));
  const std::string body = support::writeJson(support::Json::array({std::move(name), std::move(payload)}));
  auto [answer, completion] = support::makeAsyncStream<Outcome>();
  std::int64_t id = 0;
  std::shared_ptr<net::WebSocketConnection> connection;
  {
    std::lock_guard lock(mutex_);
    id = ++nextRequestID_;
    requests_.emplace(id, completion);
    connection = connection_;
  }
  const std::weak_ptr<HappySocket> weak = weak_from_this();
  if (connection) {
    const std::string frame = "42" + std::to_string(id) + body;
    tapOutbound(frame);
    support::spawn(executor_, [weak, id, connection, frame]() -> Task<void> {
      try {
        co_await connection->send(support::toBytes(frame), true);
      } catch (const std::exception&) {
        // Nothing holds this task, so nothing cancels it: the call fails as unsent.
        if (auto self = weak.lock()) self->failCall(id, socketError(HappySocketErrorCode::notConnected));
      }
    });
  } else {
    failCall(id, socketError(HappySocketErrorCode::notConnected));
  }
  std::optional<Outcome> outcome;
  std::exception_ptr abandoned;
  try {
    outcome = co_await support::withTimeout(*clock_, kCallTimeout, nextOrNotConnected(answer));
  } catch (...) {
    abandoned = std::current_exception();
  }
  if (abandoned) {
    // The caller gave up: its waiter goes with it.
    {
      std::lock_guard lock(mutex_);
      requests_.erase(id);
    }
    std::rethrow_exception(abandoned);
  }
  if (!outcome) {
    failCall(id, socketError(HappySocketErrorCode::rpcTimeout));
    std::rethrow_exception(socketError(HappySocketErrorCode::rpcTimeout));
  }
  if (outcome->error) std::rethrow_exception(outcome->error);
  co_return callResult(outcome->bytes);
}

Task<support::Json> HappySocket::rpcCall(std::string method, std::string params) {
  auto calling = call("rpc-call", support::Json{{"method", std::move(method)}, {"params", std::move(params)}});
  co_return co_await std::move(calling);
}

}  // namespace varn::happy
