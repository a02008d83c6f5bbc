#include "peer-transport/relay_server.h"

#include <sodium.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <atomic>
#include <deque>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "peer-transport/disco.h"
#include "peer-transport/quic_error.h"
#include "peer-transport/relay_protocol.h"
#include "peer-transport/wakeup.h"
#include "peer-transport/watchdog.h"
#include "support/accept_backoff.h"
#include "support/clock.h"
#include "support/error.h"
#include "support/task_handle.h"
#include "websocket-stream/websocket_stream.h"

namespace varn::peer_transport::relay {

namespace asio = boost::asio;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using support::Task;

namespace {

// Messages queued for one client before further datagrams to it are dropped.
constexpr std::size_t kMaxQueuedMessages = 256;
// What one write takes of a client's queue: the messages of about one TLS
// record.
constexpr std::size_t kBatchBytes = 16 * 1024 - 256;
constexpr std::size_t kMaxBatchedMessages = 64;
// Call-me-maybes one client may have passed on: a burst of this many, then
// one more each interval.
constexpr double kCallBurst = 8;
constexpr std::chrono::milliseconds kCallInterval{1'250};

using WsStream = websocket_stream::WebSocketStream;
// The close code for a client the relay refuses.
constexpr std::uint16_t kClosePolicy = 1008;

struct Session {
  Session(tcp::socket socket, ssl::context& tls, asio::ip::address from)
      : ws(std::move(socket), &tls), address(std::move(from)) {}

  WsStream ws;
  const asio::ip::address address;
  std::uint64_t admitted = 0;           // order of admission
  bool inHandshake = true;              // holds a handshake slot
  std::chrono::milliseconds handshakeTime{0};
  std::deque<Bytes> queue;
  Wakeup wakeup;  // moved on by each queued message and by close()
  bool closed = false;
  bool authenticated = false;
  std::optional<EndpointId::Bytes> id;
  support::Instant lastHeard;  // of an authenticated client
  double callTokens = kCallBurst;  // call-me-maybes it may still send now
  support::Instant callsCounted;

  void close() {
    if (closed) return;
    closed = true;
    ws.closeSocket();
    wakeup.notify();
  }

  void push(Bytes message) {
    if (closed || queue.size() >= kMaxQueuedMessages) return;
    queue.push_back(std::move(message));
    wakeup.notify();
  }
};

bool endsWithRelaySegment(std::string_view target) {
  const auto query = target.find('?');
  if (query != std::string_view::npos) target = target.substr(0, query);
  const std::string suffix = "/" + std::string(kPathSegment);
  return target.size() >= suffix.size() && target.substr(target.size() - suffix.size()) == suffix;
}

}  // namespace

struct RelayServer::Impl : std::enable_shared_from_this<Impl> {
  asio::io_context io;
  asio::executor_work_guard<asio::io_context::executor_type> work{io.get_executor()};
  std::thread thread;
  ssl::context tls{ssl::context::tls_server};
  ServerConfig config;
  std::shared_ptr<support::Clock> clock;
  // Every deadline of the server behind one timer: it needs no descriptor
  // when descriptors run out.
  std::shared_ptr<DeadlineQueue> deadlines;
  std::uint16_t port = 0;

  mutable std::mutex mutex;  // guards faults
  ServerFaults faults;

  std::atomic<std::size_t> clients{0};
  std::atomic<std::uint64_t> forwarded{0};

  // Io thread only.
  std::shared_ptr<tcp::acceptor> acceptor;
  std::shared_ptr<asio::ip::udp::socket> discovery;
  std::set<std::shared_ptr<Session>> sessions;
  std::map<asio::ip::address, std::size_t> perAddress;
  std::size_t handshaking = 0;
  std::map<asio::ip::address, std::size_t> handshakesPerAddress;
  std::map<std::uint64_t, std::weak_ptr<Session>> handshakesByAge;  // oldest first
  std::uint64_t admissions = 0;
  std::map<EndpointId::Bytes, std::shared_ptr<Session>> byId;

  template <class F>
  auto onIo(F f) -> decltype(f()) {
    std::packaged_task<decltype(f())()> task(std::move(f));
    auto result = task.get_future();
    asio::post(io, [&task] { task(); });
    return result.get();
  }

  ServerFaults currentFaults() const {
    std::lock_guard lock(mutex);
    return faults;
  }

