// The daemon's event stream: one loop that keeps a stream connection open,
// reconnects with exponential backoff, resumes from the last delivered
// cursor, fetches a fresh snapshot when the daemon's hello calls for one,
// closes a connection silent for more than 60 s, and gives up after three
// authorization rejections in a row.
#include <algorithm>

#include "bridges/happy/agent-socket/agent_http_response.h"
#include "bridges/happy/agent-socket/agent_socket_bridge.h"
#include "bridges/happy/agent-socket/agent_socket_connection.h"
#include "net/sse_parser.h"
#include "observability/caught_error.h"
#include "observability/logger.h"
#include "support/task_handle.h"
#include "support/text.h"
#include "support/utf8.h"

namespace varn::happy {

using domain::ConnectionState;
using support::Bytes;
using support::Task;

// What one stream session hands back to runEventLoop. It exists only for a session that took a
// hello and then ended; one that throws leaves no outcome, and the loop keeps its old cursor and
// daemon ID.
struct AgentSocketBridge::StreamOutcome {
  std::optional<std::string> lastEventID;
  std::optional<std::string> daemonID;
};

namespace {

// Cursors are opaque texts ordered by the scalars of their NFC forms; no
// numeric reading ("10" sorts before "9").
bool cursorBefore(std::string_view a, std::string_view b) { return support::canonicalCompare(a, b) < 0; }

// Field texts of an event as UTF-8, invalid sequences replaced.
std::optional<std::string> cleanText(const std::optional<std::string>& text) {
  if (!text || support::isValidUtf8(*text)) return text;
  return support::sanitizeUtf8(*text);
}

const observability::Logger kEventLoopLog{"bridge.happy"};

// Closes the connection on every way out of runStreamSession, a throw or cancellation included,
// without waiting for the last reference to go.
struct ClosingStreamConnection {
  std::shared_ptr<AgentSocketConnection> connection;
  ~ClosingStreamConnection() {
    if (connection) connection->close();
  }
};

}  // namespace

// The loop task holds the bridge weakly until it starts and strongly while runEventLoop runs; if
// the bridge is gone by then, the stream just finishes. finish() sits after the try block so that
// the reader sees an end after a failure too.
support::AsyncStream<AgentEvent> AgentSocketBridge::events(std::optional<std::string> after) {
  auto made = support::makeAsyncStream<AgentEvent>();
  support::AsyncStream<AgentEvent>& stream = made.first;
  const support::StreamContinuation<AgentEvent> continuation = made.second;
  std::weak_ptr<AgentSocketBridge> weak = weak_from_this();
  support::TaskHandle<void> loop =
      support::spawn(executor_, [weak, after = std::move(after), continuation]() -> Task<void> {
        if (std::shared_ptr<AgentSocketBridge> bridge = weak.lock()) {
          try {
            auto running = bridge->runEventLoop(after, continuation);
            co_await std::move(running);
          } catch (...) {
            // The stream ends either way; a cancellation writes no line.
            observability::logCaughtError(kEventLoopLog, "the event loop failed", "AgentSocketBridge.events",
                                          std::current_exception());
          }
        }
        continuation.finish();
      });
  continuation.setOnTermination([loop](support::StreamTermination why) {
    if (why == support::StreamTermination::cancelled) loop.cancel();
  });
  return std::move(stream);
}

Task<void> AgentSocketBridge::runEventLoop(std::optional<std::string> after,
                                           support::StreamContinuation<AgentEvent> out) {
  std::optional<std::string> cursor = std::move(after);
  std::optional<std::string> daemonID;
  // The delay for the next failed attempt. With a base of 1 s and a cap of 5 s, failures in a row
  // wait 1, 2, 4, 5 and 5 s; a session that ends normally waits 1 s again and leaves 2 s for a
  // failure after it.
  support::Duration delay = reconnect_.base;
  int authFailures = 0;
  out.yield(agent_event::Connection{ConnectionState::connecting});
  for (;;) {
    const bool cancelledBefore = support::isCancelled(co_await support::cancellationState);
    if (cancelledBefore) co_return;
    support::Duration wait = delay;
    std::optional<StreamOutcome> outcome;
    std::exception_ptr failure;
    try {
      auto session = runStreamSession(cursor, daemonID, out);
      outcome = co_await std::move(session);
    } catch (...) {
      failure = std::current_exception();
    }
    if (outcome) {
      // The resume point moves forward only. A session that throws after delivering entries does
      // not move it, so the next attempt may deliver them again; translateEventLocked drops what
      // it has already applied.
      if (outcome->lastEventID && cursorBefore(cursor.value_or(""), *outcome->lastEventID)) {
        cursor = outcome->lastEventID;
      }
      // A hello without a daemon ID must not erase the known one, which the next session compares
      // with.
      if (outcome->daemonID) daemonID = outcome->daemonID;
      authFailures = 0;
      wait = reconnect_.base;
    } else {
      const bool cancelled = support::isCancelled(co_await support::cancellationState);
      // Cancellation may surface as some other error from an interrupted call, so the task's own
      // state is tested as well as the exception.
      if (cancelled || support::isCancellation(failure)) co_return;
      const std::optional<AgentBridgeError> error = agentBridgeErrorOf(failure);
      if (error && error->kind() == AgentBridgeErrorCode::http && error->status() == 401) {
        // The first two 401 answers in a row go on to the usual wait; the third reports offline,
        // calls onFatal_ and ends the loop. Another kind of failure or a finished session sets the
        // count to zero.
        if (++authFailures >= 3) {
          out.yield(agent_event::Connection{ConnectionState::offline});
          if (onFatal_) onFatal_(*error);
          co_return;
        }
      } else {
        authFailures = 0;
      }
    }
    const bool cancelledAfter = support::isCancelled(co_await support::cancellationState);
    if (cancelledAfter) co_return;
    out.yield(agent_event::Connection{ConnectionState::degraded});
    const bool slept = co_await clock_->reached(wait);
    if (!slept) co_return;
    delay = std::min(wait * 2, reconnect_.cap);
  }
}

Task<AgentSocketBridge::StreamOutcome> AgentSocketBridge::runStreamSession(
    std::optional<std::string> cursor, std::optional<std::string> previousDaemonID,
    support::StreamContinuation<AgentEvent> out) {
  const std::string path = streamPath(cursor);
  auto connecting = AgentSocketConnection::connect(executor_, socketPath_, clock_);
  const std::shared_ptr<AgentSocketConnection> connection = co_await std::move(connecting);
  const ClosingStreamConnection closing{connection};
  const std::string token = tokenProvider_();
  Bytes head = support::toBytes(streamHead(path, token));
  co_await connection->send(std::move(head));

  // The silence watchdog: it refers to the connection weakly and ends with the attempt.
  const support::ScopedTask<void> watchdog(support::spawn(
      executor_, [weak = std::weak_ptr<AgentSocketConnection>(connection), clock = clock_]() -> Task<void> {
        const double limitSeconds = std::chrono::duration<double>(kSilenceLimit).count();
        for (;;) {
          const bool ticked = co_await clock->reached(kWatchdogTick);
          if (!ticked) co_return;
          const std::shared_ptr<AgentSocketConnection> watched = weak.lock();
          if (!watched || watched->isClosed()) co_return;
          // Silence is checked once per tick, so the close can come up to about a tick late.
          // Closing makes the waiting next() answer none: after a hello the session then ends as a
          // normal one and is retried after the base delay.
          if (watched->secondsSinceLastByte() > limitSeconds) {
            watched->close();
            co_return;
          }
        }
      }));

  AgentHTTPHeadParser headParser;
  std::optional<AgentBodyDecoder> decoder;
  net::SseFrameParser events;
  std::optional<std::string> lastEventID = cursor;
  bool helloTaken = false;
  std::optional<std::string> helloDaemonID;

  while (std::optional<Bytes> chunk = co_await connection->next()) {
    const std::string_view bytes(reinterpret_cast<const char*>(chunk->data()), chunk->size());
    std::vector<std::string> segments;
    if (!decoder) {
      // feed answers nothing until the whole head has arrived, then the bytes that followed it;
      // those are the start of the body and go to the decoder, or the first events would be lost.
      std::optional<std::string> rest = headParser.feed(bytes);
      if (!rest) continue;
      const AgentHTTPHeadParser::Head& answer = *headParser.head();
      if (answer.status < 200 || answer.status > 299) throw AgentBridgeError::http(answer.status, snippet(*rest));
      decoder.emplace(answer.headers);
      segments = decoder->feed(*rest);
    } else {
      segments = decoder->feed(bytes);
    }
    if (decoder->malformed()) throw AgentBridgeError::malformed("malformed chunked body");
    for (const std::string& segment : segments) {
      std::vector<net::SseFrame> frames;
      try {
        frames = events.feed(segment);
      } catch (const support::Error&) {
        throw AgentBridgeError::malformed("event stream frame too large");
      }
      for (const net::SseFrame& frame : frames) {
        const net::SseEvent* event = std::get_if<net::SseEvent>(&frame);
        if (!event) continue;  // a comment: heartbeats and the like
        const std::optional<std::string> data = cleanText(event->data);
        if (event->type == "hello" && !helloTaken) {
          const std::optional<AgentHello> hello = AgentHello::make(data.value_or(""));
          // A snapshot is needed when the hello tells of a gap, when the daemon is another one
          // than last time, or when we asked to resume and it does not confirm that. With a
          // cursor, an unreadable hello therefore calls for a snapshot; with no cursor it does
          // not.
          const bool needsSnapshot =
              (hello && hello->gap) ||
              (hello && hello->daemonID && previousDaemonID && *hello->daemonID != *previousDaemonID) ||
              (cursor && (!hello || hello->resumed != true));
          if (needsSnapshot) {
            auto fetching = bootstrap();
            AgentSnapshot snapshot = co_await std::move(fetching);
            // Taken before the snapshot is moved into the event. Entries up to this cursor are
            // then skipped below as already covered.
            lastEventID = snapshot.cursor;
            out.yield(agent_event::Snapshot{std::move(snapshot)});
          } else if (!lastEventID) {
            lastEventID = hello ? hello->cursor : std::nullopt;
          }
          const bool draining = hello && hello->draining == true;
          // Sent after the snapshot, so the consumer has fresh data before it hears online.
          out.yield(agent_event::Connection{draining ? ConnectionState::degraded : ConnectionState::online});
          helloTaken = true;
          helloDaemonID = hello ? hello->daemonID : std::nullopt;
          continue;
        }
        std::optional<AgentEventEnvelope> envelope = AgentEventEnvelope::make(cleanText(event->id), cleanText(event->type), data);
        // Drops an entry that does not parse and one at or before the last cursor: after "c4", a
        // second "c4" is skipped and "c5" passes.
        if (!envelope || !cursorBefore(lastEventID.value_or(""), envelope->cursor)) continue;
        lastEventID = envelope->cursor;
        out.yield(agent_event::Journal{std::move(*envelope)});
      }
    }
  }
  // Thrown rather than returned so that the wait grows; a daemon that accepts and closes at once
  // would otherwise be retried at the base delay each time.
  if (!helloTaken) throw AgentBridgeError::malformed("stream ended before hello");
  co_return StreamOutcome{lastEventID, helloDaemonID};
}

}  // namespace varn::happy
