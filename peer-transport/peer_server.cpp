#include "peer-transport/peer_server.h"

#include <functional>
#include <map>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>

#include "peer-transport/deadline_queue.h"
#include "peer-transport/quic_endpoint.h"
#include "peer-transport/quic_stream.h"
#include "peer-transport/race.h"
#include "peer-transport/relay_status.h"
#include "peer-transport/rpc.h"
#include "support/clock.h"
#include "support/error.h"

namespace varn::peer_transport {

using support::Bytes;
using support::Task;
namespace asio = boost::asio;

namespace {

// Child tasks that end with their owner: destroying the set cancels the tasks
// still running; a task leaves the set when it ends. Strand only.
class TaskSet {
 public:
  TaskSet() : tasks_(std::make_shared<std::map<std::uint64_t, support::ScopedTask<void>>>()) {}
  TaskSet(const TaskSet&) = delete;
  TaskSet& operator=(const TaskSet&) = delete;

  template <support::TaskFactory F>
  void spawn(const support::Executor& executor, F factory) {
    const std::uint64_t id = next_++;
    auto handle = support::spawn(
        executor, [weak = std::weak_ptr(tasks_), id, factory = std::move(factory)]() mutable -> Task<void> {
          try {
            co_await factory();
          } catch (...) {
            // A task that ended early (cancelled, or a handler that broke its
            // contract) ends alone; its owner goes on.
          }
          if (auto tasks = weak.lock()) tasks->erase(id);
        });
    tasks_->emplace(id, support::ScopedTask<void>(std::move(handle)));
  }