  void listen() {
    auto next = std::make_shared<tcp::acceptor>(io);
    const auto& address = config.listen;
    tcp::endpoint endpoint;
    if (address.v6) {
      endpoint = {asio::ip::address_v6(address.ip), port != 0 ? port : address.port};
    } else {
      endpoint = {asio::ip::address_v4({address.ip[0], address.ip[1], address.ip[2], address.ip[3]}),
                  port != 0 ? port : address.port};
    }
    boost::system::error_code ec;
    next->open(endpoint.protocol(), ec);
    if (!ec) next->set_option(asio::socket_base::reuse_address(true), ec);
    if (!ec) next->bind(endpoint, ec);
    if (!ec) next->listen(asio::socket_base::max_listen_connections, ec);
    if (ec) support::raise(QuicError::bindFailed, "relay server: " + ec.message());
    port = next->local_endpoint().port();
    acceptor = next;
    asio::co_spawn(io, acceptLoop(shared_from_this(), next), asio::detached);
    if (config.addressDiscovery) {
      // The same port over UDP answers address discovery; without it, the
      // relay still relays.
      auto socket = std::make_shared<asio::ip::udp::socket>(io);
      const asio::ip::udp::endpoint local(endpoint.address(), port);
      socket->open(local.protocol(), ec);
      if (!ec) socket->bind(local, ec);
      if (!ec) {
        discovery = socket;
        asio::co_spawn(io, answerDiscovery(socket), asio::detached);
      }
    }
  }

  // Tells each sender of a discovery request the address it came from.
  static Task<void> answerDiscovery(std::shared_ptr<asio::ip::udp::socket> socket) {
    std::array<std::uint8_t, 512> buffer{};
    asio::ip::udp::endpoint from;
    for (;;) {
      auto [ec, length] =
          co_await socket->async_receive_from(asio::buffer(buffer), from, asio::as_tuple(asio::use_awaitable));
      if (!socket->is_open()) co_return;
      if (ec) continue;
      const auto message = disco::decode(support::ByteView(buffer.data(), length));
      const auto* request = message ? std::get_if<disco::DiscoveryRequest>(&*message) : nullptr;
      if (request == nullptr) continue;
      PacketAddress observed;
      if (from.address().is_v6()) {
        observed = PacketAddress::ipv6(from.address().to_v6().to_bytes(), from.port());
      } else {
        observed = PacketAddress::ipv4(from.address().to_v4().to_bytes(), from.port());
      }
      const Bytes reply = disco::encode(disco::DiscoveryReply{request->transaction, observed});
      boost::system::error_code ignored;
      socket->send_to(asio::buffer(reply), from, 0, ignored);
    }
  }

  void halt() {
    if (acceptor) {
      boost::system::error_code ignored;
      acceptor->close(ignored);
      acceptor.reset();
    }
    if (discovery) {
      boost::system::error_code ignored;
      discovery->close(ignored);
      discovery.reset();
    }
    for (const auto& session : sessions) session->close();
    sessions.clear();
    perAddress.clear();
    handshaking = 0;
    handshakesPerAddress.clear();
    handshakesByAge.clear();
    byId.clear();
    clients = 0;
  }

  static Task<void> acceptLoop(std::shared_ptr<Impl> self, std::shared_ptr<tcp::acceptor> acceptor) {
    support::AcceptBackoff backoff;
    for (;;) {
      auto [ec, socket] = co_await acceptor->async_accept(asio::as_tuple(asio::use_awaitable));
      if (!acceptor->is_open()) co_return;
      if (ec) {
        // Out of descriptors (or memory): the connection waits in the
        // backlog, and an accept tried again at once would fail at once.
        co_await self->deadlines->sleep(backoff.afterFailure());
        continue;
      }
      backoff.afterSuccess();
      self->admit(std::move(socket));
    }
  }

