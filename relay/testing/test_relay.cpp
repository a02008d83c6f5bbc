// The test relay's server: TLS on loopback, HTTP/1.1 with kept-alive
// connections, server-sent events and WebSocket upgrades, scripts, and the
// test thread's view of the state.

#include "relay/testing/test_relay.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <future>

#include "relay/detail/relay_text.h"
#include "relay/testing/test_relay_state.h"
#include "support/task_handle.h"

namespace varn::relay::testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using asio::ip::tcp;
using support::Task;
using namespace std::chrono_literals;

namespace {

using TlsStream = beast::ssl_stream<beast::tcp_stream>;

// One accepted connection; closed from the test thread through the relay's.
struct Connection {
  explicit Connection(TlsStream stream) : stream(std::move(stream)) {}
  TlsStream stream;
  bool upgraded = false;  // the stream moved into a WebSocket
  void close() {
    if (upgraded) return;
    boost::system::error_code ignored;
    beast::get_lowest_layer(stream).socket().close(ignored);
  }
};

class RelayWebSocket final : public detail::ServerSocket, public std::enable_shared_from_this<RelayWebSocket> {
 public:
  RelayWebSocket(TlsStream stream, asio::io_context& ioc) : ws_(std::move(stream)), writable_(ioc) {}

  websocket::stream<TlsStream>& ws() { return ws_; }

  Task<std::optional<net::WebSocketMessage>> read() override {
    beast::flat_buffer buffer;
    auto [ec, size] = co_await ws_.async_read(buffer, asio::as_tuple(asio::use_awaitable));
    (void)size;
    if (ec) {
      if (ws_.reason().code != websocket::close_code::none) closeCode_ = ws_.reason().code;
      co_return std::nullopt;
    }
    const auto* data = static_cast<const std::uint8_t*>(buffer.cdata().data());
    co_return net::WebSocketMessage{support::Bytes(data, data + buffer.size()), ws_.got_text()};
  }

  Task<bool> write(support::Bytes data, bool text) override {
    while (writing_) co_await writable_.wait(50ms);
    writing_ = true;
    ws_.text(text);
    auto [ec, size] = co_await ws_.async_write(asio::buffer(data), asio::as_tuple(asio::use_awaitable));
    (void)size;
    writing_ = false;
    writable_.notify();
    co_return !ec;
  }

  void close(std::uint16_t code) override {
    if (closing_) return;
    closing_ = true;
    ws_.async_close(websocket::close_reason(code),
                    [self = shared_from_this()](boost::system::error_code) { self->drop(); });
  }

  void drop() override {
    boost::system::error_code ignored;
    beast::get_lowest_layer(ws_).socket().close(ignored);
  }

  std::optional<std::uint16_t> closeCode() const override { return closeCode_; }

 private:
  websocket::stream<TlsStream> ws_;
  detail::Signal writable_;
  bool writing_ = false;
  bool closing_ = false;
  std::optional<std::uint16_t> closeCode_;
};

class ChunkWriter final : public detail::EventWriter {
 public:
  explicit ChunkWriter(TlsStream& stream) : stream_(stream) {}
  Task<bool> write(std::string text) override {
    auto [ec, size] =
        co_await asio::async_write(stream_, http::make_chunk(asio::buffer(text)), asio::as_tuple(asio::use_awaitable));
    (void)size;
    co_return !ec;
  }

 private:
  TlsStream& stream_;
};

}  // namespace

void detail::Signal::notify() {
  asio::post(ioc_, [timers = timers_] {
    for (auto& timer : *timers) timer->cancel();
  });
}

Task<void> detail::Signal::wait(std::chrono::milliseconds timeout) {
  const std::shared_ptr<Timers> timers = timers_;
  auto timer = std::make_shared<asio::steady_timer>(ioc_, timeout);
  timers->push_back(timer);
  const auto position = std::prev(timers->end());
  auto [ec] = co_await timer->async_wait(asio::as_tuple(asio::use_awaitable));
  (void)ec;
  timers->erase(position);
}

struct TestRelay::State::Server {
  explicit Server(State& state) : tls(asio::ssl::context::tls_server), acceptor(state.ioc) {
    tls.use_certificate_chain(asio::buffer(state.identity.certificatePem));
    tls.use_private_key(asio::buffer(state.identity.privateKeyPem), asio::ssl::context::pem);
  }

  asio::ssl::context tls;
  tcp::acceptor acceptor;
  std::list<std::weak_ptr<Connection>> connections;
  std::list<std::weak_ptr<RelayWebSocket>> sockets;
};