 private:
  std::shared_ptr<std::map<std::uint64_t, support::ScopedTask<void>>> tasks_;
  std::uint64_t next_ = 0;
};

// A handler's failure that the server answers: a TransportError case.
bool isDeclaredFailure(const support::Error& error) { return error.as<TransportError>().has_value(); }

}  // namespace

struct PeerServer::Shared {
  std::shared_ptr<PeerEndpoint> endpoint;
  support::Executor executor;
  std::shared_ptr<support::Clock> clock;
  std::optional<EndpointId> allowedPeer;
  std::shared_ptr<RequestHandler> handler;
  std::shared_ptr<SubscriptionHandler> subscriptions;
  std::shared_ptr<DuplexHandler> duplexes;
  ServerLimits limits;
  std::shared_ptr<RequestBudget> budget;
  // An admitted connection: its order of admission, and whether a request
  // on it was granted.
  struct Admitted {
    std::shared_ptr<Connection> connection;
    std::uint64_t order = 0;
    bool granted = false;
  };
  // Strand only.
  std::map<std::pair<EndpointId, std::uint64_t>, Admitted> registry;
  std::uint64_t admissions = 0;
  std::size_t openStreams = 0;
  // Tasks that serve a connection or a stream: each holds the handlers, which
  // a close gives back only once the last has ended.
  std::size_t liveTasks = 0;
  Wakeup tasksEnded;
};

namespace {

using Shared = PeerServer::Shared;

// Counts a serving task while it lives (strand only).
struct LiveTask {
  explicit LiveTask(std::shared_ptr<Shared> counted) : shared(std::move(counted)) { ++shared->liveTasks; }
  ~LiveTask() {
    --shared->liveTasks;
    shared->tasksEnded.notify();
  }
  LiveTask(const LiveTask&) = delete;
  LiveTask& operator=(const LiveTask&) = delete;
  std::shared_ptr<Shared> shared;
};

// How long a close waits for the serving tasks it cancelled to end.
constexpr std::chrono::seconds kCloseWaitLimit{5};

struct ConnectionTimes {
  std::uint64_t incomingAtUnixMs = 0;
  std::uint64_t handshakeAtUnixMs = 0;
};

// Answers one call: the handler's reply (or the absent item) and the end of
// the server's side leave together. A reply the handler asked to hear about
// is awaited until QUIC has taken it, and its write reported; `timedOut` is
// set when the step limit cancelled this task.
Task<void> serveCall(std::shared_ptr<Shared> shared, std::shared_ptr<QuicStream> stream, std::string peer,
                     Bytes request, Reservation reservation, ConnectionTimes times,
                     std::shared_ptr<const bool> timedOut, std::function<void()> granted) {
  struct Attempt {
    std::string id;
    std::uint64_t startedAtUnixMs = 0;
    support::Instant start;
  };
  std::optional<Attempt> attempt;
  bool written = false;
  try {
    std::optional<Bytes> reply;
    try {
      reservation.release();  // the request is the handler's from here
      auto handling = shared->handler->handle(std::move(peer), std::move(request));
      HandlerReply answer = co_await std::move(handling);
      if (answer.peerGranted) granted();
      if (answer.bytes.size() <= kMaxReplyBytes) {
        reply = std::move(answer.bytes);
        if (answer.attemptId) {
          attempt = Attempt{*answer.attemptId, unixMilliseconds(*shared->clock), shared->clock->monotonicNow()};
        }
      }
    } catch (const support::Error& error) {
      if (!isDeclaredFailure(error)) throw;
    }
    Bytes frame = frameReplyItem(reply);
    if (!attempt) {
      stream->writeFinal(std::move(frame));
      co_return;
    }
    PendingWrite writing(*stream, std::move(frame), /*final=*/true);
    const auto failure = co_await writing.done();
    written = !failure;
  } catch (const std::exception& error) {
    if (!support::isCancellation(error) || !*timedOut) throw;
  }
  if (!attempt) co_return;
  ResponseWriteTiming timing;
  timing.attemptId = attempt->id;
  timing.startedAtUnixMs = attempt->startedAtUnixMs;
  timing.elapsedMs = millisecondsBetween(attempt->start, shared->clock->monotonicNow());
  timing.outcome = *timedOut ? "timedOut" : written ? "submitted" : "writeFailed";
  timing.incomingAtUnixMs = times.incomingAtUnixMs;
  timing.handshakeAtUnixMs = times.handshakeAtUnixMs;
  shared->handler->responseWrite(timing);
}

Task<void> serveSubscription(std::shared_ptr<Shared> shared, std::shared_ptr<Stream> stream, std::string peer,
                             Bytes request, Reservation reservation) {
  auto output = std::make_shared<SubscriptionOutput>(stream, shared->executor, shared->clock);
  auto handlerBranch = [&]() -> Task<void> {
    reservation.release();
    if (shared->subscriptions) {
      try {
        co_await shared->subscriptions->subscribe(peer, std::move(request), output);
        co_return;
      } catch (const support::Error& error) {
        if (!isDeclaredFailure(error)) throw;
      }
    }
    const auto deadlines = shared->endpoint->quic().deadlines();
    co_await withDeadline(*deadlines, kServerWriteLimit, output->sendAbsent());
  };
  co_await race(stream->sendEnded(), handlerBranch());
}

// Completes only when the sending side ends other than cleanly.
Task<void> uncleanSendEnd(std::shared_ptr<Stream> stream) {
  const auto outcome = co_await stream->sendEnded();
  if (outcome) co_return;
  Flag never;
  co_await never.waitSet();
}

Task<void> serveDuplex(std::shared_ptr<Shared> shared, std::shared_ptr<Stream> stream, std::string peer,
                       Bytes request, Reservation reservation) {
  auto duplex = PeerDuplex::make(stream, shared->executor, shared->clock);
  reservation.release();
  if (!shared->duplexes || request.size() > kMaxDuplexRequestBytes) {
    co_await duplex->close();
    co_return;
  }
  bool succeeded = false;
  try {
    auto winner = co_await race(uncleanSendEnd(stream), shared->duplexes->exchange(peer, std::move(request), duplex));
    succeeded = winner.index() == 1;
  } catch (const support::Error& error) {
    if (!isDeclaredFailure(error)) throw;
  }
  try {
    if (succeeded) {
      co_await duplex->finishSending();
    } else {
      co_await duplex->close();
    }
  } catch (const support::Error&) {
    // The duplex is over either way.
  }
}

// The streams of one admitted connection. Each stream's request is read on
// callbacks as its bytes arrive; then a task serves it. A stream has the step
// limit for its request to arrive, and a call again for its handler and its
// reply. Strand only.
class ConnectionServer : public std::enable_shared_from_this<ConnectionServer> {
 public:
  ConnectionServer(std::shared_ptr<Shared> shared, std::shared_ptr<Connection> connection, ConnectionTimes times)
      : shared_(std::move(shared)),
        connection_(std::move(connection)),
        peer_(connection_->remoteId()->text()),
        times_(times),
        budget_(std::make_shared<RequestBudget>(shared_->limits.maxPendingRequestBytesPerConnection)) {}