  // Serves an accepted connection, or closes it at once when it is over a
  // limit. Handshake slots are shared out by address: an address that
  // already holds `fewHandshakesPerAddress` may not take the quarter of the
  // slots kept for addresses holding fewer, and a newcomer that finds every
  // slot taken takes one from the address holding the most (its oldest),
  // when that address holds more than the newcomer's would.
  void admit(tcp::socket socket) {
    boost::system::error_code ec;
    const tcp::endpoint remote = socket.remote_endpoint(ec);
    if (ec) return;  // it went away in the backlog
    const auto count = [](const auto& map, const asio::ip::address& key) {
      const auto found = map.find(key);
      return found == map.end() ? std::size_t{0} : found->second;
    };
    const std::size_t held = count(handshakesPerAddress, remote.address());
    if (sessions.size() >= config.maxConnections || count(perAddress, remote.address()) >= config.maxConnectionsPerAddress ||
        held >= config.maxHandshakesPerAddress) {
      socket.close(ec);
      return;
    }
    const std::size_t shared = config.maxHandshakes - config.maxHandshakes / 4;
    if (held >= config.fewHandshakesPerAddress && handshaking >= shared) {
      socket.close(ec);
      return;
    }
    if (handshaking >= config.maxHandshakes) {
      const std::shared_ptr<Session> victim = oldestHandshakeOfBusiestAddress();
      if (!victim || handshakesPerAddress[victim->address] < held + 1) {
        socket.close(ec);
        return;
      }
      leaveHandshake(*victim);
      victim->close();
    }
    socket.set_option(tcp::no_delay(true), ec);  // datagrams must not wait for Nagle
    auto session = std::make_shared<Session>(std::move(socket), tls, remote.address());
    session->admitted = ++admissions;
    session->handshakeTime = handshaking * 2 >= config.maxHandshakes
                                 ? std::min(config.pressuredHandshakeTimeout, config.handshakeTimeout)
                                 : config.handshakeTimeout;
    sessions.insert(session);
    ++perAddress[session->address];
    ++handshaking;
    ++handshakesPerAddress[session->address];
    handshakesByAge.emplace(session->admitted, session);
    asio::co_spawn(io, serve(shared_from_this(), session), asio::detached);
  }

  // The oldest session in its handshake from the address that holds the
  // most handshake slots (of equals, the one whose oldest is oldest).
  std::shared_ptr<Session> oldestHandshakeOfBusiestAddress() {
    std::shared_ptr<Session> victim;
    std::size_t most = 0;
    for (auto it = handshakesByAge.begin(); it != handshakesByAge.end();) {
      auto session = it->second.lock();
      if (!session) {
        it = handshakesByAge.erase(it);
        continue;
      }
      const std::size_t holds = handshakesPerAddress[session->address];
      if (holds > most) {
        most = holds;
        victim = std::move(session);
      }
      ++it;
    }
    return victim;
  }

  // Gives back the handshake slot a session holds (once).
  void leaveHandshake(Session& session) {
    if (!session.inHandshake) return;
    session.inHandshake = false;
    --handshaking;
    handshakesByAge.erase(session.admitted);
    const auto found = handshakesPerAddress.find(session.address);
    if (found != handshakesPerAddress.end() && --found->second == 0) handshakesPerAddress.erase(found);
  }

  void authenticated(Session& session) {
    session.authenticated = true;
    leaveHandshake(session);
  }

  // Forgets a session that ended (unless a halt already forgot every one).
  void remove(const std::shared_ptr<Session>& session) {
    if (session->id) {
      const auto found = byId.find(*session->id);
      if (found != byId.end() && found->second == session) {
        byId.erase(found);
        clients = byId.size();
      }
    }
    if (sessions.erase(session) == 0) return;
    leaveHandshake(*session);
    const auto count = perAddress.find(session->address);
    if (count != perAddress.end() && --count->second == 0) perAddress.erase(count);
  }

  // The session ends after the answer, whether or not it went out.
  static Task<void> respond(const std::shared_ptr<Session>& session, unsigned status, unsigned version) {
    const auto ignored = co_await session->ws.respond(status, version);
    (void)ignored;
  }

  static Task<void> writer(std::shared_ptr<Session> session) {
    try {
      while (!session->closed) {
        if (session->queue.empty()) {
          const std::uint64_t seen = session->wakeup.version();
          co_await session->wakeup.changed(seen);
          continue;
        }
        // Everything queued leaves together: one message per datagram still,
        // but their frames in one TLS record and TCP send where they fit.
        std::vector<Bytes> batch;
        std::size_t bytes = 0;
        while (!session->queue.empty() && batch.size() < kMaxBatchedMessages &&
               (batch.empty() || bytes + session->queue.front().size() <= kBatchBytes)) {
          bytes += session->queue.front().size();
          batch.push_back(std::move(session->queue.front()));
          session->queue.pop_front();
        }
        co_await writeBatch(session, batch);
      }
    } catch (const std::exception&) {
      // A failed write or a cancelled writer: the writer ends here, and the
      // session goes with it.
      session->close();
    }
  }

