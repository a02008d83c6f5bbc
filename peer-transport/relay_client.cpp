#include "peer-transport/relay_client.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <sodium.h>

#include <algorithm>
#include <atomic>
#include <deque>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "peer-transport/race.h"
#include "peer-transport/relay_protocol.h"
#include "peer-transport/relay_trace.h"
#include "peer-transport/watchdog.h"
#include "support/clock.h"
#include "support/task_handle.h"
#include "websocket-stream/websocket_stream.h"

namespace varn::peer_transport {

namespace asio = boost::asio;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using support::Bytes;
using support::Task;

namespace {

constexpr auto kFirstBackoff = std::chrono::milliseconds(250);
constexpr auto kLastBackoff = std::chrono::seconds(5);
// Reaching the relay's TCP port, and then TLS, upgrade and relay handshake.
constexpr auto kDialTimeout = std::chrono::seconds(10);
constexpr auto kHandshakeTimeout = std::chrono::seconds(10);
// A ping every 15 s; a link that heard nothing for 45 s is dead.
constexpr auto kPingInterval = std::chrono::seconds(15);
constexpr auto kSilenceLimit = std::chrono::seconds(45);
// What a shutdown waits for queued datagrams to go out.
constexpr auto kFlushTimeout = std::chrono::seconds(1);
// Datagrams kept while no link is up, and queued on a link.
constexpr std::size_t kMaxWaitingDatagrams = 64;
constexpr std::size_t kMaxQueuedMessages = 512;
// What one write takes of the queue: the messages of about one TLS record.
constexpr std::size_t kBatchBytes = 16 * 1024 - 256;
constexpr std::size_t kMaxBatchedMessages = 64;
// The WebSocket close code of an orderly shutdown.
constexpr std::uint16_t kCloseNormal = 1000;

using WebSocket = websocket_stream::WebSocketStream;

void mark(std::string_view module, trace::Level level, std::string_view message) {
  trace::emit(trace::Event{module, level, message});
}

IoErrorKind ioKind(const boost::system::error_code& ec) {
  if (ec == asio::error::connection_refused) return IoErrorKind::connectionRefused;
  if (ec == asio::error::host_unreachable) return IoErrorKind::hostUnreachable;
  if (ec == asio::error::network_unreachable) return IoErrorKind::networkUnreachable;
  if (ec == asio::error::timed_out) return IoErrorKind::timedOut;
  return IoErrorKind::other;
}

RelayConnectError connectError(RelayConnectCategory category, std::string detail) {
  RelayConnectError error;
  error.category = category;
  error.detail = std::move(detail);
  return error;
}

RelayConnectError dialError(RelayDialCategory dial, std::string detail, std::optional<IoErrorKind> io = {}) {
  RelayConnectError error = connectError(RelayConnectCategory::dial, std::move(detail));
  error.dial = dial;
  error.io = io;
  return error;
}

// A failed attempt: the error, or the relay's refusal of the key.
struct Refused {
  std::string reason;
};
using Failure = std::variant<RelayConnectError, Refused>;

// One queued message and the datagram bytes it carries (0 for pings).
struct Outgoing {
  Bytes message;
  std::size_t datagramBytes = 0;
};

// The sources of received datagrams that were found to be keys, most recent
// first. Checking a key takes a scalar multiplication (tens of microseconds,
// more than the datagram's whole way), and a link carries datagrams from a
// few peers over and over: each source is checked once, not per datagram.
class SourceIds {
 public:
  std::optional<EndpointId> find(std::span<const std::uint8_t> bytes) {
    if (bytes.size() != kEndpointIdBytes) return std::nullopt;
    for (std::size_t i = 0; i < known_.size(); ++i) {
      if (std::equal(bytes.begin(), bytes.end(), known_[i].bytes().begin())) {
        const EndpointId id = known_[i];
        if (i > 0) {
          known_.erase(known_.begin() + static_cast<std::ptrdiff_t>(i));
          known_.insert(known_.begin(), id);
        }
        return id;
      }
    }
    auto id = EndpointId::fromBytes(bytes);
    if (!id) return std::nullopt;
    if (known_.size() >= kKept) known_.pop_back();
    known_.insert(known_.begin(), *id);
    return id;
  }

