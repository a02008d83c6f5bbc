// The test relay's server: TLS on loopback, HTTP/1.1 with kept-alive
// connections, server-sent events and WebSocket upgrades, scripts, and the
// test thread's view of the state.

#include "relay/testing/test_relay.h"

#include <poll.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <future>
#include <utility>

#include "relay/detail/relay_text.h"
#include "relay/testing/test_relay_state.h"
#include "support/task_handle.h"
#include "websocket-stream/websocket_stream.h"

namespace varn::relay::testing {

namespace asio = boost::asio;
using asio::ip::tcp;
using support::Task;
using websocket_stream::ErrorCode;
using websocket_stream::HttpRequest;
using websocket_stream::TlsRole;
using websocket_stream::WebSocketStream;
using namespace std::chrono_literals;

namespace {

// The WebSocket close code of a normal closure.
constexpr std::uint16_t kNormalClosure = 1000;

// One accepted connection; closed from the test thread through the relay's.
// TLS, HTTP and the WebSocket after an upgrade all run on the shared stream,
// which compiles Beast once for the tree.
struct Connection {
  explicit Connection(std::shared_ptr<WebSocketStream> stream) : stream(std::move(stream)) {}
  std::shared_ptr<WebSocketStream> stream;
  bool upgraded = false;  // the stream now carries a WebSocket
  // Does nothing after an upgrade: from then on the socket is closed through `RelayWebSocket`,
  // which `halt` reaches by its own list.
  void close() {
    if (!upgraded) stream->closeSocket();
  }
};

// Shared ownership is required, because `close` starts a task that must keep the socket alive
// after its caller has gone on.
class RelayWebSocket final : public detail::ServerSocket, public std::enable_shared_from_this<RelayWebSocket> {
 public:
  RelayWebSocket(std::shared_ptr<WebSocketStream> stream, asio::io_context& ioc)
      : ws_(std::move(stream)), ioc_(ioc), writable_(ioc) {}

  WebSocketStream& ws() { return *ws_; }

  Task<std::optional<net::WebSocketMessage>> read() override {
    const ErrorCode error = co_await ws_->read();
    if (error) {
      // A zero code is not stored, so `closeCode()` stays empty when the connection ended without
      // one.
      if (ws_->closeCode() != 0) closeCode_ = ws_->closeCode();
      co_return std::nullopt;
    }
    const support::ByteView message = ws_->message();
    co_return net::WebSocketMessage{support::Bytes(message.begin(), message.end()), ws_->gotText()};
  }

  // Lets one message through at a time. Waiters look at `writing_` again after each wake-up, since
  // `notify` wakes them together and the first to run takes the turn; the 50 ms limit makes them
  // look again even without a notification.
  Task<bool> write(support::Bytes data, bool text) override {
    while (writing_) co_await writable_.wait(50ms);
    writing_ = true;
    const ErrorCode error = co_await ws_->write(data, text);
    writing_ = false;
    writable_.notify();
    co_return !error;
  }

  void close(std::uint16_t code) override {
    // The first close decides the code. When a handler has already closed with its own code, the
    // normal closure at the end of `serve` has no effect.
    if (closing_) return;
    closing_ = true;
    support::spawn(ioc_.get_executor(), [self = shared_from_this(), code]() -> Task<void> {
      const ErrorCode ignored = co_await self->ws_->close(code);
      (void)ignored;
      // The TCP socket goes after the closing handshake has finished or failed, so the close code
      // has had its chance to be sent.
      self->drop();
    });
  }

  void drop() override { ws_->closeSocket(); }

  std::optional<std::uint16_t> closeCode() const override { return closeCode_; }

 private:
  std::shared_ptr<WebSocketStream> ws_;
  asio::io_context& ioc_;
  detail::Signal writable_;
  bool writing_ = false;
  bool closing_ = false;
  std::optional<std::uint16_t> closeCode_;
};

// Keeps a plain reference to the stream, so it must not outlive it; `serve` holds the writer on
// its own frame and awaits the producer.
class ChunkWriter final : public detail::EventWriter {
 public:
  explicit ChunkWriter(WebSocketStream& stream) : stream_(stream) {}
  Task<bool> write(std::string text) override {
    const ErrorCode error = co_await stream_.writeChunk(support::asBytes(text));
    co_return !error;
  }

