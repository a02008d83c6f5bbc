#include "peer-transport/peer_server.h"

#include <map>

#include "peer-transport/race.h"
#include "peer-transport/relay_status.h"
#include "peer-transport/rpc.h"
#include "support/clock.h"
#include "support/error.h"

namespace varn::peer_transport {

using support::Bytes;
using support::Task;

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
  // Strand only.
  std::map<std::pair<EndpointId, std::uint64_t>, std::shared_ptr<Connection>> registry;
  std::size_t openStreams = 0;
};

namespace {

using Shared = PeerServer::Shared;

struct ConnectionTimes {
  std::uint64_t incomingAtUnixMs = 0;
  std::uint64_t handshakeAtUnixMs = 0;
};

Task<void> serveCall(std::shared_ptr<Shared> shared, std::shared_ptr<Stream> stream, std::string peer,
                     Bytes request, Reservation reservation, ConnectionTimes times) {
  struct Attempt {
    std::string id;
    std::uint64_t startedAtUnixMs = 0;
    support::Instant start;
  };
  std::optional<Attempt> attempt;
  bool written = false;
  const bool completed = co_await support::withTimeout(*shared->clock, kServerStepLimit, [&]() -> Task<void> {
    std::optional<Bytes> reply;
    try {
      reservation.release();  // the request is the handler's from here
      HandlerReply answer = co_await shared->handler->handle(peer, std::move(request));
      if (answer.bytes.size() <= kMaxReplyBytes) {
        reply = std::move(answer.bytes);
        if (answer.attemptId) {
          attempt = Attempt{*answer.attemptId, unixMilliseconds(*shared->clock), shared->clock->monotonicNow()};
        }
      }
    } catch (const support::Error& error) {
      if (!isDeclaredFailure(error)) throw;
    }
    const auto failure = co_await stream->write(frameReplyItem(reply));
    written = !failure;
  });
  if (!attempt) co_return;
  ResponseWriteTiming timing;
  timing.attemptId = attempt->id;
  timing.startedAtUnixMs = attempt->startedAtUnixMs;
  timing.elapsedMs = millisecondsBetween(attempt->start, shared->clock->monotonicNow());
  timing.outcome = !completed ? "timedOut" : written ? "submitted" : "writeFailed";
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
    co_await support::withTimeout(*shared->clock, kServerWriteLimit, output->sendAbsent());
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

Task<void> serveStream(std::shared_ptr<Shared> shared, std::shared_ptr<Connection> connection,
                       std::shared_ptr<Stream> stream, std::shared_ptr<RequestBudget> connectionBudget,
                       ConnectionTimes times) {
  ++shared->openStreams;
  struct Count {
    Shared& shared;
    ~Count() { --shared.openStreams; }
  } count{*shared};
  const std::string peer = connection->remoteId()->text();
  auto read = co_await support::withTimeout(*shared->clock, kServerStepLimit,
                                            readRequest(*stream, connectionBudget, shared->budget));
  if (!read || !*read) co_return;  // no request in time, or an unreadable one: only this stream ends
  ReadRequest& incoming = **read;
  stream->watchSendEnd();
  if (auto* call = std::get_if<Request>(&incoming.wire)) {
    co_await serveCall(shared, stream, peer, std::move(call->bytes), std::move(incoming.reservation), times);
  } else if (auto* subscription = std::get_if<SubscriptionRequest>(&incoming.wire)) {
    co_await serveSubscription(shared, stream, peer, std::move(subscription->bytes), std::move(incoming.reservation));
  } else {
    auto& duplex = std::get<DuplexRequest>(incoming.wire);
    co_await serveDuplex(shared, stream, peer, std::move(duplex.bytes), std::move(incoming.reservation));
  }
}

// Admits a connection under the limits: false when it was refused.
bool admit(Shared& shared, const EndpointId& peer, const std::shared_ptr<Connection>& connection) {
  auto& registry = shared.registry;
  const auto first = registry.lower_bound({peer, 0});
  std::size_t ofPeer = 0;
  for (auto it = first; it != registry.end() && it->first.first == peer; ++it) ++ofPeer;
  if (ofPeer >= shared.limits.maxConnectionsPerPeer && ofPeer > 0) {
    // The peer's oldest connection makes room: a phone that reconnects is not
    // locked out by its own stale connections.
    first->second->close(kServerCloseCode, kConnectionLimitReason);
    registry.erase(first);
  } else if (registry.size() >= shared.limits.maxConnections) {
    connection->close(kServerCloseCode, kConnectionLimitReason);
    return false;
  }
  registry.emplace(std::pair{peer, connection->stableId()}, connection);
  return true;
}

Task<void> serveConnection(std::shared_ptr<Shared> shared, std::shared_ptr<Connection> connection) {
  ConnectionTimes times;
  times.incomingAtUnixMs = unixMilliseconds(*shared->clock);
  const auto established =
      co_await support::withTimeout(*shared->clock, kServerStepLimit, connection->waitEstablished());
  if (!established || !*established) co_return;  // dropped unreported; the handle's release closes it
  times.handshakeAtUnixMs = unixMilliseconds(*shared->clock);
  const EndpointId peer = *connection->remoteId();
  if (shared->allowedPeer && peer != *shared->allowedPeer) {
    connection->close(kServerCloseCode, kUnauthorizedPeerReason);
    co_return;
  }
  if (!admit(*shared, peer, connection)) co_return;
  const auto key = std::pair{peer, connection->stableId()};
  struct Registered {
    Shared& shared;
    std::pair<EndpointId, std::uint64_t> key;
    ~Registered() { shared.registry.erase(key); }
  } registered{*shared, key};

  auto budget = std::make_shared<RequestBudget>(shared->limits.maxPendingRequestBytesPerConnection);
  TaskSet streams;  // declared last: its tasks are cancelled first
  for (;;) {
    auto stream = co_await connection->accept();
    if (!stream) co_return;  // the connection ended: its streams are cancelled with the set
    if (shared->openStreams >= shared->limits.maxOpenStreams) continue;  // dropped unread
    streams.spawn(shared->executor, [shared, connection, stream, budget, times]() {
      return serveStream(shared, connection, stream, budget, times);
    });
  }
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
  const bool done = co_await support::withTimeout(*clock_, kServerWriteLimit, [&]() -> Task<void> {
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
      it->second->close(kServerCloseCode, kPairingRevokedReason);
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
