/*
 * Each transfer first passes its grant through requestFor, which refuses an unfit grant before the
 * network is touched and otherwise builds the request. get then collects the body piece by piece
 * against the expected length, while put sends the body and judges the status and text that come
 * back. An unsuccessful status becomes a transfer failure in failureOf, and a transport exception
 * becomes one in rethrowMapped. Calls share only the session, the settings and the clock, so the
 * state of one transfer lives in its own coroutine.
 */
#include "history-images/history_image_http.h"

#include <chrono>
#include <cmath>

#include "net/https_session.h"
#include "net/url_transport_error.h"
#include "support/error.h"
#include "support/utf8.h"

namespace varn::history_images {

namespace {

using peer_protocol::HistoryImageSignedObject;
using peer_protocol::HistoryImageTransferFailure;
using support::Bytes;
using support::Task;

constexpr auto kIdleTimeout = std::chrono::seconds(30);

[[noreturn]] void fail(HistoryImageTransferFailure failure, std::string detail) {
  support::raise(failure, std::move(detail));
}

std::string lowerAscii(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

// The request of a grant for `method`, after the grant's checks.
net::HTTPRequest requestFor(const HistoryImageSignedObject& grant, std::string_view method,
                            const ObjectStorageSettings& settings, support::Clock& clock,
                            std::optional<std::size_t> bodyBytes) {
  // The method is compared exactly, so a grant signed for "PUT" cannot serve get. Nothing of the
  // grant is copied into the request before this check has passed.
  if (!grant.isAllowed(settings.host) || grant.method != method) {
    fail(HistoryImageTransferFailure::invalidResponse, "the grant is not allowed for this request");
  }
  // Rounding down makes the expiry second itself too late: with expires 1000, a clock at 999.9
  // counts as 999 and passes, while 1000.0 fails.
  const auto now = static_cast<std::int64_t>(std::floor(clock.now().unixSeconds()));
  if (now >= grant.expires) fail(HistoryImageTransferFailure::signatureExpired, "the grant has expired");
  net::HTTPRequest request;
  request.method = std::string(method);
  request.url = grant.url;
  request.timeout = kIdleTimeout;
  for (const auto& [name, value] : grant.headers) {
    // Header names are case-insensitive in HTTP, so the two special names are matched in lower
    // case; other headers keep the grant's spelling.
    const std::string lower = lowerAscii(name);
    // The HTTP layer writes Host (the URL's, which the grant must repeat) and
    // Content-Length (the body's, which the grant must state truly) itself.
    if (lower == "host") continue;
    if (lower == "content-length") {
      // The comparison is by text, so a body of 1052 bytes needs exactly "1052", not "01052". get
      // passes no body size, so a download grant that lists a length at all is refused.
      if (!bodyBytes || value != std::to_string(*bodyBytes)) {
        fail(HistoryImageTransferFailure::invalidResponse, "the grant's length is not the body's");
      }
      continue;
    }
    request.headers.add(name, value);
  }
  return request;
}

// The failure of an unsuccessful answer.
HistoryImageTransferFailure failureOf(int status, const HistoryImageSignedObject& grant, std::string_view body,
                                      support::Clock& clock) {
  if (status == 401 || status == 403) {
    // The clock is read again because the grant may have run out since requestFor accepted it.
    const auto now = static_cast<std::int64_t>(std::floor(clock.now().unixSeconds()));
    const bool locallyValid = now < grant.expires;
    // The store's clock may be ahead of this one, so its own expiry text outweighs a grant that
    // still looks valid here. A 403 before expiry with neither text is accessDenied; the same
    // answer at or after expiry is signatureExpired whatever the body says.
    if (locallyValid && body.find("Request has expired") == std::string_view::npos) {
      return body.find("ExpiredToken") != std::string_view::npos ? HistoryImageTransferFailure::signatureExpired
                                                                  : HistoryImageTransferFailure::accessDenied;
    }
    return HistoryImageTransferFailure::signatureExpired;
  }
  if (status == 404) return HistoryImageTransferFailure::objectMissing;
  if (status == 410) return HistoryImageTransferFailure::objectExpired;
  return HistoryImageTransferFailure::storageUnavailable;
}

// At most 4,096 bytes of an answer's body, as text.
Task<std::string> errorBody(std::shared_ptr<net::HTTPStream> stream) {
  Bytes body;
  // The size is tested before a piece is added, so the last piece may overshoot: 4,000 bytes plus
  // a piece of 1,000 gives 5,000, which is cut to 4,096 below.
  while (body.size() < IrohHistoryImageHTTP::maximumErrorBodyBytes) {
    std::optional<Bytes> piece = co_await stream->next();
    if (!piece) break;
    body.insert(body.end(), piece->begin(), piece->end());
  }
  // The rest of a longer body is not wanted, so the stream is given up instead of being read to
  // its end.
  stream->cancel();
  if (body.size() > IrohHistoryImageHTTP::maximumErrorBodyBytes) body.resize(IrohHistoryImageHTTP::maximumErrorBodyBytes);
  // The cut can fall inside a multi-byte character, so the text is sanitized only after it.
  co_return support::sanitizeUtf8(support::toString(body));
}

// A network failure as a transfer failure; other errors pass through.
[[noreturn]] void rethrowMapped(std::exception_ptr error, bool cancelled) {
  try {
    std::rethrow_exception(error);
  } catch (const net::URLTransportError& e) {
    // Cancellation is tested first, so a cancelled task reports cancellation even when the
    // transport names another error, such as a time-out.
    if (cancelled || e.isURL(net::URLTransportError::cancelled)) support::throwCancellation();
    if (e.isURL(net::URLTransportError::timedOut)) fail(HistoryImageTransferFailure::stalled, e.what());
    fail(HistoryImageTransferFailure::storageUnavailable, e.what());
  }
}

}  // namespace

// The session's initializer reads settings_ and clock_, so both must stay declared before session_
// in the class.
IrohHistoryImageHTTP::IrohHistoryImageHTTP(const support::Executor& executor, ObjectStorageSettings settings,
                                           std::shared_ptr<support::Clock> clock)
    : settings_(std::move(settings)),
      clock_(std::move(clock)),
      session_(net::HTTPSession::make(executor, net::HTTPSessionConfiguration{.requestTimeout = kIdleTimeout,
                                                                                .trust = settings_.trust,
                                                                                .clock = clock_})) {}

IrohHistoryImageHTTP::~IrohHistoryImageHTTP() { session_->finishTasksAndInvalidate(); }

Task<Bytes> IrohHistoryImageHTTP::get(HistoryImageSignedObject grant, std::int64_t byteCount, Report report) {
  co_await support::checkCancellation();
  net::HTTPRequest request = requestFor(grant, "GET", settings_, *clock_, std::nullopt);
  // A negative count becomes 0 here; cast directly, it would wrap to a huge unsigned length. With
  // 0 expected, the first piece holding a byte is refused.
  const auto expected = static_cast<std::size_t>(std::max<std::int64_t>(byteCount, 0));
  // A handler cannot contain co_await, so the transport error is kept here and mapped after the
  // try block, where the cancellation state can be awaited.
  std::exception_ptr failure;
  Bytes body;
  try {
    std::shared_ptr<net::HTTPStream> stream = co_await session_->stream(std::move(request));
    const int status = stream->head().status;
    if (status != 200) {
      const std::string text = co_await errorBody(stream);
      fail(failureOf(status, grant, text, *clock_), "the object store answered " + std::to_string(status));
    }
    // The announced length is optional; without it the loop below still enforces the expected
    // size.
    if (const auto length = stream->head().headers.find("Content-Length")) {
      if (*length != std::to_string(expected)) {
        stream->cancel();
        fail(HistoryImageTransferFailure::integrity, "the object's announced length is not the image's");
      }
    }
    body.reserve(expected);
    for (;;) {
      std::optional<Bytes> piece = co_await stream->next();
      if (!piece) break;
      // The body never exceeds the expected length, so this subtraction cannot wrap. With 100
      // expected and 90 held, a piece of 11 is refused before it is stored.
      if (piece->size() > expected - body.size()) {
        stream->cancel();
        fail(HistoryImageTransferFailure::integrity, "the object is longer than the image");
      }
      const bool first = body.empty();
      // Cancellation is checked when the body crosses a 16,384-byte boundary, not at each piece:
      // growing from 16,000 to 17,000 moves the block count from 0 to 1 and checks, growing on to
      // 18,000 does not.
      const std::size_t blocksBefore = body.size() / cancellationCheckBytes;
      body.insert(body.end(), piece->begin(), piece->end());
      if (first && report) report("ossFirstByte", 1);
      if (body.size() / cancellationCheckBytes != blocksBefore) co_await support::checkCancellation();
    }
  } catch (const net::URLTransportError&) {
    failure = std::current_exception();
  }
  if (failure) {
    const bool cancelled = support::isCancelled(co_await support::cancellationState);
    rethrowMapped(failure, cancelled);
  }
  co_await support::checkCancellation();
  // Too many bytes were refused in the loop, so a difference here means that the body ended early.
  if (body.size() != expected) fail(HistoryImageTransferFailure::stalled, "the object ended short");
  if (report) report("ossBodyComplete", static_cast<std::int64_t>(body.size()));
  co_return body;
}

Task<void> IrohHistoryImageHTTP::put(Bytes body, HistoryImageSignedObject grant) {
  co_await support::checkCancellation();
  // The size must be taken before the body is moved into the request on the next line.
  net::HTTPRequest request = requestFor(grant, "PUT", settings_, *clock_, body.size());
  request.body = std::move(body);
  std::exception_ptr failure;
  int status = 0;
  std::string text;
  try {
    std::shared_ptr<net::HTTPStream> stream = co_await session_->stream(std::move(request));
    status = stream->head().status;
    // The text is read before the status is judged, because a 409 can be told apart only by its
    // body.
    text = co_await errorBody(stream);
  } catch (const net::URLTransportError&) {
    failure = std::current_exception();
  }
  if (failure) {
    const bool cancelled = support::isCancelled(co_await support::cancellationState);
    rethrowMapped(failure, cancelled);
  }
  co_await support::checkCancellation();
  if (status == 200) co_return;
  // This makes a repeated upload of a stored object succeed. A 409 without the text goes on to
  // failureOf and becomes storageUnavailable.
  if (status == 409 && text.find("FileAlreadyExists") != std::string::npos) co_return;
  fail(failureOf(status, grant, text, *clock_), "the object store answered " + std::to_string(status));
}

}  // namespace varn::history_images
