/*
 * Carries sealed timeline events over HTTP: registers a stream, writes batches to it, removes it,
 * and follows it as an event feed. The constructor fixes the endpoint, and the calls build their
 * requests on it through `request`, which adds the token and the publisher. Writes go through
 * sessions picked by `homeJournal_`; `watch` makes a session of its own and runs bytes through
 * block parser, cipher and assembler before `apply`. The object changes nothing in itself after
 * construction.
 */
#include "relay/relay_timeline_stream.h"

#include "relay/detail/relay_http.h"
#include "relay/detail/relay_text.h"
#include "relay/relay_http_recovery_session.h"
#include "relay/relay_timeline_frames.h"
#include "relay/relay_transport_error.h"

namespace varn::relay {

using net::HTTPRequest;
using net::HTTPResponse;
using support::Task;
using namespace std::chrono_literals;

namespace {

constexpr double writeBudgetSeconds = 10;
constexpr support::Duration homeBackupDelay = 2s;

// A missing header compares unequal to the expected text, so a bare 204 does not acknowledge a
// batch.
bool acknowledges(const HTTPResponse& response, std::uint64_t lastSequence) {
  return response.head.status == 204 &&
         response.head.headers.find("X-Varn-Timeline-Last-Sequence") == std::to_string(lastSequence);
}

}  // namespace

RelayTimelineStream::RelayTimelineStream(std::shared_ptr<RelaySessions> sessions, std::string_view origin,
                                         std::string connector, std::string device, support::Uuid stream,
                                         std::optional<support::Uuid> publisher, bool homeJournal)
    : sessions_(std::move(sessions)), stream_(stream), publisher_(publisher), homeJournal_(homeJournal) {
  // Origin and ids are checked before they are joined, so `endpoint_` is never built from a
  // refused part.
  const auto normalized = detail::httpsOrigin(origin);
  if (!normalized || !detail::isSegment(connector) || !detail::isSegment(device)) {
    raise(RelayTransportError::invalidConfiguration);
  }
  endpoint_ = detail::appendPath(*normalized, {homeJournal ? "home-timeline" : "timeline", "v1", connector, "device",
                                               device, detail::lowerUuid(stream)});
}

HTTPRequest RelayTimelineStream::request(std::string method, std::string url, std::string_view token,
                                         support::Duration timeout) const {
  HTTPRequest made = detail::makeRequest(std::move(method), std::move(url), token, timeout);
  if (publisher_) made.headers.add("X-Varn-Consumer", detail::lowerUuid(*publisher_));
  return made;
}

// Checks and sums the whole batch before it allocates. The length prefixes count towards the
// total: four events of 131,072 bytes come to 524,304 with their prefixes and are refused, though
// the events alone would just fit.
support::Bytes RelayTimelineStream::encodeBatch(const std::vector<support::Bytes>& events) {
  const auto invalid = [] { raise(RelayTransportError::invalidConfiguration); };
  if (events.empty() || events.size() > maxBatchFrames) invalid();
  std::size_t total = 0;
  for (const auto& event : events) {
    if (event.empty() || event.size() > maxEventBytes) invalid();
    total += frameLengthBytes + event.size();
  }
  if (total > maxBatchBytes) invalid();
  support::Bytes body;
  body.reserve(total);
  for (const auto& event : events) {
    const auto length = static_cast<std::uint32_t>(event.size());
    // Highest byte first: a 300-byte event is preceded by 0, 0, 1, 44. The cast above cannot cut
    // the length, which was held to `maxEventBytes`.
    for (const int shift : {24, 16, 8, 0}) body.push_back(static_cast<std::uint8_t>(length >> shift));
    body.insert(body.end(), event.begin(), event.end());
  }
  return body;
}

std::optional<std::set<support::Uuid>> RelayTimelineStream::retainedIDs(std::string_view list) {
  std::set<support::Uuid> ids;
  // Empty text is a valid list of no streams, and differs from the `nullopt` of a malformed one.
  if (list.empty()) return ids;
  std::size_t count = 0;
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = list.find(',', start);
    const std::string_view item = list.substr(start, comma == std::string_view::npos ? list.npos : comma - start);
    // A leading, trailing or doubled comma leaves an empty item, which fails the length test and
    // with it the whole list.
    const auto id = item.size() == 36 ? support::Uuid::parse(item) : std::nullopt;
    if (!id || !ids.insert(*id).second || ++count > maxRetainedStreams) return std::nullopt;
    if (comma == std::string_view::npos) return ids;
    start = comma + 1;
  }
}