 private:
  static constexpr std::size_t kKept = 16;
  std::vector<EndpointId> known_;
};

}  // namespace

struct RelayClient::Impl : std::enable_shared_from_this<Impl> {
  explicit Impl(RelayClientConfig settings) : config(std::move(settings)) {}

  RelayClientConfig config;
  Receiver receiver;
  CandidatesReceiver candidatesReceiver;  // executor only
  std::optional<PacketAddress> relayAddress;  // of the link that is up; under mutex
  ssl::context tls{ssl::context::tls_client};

  // Any thread.
  mutable std::mutex mutex;  // guards status and relayAddress
  RelayLinkStatus status;
  std::atomic<std::uint64_t> opened{0}, failed{0}, closed{0}, submitted{0}, received{0};
  Wakeup changes;

  // Executor only.
  std::deque<std::pair<EndpointId::Bytes, Bytes>> waiting;  // while no link is up
  std::deque<Outgoing> queue;                               // on the link
  Wakeup queueChanged;
  bool writing = false;
  // Set once the closing handshake may start: the writer starts no write
  // after it, since Beast allows only reads beside a close.
  bool closing = false;
  std::shared_ptr<WebSocket> link;
  // The socket and resolver of an attempt under way, so that a shutdown can
  // cut it short instead of waiting for its limits.
  std::shared_ptr<WebSocket> dialing;
  std::shared_ptr<tcp::resolver> resolving;
  bool stopping = false;
  Flag stopped;
  support::TaskHandle<void> loop;

  void setStatus(RelayLinkStatus next) {
    {
      std::lock_guard lock(mutex);
      if (status == next) return;
      status = std::move(next);
    }
    changes.notify();
  }

  static void closeSocket(const std::shared_ptr<WebSocket>& ws) { ws->closeSocket(); }

  std::string target() const {
    std::string path = config.url.path;
    if (path.empty() || path.back() != '/') path += '/';
    return path + std::string(relay::kPathSegment);
  }

  std::string hostHeader() const {
    std::string host = config.url.host;
    if (host.find(':') != std::string::npos) host = "[" + host + "]";
    if (config.url.port != 443) host += ":" + std::to_string(config.url.port);
    return host;
  }