  void start() {
    connection_->quic().onIncomingStream([weak = weak_from_this()](std::shared_ptr<QuicStream> stream) {
      if (auto self = weak.lock()) self->incoming(std::move(stream));
    });
  }

  // Drops every stream: requests being read, and the tasks that serve.
  void stop() {
    connection_->quic().onIncomingStream({});
    for (auto& [id, served] : streams_) served->control->signal.emit(asio::cancellation_type::terminal);
    streams_.clear();
  }

 private:
  // What cancels a stream's task; it lives until the task has ended.
  struct Control {
    asio::cancellation_signal signal;
    bool timedOut = false;
  };

  struct Served {
    Served(Shared& shared, std::shared_ptr<QuicStream> stream, std::shared_ptr<RequestBudget> connectionBudget)
        : shared(shared),
          stream(std::move(stream)),
          reader(std::move(connectionBudget), shared.budget),
          limit(shared.endpoint->quic().deadlines()) {
      ++shared.openStreams;
    }
    ~Served() { --shared.openStreams; }
    Served(const Served&) = delete;
    Served& operator=(const Served&) = delete;

    Shared& shared;
    std::shared_ptr<QuicStream> stream;
    RequestReader reader;
    QueueTimer limit;
    std::shared_ptr<Control> control = std::make_shared<Control>();
  };

  void incoming(std::shared_ptr<QuicStream> stream) {
    if (shared_->openStreams >= shared_->limits.maxOpenStreams) return;  // dropped unread
    const std::uint64_t id = nextId_++;
    auto served = std::make_unique<Served>(*shared_, std::move(stream), budget_);
    // No request in time: only this stream ends.
    served->limit.arm(support::addSaturating(shared_->clock->monotonicNow(), kServerStepLimit),
                      [this, id] { streams_.erase(id); });
    Served& entry = *served;
    streams_.emplace(id, std::move(served));
    readMore(entry, id);
  }

  // Takes what the stream has now, then waits for more.
  void readMore(Served& served, std::uint64_t id) {
    while (auto read = served.stream->readNow(served.reader.wanted())) {
      if (!received(served, id, std::move(*read))) return;
    }
    served.stream->read(served.reader.wanted(), [weak = weak_from_this(), id](StreamRead read) {
      auto self = weak.lock();
      if (!self) return;
      const auto found = self->streams_.find(id);
      if (found == self->streams_.end()) return;
      if (self->received(*found->second, id, std::move(read))) self->readMore(*found->second, id);
    });
  }

  // True when the request needs more bytes.
  bool received(Served& served, std::uint64_t id, StreamRead read) {
    auto* data = std::get_if<StreamData>(&read);
    if (data == nullptr) {
      streams_.erase(id);  // ended or failed before its request: only this stream ends
      return false;
    }
    std::size_t taken = 0;
    switch (served.reader.feed(data->bytes, taken)) {
      case RequestReader::Status::needMore:
        return true;
      case RequestReader::Status::refused:
        streams_.erase(id);  // an unreadable request: only this stream ends
        return false;
      case RequestReader::Status::done:
        data->bytes.erase(data->bytes.begin(), data->bytes.begin() + static_cast<std::ptrdiff_t>(taken));
        dispatch(served, id, served.reader.take(), std::move(data->bytes));
        return false;
    }
    return false;
  }