Task<std::optional<std::set<support::Uuid>>> RelayTimelineStream::start(std::string token, bool foreground) const {
  // A home journal registers as foreground whatever the caller passes.
  const bool foregroundClass = foreground || homeJournal_;
  HTTPRequest post = request("POST", detail::appendPath(endpoint_, {"start"}), token, 4s);
  post.headers.add("X-Varn-Timeline-Retained-Scope", "device");
  post.headers.add("X-Varn-Timeline-Receipt", "stream");
  if (foregroundClass) post.headers.add("X-Varn-Timeline-Class", "foreground");
  const auto session = sessions_->timelineSession(homeJournal_ ? RelaySessions::Timeline::homeWrite
                                                               : RelaySessions::Timeline::timelineWrite);
  HTTPResponse response = co_await session->resume(std::move(post), writeBudgetSeconds, false, false);
  if (response.head.status != 204) raiseStatus(response.head.status);
  const auto& headers = response.head.headers;
  const auto invalid = [] { raise(RelayTransportError::invalidResponse); };
  if (const auto opened = headers.find("X-Varn-Timeline-Opened")) {
    const auto id = support::Uuid::parse(*opened);
    // An answer that names another stream is refused and not taken as this one's registration.
    if (!id || *id != stream_) invalid();
    co_return std::nullopt;
  }
  const auto streams = headers.find("X-Varn-Timeline-Streams");
  // The retained list may be absent just for the foreground class; an absent foreground list reads
  // as empty. For a background registration that is harmless, since its own stream is looked for
  // in the retained list.
  if (!streams && !foregroundClass) invalid();
  const auto retained = retainedIDs(streams.value_or(""));
  const auto foregroundStreams = retainedIDs(headers.find("X-Varn-Timeline-Foreground-Streams").value_or(""));
  if (!retained || !foregroundStreams) invalid();
  std::set<support::Uuid> all = *retained;
  for (const auto& id : *foregroundStreams) {
    if (!all.insert(id).second) invalid();
  }
  // Being in the other class's list is not enough: the stream must appear under the class it was
  // registered with.
  const auto& expectedIn = foregroundClass ? *foregroundStreams : *retained;
  if (!expectedIn.contains(stream_)) invalid();
  co_return all;
}

Task<void> RelayTimelineStream::publish(std::vector<support::Bytes> events, std::uint64_t firstSequence,
                                        std::string token) const {
  // Must come before the range check below: it refuses an empty batch, for which `events.size() -
  // 1` would wrap.
  support::Bytes body = encodeBatch(events);
  // Compares by subtraction because the sum itself could overflow. One event at UINT64_MAX still
  // passes (0 > 0 is false); two do not.
  if (firstSequence == 0 || events.size() - 1 > UINT64_MAX - firstSequence) {
    raise(RelayTransportError::invalidConfiguration);
  }
  // Three events from sequence 10 end at 12, the number the relay has to acknowledge.
  const std::uint64_t lastSequence = firstSequence + (events.size() - 1);
  HTTPRequest put = request("PUT", detail::appendPath(endpoint_, {"frames", std::to_string(firstSequence)}), token, 4s);
  put.body = std::move(body);
  std::optional<HTTPResponse> answer;
  if (!homeJournal_) {
    const auto session = sessions_->timelineSession(RelaySessions::Timeline::timelineWrite);
    HTTPResponse resumed = co_await session->resume(std::move(put), writeBudgetSeconds, false, false);
    answer.emplace(std::move(resumed));
  } else {
    auto primarySession = sessions_->timelineSession(RelaySessions::Timeline::homeWrite);
    auto backupSession = sessions_->timelineSession(RelaySessions::Timeline::homeBackupWrite);
    // Both attempts capture a copy of the same request, with the same first sequence and body, so
    // whichever is answered speaks for the same batch.
    RelayHTTPRecoverySession::PrimaryAttempt primary =
        [primarySession, put](RelayHTTPRecoverySession::HeadersReceived) -> Task<HTTPResponse> {
      co_return co_await primarySession->resume(put, writeBudgetSeconds, false, false);
    };
    RelayHTTPRecoverySession::BackupAttempt backup = [backupSession, put,
                                                      lastSequence]() -> Task<std::optional<HTTPResponse>> {
      HTTPResponse exchanged = co_await backupSession->exchange(put);
      // The backup offers a response just when it acknowledges the batch; any other answer becomes
      // `nullopt`. The primary's response is returned as it came and judged below.
      if (!acknowledges(exchanged, lastSequence)) co_return std::nullopt;
      co_return exchanged;
    };
    auto clock = sessions_->clock();
    HTTPResponse raced = co_await RelayHTTPRecoverySession::withForegroundBackup(std::move(clock), homeBackupDelay,
                                                                                 std::move(primary), std::move(backup));
    answer.emplace(std::move(raced));
  }
  const HTTPResponse& response = *answer;
  // The status goes first, so a refusal surfaces with its own code; a 204 without the right
  // sequence is then `invalidResponse`.
  if (response.head.status != 204) raiseStatus(response.head.status);
  if (!acknowledges(response, lastSequence)) raise(RelayTransportError::invalidResponse);
}