  // One attempt to open a link: the socket, TLS, upgrade and relay handshake.
  Task<std::variant<std::shared_ptr<WebSocket>, Failure>> connect() {
    using Result = std::variant<std::shared_ptr<WebSocket>, Failure>;
    const support::Executor executor = config.executor;
    mark(trace::kRelayModule, trace::Level::info, trace::kDialStartMessage);

    // The TCP connection.
    auto ws = std::make_shared<WebSocket>(executor, &tls);
    auto resolver = std::make_shared<tcp::resolver>(executor);
    dialing = ws;
    resolving = resolver;
    struct Forget {
      Impl& impl;
      ~Forget() {
        impl.dialing.reset();
        impl.resolving.reset();
      }
    } forget{*this};
    {
      Watchdog dialDeadline(config.deadlines, kDialTimeout, [resolver, ws] {
        resolver->cancel();
        closeSocket(ws);
      });
      auto [resolveError, endpoints] = co_await resolver->async_resolve(
          config.url.host, std::to_string(config.url.port), asio::as_tuple(asio::use_awaitable));
      if (dialDeadline.expired()) co_return Result(dialError(RelayDialCategory::timedOut, "resolving took too long"));
      if (resolveError) co_return Result(dialError(RelayDialCategory::nameResolution, resolveError.message()));
      mark(trace::kTlsModule, trace::Level::info, trace::kTcpStartMessage);
      auto [connectError, used] = co_await asio::async_connect(ws->socket(), endpoints,
                                                               asio::as_tuple(asio::use_awaitable));
      if (dialDeadline.expired()) co_return Result(dialError(RelayDialCategory::timedOut, "connecting took too long"));
      if (connectError) {
        co_return Result(dialError(RelayDialCategory::io, connectError.message(), ioKind(connectError)));
      }
    }
    // Datagrams go out at once: Nagle's delay would hold a QUIC packet behind
    // the peer's delayed acknowledgement.
    boost::system::error_code ignored;
    ws->socket().set_option(tcp::no_delay(true), ignored);
    mark(trace::kTlsModule, trace::Level::debug, trace::kTcpConnectedMessage);

    // TLS, the upgrade and the relay handshake, under one limit; the phase
    // tells what a cut-off or failure was.
    RelayConnectCategory phase = RelayConnectCategory::tls;
    Watchdog deadline(config.deadlines, kHandshakeTimeout, [ws] { closeSocket(ws); });
    try {
      // An address is checked against the certificate but not sent as a name.
      const std::string serverName = config.url.hostIsAddress ? std::string() : config.url.host;
      if (ws->verifyServer(serverName, config.url.host)) {
        co_return Result(connectError(RelayConnectCategory::invalidTlsServerName, config.url.host));
      }
      const auto tlsError = co_await ws->tlsHandshake(websocket_stream::TlsRole::client);
      if (tlsError) throw boost::system::system_error(tlsError);
      mark(trace::kTlsModule, trace::Level::info, trace::kTlsDoneMessage);

      phase = RelayConnectCategory::upgrade;
      ws->setMessageLimit(relay::kMaxMessageBytes);
      auto upgrading =
          ws->upgrade(hostHeader(), target(), {{std::string(relay::kVersionHeader), std::string(relay::kVersion)}});
      const websocket_stream::UpgradeResponse response = co_await std::move(upgrading);
      if (response.error) {
        // A status only when the relay answered (0: the link failed first).
        if (!deadline.expired() && response.status != 0 && response.status != 101) {
          RelayConnectError error = connectError(RelayConnectCategory::upgradeStatus, response.error.message());
          error.httpStatus = static_cast<std::uint16_t>(response.status);
          co_return Result(error);
        }
        co_return Result(connectError(RelayConnectCategory::upgrade, response.error.message()));
      }
      const std::string version =
          websocket_stream::fieldValue(response.fields, relay::kVersionHeader).value_or(std::string());
      if (version != relay::kVersion) {
        co_return Result(connectError(RelayConnectCategory::versionHeader, "relay version " + version));
      }

      phase = RelayConnectCategory::handshake;
      mark(trace::kConnectionModule, trace::Level::info, trace::kHandshakeStartMessage);
      const auto challenge = relay::decode(co_await readMessage(*ws));
      const auto* hello = std::get_if<relay::Message>(&challenge);
      const auto* serverChallenge = hello ? std::get_if<relay::ServerChallenge>(hello) : nullptr;
      if (serverChallenge == nullptr) {
        co_return Result(connectError(RelayConnectCategory::handshake, "no challenge from the relay"));
      }
      const Bytes auth = relay::encode(relay::signChallenge(config.secret, serverChallenge->challenge));
      const auto authError = co_await ws->write(auth, false);
      if (authError) throw boost::system::system_error(authError);
      const auto verdict = relay::decode(co_await readMessage(*ws));
      const auto* answer = std::get_if<relay::Message>(&verdict);
      if (answer != nullptr) {
        if (const auto* deny = std::get_if<relay::ServerDeny>(answer)) co_return Result(Refused{deny->reason});
      }
      if (answer == nullptr || !std::holds_alternative<relay::ServerAccept>(*answer)) {
        co_return Result(connectError(RelayConnectCategory::handshake, "the relay did not accept the key"));
      }
      mark(trace::kConnectionModule, trace::Level::info, trace::kHandshakeDoneMessage);
      deadline.cancel();
      co_return Result(ws);
    } catch (const boost::system::system_error& error) {
      // The link loop ends by `stopping`, never by cancellation: an aborted
      // operation here is the deadline closing the socket, a failed attempt.
      const std::string detail = deadline.expired() ? std::string("timed out") : error.what();
      co_return Result(connectError(phase, detail));
    }
  }

  static Task<Bytes> readMessage(WebSocket& ws) {
    const auto error = co_await ws.read();
    if (error) throw boost::system::system_error(error);
    co_return Bytes(ws.message().begin(), ws.message().end());
  }

