/*
 * Keeps a connector's presence alive at the relay and tells devices which connectors are online.
 * `heartbeat` runs a WebSocket with one beat at a time, while `snapshot` and `watch` fetch
 * statuses once or as an event stream. `follow` joins those two in repeated attempts with growing
 * pauses, and `followAttempt` merges their results through one event queue. Copies share one
 * `State`, whose mutex guards the socket table and the closed flag, so `close` on one copy reaches
 * the work of the others.
 */
#include "relay/relay_presence.h"
#include "support/json_library.h"

#include <boost/asio/this_coro.hpp>
#include <list>
#include <variant>

#include "net/url_transport_error.h"
#include "net/websocket_connection.h"
#include "relay/detail/relay_http.h"
#include "relay/detail/relay_text.h"
#include "relay/detail/task_groups.h"
#include "relay/relay_presence_frame.h"
#include "relay/relay_transport_error.h"
#include "support/async_stream.h"
#include "support/json_codec.h"
#include "support/random.h"
#include "support/task_group.h"

namespace varn::relay {

using support::Task;
using namespace std::chrono_literals;

namespace {

constexpr support::Duration openingTimeout = 60s;
constexpr support::Duration snapshotTimeout = 8s;
constexpr support::Duration eventsTimeout = 60s;
// An attempt of `follow` that ends sooner than this counts as short and lengthens the pauses.
constexpr support::Duration shortAttempt = 15s;
constexpr std::size_t followBuffer = 64;

// One online report of the relay.
struct PresenceUpdate {
  std::string connector;
  // Absent means that the relay makes no statement, which `statusOf` turns into `unknown` and not
  // into `offline`.
  std::optional<bool> online;
  std::optional<std::string> eventID;
  static auto jsonFields() {
    return support::FieldTable{support::field("connector", &PresenceUpdate::connector),
                      support::field("online", &PresenceUpdate::online),
                      support::field("eventID", &PresenceUpdate::eventID)};
  }
};

RelayHostStatus statusOf(const std::optional<bool>& online) {
  if (!online) return RelayHostStatus::unknown;
  return *online ? RelayHostStatus::online : RelayHostStatus::offline;
}

// No map means that the snapshot failed; an empty map is an answer that names no connector.
// `followAttempt` treats the two differently.
struct FollowSnapshot {
  std::optional<std::map<std::string, RelayHostStatus>> statuses;
};
struct FollowStream {
  std::string connector;
  RelayHostStatus status;
};
// Put in the queue after the last stream report, so the consumer handles those reports before it
// learns of the end.
struct FollowStreamEnded {};
using FollowEvent = std::variant<FollowSnapshot, FollowStream, FollowStreamEnded>;

}  // namespace

// Held by shared pointer: running calls keep their own reference, so the session and the mutex
// outlive the `RelayPresence` they were started from.
struct RelayPresence::State {
  std::shared_ptr<RelaySessions> sessions;
  std::string origin;
  std::shared_ptr<net::HTTPSession> session;
  std::shared_ptr<support::Clock> clock;

  std::mutex mutex;
  // The sockets of heartbeats running now, each removed when its heartbeat
  // ends (a Mac whose relay stays unreachable starts one per attempt).
  std::map<std::uint64_t, std::weak_ptr<net::WebSocketConnection>> sockets;  // guarded by mutex
  std::uint64_t nextSocket = 0;                                              // guarded by mutex
  // Nothing sets this back, so a heartbeat started after `close` finds its socket aborted.
  bool closed = false;                                                       // guarded by mutex

