#include "peer-transport/peer_client.h"

#include <boost/asio/ip/address.hpp>

#include "peer-transport/race.h"
#include "peer-transport/relay_dial_trace.h"
#include "peer-transport/relay_status.h"
#include "peer-transport/relay_trace.h"
#include "peer-transport/rpc.h"
#include "support/error.h"

namespace varn::peer_transport {

using support::Bytes;
using support::Task;

struct PeerClient::State {
  explicit State(Destination to) : destination(std::move(to)) {}

  std::shared_ptr<PeerEndpoint> endpoint;
  std::shared_ptr<std::atomic<bool>> endpointShared;
  std::shared_ptr<support::Clock> clock;
  Destination destination;
  PathMode mode = PathMode::automatic;
  Flag closed;
  AsyncMutex leaseLock;
  std::unique_ptr<EndpointLease> lease;  // under leaseLock
  AsyncMutex connectionLock;
  std::shared_ptr<Connection> connection;  // under connectionLock
};

namespace {

using State = PeerClient::State;

struct DialProgress {
  std::optional<RelayDialTrace> trace;
  std::optional<support::Instant> quicStarted;
  std::shared_ptr<std::atomic<bool>> endpointShared;
  DialPhase phase = DialPhase::waitingForSlot;
};

bool isShared(const std::shared_ptr<std::atomic<bool>>& flag) {
  return flag && flag->load(std::memory_order_acquire);
}

std::uint64_t since(const support::Clock& clock, support::Instant start) {
  return millisecondsBetween(start, clock.monotonicNow());
}

// A direct address the client may dial, or Configuration.
PacketAddress directAddress(const std::string& text) {
  const auto address = PacketAddress::parse(text);
  if (!address || address->port == 0) support::raise(TransportError::Configuration, "unusable direct address");
  boost::system::error_code ec;
  const auto ip = boost::asio::ip::make_address(text.substr(address->v6 ? 1 : 0, text.rfind(':') - (address->v6 ? 2 : 0)), ec);
  if (ec || ip.is_unspecified() || ip.is_multicast()) {
    support::raise(TransportError::Configuration, "unusable direct address");
  }
  return *address;
}

struct Redial {};
using Observed = std::variant<std::shared_ptr<Connection>, Redial>;

// Drives one handshake while sampling the relay for the dial's trace.
Task<Observed> observeHandshake(Dial& dial, PeerEndpoint& endpoint, RelayDialTrace& trace,
                                const std::shared_ptr<std::atomic<bool>>& endpointShared) {
  support::Clock& clock = *endpoint.clock();
  support::Instant tick = clock.monotonicNow();  // the first tick is due at once
  for (;;) {
    const bool sampling = !trace.milestones.complete() && !isShared(endpointShared);
    if (!sampling) co_return co_await dial.handshake();
    auto winner = co_await race(dial.handshake(), clock.sleepUntil(tick));
    if (winner.index() == 0) co_return std::get<0>(winner);
    if (auto ready = dial.established()) co_return ready;  // a ready handshake wins over a tick
    const support::Instant now = clock.monotonicNow();
    if (trace.sample(endpoint.relayCounters(), millisecondsBetween(trace.started, now))) co_return Redial{};
    while (tick <= now) tick += kRelaySampleInterval;  // missed ticks are skipped
  }
}

// The client's connection: the open one in the slot, or a new dial.
Task<std::shared_ptr<Connection>> connectionFor(State& state, DialProgress& progress) {
  auto held = co_await state.connectionLock.lock();
  if (state.connection && !state.connection->closeInfo()) {
    progress.phase = DialPhase::reusedConnection;
    co_return state.connection;
  }
  for (;;) {
    progress.phase = DialPhase::preparingQuic;
    auto dial = state.endpoint->dial(state.destination);  // throws Connection
    progress.phase = DialPhase::quicHandshake;
    if (!progress.quicStarted) progress.quicStarted = state.clock->monotonicNow();
    std::shared_ptr<Connection> connection;
    if (!progress.trace) {
      connection = co_await dial->handshake();
    } else {
      auto observed = co_await observeHandshake(*dial, *state.endpoint, *progress.trace, progress.endpointShared);
      if (std::holds_alternative<Redial>(observed)) continue;  // the abandoned dial closes its attempts
      connection = std::get<0>(observed);
    }
    state.connection = connection;
    state.endpoint->keep(connection);
    co_return connection;
  }
}

Task<void> closeClient(std::shared_ptr<State> state) {
  auto leaseHeld = co_await state->leaseLock.lock();
  {
    auto connectionHeld = co_await state->connectionLock.lock();
    if (auto connection = std::exchange(state->connection, nullptr)) connection->close(0, kClientClosedReason);
  }
  if (auto lease = std::move(state->lease)) {
    auto releasing = lease->release();
    lease.reset();
    if (releasing) co_await releasing.value();
  }
}

}  // namespace

Task<std::shared_ptr<PeerClient>> PeerClient::make(std::shared_ptr<ClientEndpoints> endpoints, Bytes secret,
                                                   PeerAddress peer, PathMode mode) {
  const RelayUrl relay = relayUrl(peer.relay);
  const auto id = EndpointId::parseHexOrBase32(peer.endpointId);
  if (!id) support::raise(TransportError::Configuration, "the peer is not an endpoint id");
  auto state = std::make_shared<State>(Destination{*id, mode != PathMode::directOnly, {}});
  if (mode != PathMode::relayOnly) {
    for (const auto& text : peer.direct) state->destination.direct.push_back(directAddress(text));
  }
  if (!state->destination.viaRelay && state->destination.direct.empty()) {
    support::raise(TransportError::Configuration, "no relay and no direct address");
  }
  state->mode = mode;
  auto lease = co_await endpoints->acquire(std::move(secret), relay, mode);
  state->endpoint = lease->endpoint();
  state->endpointShared = lease->sharedFlag();
  state->clock = state->endpoint->clock();
  state->lease = std::move(lease);
  co_return std::shared_ptr<PeerClient>(new PeerClient(std::move(state)));
}

PeerClient::~PeerClient() {
  if (state_->closed.isSet()) return;
  state_->closed.set();
  support::spawn(state_->endpoint->executor(), [state = state_]() { return closeClient(state); });
}

const std::shared_ptr<PeerEndpoint>& PeerClient::endpoint() const { return state_->endpoint; }

const support::Clock& PeerClient::clock() const { return *state_->clock; }

Task<DialResult> PeerClient::connect(std::uint64_t timeoutMs, support::Instant calledAt) {
  auto state = state_;
  auto onStrand = onExecutor(state->endpoint->executor(), [state, timeoutMs, calledAt]() -> Task<DialResult> {
    support::Clock& clock = *state->clock;
    const support::Instant start = clock.monotonicNow();
    const RelayCounters startCounters = state->endpoint->relayCounters();
    DialProgress progress;
    progress.endpointShared = state->endpointShared;
    if (state->mode != PathMode::directOnly && !isShared(state->endpointShared)) {
      RelayDialTrace trace;
      if (state->mode == PathMode::relayOnly) trace.budgetMs = timeoutMs;
      trace.started = start;
      trace.startCounters = startCounters;
      progress.trace = trace;
    }
    if (state->closed.isSet()) support::raise(TransportError::Connection, "the client is closed");

    DialResult result;
    std::shared_ptr<Connection> connection;
    try {
      auto winner = co_await race(
          state->closed.waitSet(),
          support::withTimeout(clock, durationOfMilliseconds(timeoutMs),
                               [&]() -> Task<std::shared_ptr<Connection>> { co_return co_await connectionFor(*state, progress); }));
      if (winner.index() == 0) support::raise(TransportError::Connection, "the client is closed");
      auto& dialled = std::get<1>(winner);
      if (dialled) {
        connection = *dialled;
        result.outcome = DialConnected{std::make_shared<PeerConnection>(connection, state->clock)};
      } else {
        result.outcome = DialDeadlineExceeded{};
      }
    } catch (const support::Error& error) {
      if (error.is(TransportError::Connection) && state->closed.isSet()) throw;
      result.outcome = DialConnectionFailed{};
    }

    const support::Instant finish = clock.monotonicNow();
    const bool reused = progress.phase == DialPhase::reusedConnection;
    result.phase = progress.phase;
    result.runtimeQueueMs = millisecondsBetween(calledAt, start);
    result.nativeElapsedMs = millisecondsBetween(start, finish);
    if (progress.quicStarted) result.quicStartMs = millisecondsBetween(start, *progress.quicStarted);
    result.nativeCompletedAtUnixMs = unixMilliseconds(clock);
    result.relayAtStart = startCounters;
    result.relayAtFinish = state->endpoint->relayCounters();
    const bool sharedNow = isShared(state->endpointShared);
    if (progress.trace && !reused && !sharedNow) {
      auto& trace = *progress.trace;
      trace.milestones.sample(startCounters, result.relayAtFinish, result.nativeElapsedMs);
      result.relayOpenObservedMs = trace.milestones.openMs;
      result.relayFirstSendObservedMs = trace.milestones.firstSendMs;
      result.relayFirstReceiveObservedMs = trace.milestones.firstReceiveMs;
      result.relayRedialMs = trace.redialMs;
    }
    if (state->mode == PathMode::relayOnly && !sharedNow && !reused &&
        result.relayAtFinish.opened == startCounters.opened + 1) {
      result.relayAccessStages = trace::takeMeasurement(start, finish);
    }
    if (connection && !reused) result.quicLostPackets = connection->stats().lostPackets;
    if (connection) result.path = pathWord(connection->path());
    co_return result;
  });
  co_return co_await std::move(onStrand);
}

Task<TransportReply> PeerClient::request(Bytes request, std::uint64_t timeoutMs) {
  auto state = state_;
  auto onStrand = onExecutor(
      state->endpoint->executor(), [state, request = std::move(request), timeoutMs]() mutable -> Task<TransportReply> {
        if (state->closed.isSet()) support::raise(TransportError::Connection, "the client is closed");
        support::Clock& clock = *state->clock;
        if (state->connection && !state->connection->closeInfo()) {
          // The usual case: the connection is open, the exchange alone is
          // bounded (closing the client closes it, which ends the exchange).
          auto exchange = call(state->connection, std::move(request), 0, clock, durationOfMilliseconds(timeoutMs));
          co_return co_await std::move(exchange);
        }
        auto exchange = [&]() -> Task<TransportReply> {
          const support::Instant start = clock.monotonicNow();
          DialProgress progress;
          auto connection = co_await connectionFor(*state, progress);
          co_return co_await call(connection, std::move(request), since(clock, start), clock);
        };
        auto winner = co_await race(state->closed.waitSet(),
                                    support::withTimeout(clock, durationOfMilliseconds(timeoutMs), exchange));
        if (winner.index() == 0) support::raise(TransportError::Connection, "the client is closed");
        auto& reply = std::get<1>(winner);
        if (!reply) support::raise(TransportError::Deadline);
        co_return std::move(*reply);
      });
  co_return co_await std::move(onStrand);
}

std::string PeerClient::relayReadiness() const {
  if (state_->closed.isSet()) return "closed";
  return state_->endpoint->relayObservation().state;
}

Task<RelayObservation> PeerClient::waitForRelayChange(std::optional<RelayObservation> previous) {
  auto state = state_;
  auto onStrand = onExecutor(state->endpoint->executor(), [state, previous]() -> Task<RelayObservation> {
    const auto closedObservation = [&] {
      return relayObservationSnapshot(state->endpoint->relayCounters(), "closed", std::nullopt);
    };
    if (state->closed.isSet()) co_return closedObservation();
    auto winner = co_await race(state->closed.waitSet(), state->endpoint->waitForRelayChange(previous));
    if (winner.index() == 0) co_return closedObservation();
    co_return std::get<1>(winner);
  });
  co_return co_await std::move(onStrand);
}

Task<void> PeerClient::close() {
  auto state = state_;
  state->closed.set();
  auto closing = support::spawn(state->endpoint->executor(), [state]() { return closeClient(state); });
  co_await closing.value();
}

}  // namespace varn::peer_transport