  // What is queued before a shutdown still goes out; nothing new (pongs,
  // pings) is taken after it.
  void enqueue(Outgoing outgoing) {
    if (stopping || queue.size() >= kMaxQueuedMessages) return;
    queue.push_back(std::move(outgoing));
    queueChanged.notify();
  }

  static Task<void> writer(std::shared_ptr<Impl> self, std::shared_ptr<WebSocket> ws) {
    for (;;) {
      if (self->closing) co_return;
      if (self->queue.empty()) {
        const std::uint64_t seen = self->queueChanged.version();
        co_await self->queueChanged.changed(seen);
        continue;
      }
      // Everything queued leaves together: one message per datagram still,
      // but their frames in one TLS record and TCP send where they fit.
      std::vector<Outgoing> batch;
      std::size_t bytes = 0;
      while (!self->queue.empty() && batch.size() < kMaxBatchedMessages &&
             (batch.empty() || bytes + self->queue.front().message.size() <= kBatchBytes)) {
        bytes += self->queue.front().message.size();
        batch.push_back(std::move(self->queue.front()));
        self->queue.pop_front();
      }
      std::vector<support::ByteView> messages;
      messages.reserve(batch.size());
      for (const auto& outgoing : batch) messages.emplace_back(outgoing.message);
      self->writing = true;
      const auto error = co_await ws->writeMessages(messages);
      self->writing = false;
      self->queueChanged.notify();
      if (error) {
        self->closeSocket(ws);
        co_return;
      }
      for (const auto& outgoing : batch) self->submitted += outgoing.datagramBytes;
    }
  }

  static Task<void> pinger(std::shared_ptr<Impl> self, std::shared_ptr<WebSocket> ws,
                           std::shared_ptr<support::Instant> lastHeard) {
    for (;;) {
      co_await self->config.deadlines->sleep(kPingInterval);
      if (self->config.clock->monotonicNow() - *lastHeard >= kSilenceLimit) {
        self->closeSocket(ws);
        co_return;
      }
      relay::Ping ping;
      randombytes_buf(ping.payload.data(), ping.payload.size());
      self->enqueue({relay::encode(ping), 0});
    }
  }

  // Carries datagrams over an open link until it fails or is closed.
  Task<void> serve(std::shared_ptr<WebSocket> ws) {
    auto self = shared_from_this();
    link = ws;
    {
      boost::system::error_code ec;
      const auto remote = ws->socket().remote_endpoint(ec);
      std::lock_guard lock(mutex);
      relayAddress.reset();
      if (!ec && remote.address().is_v6()) {
        relayAddress = PacketAddress::ipv6(remote.address().to_v6().to_bytes(), remote.port());
      } else if (!ec) {
        relayAddress = PacketAddress::ipv4(remote.address().to_v4().to_bytes(), remote.port());
      }
    }
    for (auto& [destination, datagram] : waiting) {
      const std::size_t size = datagram.size();
      enqueue({relay::encode(relay::SendDatagram{destination, std::move(datagram)}), size});
    }
    waiting.clear();
    auto lastHeard = std::make_shared<support::Instant>(config.clock->monotonicNow());
    support::ScopedTask<void> writing(support::spawn(config.executor, writer(self, ws)));
    support::ScopedTask<void> pinging(support::spawn(config.executor, pinger(self, ws, lastHeard)));
    SourceIds sources;
    for (;;) {
      const auto error = co_await ws->read();
      if (error) break;
      *lastHeard = config.clock->monotonicNow();
      const auto decoded = relay::decode(ws->message());
      if (const auto* failure = std::get_if<relay::DecodeFailure>(&decoded)) {
        if (*failure == relay::DecodeFailure::unknownType) continue;
        break;  // the relay broke the protocol
      }
      const auto& message = std::get<relay::Message>(decoded);
      if (const auto* datagram = std::get_if<relay::RecvDatagram>(&message)) {
        const auto source = sources.find(datagram->source);
        if (!source) continue;
        received += datagram->datagram.size();
        if (receiver) receiver(*source, datagram->datagram);
      } else if (const auto* ping = std::get_if<relay::Ping>(&message)) {
        enqueue({relay::encode(relay::Pong{ping->payload}), 0});
      } else if (const auto* candidates = std::get_if<relay::PeerCandidates>(&message)) {
        const auto source = EndpointId::fromBytes(candidates->source);
        if (source && candidatesReceiver) candidatesReceiver(*source, candidates->candidates);
      } else if (!std::holds_alternative<relay::Pong>(message)) {
        break;
      }
    }
    link.reset();
    {
      std::lock_guard lock(mutex);
      relayAddress.reset();
    }
    queue.clear();
    closeSocket(ws);
  }

