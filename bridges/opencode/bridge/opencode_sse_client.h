#pragma once
// The event stream of one opencode server turned into `OCEvent`s: one GET of
// the event path (text/event-stream), its body cut into lines (LF, CR LF or
// CR) by the shared splitter of net/sse_parser.h, and each "data: " line
// decoded on its own as one JSON event. Other fields and comments are
// ignored, except the server's ": heartbeat", which is counted.
//
// A stream never retries nor reconnects: when the answer ends, fails, is
// refused (a status outside 200 to 299), goes quiet for 300 s, or its
// consumer drops it, the stream finishes; what comes next is the caller's
// decision. Lines longer than `maxLineBytes` break the stream (it finishes).
// Undecodable lines are logged and skipped; lines of types the bridge does
// not know are counted and skipped.
//
// Thread-safety: `events` may be called from any thread; the counters are
// readable from any thread. Each stream has its own request and pump task on
// the executor given at construction.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "bridges/opencode/wire/opencode_records.h"
#include "support/async_stream.h"
#include "support/task.h"

namespace varn::net {
class HTTPSession;
}

namespace varn::opencode {

class OpenCodeSseClient : public std::enable_shared_from_this<OpenCodeSseClient> {
 public:
  static constexpr std::size_t maxLineBytes = 16 * 1024 * 1024;

  // What one line is.
  struct ParsedLine {
    enum class Kind { event, knownIgnored, mappingMiss, undecodable, skip };
    Kind kind = Kind::skip;
    std::optional<OCEvent> event;
    std::string text;  // the type name, or the decoding failure
  };

  // `auth`: sent as a Basic header when its password is not empty.
  static std::shared_ptr<OpenCodeSseClient> make(const support::Executor& executor, std::string baseURL,
                                                 std::shared_ptr<net::HTTPSession> session,
                                                 std::optional<BasicAuth> auth);

  // A new stream of the events of `eventPath` ("event" or "api/event").
  support::AsyncStream<OCEvent> events(std::string eventPath);

  // The line as the stream reads it (a trailing CR is dropped first).
  static ParsedLine parse(std::string_view line);
  // The request head of a stream: method, URL and header fields.
  struct EventRequest {
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers;
  };
  static EventRequest makeEventRequest(std::string_view baseURL, const std::optional<BasicAuth>& auth,
                                       std::string_view eventPath);

  std::int64_t unknownEventCount() const;
  std::int64_t mappedEventCount() const;
  std::int64_t knownIgnoredEventCount(const std::string& type) const;
  std::int64_t mappingMissCount(const std::string& type) const;

  OpenCodeSseClient(const support::Executor& executor, std::string baseURL, std::shared_ptr<net::HTTPSession> session,
                    std::optional<BasicAuth> auth);

 private:
  struct Buckets {
    std::int64_t mapped = 0;
    std::map<std::string, std::int64_t> knownIgnored;
    std::map<std::string, std::int64_t> mappingMiss;
  };
  support::Task<void> pump(EventRequest request, support::StreamContinuation<OCEvent> continuation);
  void count(const ParsedLine& line);

  const support::Executor executor_;
  const std::string baseURL_;
  const std::shared_ptr<net::HTTPSession> session_;
  const std::optional<BasicAuth> auth_;
  mutable std::mutex unknownLock_;
  std::int64_t unknownEventCount_ = 0;
  mutable std::mutex bucketsLock_;
  Buckets buckets_;
};

}  // namespace varn::opencode