  // Starts the task that serves the stream. It may run to its end inside this
  // call (a quick handler), and its end forgets `served`.
  void dispatch(Served& served, std::uint64_t id, ReadRequest incoming, Bytes after) {
    served.limit.cancel();
    auto control = served.control;
    // A task that ended early (cancelled, or a handler that broke its
    // contract) ends alone.
    auto ended = asio::bind_cancellation_slot(
        control->signal.slot(),
        [weak = weak_from_this(), id, control, live = std::make_shared<LiveTask>(shared_)](std::exception_ptr) {
          if (auto self = weak.lock()) self->streams_.erase(id);
        });
    if (auto* request = std::get_if<Request>(&incoming.wire)) {
      // The handler and the reply have the step limit; when it passes the
      // task is cancelled and says so.
      served.limit.arm(support::addSaturating(shared_->clock->monotonicNow(), kServerStepLimit),
                       [control = control.get()] {
                         control->timedOut = true;
                         control->signal.emit(asio::cancellation_type::terminal);
                       });
      auto granted = [shared = shared_, key = std::pair{*connection_->remoteId(), connection_->stableId()}] {
        const auto found = shared->registry.find(key);
        if (found != shared->registry.end()) found->second.granted = true;
      };
      auto task = serveCall(shared_, served.stream, peer_, std::move(request->bytes), std::move(incoming.reservation),
                            times_, std::shared_ptr<const bool>(control, &control->timedOut), std::move(granted));
      asio::co_spawn(shared_->executor, std::move(task), std::move(ended));
      return;
    }
    auto stream = Stream::make(served.stream, std::move(after));
    stream->watchSendEnd();
    if (auto* subscription = std::get_if<SubscriptionRequest>(&incoming.wire)) {
      auto task = serveSubscription(shared_, stream, peer_, std::move(subscription->bytes),
                                    std::move(incoming.reservation));
      asio::co_spawn(shared_->executor, std::move(task), std::move(ended));
    } else {
      auto& duplex = std::get<DuplexRequest>(incoming.wire);
      auto task = serveDuplex(shared_, stream, peer_, std::move(duplex.bytes), std::move(incoming.reservation));
      asio::co_spawn(shared_->executor, std::move(task), std::move(ended));
    }
  }