  // On the executor. Lets queued datagrams (the connections' closes among
  // them) go out, then closes the link with the closing handshake, beside the
  // read that serve() keeps pending (the one operation Beast allows beside a
  // close), and stops connecting.
  Task<void> shutdown() {
    if (stopping) {
      co_await loop.value();
      co_return;
    }
    stopping = true;
    waiting.clear();
    if (dialing) closeSocket(dialing);
    if (resolving) resolving->cancel();
    if (auto ws = link) {
      auto self = shared_from_this();
      auto flushed = support::withTimeout(*config.clock, kFlushTimeout, [self]() -> Task<void> {
        while (!self->queue.empty() || self->writing) {
          const std::uint64_t seen = self->queueChanged.version();
          co_await self->queueChanged.changed(seen);
        }
      });
      co_await std::move(flushed);
      queue.clear();
      closing = true;
      Watchdog cutOff(config.deadlines, kFlushTimeout, [ws] { closeSocket(ws); });
      // A write still under way (the flush ran out of time) rules out the
      // handshake: the socket is closed instead.
      if (!writing && link == ws) {
        const auto closed = co_await ws->close(kCloseNormal);
        (void)closed;
      }
      closeSocket(ws);
    }
    stopped.set();
    co_await loop.value();
    setStatus(RelayLinkStatus{});
  }

  static Task<void> run(std::shared_ptr<Impl> self) {
    auto backoff = std::chrono::duration_cast<std::chrono::milliseconds>(kFirstBackoff);
    while (!self->stopping) {
      auto attempt = co_await self->connect();
      if (self->stopping) {
        if (auto* ws = std::get_if<std::shared_ptr<WebSocket>>(&attempt)) self->closeSocket(*ws);
        break;
      }
      if (auto* ws = std::get_if<std::shared_ptr<WebSocket>>(&attempt)) {
        ++self->opened;
        self->setStatus(RelayLinkStatus{true, std::nullopt, std::nullopt});
        backoff = kFirstBackoff;
        co_await self->serve(*ws);
        ++self->closed;
        if (self->stopping) break;
        self->setStatus(RelayLinkStatus{false, std::nullopt, ErrorChain{OtherError{"the relay link was lost"}}});
      } else {
        ++self->failed;
        const auto& failure = std::get<Failure>(attempt);
        if (const auto* refused = std::get_if<Refused>(&failure)) {
          self->setStatus(RelayLinkStatus{false, refused->reason, std::nullopt});
        } else {
          const auto& error = std::get<RelayConnectError>(failure);
          self->setStatus(RelayLinkStatus{false, std::nullopt,
                                          ErrorChain{OtherError{"could not connect to the relay"}, error}});
        }
      }
      co_await support::withTimeout(*self->config.clock, backoff, self->stopped.waitSet());
      backoff = std::min<std::chrono::milliseconds>(backoff * 2, kLastBackoff);
    }
  }
};

std::shared_ptr<RelayClient> RelayClient::start(RelayClientConfig config, Receiver receiver) {
  if (!config.deadlines) config.deadlines = DeadlineQueue::make(config.executor, config.clock);
  auto impl = std::make_shared<Impl>(std::move(config));
  impl->receiver = std::move(receiver);
  impl->tls.set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 | ssl::context::no_sslv3 |
                        ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1);
  boost::system::error_code ignored;
  impl->tls.set_default_verify_paths(ignored);
  impl->loop = support::spawn(impl->config.executor, Impl::run(impl));
  return std::shared_ptr<RelayClient>(new RelayClient(impl));
}

