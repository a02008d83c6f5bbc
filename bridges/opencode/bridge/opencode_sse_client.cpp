/*
 * Turns the body of one long-running GET into a stream of decoded events and keeps tallies of what
 * each line was. `events` builds the request and spawns `pump`, which feeds body pieces to a line
 * splitter. Each line goes through `parse`, which has no side effects, then `count`, and only a
 * decoded event is yielded to the reader. The tallies belong to the client, so all its streams add
 * to the same numbers. A failure is logged and then ends the stream with a plain `finish()`, so
 * the reader is not told why it ended.
 */
#include "bridges/opencode/bridge/opencode_sse_client.h"

#include "bridges/opencode/bridge/opencode_http.h"
#include "net/https_session.h"
#include "net/sse_parser.h"
#include "support/json_codec.h"
#include "support/task_handle.h"

namespace varn::opencode {

namespace {

void logError(std::string_view message, std::string value) { logBridgeError(message, "value", std::move(value)); }

// The envelope's "type" when the payload is an object with a string type.
std::optional<std::string> envelopeType(const support::Json& json) {
  // Without a usable type the caller skips its unknown-type check and leaves the verdict to
  // `decodeOCEvent`.
  if (!json.is_object()) return std::nullopt;
  const auto type = json.find("type");
  if (type == json.end() || !type->is_string()) return std::nullopt;
  return type->get<std::string>();
}

}  // namespace

// `events` calls `shared_from_this()`, which needs the client to be owned by a shared_ptr, as it
// is when made here.
std::shared_ptr<OpenCodeSseClient> OpenCodeSseClient::make(const support::Executor& executor, std::string baseURL,
                                                           std::shared_ptr<net::HTTPSession> session,
                                                           std::optional<BasicAuth> auth) {
  return std::make_shared<OpenCodeSseClient>(executor, std::move(baseURL), std::move(session), std::move(auth));
}

OpenCodeSseClient::OpenCodeSseClient(const support::Executor& executor, std::string baseURL,
                                     std::shared_ptr<net::HTTPSession> session, std::optional<BasicAuth> auth)
    : executor_(executor), baseURL_(std::move(baseURL)), session_(std::move(session)), auth_(std::move(auth)) {}

OpenCodeSseClient::EventRequest OpenCodeSseClient::makeEventRequest(std::string_view baseURL,
                                                                    const std::optional<BasicAuth>& auth,
                                                                    std::string_view eventPath) {
  EventRequest request;
  request.url = joinURL(baseURL, eventPath);
  request.headers.emplace_back("Accept", "text/event-stream");
  if (auth && auth->inUse()) request.headers.emplace_back("Authorization", auth->authorizationValue());
  return request;
}

OpenCodeSseClient::ParsedLine OpenCodeSseClient::parse(std::string_view line) {
  // Direct callers may pass a raw line, so "data: {}\r" is read like "data: {}".
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  ParsedLine parsed;
  constexpr std::string_view prefix = "data: ";
  if (line.substr(0, prefix.size()) == prefix) {
    // The payload is parsed once: its type, then the event, come from it.
    try {
      const support::Json json = support::parseJson(line.substr(prefix.size()));
      // The type is checked before decoding so that a type neither dialect knows is counted under
      // its name and not logged as a decoding failure. For example, an unknown "rpc.x" becomes
      // knownIgnored, an unknown "foo.bar" becomes mappingMiss, and both return with `event`
      // unset.
      if (const auto type = envelopeType(json); type && !v2EventTypeOf(*type) &&
                                                !support::enumFromRaw<OCEventType>(*type)) {
        const bool ignored = *type == "permission.replied" || type->starts_with("rpc.");
        parsed.kind = ignored ? ParsedLine::Kind::knownIgnored : ParsedLine::Kind::mappingMiss;
        parsed.text = *type;
        return parsed;
      }
      parsed.event = decodeOCEvent(json);
      parsed.kind = ParsedLine::Kind::event;
    } catch (const support::Error& error) {
      parsed.kind = ParsedLine::Kind::undecodable;
      parsed.text = decodeFailureText(error);
    }
    return parsed;
  }
  if (line == ": heartbeat") {
    parsed.kind = ParsedLine::Kind::knownIgnored;
    parsed.text = "heartbeat";
  }
  // Blank lines, other fields and other comments arrive here still with the default kind, skip.
  return parsed;
}

// Undecodable and skipped lines change no tally; the former show up only in the log.
void OpenCodeSseClient::count(const ParsedLine& line) {
  switch (line.kind) {
    case ParsedLine::Kind::event: {
      std::lock_guard lock(bucketsLock_);
      ++buckets_.mapped;
      break;
    }
    case ParsedLine::Kind::knownIgnored: {
      std::lock_guard lock(bucketsLock_);
      ++buckets_.knownIgnored[line.text];
      break;
    }
    case ParsedLine::Kind::mappingMiss: {
      {
        // The inner block releases `bucketsLock_` before `unknownLock_` is taken. The two locks
        // are therefore never held together, and no lock order has to be kept.
        std::lock_guard lock(bucketsLock_);
        ++buckets_.mappingMiss[line.text];
      }
      std::lock_guard lock(unknownLock_);
      ++unknownEventCount_;
      break;
    }
    case ParsedLine::Kind::undecodable:
    case ParsedLine::Kind::skip: break;
  }
}

support::AsyncStream<OCEvent> OpenCodeSseClient::events(std::string eventPath) {
  // Not a structured binding: clang 14 cannot capture one.
  auto made = support::makeAsyncStream<OCEvent>(support::StreamBuffering::unbounded());
  auto stream = std::move(made.first);
  auto continuation = made.second;
  EventRequest request = makeEventRequest(baseURL_, auth_, eventPath);
  // The task holds `self`, so the client outlives every running pump even if its owner drops it
  // while the stream is open.
  auto handle = support::spawn(executor_, [self = shared_from_this(), request = std::move(request),
                                           continuation]() mutable -> support::Task<void> {
    co_await self->pump(std::move(request), continuation);
  });
  // Only a reader that leaves early needs the pump cancelled. In the other case the pump itself
  // called `finish()` and is already on its way out.
  continuation.setOnTermination([handle](support::StreamTermination why) {
    if (why == support::StreamTermination::cancelled) handle.cancel();
  });
  return stream;
}

support::Task<void> OpenCodeSseClient::pump(EventRequest request, support::StreamContinuation<OCEvent> continuation) {
  net::HTTPRequest http;
  http.url = request.url;
  for (auto& [name, value] : request.headers) http.headers.add(name, value);
  http.timeout = std::chrono::seconds(300);
  std::shared_ptr<net::HTTPStream> body;
  try {
    body = co_await session_->stream(std::move(http));
  } catch (const std::exception& error) {
    // A cancelled stream was left by its reader: no interruption to log.
    if (!support::isCancellation(error)) logError("opencode /event 流中断:%{public}s", describeError(error));
    continuation.finish();
    co_return;
  }
  // Any status outside 200 to 299 ends the stream before a line is read; a 302 is treated like a
  // 500.
  if (body->head().status < 200 || body->head().status > 299) {
    logError("opencode /event 连接失败:HTTP %ld", std::to_string(body->head().status));
    continuation.finish();
    co_return;
  }
  net::SseLineSplitter splitter({.crEndsLine = true, .maxLineBytes = maxLineBytes});
  try {
    for (;;) {
      std::optional<support::Bytes> piece = co_await body->next();
      if (!piece) break;
      const std::string_view text(reinterpret_cast<const char*>(piece->data()), piece->size());
      // One piece may hold many lines, and the splitter cannot be stopped from inside its
      // callback. Once a yield reports that the reader is gone, this flag makes the remaining
      // lines of the piece pass without being parsed or counted, and then the loop ends.
      bool ended = false;
      splitter.feed(text, [&](std::string&& line) {
        if (ended) return;
        // A piece may end in the middle of a line, so parsing works on what the splitter hands out
        // and not on `text` itself.
        const ParsedLine parsed = parse(line);
        count(parsed);
        if (parsed.kind == ParsedLine::Kind::event) {
          if (std::holds_alternative<support::YieldTerminated>(continuation.yield(*parsed.event))) ended = true;
        } else if (parsed.kind == ParsedLine::Kind::undecodable) {
          logError("opencode SSE 行解析失败,已跳过:%{public}s", parsed.text);
        }
      });
      if (ended) break;
    }
  } catch (const std::exception& error) {
    // A cancelled stream was left by its reader: no interruption to log.
    if (!support::isCancellation(error)) logError("opencode /event 流中断:%{public}s", describeError(error));
  }
  // Reached after a normal end, a reader that left and an error alike, so the request is let go
  // before the stream is finished.
  body->cancel();
  continuation.finish();
}

std::int64_t OpenCodeSseClient::unknownEventCount() const {
  std::lock_guard lock(unknownLock_);
  return unknownEventCount_;
}

std::int64_t OpenCodeSseClient::mappedEventCount() const {
  std::lock_guard lock(bucketsLock_);
  return buckets_.mapped;
}

std::int64_t OpenCodeSseClient::knownIgnoredEventCount(const std::string& type) const {
  std::lock_guard lock(bucketsLock_);
  // `find` is used rather than `operator[]`, which would add an entry and is not possible in a
  // const method. A type not met so far reads as 0.
  const auto it = buckets_.knownIgnored.find(type);
  return it == buckets_.knownIgnored.end() ? 0 : it->second;
}

std::int64_t OpenCodeSseClient::mappingMissCount(const std::string& type) const {
  std::lock_guard lock(bucketsLock_);
  const auto it = buckets_.mappingMiss.find(type);
  return it == buckets_.mappingMiss.end() ? 0 : it->second;
}

}  // namespace varn::opencode