  // Passes a call-me-maybe between two clients that both authenticated, at
  // the sender's bounded rate; one over the rate, or for a client that is not
  // here, is dropped.
  void forwardCall(Session& session, const CallMeMaybe& call) {
    const support::Instant now = deadlines->now();
    const double earned = std::chrono::duration<double>(now - session.callsCounted) / kCallInterval;
    session.callTokens = std::min(kCallBurst, session.callTokens + earned);
    session.callsCounted = now;
    if (session.callTokens < 1) return;
    session.callTokens -= 1;
    const auto found = byId.find(call.destination);
    if (found == byId.end() || !found->second->authenticated) return;
    found->second->push(encode(PeerCandidates{*session.id, call.candidates}));
  }

  void forward(const EndpointId::Bytes& source, SendDatagram datagram) {
    if (currentFaults().dropDatagrams) return;
    const auto found = byId.find(datagram.destination);
    if (found == byId.end()) return;
    found->second->push(encode(RecvDatagram{source, std::move(datagram.datagram)}));
    ++forwarded;
  }

  static Task<Bytes> readMessage(const std::shared_ptr<Session>& session) {
    const auto error = co_await session->ws.read();
    if (error) throw boost::system::system_error(error);
    co_return Bytes(session->ws.message().begin(), session->ws.message().end());
  }

  static Task<void> write(const std::shared_ptr<Session>& session, const Bytes& message) {
    const auto error = co_await session->ws.write(message, false);
    if (error) throw boost::system::system_error(error);
  }

  static Task<void> writeBatch(const std::shared_ptr<Session>& session, const std::vector<Bytes>& batch) {
    std::vector<support::ByteView> messages(batch.begin(), batch.end());
    const auto error = co_await session->ws.writeMessages(messages);
    if (error) throw boost::system::system_error(error);
  }

  static Task<void> serve(std::shared_ptr<Impl> self, std::shared_ptr<Session> session) {
    Watchdog deadline(self->deadlines, session->handshakeTime, [session] { session->close(); });
    try {
      const auto tlsError = co_await session->ws.tlsHandshake(websocket_stream::TlsRole::server);
      if (tlsError) throw boost::system::system_error(tlsError);
      // An upgrade has no body: a request with one is refused before a byte
      // of its body is kept.
      const websocket_stream::UpgradeRequest request = co_await session->ws.readUpgradeRequest();
      const ServerFaults faults = self->currentFaults();
      if (request.error) {
        if (request.bodyRefused) co_await respond(session, 400, request.version);
      } else if (!request.isUpgrade || !endsWithRelaySegment(request.target)) {
        co_await respond(session, 404, request.version);
      } else if (faults.refuseUpgradeWithStatus) {
        co_await respond(session, *faults.refuseUpgradeWithStatus, request.version);
      } else if (websocket_stream::fieldValue(request.fields, kVersionHeader) != kVersion) {
        co_await respond(session, 426, request.version);
      } else {
        co_await self->relay(session, faults, deadline);
      }
    } catch (const std::exception&) {
      // A client that broke the protocol or went away.
    }
    self->remove(session);
    session->close();
  }

  // Pings an authenticated client every ping interval from `start` and closes
  // it once it has been silent for the silence limit.
  static Task<void> pinger(std::shared_ptr<Impl> self, std::shared_ptr<Session> session, support::Instant start) {
    DeadlineQueue& deadlines = *self->deadlines;
    support::Instant nextPing = support::addSaturating(start, self->config.pingInterval);
    while (!session->closed) {
      const support::Instant giveUp = support::addSaturating(session->lastHeard, self->config.silenceLimit);
      co_await deadlines.sleepUntil(std::min(nextPing, giveUp));
      const support::Instant now = deadlines.now();
      if (now >= support::addSaturating(session->lastHeard, self->config.silenceLimit)) {
        session->close();
        co_return;
      }
      if (now >= nextPing) {
        Ping ping;
        randombytes_buf(ping.payload.data(), ping.payload.size());
        session->push(encode(ping));
        nextPing = support::addSaturating(now, self->config.pingInterval);
      }
    }
  }