namespace {

std::optional<TestRelay::ScriptedReply> scripted(TestRelay::State& state, const TestRelay::Request& request) {
  std::vector<TestRelay::Script> scripts;
  {
    std::lock_guard lock(state.mutex);
    scripts = state.scripts;
  }
  for (const auto& script : scripts) {
    if (auto reply = script(request)) return reply;
  }
  return std::nullopt;
}

Task<bool> holdAtGate(TestRelay::State& state, const std::shared_ptr<TestRelay::Gate>& gate) {
  gate->waiting++;
  while (!gate->open && !state.stopping) {
    asio::steady_timer timer(state.ioc, 2ms);
    co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
  }
  gate->waiting--;
  co_return !state.stopping;
}

Task<void> serve(std::shared_ptr<TestRelay::State> state, std::shared_ptr<Connection> connection) {
  auto [handshakeError] =
      co_await connection->stream.async_handshake(asio::ssl::stream_base::server, asio::as_tuple(asio::use_awaitable));
  if (handshakeError) co_return;
  beast::flat_buffer buffer;
  for (;;) {
    http::request_parser<http::vector_body<std::uint8_t>> parser;
    parser.header_limit(64 * 1024);
    parser.body_limit(64 * 1024 * 1024);
    auto [readError, read] =
        co_await http::async_read(connection->stream, buffer, parser, asio::as_tuple(asio::use_awaitable));
    (void)read;
    if (readError) co_return;
    auto& message = parser.get();
    TestRelay::Request request;
    request.method = std::string(message.method_string());
    request.target = std::string(message.target());
    request.path = request.target.substr(0, request.target.find('?'));
    for (const auto& field : message) request.headers.add(std::string(field.name_string()), std::string(field.value()));
    request.body = message.body();
    request.upgrade = websocket::is_upgrade(message);
    {
      std::lock_guard lock(state->mutex);
      state->requests.push_back(request);
    }

    detail::Reply reply;
    if (auto answer = scripted(*state, request)) {
      reply = detail::PlainReply{answer->status, answer->headers, answer->body, answer->holdHead, answer->drop};
    } else {
      detail::Reply routed = co_await state->route(request);
      reply = std::move(routed);
    }

    if (auto* plain = std::get_if<detail::PlainReply>(&reply)) {
      if (plain->holdHead) {
        const bool released = co_await holdAtGate(*state, plain->holdHead);
        if (!released) co_return;
      }
      if (plain->drop) {
        connection->close();
        co_return;
      }
      http::response<http::vector_body<std::uint8_t>> response{static_cast<http::status>(plain->status), 11};
      for (const auto& [name, value] : plain->headers) response.insert(name, value);
      response.body() = std::move(plain->body);
      response.keep_alive(message.keep_alive() && !request.upgrade);
      response.prepare_payload();
      auto [writeError, written] =
          co_await http::async_write(connection->stream, response, asio::as_tuple(asio::use_awaitable));
      (void)written;
      if (writeError || request.upgrade) co_return;
      continue;
    }
    if (auto* stream = std::get_if<detail::StreamReply>(&reply)) {
      http::response<http::empty_body> head{http::status::ok, 11};
      for (const auto& [name, value] : stream->headers) head.insert(name, value);
      head.chunked(true);
      http::response_serializer<http::empty_body> serializer(head);
      auto [headError, headBytes] =
          co_await http::async_write_header(connection->stream, serializer, asio::as_tuple(asio::use_awaitable));
      (void)headBytes;
      if (headError) co_return;
      ChunkWriter writer(connection->stream);
      co_await stream->produce(writer);
      auto [endError, endBytes] =
          co_await asio::async_write(connection->stream, http::make_chunk_last(), asio::as_tuple(asio::use_awaitable));
      (void)endBytes;
      if (endError) co_return;
      continue;
    }
    auto upgrade = std::get<detail::UpgradeReply>(std::move(reply));
    connection->upgraded = true;
    auto socket = std::make_shared<RelayWebSocket>(std::move(connection->stream), state->ioc);
    state->server->sockets.push_back(socket);
    auto [acceptError] = co_await socket->ws().async_accept(message, asio::as_tuple(asio::use_awaitable));
    if (acceptError) co_return;
    websocket::stream_base::timeout timeouts{};
    timeouts.handshake_timeout = 5s;
    timeouts.idle_timeout = websocket::stream_base::none();
    timeouts.keep_alive_pings = false;
    socket->ws().set_option(timeouts);
    socket->ws().control_callback([state](websocket::frame_type kind, beast::string_view) {
      if (kind == websocket::frame_type::ping) state->pings++;
    });
    co_await upgrade.serve(socket);
    socket->close(websocket::close_code::normal);
    co_return;
  }
}

Task<void> acceptLoop(std::shared_ptr<TestRelay::State> state, std::shared_ptr<TestRelay::State::Server> server) {
  for (;;) {
    auto [ec, socket] = co_await server->acceptor.async_accept(asio::as_tuple(asio::use_awaitable));
    if (ec) co_return;
    auto connection = std::make_shared<Connection>(TlsStream(std::move(socket), server->tls));
    server->connections.push_back(connection);
    support::spawn(state->ioc.get_executor(), [state, connection]() -> Task<void> {
      try {
        co_await serve(state, connection);
      } catch (...) {
        // A client that went away.
      }
    });
  }
}

void listen(const std::shared_ptr<TestRelay::State>& state) {
  auto& acceptor = state->server->acceptor;
  const tcp::endpoint endpoint(asio::ip::address_v4::loopback(), state->port);
  acceptor.open(endpoint.protocol());
  acceptor.set_option(asio::socket_base::reuse_address(true));
  acceptor.bind(endpoint);
  acceptor.listen();
  state->port = acceptor.local_endpoint().port();
  support::spawn(state->ioc.get_executor(), [state, server = state->server] { return acceptLoop(state, server); });
}

void halt(TestRelay::State& state) {
  boost::system::error_code ignored;
  state.server->acceptor.close(ignored);
  for (auto& weak : state.server->connections) {
    if (auto connection = weak.lock()) connection->close();
  }
  for (auto& weak : state.server->sockets) {
    if (auto socket = weak.lock()) socket->drop();
  }
  state.server->connections.clear();
  state.server->sockets.clear();
  state.changed.notify();
}

template <class F>
auto onRelayThread(TestRelay::State& state, F f) -> decltype(f()) {
  std::packaged_task<decltype(f())()> task(std::move(f));
  auto result = task.get_future();
  asio::post(state.ioc, [&task] { task(); });
  return result.get();
}

}  // namespace