RelayClient::~RelayClient() {
  // Stops the loop without waiting; shutdown() is the orderly way.
  asio::post(impl_->config.executor, [impl = impl_] {
    impl->stopping = true;
    impl->stopped.set();
    if (impl->link) impl->closeSocket(impl->link);
    if (impl->dialing) impl->closeSocket(impl->dialing);
    if (impl->resolving) impl->resolving->cancel();
  });
}

void RelayClient::send(const EndpointId& destination, Bytes datagram) {
  auto& impl = *impl_;
  if (impl.stopping || datagram.empty() || datagram.size() > relay::kMaxDatagramBytes) return;
  if (impl.link) {
    const std::size_t size = datagram.size();
    impl.enqueue({relay::encode(relay::SendDatagram{destination.bytes(), std::move(datagram)}), size});
    return;
  }
  if (impl.waiting.size() >= kMaxWaitingDatagrams) impl.waiting.pop_front();
  impl.waiting.emplace_back(destination.bytes(), std::move(datagram));
}

bool RelayClient::callMeMaybe(const EndpointId& destination, std::vector<PacketAddress> candidates) {
  auto& impl = *impl_;
  if (impl.stopping || !impl.link) return false;
  if (candidates.size() > relay::kMaxCandidates) candidates.resize(relay::kMaxCandidates);
  impl.enqueue({relay::encode(relay::CallMeMaybe{destination.bytes(), std::move(candidates)}), 0});
  return true;
}

void RelayClient::onCandidates(CandidatesReceiver receiver) { impl_->candidatesReceiver = std::move(receiver); }

std::optional<PacketAddress> RelayClient::relayAddress() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->relayAddress;
}

support::Task<std::optional<support::Duration>> RelayClient::probeLatency() {
  auto impl = impl_;
  const support::Executor executor = impl->config.executor;
  auto stream = std::make_shared<WebSocket>(executor, &impl->tls);
  auto resolver = std::make_shared<tcp::resolver>(executor);
  Watchdog limit(impl->config.deadlines, kDialTimeout, [stream, resolver] {
    resolver->cancel();
    stream->closeSocket();
  });
  auto [resolveError, endpoints] = co_await resolver->async_resolve(
      impl->config.url.host, std::to_string(impl->config.url.port), asio::as_tuple(asio::use_awaitable));
  if (resolveError) co_return std::nullopt;
  auto [connectError, used] =
      co_await asio::async_connect(stream->socket(), endpoints, asio::as_tuple(asio::use_awaitable));
  if (connectError) co_return std::nullopt;
  const std::string serverName = impl->config.url.hostIsAddress ? std::string() : impl->config.url.host;
  if (stream->verifyServer(serverName, impl->config.url.host)) co_return std::nullopt;
  const auto tlsError = co_await stream->tlsHandshake(websocket_stream::TlsRole::client);
  if (tlsError) co_return std::nullopt;
  const support::Instant start = impl->config.clock->monotonicNow();
  auto writing = stream->writeHeadRequest(impl->hostHeader(), impl->target());
  const auto writeError = co_await std::move(writing);
  if (writeError) co_return std::nullopt;
  // The answer to a HEAD has no body: its head is the whole answer.
  const websocket_stream::ResponseHead head = co_await stream->readResponseHead();
  if (head.error) co_return std::nullopt;
  co_return impl->config.clock->monotonicNow() - start;
}

support::Task<void> RelayClient::shutdown() {
  // Everything that touches the link runs on its executor, whichever
  // executor the caller is on.
  auto impl = impl_;
  auto onStrand = onExecutor(impl->config.executor, [impl]() -> Task<void> { co_await impl->shutdown(); });
  co_await std::move(onStrand);
}

void RelayClient::dropLink() {
  asio::dispatch(impl_->config.executor, [impl = impl_] {
    if (impl->link) impl->closeSocket(impl->link);
  });
}

RelayCounters RelayClient::counters() const {
  return RelayCounters{impl_->opened.load(), impl_->failed.load(), impl_->closed.load(), impl_->submitted.load(),
                       impl_->received.load()};
}

RelayLinkStatus RelayClient::status() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->status;
}

Wakeup& RelayClient::changes() { return impl_->changes; }

}  // namespace varn::peer_transport