  // Upgrades on the request the session read, then runs the relay handshake
  // and carries the client's messages.
  Task<void> relay(std::shared_ptr<Session> session, const ServerFaults& faults, Watchdog& deadline) {
    const std::string version = faults.answerVersion.value_or(std::string(kVersion));
    session->ws.setMessageLimit(kMaxMessageBytes);
    auto accepting = session->ws.accept({{std::string(kVersionHeader), version}});
    const auto acceptError = co_await std::move(accepting);
    if (acceptError) throw boost::system::system_error(acceptError);

    if (faults.withholdChallenge) {
      for (;;) co_await readMessage(session);  // until the client or the deadline closes it
    }
    Challenge challenge{};
    randombytes_buf(challenge.data(), challenge.size());
    Bytes hello = encode(ServerChallenge{challenge});
    co_await write(session, hello);
    const auto answer = decode(co_await readMessage(session));
    const auto* message = std::get_if<Message>(&answer);
    const auto* auth = message ? std::get_if<ClientAuth>(message) : nullptr;
    if (auth == nullptr || !verifyAuth(*auth, challenge)) co_return;
    const auto id = EndpointId::fromBytes(auth->endpointId);
    if (faults.deny) {
      if (auto reason = faults.deny(*id)) {
        Bytes refusal = encode(ServerDeny{*reason});
        co_await write(session, refusal);
        const auto ignored = co_await session->ws.close(kClosePolicy);
        (void)ignored;
        co_return;
      }
    }
    deadline.cancel();
    session->id = auth->endpointId;
    authenticated(*session);
    if (auto older = byId.find(auth->endpointId); older != byId.end()) older->second->close();
    byId[auth->endpointId] = session;
    clients = byId.size();
    // Silence counts from here; the accept is the writer's first message.
    session->lastHeard = clock->monotonicNow();
    session->callsCounted = session->lastHeard;
    session->push(encode(ServerAccept{}));
    asio::co_spawn(io, writer(session), asio::detached);
    support::ScopedTask<void> pinging(
        support::spawn(io.get_executor(), pinger(shared_from_this(), session, session->lastHeard)));

    for (;;) {
      Bytes received = co_await readMessage(session);
      session->lastHeard = clock->monotonicNow();
      const auto decoded = decode(received);
      if (const auto* failure = std::get_if<DecodeFailure>(&decoded)) {
        if (*failure == DecodeFailure::unknownType) continue;
        co_return;
      }
      const auto& next = std::get<Message>(decoded);
      if (const auto* send = std::get_if<SendDatagram>(&next)) {
        forward(auth->endpointId, *send);
      } else if (const auto* call = std::get_if<CallMeMaybe>(&next)) {
        forwardCall(*session, *call);
      } else if (const auto* ping = std::get_if<Ping>(&next)) {
        session->push(encode(Pong{ping->payload}));
      } else if (!std::holds_alternative<Pong>(next)) {
        co_return;  // a client speaks only datagrams and pings after the handshake
      }
    }
  }
};

RelayServer::RelayServer(ServerConfig config) : impl_(std::make_shared<Impl>()) {
  impl_->config = std::move(config);
  impl_->clock = impl_->config.clock ? impl_->config.clock : support::systemClock();
  impl_->deadlines = DeadlineQueue::make(impl_->io.get_executor(), impl_->clock);
  try {
    impl_->tls.set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 | ssl::context::no_sslv3 |
                           ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1);
    impl_->tls.use_certificate_chain(asio::buffer(impl_->config.tls.certificatePem));
    impl_->tls.use_private_key(asio::buffer(impl_->config.tls.privateKeyPem), ssl::context::pem);
  } catch (const boost::system::system_error& error) {
    support::raise(QuicError::invalidConfiguration, std::string("relay server identity: ") + error.what());
  }
  impl_->thread = std::thread([impl = impl_.get()] { impl->io.run(); });
  try {
    start();
  } catch (...) {
    impl_->work.reset();
    impl_->io.stop();
    impl_->thread.join();
    impl_->deadlines.reset();
    throw;
  }
}

RelayServer::~RelayServer() {
  stop();
  impl_->onIo([impl = impl_.get()] { impl->deadlines.reset(); });
  // Every task ends once its sockets are closed; then the thread returns.
  impl_->work.reset();
  impl_->thread.join();
}

std::string RelayServer::url() const {
  const auto& listen = impl_->config.listen;
  PacketAddress address = listen;
  address.port = port();
  return "https://" + address.text() + "/";
}

std::uint16_t RelayServer::port() const {
  return impl_->onIo([impl = impl_.get()] { return impl->port; });
}

void RelayServer::stop() {
  impl_->onIo([impl = impl_.get()] { impl->halt(); });
}

void RelayServer::start() {
  impl_->onIo([impl = impl_.get()] {
    if (!impl->acceptor) impl->listen();
  });
}

void RelayServer::setFaults(ServerFaults faults) {
  std::lock_guard lock(impl_->mutex);
  impl_->faults = std::move(faults);
}

std::size_t RelayServer::clientCount() const { return impl_->clients.load(); }

std::uint64_t RelayServer::forwardedDatagrams() const { return impl_->forwarded.load(); }

}  // namespace varn::peer_transport::relay