TestRelay::State::State(Options options)
    : options(options), identity(crypto::makeSelfSignedIdentity({"127.0.0.1", "localhost"})) {}

TestRelay::TestRelay() : TestRelay(Options{}) {}

TestRelay::TestRelay(Options options) : state_(std::make_shared<State>(options)) {
  state_->server = std::make_shared<State::Server>(*state_);
  listen(state_);
  state_->thread = std::thread([state = state_.get()] {
    auto work = asio::make_work_guard(state->ioc);
    while (!state->stopping) {
      state->ioc.run_for(100ms);
      state->ioc.restart();
    }
    state->ioc.run_for(0ms);
  });
}

TestRelay::~TestRelay() {
  onRelayThread(*state_, [state = state_] {
    state->stopping = true;
    halt(*state);
    state->kivSockets.clear();
    state->deviceSockets.clear();
  });
  state_->thread.join();
  // What is left (tasks parked on closed sockets) ends with the io_context.
  state_->ioc.restart();
  state_->ioc.run_for(std::chrono::seconds(5));
}

std::string TestRelay::origin() const { return "https://127.0.0.1:" + std::to_string(port()); }
std::uint16_t TestRelay::port() const { return state_->port; }
net::TlsTrust TestRelay::trust() const { return net::TlsTrust{{state_->identity.certificatePem}}; }

void TestRelay::stop() {
  onRelayThread(*state_, [state = state_] { halt(*state); });
}

void TestRelay::start() {
  onRelayThread(*state_, [state = state_] {
    if (state->server->acceptor.is_open()) return;
    state->server = std::make_shared<State::Server>(*state);
    listen(state);
  });
}

void TestRelay::script(Script script) {
  std::lock_guard lock(state_->mutex);
  state_->scripts.push_back(std::move(script));
}

void TestRelay::clearScripts() {
  std::lock_guard lock(state_->mutex);
  state_->scripts.clear();
}

std::vector<TestRelay::Request> TestRelay::requests() const {
  std::lock_guard lock(state_->mutex);
  return state_->requests;
}

std::vector<TestRelay::Request> TestRelay::requestsTo(std::string_view prefix) const {
  std::vector<Request> out;
  for (auto& request : requests()) {
    if (request.path.starts_with(prefix)) out.push_back(std::move(request));
  }
  return out;
}

void TestRelay::clearRequests() {
  std::lock_guard lock(state_->mutex);
  state_->requests.clear();
}

void TestRelay::forgetPolling() {
  std::lock_guard lock(state_->mutex);
  for (auto& [key, lane] : state_->lanes) lane.polled = false;
}