 private:
  WebSocketStream& stream_;
};

}  // namespace

// Posted, so the timers are cancelled on the relay thread even when a test thread calls this. The
// handler holds its own reference to the timer list. A notification leaves no mark for later
// waits, so a waiter has to test its condition itself.
void detail::Signal::notify() {
  asio::post(ioc_, [timers = timers_] {
    for (auto& timer : *timers) timer->cancel();
  });
}

// Ends at the timeout or at a notification and does not say which: the error code is dropped, and
// callers test their condition again.
Task<void> detail::Signal::wait(std::chrono::milliseconds timeout) {
  const std::shared_ptr<Timers> timers = timers_;
  auto timer = std::make_shared<asio::steady_timer>(ioc_, timeout);
  timers->push_back(timer);
  // Kept across the suspension, so `Timers` must be a container whose iterators survive the
  // insertions and removals of other waiters.
  const auto position = std::prev(timers->end());
  if (waiting_) ++*waiting_;
  auto [ec] = co_await timer->async_wait(asio::as_tuple(asio::use_awaitable));
  (void)ec;
  if (waiting_) --*waiting_;
  timers->erase(position);
}

// What a stop ends and a start makes anew. Identity and port stay in `State`, so a client's trust
// and origin hold over a restart. The lists are weak: the `serve` tasks own the connections, and
// `halt` locks those that still live.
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

// The first script that gives a reply wins, in the order they were added. The scripts run on a
// copy, without the mutex, so one may call relay methods that lock it.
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

// A held request is taken out of the `answering` count while it waits, so a test that has closed
// the gate does not see the relay as busy. The gate is polled every 2 ms; false means the relay is
// stopping and no answer should follow.
Task<bool> holdAtGate(TestRelay::State& state, const std::shared_ptr<TestRelay::Gate>& gate) {
  state.answering--;
  gate->waiting++;
  while (!gate->open && !state.stopping) {
    asio::steady_timer timer(state.ioc, 2ms);
    co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
  }
  gate->waiting--;
  state.answering++;
  co_return !state.stopping;
}

// Counts one request as being answered from its reading to the end of its
// answer (or of the connection), whichever way serve() leaves it.
class Answering {
 public:
  explicit Answering(TestRelay::State& state) : state_(state) { state_.answering++; }
  ~Answering() { end(); }
  Answering(const Answering&) = delete;
  Answering& operator=(const Answering&) = delete;
  // Can be called again without effect: `serve` ends the count early for feeds and WebSockets, and
  // the destructor then leaves it alone.
  void end() {
    if (std::exchange(counted_, false)) state_.answering--;
  }