  std::shared_ptr<Shared> shared_;
  std::shared_ptr<Connection> connection_;
  const std::string peer_;
  const ConnectionTimes times_;
  std::shared_ptr<RequestBudget> budget_;
  std::uint64_t nextId_ = 0;
  std::map<std::uint64_t, std::unique_ptr<Served>> streams_;
};

// Admits a connection under the limits: false when it was refused. A
// newcomer counts as ungranted: past their share, the oldest ungranted
// connection makes room, so connections that never get a granted request
// cannot keep a paired phone out.
bool admit(Shared& shared, const EndpointId& peer, const std::shared_ptr<Connection>& connection) {
  auto& registry = shared.registry;
  const auto first = registry.lower_bound({peer, 0});
  std::size_t ofPeer = 0;
  for (auto it = first; it != registry.end() && it->first.first == peer; ++it) ++ofPeer;
  if (ofPeer >= shared.limits.maxConnectionsPerPeer && ofPeer > 0) {
    // The peer's oldest connection makes room: a phone that reconnects is not
    // locked out by its own stale connections.
    first->second.connection->close(kServerCloseCode, kConnectionLimitReason);
    registry.erase(first);
  } else if (registry.size() >= shared.limits.maxConnections) {
    connection->close(kServerCloseCode, kConnectionLimitReason);
    return false;
  }
  std::size_t ungranted = 0;
  auto oldest = registry.end();
  for (auto it = registry.begin(); it != registry.end(); ++it) {
    if (it->second.granted) continue;
    ++ungranted;
    if (oldest == registry.end() || it->second.order < oldest->second.order) oldest = it;
  }
  if (ungranted >= shared.limits.maxUngrantedConnections && oldest != registry.end()) {
    oldest->second.connection->close(kServerCloseCode, kConnectionLimitReason);
    registry.erase(oldest);
  }
  registry.emplace(std::pair{peer, connection->stableId()}, Shared::Admitted{connection, ++shared.admissions, false});
  return true;
}

Task<void> serveConnection(std::shared_ptr<Shared> shared, std::shared_ptr<Connection> connection) {
  LiveTask live(shared);
  ConnectionTimes times;
  times.incomingAtUnixMs = unixMilliseconds(*shared->clock);
  const std::shared_ptr<DeadlineQueue> deadlines = connection->quic().deadlines();
  const auto established =
      co_await withDeadline(*deadlines, kServerStepLimit, connection->waitEstablished());
  if (!established || !*established) co_return;  // dropped unreported; the handle's release closes it
  times.handshakeAtUnixMs = unixMilliseconds(*shared->clock);
  const EndpointId peer = *connection->remoteId();
  if (shared->allowedPeer && peer != *shared->allowedPeer) {
    connection->close(kServerCloseCode, kUnauthorizedPeerReason);
    co_return;
  }
  if (!admit(*shared, peer, connection)) co_return;
  shared->endpoint->admitted(connection);
  const auto key = std::pair{peer, connection->stableId()};
  struct Registered {
    Shared& shared;
    std::pair<EndpointId, std::uint64_t> key;
    ~Registered() { shared.registry.erase(key); }
  } registered{*shared, key};

  // A connection that no request of which is granted in time goes.
  QueueTimer ungranted(deadlines, [shared, key, connection] {
    const auto found = shared->registry.find(key);
    if (found != shared->registry.end() && !found->second.granted) {
      connection->close(kServerCloseCode, kConnectionLimitReason);
    }
  });
  ungranted.arm(support::addSaturating(shared->clock->monotonicNow(), shared->limits.ungrantedTime));

  auto server = std::make_shared<ConnectionServer>(shared, connection, times);
  struct Stop {
    ConnectionServer& server;
    ~Stop() { server.stop(); }
  } stop{*server};
  server->start();
  co_await connection->waitClosed();  // then its streams are dropped with the server
}

Task<void> acceptLoop(std::shared_ptr<Shared> shared) {
  TaskSet connections;
  for (;;) {
    auto connection = co_await shared->endpoint->accept();
    if (!connection) co_return;
    connections.spawn(shared->executor, [shared, connection]() { return serveConnection(shared, connection); });
  }
}

}  // namespace

SubscriptionOutput::SubscriptionOutput(std::shared_ptr<Stream> stream, support::Executor executor,
                                       std::shared_ptr<support::Clock> clock)
    : executor_(std::move(executor)), clock_(std::move(clock)), stream_(std::move(stream)) {}

Task<void> SubscriptionOutput::send(Bytes bytes) {
  if (bytes.size() > kMaxReplyBytes) support::raise(TransportError::Response, "a reply over its limit");
  auto self = shared_from_this();
  auto onStrand = onExecutor(executor_, [self, bytes = std::move(bytes)]() mutable -> Task<void> {
    co_await self->write(std::move(bytes));
  });
  co_await std::move(onStrand);
}

Task<bool> SubscriptionOutput::sendAbsent() {
  try {
    co_await write(std::nullopt);
    co_return true;
  } catch (const support::Error&) {
    co_return false;
  }
}

Task<void> SubscriptionOutput::write(std::optional<Bytes> item) {
  auto self = shared_from_this();
  auto turn = co_await turn_.lock();
  std::optional<StreamError> failure;
  const std::shared_ptr<DeadlineQueue> deadlines = stream_->quic().connection()->deadlines();
  const bool done = co_await withDeadline(*deadlines, kServerWriteLimit, [&]() -> Task<void> {
    failure = co_await self->stream_->write(frameReplyItem(item));
  });
  if (!done) support::raise(TransportError::Deadline, "the subscription's stream did not take the reply");
  if (failure) support::raise(TransportError::Connection, "the subscription's stream is gone");
}

Task<std::shared_ptr<PeerServer>> PeerServer::start(EndpointContext context, PeerServerArguments arguments,
                                                    std::vector<std::string> processArguments, ServerLimits limits) {
  const RelayUrl relay = relayUrl(arguments.relay);
  std::optional<EndpointId> allowed;
  if (arguments.allowedPeer) {
    allowed = EndpointId::parseHexOrBase32(*arguments.allowedPeer);
    if (!allowed) support::raise(TransportError::Configuration, "the allowed peer is not an endpoint id");
  }
  const PathMode mode = serverPathMode(processArguments);
  EndpointOptions options;
  options.accept = true;
  options.maxConnections = limits.maxConnections + limits.maxHandshakes;
  options.maxIncomingStreams = limits.maxStreamsPerConnection;
  auto endpoint = co_await PeerEndpoint::bind(context, std::move(arguments.secret), relay, mode, options);

  std::shared_ptr<PeerServer> server(new PeerServer());
  server->endpoint_ = endpoint;
  auto shared = std::make_shared<Shared>();
  shared->endpoint = endpoint;
  shared->executor = endpoint->executor();
  shared->clock = endpoint->clock();
  shared->allowedPeer = allowed;
  shared->handler = std::move(arguments.handler);
  shared->subscriptions = std::move(arguments.subscriptions);
  shared->duplexes = std::move(arguments.duplexes);
  shared->limits = limits;
  shared->budget = std::make_shared<RequestBudget>(limits.maxPendingRequestBytes);
  server->shared_ = shared;
  server->acceptLoop_ =
      support::ScopedTask<void>(support::spawn(shared->executor, [shared]() { return acceptLoop(shared); }));
  co_return server;
}

PeerServer::~PeerServer() {
  acceptLoop_.cancel();
  if (endpoint_) endpoint_->closeSoon();
}

Task<void> PeerServer::close() {
  acceptLoop_.cancel();
  auto shared = shared_;
  auto onStrand = onExecutor(shared->executor, [shared]() -> Task<void> {
    co_await shared->endpoint->close();
    shared->registry.clear();
    // Every connection has ended, so every serving task has been cancelled:
    // their ends give the handlers back before the close returns.
    auto ended = support::withTimeout(*shared->clock, kCloseWaitLimit, [shared]() -> Task<void> {
      while (shared->liveTasks > 0) {
        const std::uint64_t seen = shared->tasksEnded.version();
        co_await shared->tasksEnded.changed(seen);
      }
    });
    co_await std::move(ended);
  });
  co_await std::move(onStrand);
}

Task<void> PeerServer::disconnectPeer(std::string endpointId) {
  const auto peer = EndpointId::parseHexOrBase32(endpointId);
  if (!peer) support::raise(TransportError::Configuration, "not an endpoint id");
  auto shared = shared_;
  auto onStrand = onExecutor(shared->executor, [shared, peer = *peer]() -> Task<void> {
    auto& registry = shared->registry;
    for (auto it = registry.lower_bound({peer, 0}); it != registry.end() && it->first.first == peer;) {
      it->second.connection->close(kServerCloseCode, kPairingRevokedReason);
      it = registry.erase(it);
    }
    co_return;
  });
  co_await std::move(onStrand);
}

Task<std::vector<std::string>> PeerServer::relayReady(std::uint64_t timeoutMs) {
  auto endpoint = endpoint_;
  auto onStrand = onExecutor(endpoint->executor(), [endpoint, timeoutMs]() -> Task<std::vector<std::string>> {
    const bool online =
        co_await support::withTimeout(*endpoint->clock(), durationOfMilliseconds(timeoutMs), endpoint->waitOnline());
    if (!online) support::raise(TransportError::Deadline, "the relay is not connected");
    co_return endpoint->directAddresses();
  });
  co_return co_await std::move(onStrand);
}

Task<RelayObservation> PeerServer::waitForRelayChange(std::optional<RelayObservation> previous) {
  auto endpoint = endpoint_;
  auto onStrand = onExecutor(endpoint->executor(), [endpoint, previous]() -> Task<RelayObservation> {
    co_return co_await endpoint->waitForRelayChange(previous);
  });
  co_return co_await std::move(onStrand);
}

Task<std::size_t> PeerServer::connectionCount() {
  auto shared = shared_;
  auto onStrand = onExecutor(shared->executor,
                                [shared]() -> Task<std::size_t> { co_return shared->registry.size(); });
  co_return co_await std::move(onStrand);
}

}  // namespace varn::peer_transport