std::optional<support::Uuid> TestRelay::consumer(const std::string& channel) const {
  std::lock_guard lock(state_->mutex);
  const auto it = state_->services.find(channel);
  return it == state_->services.end() ? std::nullopt : it->second.consumer;
}

std::set<std::string> TestRelay::targets(const std::string& channel) const {
  std::lock_guard lock(state_->mutex);
  const auto it = state_->services.find(channel);
  return it == state_->services.end() ? std::set<std::string>{} : it->second.targets;
}

void TestRelay::refuseSplit(bool refuse) {
  std::lock_guard lock(state_->mutex);
  state_->refuseSplit = refuse;
}

void TestRelay::setPairingState(const std::string& connector, const std::string& device,
                                RelayPairingStatus::State pairing) {
  std::lock_guard lock(state_->mutex);
  state_->pairings[{connector, device}] = pairing;
}

std::optional<RelayPairingStatus::State> TestRelay::pairingState(const std::string& connector,
                                                                 const std::string& device) const {
  std::lock_guard lock(state_->mutex);
  const auto it = state_->pairings.find({connector, device});
  if (it == state_->pairings.end()) return std::nullopt;
  return it->second;
}

void TestRelay::grant(const std::string& token, const std::string& connector) {
  std::lock_guard lock(state_->mutex);
  state_->grants[token] = connector;
}

void TestRelay::setAckMode(AckMode mode) {
  std::lock_guard lock(state_->mutex);
  state_->ackMode = mode;
}

std::vector<std::uint16_t> TestRelay::presenceCloseCodes() const {
  std::lock_guard lock(state_->mutex);
  return state_->presenceCloseCodes;
}

std::size_t TestRelay::beatsReceived() const {
  std::lock_guard lock(state_->mutex);
  return state_->beats;
}

bool TestRelay::online(const std::string& connector) const {
  std::lock_guard lock(state_->mutex);
  const auto it = state_->presenceSockets.find(connector);
  return it != state_->presenceSockets.end() && it->second > 0;
}

void TestRelay::stallTerminal(bool stall) {
  {
    std::lock_guard lock(state_->mutex);
    state_->stallTerminal = stall;
  }
  state_->changed.notify();
}

void TestRelay::sendToKiv(const std::string& connector, support::Bytes data, bool text) {
  auto state = state_;
  support::spawn(state->ioc.get_executor(), [state, connector, data = std::move(data), text]() -> Task<void> {
    std::shared_ptr<detail::ServerSocket> kiv;
    {
      std::lock_guard lock(state->mutex);
      const auto it = state->kivSockets.find(connector);
      if (it != state->kivSockets.end()) kiv = it->second;
    }
    if (!kiv) co_return;
    support::Bytes message = data;
    co_await kiv->write(std::move(message), text);
  });
}

bool TestRelay::kivConnected(const std::string& connector) const {
  std::lock_guard lock(state_->mutex);
  return state_->kivSockets.contains(connector);
}

std::size_t TestRelay::pingsReceived() const { return state_->pings.load(); }

std::size_t TestRelay::deviceTerminals() const {
  std::lock_guard lock(state_->mutex);
  return state_->deviceSockets.size();
}

bool TestRelay::kivTerminalOpen(const std::string& connector) const {
  std::lock_guard lock(state_->mutex);
  return state_->kivSockets.contains(connector);
}

std::vector<support::Bytes> TestRelay::timelineEvents(const support::Uuid& stream) const {
  std::lock_guard lock(state_->mutex);
  std::vector<support::Bytes> out;
  const auto it = state_->timelines.find(relay::detail::lowerUuid(stream));
  if (it == state_->timelines.end()) return out;
  for (const auto& [sequence, event] : it->second.events) out.push_back(event);
  return out;
}

std::optional<std::string> TestRelay::timelineClass(const support::Uuid& stream) const {
  std::lock_guard lock(state_->mutex);
  const auto it = state_->timelines.find(relay::detail::lowerUuid(stream));
  if (it == state_->timelines.end()) return std::nullopt;
  return it->second.foreground ? "foreground" : "background";
}

void TestRelay::feedTimeline(const support::Uuid& stream, std::string text) {
  {
    std::lock_guard lock(state_->mutex);
    for (auto& feed : state_->timelines[relay::detail::lowerUuid(stream)].feeds) feed->push_back(text);
  }
  state_->changed.notify();
}

void TestRelay::announceOpened(bool announce) {
  std::lock_guard lock(state_->mutex);
  state_->announceOpened = announce;
}

}  // namespace varn::relay::testing