 private:
  TestRelay::State& state_;
  bool counted_ = true;
};

// Serves one connection, a request at a time. Plain and streamed replies loop back for the next
// request; an upgrade, an error or a drop ends the task.
Task<void> serve(std::shared_ptr<TestRelay::State> state, std::shared_ptr<Connection> connection) {
  WebSocketStream& stream = *connection->stream;
  const ErrorCode handshakeError = co_await stream.tlsHandshake(TlsRole::server);
  if (handshakeError) co_return;
  for (;;) {
    const HttpRequest message = co_await stream.readRequest(64 * 1024, 64 * 1024 * 1024);
    if (message.error) co_return;
    Answering answering(*state);
    TestRelay::Request request;
    request.method = message.method;
    request.target = message.target;
    // Without a '?' `find` gives `npos` and the whole target is the path; "/a/b?x=1" gives "/a/b".
    request.path = request.target.substr(0, request.target.find('?'));
    for (const auto& [name, value] : message.fields) request.headers.add(name, value);
    request.body = message.body;
    request.upgrade = message.isUpgrade;
    {
      // Recorded before any answer is chosen, so requests that are later held or dropped show up
      // in `requests()` too.
      std::lock_guard lock(state->mutex);
      state->requests.push_back(request);
    }

    detail::Reply reply;
    // Scripts go before the routes, so a scripted request does not touch the relay's routed state.
    if (auto answer = scripted(*state, request)) {
      reply = detail::PlainReply{answer->status, answer->headers, answer->body, answer->holdHead, answer->drop};
    } else {
      detail::Reply routed = co_await state->route(request);
      reply = std::move(routed);
    }

    if (auto* plain = std::get_if<detail::PlainReply>(&reply)) {
      // The gate comes before the drop: a reply with both keeps the client waiting and then closes
      // without a response.
      if (plain->holdHead) {
        const bool released = co_await holdAtGate(*state, plain->holdHead);
        if (!released) co_return;
      }
      if (plain->drop) {
        connection->close();
        co_return;
      }
      // An upgrade request that gets a plain reply is refused an upgrade, and its connection is
      // not kept for another request.
      const ErrorCode writeError = co_await stream.writeResponse(
          static_cast<unsigned>(plain->status), 11, plain->headers, plain->body, message.keepAlive && !request.upgrade);
      if (writeError || request.upgrade) co_return;
      continue;
    }
    if (auto* events = std::get_if<detail::StreamReply>(&reply)) {
      const ErrorCode headError = co_await stream.writeChunkedHead(200, events->headers, true);
      // An open feed is answered: its events come when they come.
      answering.end();
      if (headError) co_return;
      ChunkWriter writer(stream);
      co_await events->produce(writer);
      // Ends the chunked body, without which the client could not tell where the next response on
      // this connection begins.
      const ErrorCode endError = co_await stream.writeLastChunk();
      if (endError) co_return;
      continue;
    }
    auto upgrade = std::get<detail::UpgradeReply>(std::move(reply));
    // No suspension lies between this and the entry in `sockets`, so `halt`, which runs on the
    // same thread, cannot meet a connection that neither of its loops would close.
    connection->upgraded = true;
    auto socket = std::make_shared<RelayWebSocket>(connection->stream, state->ioc);
    state->server->sockets.push_back(socket);
    const websocket_stream::HeaderFields none;
    const ErrorCode acceptError = co_await stream.accept(none);
    answering.end();
    if (acceptError) co_return;
    stream.setCloseTimeout(5s);
    stream.onPing([state] { state->pings++; });
    co_await upgrade.serve(socket);
    socket->close(kNormalClosure);
    co_return;
  }
}

// Holds the server it was started with, since `start` puts a new one into the state. Closing the
// acceptor makes the pending accept fail, which ends the loop.
Task<void> acceptLoop(std::shared_ptr<TestRelay::State> state, std::shared_ptr<TestRelay::State::Server> server) {
  for (;;) {
    auto [ec, socket] = co_await server->acceptor.async_accept(asio::as_tuple(asio::use_awaitable));
    if (ec) co_return;
    auto connection = std::make_shared<Connection>(std::make_shared<WebSocketStream>(std::move(socket), &server->tls));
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
  // Allows binding the same port again while connections from before a stop still linger in the
  // system.
  acceptor.set_option(asio::socket_base::reuse_address(true));
  acceptor.bind(endpoint);
  acceptor.listen();
  // Stored back because port 0 lets the system choose; the next `listen` then asks for the same
  // port, and `origin()` stays valid.
  state->port = acceptor.local_endpoint().port();
  support::spawn(state->ioc.get_executor(), [state, server = state->server] { return acceptLoop(state, server); });
}

// Relay thread only. The acceptor is closed first so that no new connection joins; the first loop
// then closes plain connections and the second the upgraded ones, which `Connection::close` passes
// over. The notification lets waiting tasks see the change.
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

// Runs `f` on the relay thread and blocks until its result, or its exception, comes back through
// the future. Called on the relay thread itself it would wait forever, as the posted task could
// not run.
template <class F>
auto onRelayThread(TestRelay::State& state, F f) -> decltype(f()) {
  std::packaged_task<decltype(f())()> task(std::move(f));
  auto result = task.get_future();
  asio::post(state.ioc, [&task] { task(); });
  return result.get();
}

// Whether a client waits on something the relay has not read yet: a
// connection in the listen queue, or bytes of a request (or of a TLS
// handshake) on a connection that is not a WebSocket. A WebSocket is left
// out: a stalled terminal is never read on purpose. Relay thread only.
bool clientWaitsUnread(const TestRelay::State& state) {
  pollfd listening{state.server->acceptor.native_handle(), POLLIN, 0};
  // A timeout of 0 makes `poll` look without waiting. On a listening socket, readable means that a
  // connection is ready to be accepted.
  if (state.server->acceptor.is_open() && ::poll(&listening, 1, 0) > 0 && (listening.revents & POLLIN) != 0) {
    return true;
  }
  for (const auto& weak : state.server->connections) {
    const auto connection = weak.lock();
    if (!connection || connection->upgraded) continue;
    boost::system::error_code error;
    if (connection->stream->socket().available(error) > 0 && !error) return true;
  }
  return false;
}

}  // namespace

TestRelay::State::State(Options options)
    : options(options), identity(crypto::makeSelfSignedIdentity({"127.0.0.1", "localhost"})) {}

TestRelay::TestRelay() : TestRelay(Options{}) {}

// The order matters: the server needs the state's io_context and identity, and listening starts
// before the thread does, so `port()` is settled when the constructor returns. Clients that
// connect earlier than the first accept wait in the listen queue.
TestRelay::TestRelay(Options options) : state_(std::make_shared<State>(options)) {
  state_->server = std::make_shared<State::Server>(*state_);
  listen(state_);
  state_->thread = std::thread([state = state_.get()] {
    auto work = asio::make_work_guard(state->ioc);
    // The work guard keeps `run_for` from returning for lack of work, and the 100 ms slices bound
    // how long `stopping` goes unnoticed. The raw state pointer holds because the destructor joins
    // the thread.
    while (!state->stopping) {
      state->ioc.run_for(100ms);
      state->ioc.restart();
    }
    state->ioc.run_for(0ms);
  });
}

TestRelay::~TestRelay() {
  onRelayThread(*state_, [state = state_] {
    // Set before `halt`, so tasks woken by it find the relay stopping.
    state->stopping = true;
    halt(*state);
    state->kivSockets.clear();
    state->deviceSockets.clear();
  });
  state_->thread.join();
  // What is left (tasks parked on closed sockets) ends with the io_context.
  state_->ioc.restart();
  // With the thread joined, this thread runs the remaining handlers itself, for 5 seconds at most
  // and less when the work runs out.
  state_->ioc.run_for(std::chrono::seconds(5));
}

std::string TestRelay::origin() const { return "https://127.0.0.1:" + std::to_string(port()); }
std::uint16_t TestRelay::port() const { return state_->port; }
net::TlsTrust TestRelay::trust() const { return net::TlsTrust{{state_->identity.certificatePem}}; }

// Scripts, recorded requests and the rest of the state are kept for a later `start`.
void TestRelay::stop() {
  onRelayThread(*state_, [state = state_] { halt(*state); });
}

void TestRelay::start() {
  onRelayThread(*state_, [state = state_] {
    // Starting a relay that already listens changes nothing.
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
  // `requests()` returns a copy, so moving entries out of it leaves the recorded list whole. The
  // prefix is compared with the path, without the query.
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
  // The lanes themselves stay; just their `polled` mark is cleared.
  for (auto& [key, lane] : state_->lanes) lane.polled = false;
}

std::optional<support::Uuid> TestRelay::consumer(const std::string& channel) const {
  std::lock_guard lock(state_->mutex);
  const auto it = state_->services.find(channel);
  // An unknown channel and a known one without a consumer both give `nullopt`.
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
  // A count and not a flag: when a connector's new socket overlaps its old one, the loss of one
  // leaves it online.
  return it != state_->presenceSockets.end() && it->second > 0;
}

void TestRelay::stallTerminal(bool stall) {
  {
    std::lock_guard lock(state_->mutex);
    state_->stallTerminal = stall;
  }
  // Sent after the lock is released, so tasks parked on `changed` look at the new value at once.
  state_->changed.notify();
}

// Returns before anything is written: the lookup and the write run later on the relay thread. If
// no socket is registered for the connector by then, the message is dropped silently.
void TestRelay::sendToKiv(const std::string& connector, support::Bytes data, bool text) {
  auto state = state_;
  support::spawn(state->ioc.get_executor(), [state, connector, data = std::move(data), text]() -> Task<void> {
    std::shared_ptr<detail::ServerSocket> kiv;
    {
      // Held just for the lookup; the shared pointer keeps the socket alive during the write,
      // which suspends and must not hold the mutex.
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

bool TestRelay::answering() const {
  // Polling requests are part of the `answering` count and are taken off: 3 answering with 2
  // polling leaves 1, so the relay is busy. With nothing left, the relay thread is asked about
  // input that no count includes yet.
  if (state_->answering.load() - state_->polling.load() > 0) return true;
  return onRelayThread(*state_, [state = state_] { return clientWaitsUnread(*state); });
}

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
  // An unknown stream gives an empty list, the same as a known one without events.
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
    // The text goes unparsed to the feeds open now, so a test can send malformed blocks. For an
    // unknown stream the lookup creates an entry without feeds, and the text reaches nobody.
    for (auto& feed : state_->timelines[relay::detail::lowerUuid(stream)].feeds) feed->push_back(text);
  }
  state_->changed.notify();
}

void TestRelay::announceOpened(bool announce) {
  std::lock_guard lock(state_->mutex);
  state_->announceOpened = announce;
}

}  // namespace varn::relay::testing