Task<void> RelayTimelineStream::close(std::string token) const {
  HTTPRequest remove = request("DELETE", endpoint_, token, 3s);
  const auto session = sessions_->timelineSession(homeJournal_ ? RelaySessions::Timeline::homeWrite
                                                               : RelaySessions::Timeline::timelineWrite);
  HTTPResponse response = co_await session->exchange(std::move(remove));
  if (response.head.status != 204) raiseStatus(response.head.status);
}

Task<void> RelayTimelineStream::watch(std::string token, std::uint64_t after, RelayTimelineCipher cipher,
                                      OnReady onReady, Apply apply) const {
  HTTPRequest get = request("GET", detail::appendPath(endpoint_, {"events"}), token, 35s);
  get.headers.add("Accept", "text/event-stream");
  get.headers.add("Last-Event-ID", std::to_string(after));
  net::HTTPSessionConfiguration configuration;
  configuration.requestTimeout = 35s;
  configuration.resourceTimeout = std::chrono::hours(24);
  const auto session = sessions_->makeSession(configuration);
  // Covers the callbacks too: a failure in `onReady` or `apply` also cancels the session and
  // reaches the caller unchanged.
  try {
    std::shared_ptr<net::HTTPStream> stream = co_await session->stream(std::move(get));
    if (stream->head().status != 200) raiseStatus(stream->head().status);
    if (stream->head().mimeType() != "text/event-stream") raise(RelayTransportError::invalidResponse);
    if (onReady) co_await onReady();

    RelayTimelineAssembler assembler(after);
    TimelineEventFrame frame;
    // Empty bytes mark a record known by number alone. After a reconnect with `after` 41, a record
    // 41 is therefore taken as a repeat whatever its bytes.
    TimelineEventRecord lastAccepted{after, {}};
    for (;;) {
      std::optional<support::Bytes> piece = co_await stream->next();
      if (!piece) break;
      // Fed bytewise so that records completed before a malformed block in the same piece are
      // still handled; the overload for whole pieces would lose them.
      for (const std::uint8_t byte : *piece) {
        std::optional<TimelineEventRecord> record = frame.append(byte);
        if (!record) continue;
        co_await support::checkCancellation();
        // Opened before the repeat test, so a repeat that does not open ends the watch instead of
        // being skipped.
        const support::Bytes fragment = cipher.open(record->bytes, record->sequence);
        // The same number with different bytes is no repeat: it falls through to the assembler,
        // which raises because it expects the next number.
        if (record->sequence == lastAccepted.sequence &&
            (lastAccepted.bytes.empty() || lastAccepted.bytes == record->bytes)) {
          continue;  // a repeat of the record accepted last
        }
        std::optional<support::Bytes> payload = assembler.append(fragment, record->sequence);
        // Awaited before the next record is read, which keeps payloads in order. The sequence
        // passed is that of the payload's final fragment, so it can serve as a later `after`.
        if (payload) co_await apply(std::move(*payload), record->sequence);
        lastAccepted = std::move(*record);
      }
    }
  } catch (...) {
    session->cancelAll();
    throw;
  }
  session->cancelAll();
}

}  // namespace varn::relay