  // The POST of `kind` ("snapshot" or "events") with the grants as body.
  net::HTTPRequest phoneRequest(std::string_view kind, const std::vector<std::string>& tokens,
                                support::Duration timeout) const {
    // Checked before any request exists, so an empty or oversized list costs no network call.
    if (tokens.empty() || tokens.size() > static_cast<std::size_t>(grantsPerSubscription)) {
      raise(RelayTransportError::invalidConfiguration);
    }
    net::HTTPRequest request;
    request.method = "POST";
    request.url = detail::appendPath(origin, {"presence/v1", kind});
    request.timeout = timeout;
    request.headers.add("Content-Type", "application/json");
    request.body = support::toBytes(nlohmann::json{{"tokens", tokens}}.dump());
    return request;
  }
};

std::optional<std::string> RelayPresence::httpsOrigin(std::string_view url) { return detail::httpsOrigin(url); }

RelayPresence::RelayPresence(std::shared_ptr<RelaySessions> sessions, std::string_view origin)
    : state_(std::make_shared<State>()) {
  auto normalized = detail::httpsOrigin(origin);
  if (!normalized) raise(RelayTransportError::invalidConfiguration);
  state_->sessions = std::move(sessions);
  state_->origin = std::move(*normalized);
  state_->clock = state_->sessions->clock();
  net::HTTPSessionConfiguration configuration;
  configuration.requestTimeout = 40s;
  // The long limit leaves room for the event stream, which stays open while statuses are watched.
  configuration.resourceTimeout = std::chrono::hours(24);
  state_->session = state_->sessions->makeSession(configuration);
}

const std::string& RelayPresence::origin() const { return state_->origin; }

void RelayPresence::close() const {
  state_->session->cancelAll();
  std::map<std::uint64_t, std::weak_ptr<net::WebSocketConnection>> sockets;
  {
    std::lock_guard lock(state_->mutex);
    // Setting the flag and taking the table under one lock leaves no gap: a concurrent heartbeat
    // has either registered its socket, which is aborted below, or sees `closed` and aborts it
    // itself.
    state_->closed = true;
    sockets.swap(state_->sockets);
  }
  // Runs without the lock, because a heartbeat that ends takes the same mutex to remove its entry.
  for (auto& [id, weak] : sockets) {
    if (auto socket = weak.lock()) socket->abort();
  }
}

std::size_t RelayPresence::heartbeatSockets() const {
  std::lock_guard lock(state_->mutex);
  return state_->sockets.size();
}

// --- the Mac's heartbeat ---

Task<void> RelayPresence::heartbeat(std::string connector, std::string token, Acknowledged acknowledged) const {
  if (!detail::isSegment(connector)) raise(RelayTransportError::invalidConfiguration);
  const auto state = state_;
  // `substr(5)` cuts off the letters "https" and keeps everything from "://" on, so "wss" takes
  // their place. This relies on the constructor having accepted only an https origin.
  const std::string url = "wss" + detail::appendPath(state->origin, {"presence/v1", "kiv", connector}).substr(5);
  net::WebSocketOptions options;
  options.headers = {{"Authorization", "Bearer " + token}};
  options.maxMessageBytes = maxIncomingMessageBytes;
  options.openTimeout = openingTimeout;
  options.clock = state->clock;
  options.trust = state->sessions->trust();
  const support::Executor executor = co_await boost::asio::this_coro::executor;
  std::shared_ptr<net::WebSocketConnection> socket;
  try {
    socket = net::WebSocketConnection::start(executor, url, std::move(options));
  } catch (const net::URLTransportError&) {
    raise(RelayTransportError::invalidConfiguration);
  }
  // Stays 0 for a socket that was not registered. Real ids start at 1, so erasing 0 later removes
  // nobody's entry.
  std::uint64_t id = 0;
  {
    std::lock_guard lock(state->mutex);
    if (state->closed) {
      socket->abort();
    } else {
      id = ++state->nextSocket;
      // The table holds a weak pointer, so it does not keep a socket alive after its heartbeat.
      state->sockets.emplace(id, socket);
    }
  }
  // Forgets the socket however the heartbeat ends.
  struct Forget {
    std::shared_ptr<State> state;
    std::uint64_t id;
    // Runs on return and on exceptions alike. If `close` has already emptied the table, the erase
    // finds nothing and does no harm.
    ~Forget() {
      std::lock_guard lock(state->mutex);
      state->sockets.erase(id);
    }
  } forget{state, id};

  for (;;) {
    // Cancellation seen here ends the heartbeat quietly, whereas one that interrupts a beat or the
    // pause leaves as an exception.
    const bool cancelledBetweenBeats = support::isCancelled(co_await support::cancellationState);
    if (cancelledBetweenBeats) {
      socket->close(net::webSocketCloseNormal);
      co_return;
    }
    // A new id for each beat means that a late answer to an earlier beat cannot pass for this one:
    // "beat:" plus the id must come back as "ack:" plus the same id.
    const std::string beat = "beat:" + detail::lowerUuid(support::Uuid::random());
    const std::string expected = "ack:" + beat.substr(5);
    // One beat: the exchange races its 8-second allowance.
    auto exchange = [socket, beat, expected]() -> Task<bool> {
      support::Bytes message = support::toBytes(beat);
      co_await socket->send(std::move(message), /*text=*/true);
      const net::WebSocketMessage reply = co_await socket->receive();
      // A binary message is refused even if its bytes match.
      if (!reply.text || support::toString(reply.data) != expected) raise(RelayTransportError::invalidResponse);
      co_return true;
    };
    std::exception_ptr failure;
    try {
      const std::optional<bool> acknowledgedInTime =
          co_await support::withTimeout(*state->clock, beatAllowance, std::move(exchange));
      // No value means that the allowance ran out. The error raised here is caught just below, so
      // a timeout takes the same path as a failed send or a wrong answer.
      if (!acknowledgedInTime) {
        socket->close(net::webSocketCloseGoingAway);
        raise(RelayTransportError::deadlineExceeded);
      }
    } catch (...) {
      // Only stored here, because C++ forbids `co_await` inside a catch handler and the check for
      // cancellation needs one.
      failure = std::current_exception();
    }
    if (failure) {
      const bool cancelled = support::isCancelled(co_await support::cancellationState);
      // The close code tells the relay whether the heartbeat was stopped on purpose or broke down.
      socket->close(cancelled ? net::webSocketCloseNormal : net::webSocketCloseGoingAway);
      std::rethrow_exception(failure);
    }
    // Reached only after a matching answer in time; an empty callback is allowed.
    if (acknowledged) acknowledged();
    try {
      co_await state->clock->sleep(beatPause);
    } catch (...) {
      socket->close(net::webSocketCloseNormal);
      throw;
    }
  }
}

// --- the device's side ---

std::map<std::string, RelayHostStatus> RelayPresence::decodeSnapshot(std::string_view body) {
  const auto updates = support::decodeJsonText<std::vector<PresenceUpdate>>(body);
  std::map<std::string, RelayHostStatus> statuses;
  // If a connector appears twice, its later entry wins.
  for (const auto& update : updates) statuses[update.connector] = statusOf(update.online);
  return statuses;
}

RelayPresence::Report RelayPresence::decodeEvent(std::string_view payload) {
  const auto update = support::decodeJsonText<PresenceUpdate>(payload);
  return Report{update.connector, statusOf(update.online)};
}

Task<std::map<std::string, RelayHostStatus>> RelayPresence::snapshot(std::vector<std::string> tokens) const {
  const auto state = state_;
  net::HTTPRequest request = state->phoneRequest("snapshot", tokens, snapshotTimeout);
  std::shared_ptr<net::HTTPStream> stream = co_await state->session->stream(std::move(request));
  if (stream->head().status != 200) {
    stream->cancel();
    raiseStatus(stream->head().status);
  }
  support::Bytes body;
  for (;;) {
    std::optional<support::Bytes> piece = co_await stream->next();
    if (!piece) break;
    // Compares with the room left, so the body stays within the limit before anything is appended:
    // with 100 bytes of room, a piece of 100 fits and one of 101 ends the call. The subtraction
    // cannot wrap, as `body` never exceeds the limit.
    if (piece->size() > maxSnapshotBytes - body.size()) {
      stream->cancel();
      raise(RelayTransportError::invalidResponse);
    }
    body.insert(body.end(), piece->begin(), piece->end());
  }
  co_return decodeSnapshot(support::toString(body));
}

Task<void> RelayPresence::watch(std::vector<std::string> tokens, Update update) const {
  const auto state = state_;
  net::HTTPRequest request = state->phoneRequest("events", tokens, eventsTimeout);
  request.headers.add("Accept", "text/event-stream");
  std::shared_ptr<net::HTTPStream> stream = co_await state->session->stream(std::move(request));
  if (stream->head().status != 200) {
    stream->cancel();
    raiseStatus(stream->head().status);
  }
  // A 200 with another content type, such as an HTML page, would otherwise be fed to the frame
  // parser.
  if (stream->head().mimeType() != "text/event-stream") {
    stream->cancel();
    raise(RelayTransportError::invalidResponse);
  }
  // Lives across pieces, because an event may be split between two of them, and one piece may
  // complete several events.
  PresenceFrame frame;
  for (;;) {
    std::optional<support::Bytes> piece = co_await stream->next();
    if (!piece) co_return;  // an unfinished block at the end is dropped
    for (const std::uint8_t byte : *piece) {
      const std::optional<support::Bytes> payload = frame.append(byte);
      if (!payload) continue;
      const Report report = decodeEvent(support::toString(*payload));
      // Stops a cancelled watch from delivering one more report. Since `update` is awaited, no
      // further byte is handled until the receiver is done with this one.
      co_await support::checkCancellation();
      co_await update(report.connector, report.status);
    }
  }
}

// Runs one snapshot and one stream side by side and feeds both into a queue that this coroutine
// alone reads, so `update` is never called for two events at once. Returns when both halves have
// answered or ended, when the stream ends after giving a report, or on cancellation; both tasks
// are drained before it returns.
Task<void> RelayPresence::followAttempt(std::set<std::string> connectors, SnapshotFunction snapshot,
                                        WatchFunction watch, Update update) {
  // Named variables, not a structured binding: lambdas below capture them.
  auto made = support::makeAsyncStream<FollowEvent>(support::StreamBuffering::newest(followBuffer));
  auto events = std::move(made.first);
  auto continuation = std::move(made.second);
  support::TaskGroup<void> group(co_await boost::asio::this_coro::executor);
  group.spawn([continuation, snapshot]() -> Task<void> {
    auto statuses = co_await snapshot();
    continuation.yield(FollowSnapshot{std::move(statuses)});
  });
  group.spawn([continuation, connectors, watch]() -> Task<void> {
    EventSink sink = [continuation, connectors](std::string connector, RelayHostStatus status) {
      // Reports about connectors that nobody asked for are dropped here.
      if (connectors.contains(connector)) continuation.yield(FollowStream{std::move(connector), status});
    };
    co_await watch(std::move(sink));
    continuation.yield(FollowStreamEnded{});
  });

  // Connectors the stream has reported. The stream is taken as newer than the snapshot: if it says
  // A is online and the snapshot then lists A and B as offline, A stays online and only B is
  // updated.
  std::set<std::string> seen;
  bool snapshotAnswered = false;
  bool streamEnded = false;
  try {
    for (;;) {
      std::optional<FollowEvent> event = co_await events.next();
      if (!event) break;
      const bool cancelled = support::isCancelled(co_await support::cancellationState);
      if (cancelled) break;
      if (auto* answered = std::get_if<FollowSnapshot>(&*event)) {
        // A failed snapshot changes no status, yet still counts as answered below.
        if (answered->statuses) {
          for (const auto& connector : connectors) {
            if (seen.contains(connector)) continue;
            const auto found = answered->statuses->find(connector);
            // A connector that is missing from a successful snapshot is reported as `unknown`, not
            // left without a report.
            const RelayHostStatus status =
                found == answered->statuses->end() ? RelayHostStatus::unknown : found->second;
            co_await update(connector, status);
          }
        }
        // The stream ended earlier and the attempt was only waiting for this answer.
        if (streamEnded) break;
        snapshotAnswered = true;
      } else if (auto* reported = std::get_if<FollowStream>(&*event)) {
        seen.insert(reported->connector);
        co_await update(reported->connector, reported->status);
      } else {
        // With a snapshot or a stream report in hand nothing more is worth waiting for. Otherwise
        // the attempt stays open, so that a stream failing at once does not discard a snapshot
        // still on its way.
        if (snapshotAnswered || !seen.empty()) break;
        streamEnded = true;
      }
    }
  } catch (...) {
    // Only a cancellation ends an attempt early: the halves never fail.
  }
  continuation.finish();
  // With throwing left on, an already cancelled coroutine would leave at the next `co_await` and
  // skip the drain. It is switched back on once both tasks are finished.
  co_await boost::asio::this_coro::throw_if_cancelled(false);
  co_await detail::cancelAndDrain(group);
  co_await boost::asio::this_coro::throw_if_cancelled(true);
}

Task<void> RelayPresence::follow(std::vector<std::string> tokens, std::set<std::string> connectors,
                                 Update update) const {
  const auto state = state_;
  // A copy shares the state, so the lambdas do not depend on the object `follow` was called on.
  const RelayPresence self = *this;
  SnapshotFunction snapshotFunction = [self, tokens]() -> Task<std::optional<std::map<std::string, RelayHostStatus>>> {
    try {
      co_return co_await self.snapshot(tokens);
    } catch (...) {
      // Cancellation must pass through; turned into an empty snapshot, it would look like an
      // ordinary failure.
      if (support::isCancellation(std::current_exception())) throw;
      // A snapshot that fails is none: the attempt goes on with the stream.
      co_return std::nullopt;
    }
  };
  WatchFunction watchFunction = [self, tokens](EventSink sink) -> Task<void> {
    // Adapts the plain sink to the awaitable callback that `watch` expects; it finishes without
    // suspending.
    Update forward = [sink](std::string connector, RelayHostStatus status) -> Task<void> {
      sink(std::move(connector), status);
      co_return;
    };
    try {
      co_await self.watch(tokens, std::move(forward));
    } catch (...) {
      if (support::isCancellation(std::current_exception())) throw;
      // The stream ended.
    }
  };
  std::int64_t step = 1;
  try {
    for (;;) {
      const bool cancelledBefore = support::isCancelled(co_await support::cancellationState);
      if (cancelledBefore) co_return;
      // The monotonic clock keeps changes of the wall clock out of the measured length.
      const support::Instant started = state->clock->monotonicNow();
      co_await followAttempt(connectors, snapshotFunction, watchFunction, update);
      // `followAttempt` returns normally even when cancelled, so cancellation has to be looked up
      // here, before the `unknown` reports go out.
      const bool cancelledDuring = support::isCancelled(co_await support::cancellationState);
      if (cancelledDuring) co_return;
      // Between attempts nothing observes the connectors, so their last status may be stale.
      for (const auto& connector : connectors) co_await update(connector, RelayHostStatus::unknown);
      // Measured after the reports above, so the time their receivers take counts towards the
      // attempt.
      const bool wasShort = state->clock->monotonicNow() - started < shortAttempt;
      // The random milliseconds keep many clients that lost the relay together from returning at
      // the same moment.
      const support::Duration delay = (wasShort ? std::chrono::seconds(step) : std::chrono::seconds(1)) +
                                      std::chrono::milliseconds(support::systemRandom().uniform(251));
      try {
        co_await state->clock->sleep(delay);
      } catch (...) {
        // An interrupted pause is no error; cancellation is looked at next.
      }
      const bool cancelledAfter = support::isCancelled(co_await support::cancellationState);
      if (cancelledAfter) co_return;
      // Short attempts in a row wait about 1, 2, 4, 8, 15 and again 15 seconds. A long attempt is
      // followed by a pause of about 1 second and sets the step to 2, so a short one right after
      // it waits about 2.
      step = wasShort ? std::min<std::int64_t>(step * 2, 15) : 2;
    }
  } catch (const std::exception& e) {
    // Only a cancellation gets here; `follow` ends without a report.
    if (!support::isCancellation(e)) throw;
  }
}

}  // namespace varn::relay
