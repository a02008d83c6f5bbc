#include "relay/relay_operation_channel.h"

#include <boost/asio/this_coro.hpp>

#include "net/url_transport_error.h"
#include "relay/detail/relay_http.h"
#include "relay/detail/relay_text.h"
#include "relay/detail/task_groups.h"
#include "relay/relay_http_recovery_session.h"
#include "relay/relay_labels.h"
#include "relay/relay_transport_error.h"
#include "support/task_group.h"

namespace varn::relay {

using net::HTTPRequest;
using net::HTTPResponse;
using support::Task;
using namespace std::chrono_literals;

namespace {

constexpr support::Duration submitDeadline = 20s;
constexpr support::Duration uploadDeadline = 120s;
constexpr support::Duration downloadDeadline = 75s;
constexpr support::Duration firstRetryDelay = 250ms;
constexpr support::Duration longestRetryDelay = 2000ms;
// The largest event batch a read of events may bring.
constexpr std::size_t maxEventsBody = operationMaximumBatch * (4 + operationMaximumCiphertextBytes);

bool isProof(const std::string& proof) {
  if (proof.size() != 64) return false;
  for (const char c : proof) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

bool retriedStatus(int status) { return status == 408 || status == 429 || (status >= 500 && status <= 599); }

bool isAnyURLError(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const net::URLTransportError& e) {
    return e.isURLError();
  } catch (...) {
    return false;
  }
}

std::shared_ptr<support::Clock> clockOf(const std::shared_ptr<RelaySessions>& sessions) { return sessions->clock(); }

// Runs `work` for part indices 0 ... parts - 1, at most four at a time, and
// gives the results in index order; the first failure cancels the rest.
Task<std::vector<support::Bytes>> transfer(std::int64_t parts, std::function<Task<support::Bytes>(std::int64_t)> work) {
  using Done = std::pair<std::int64_t, support::Bytes>;
  std::vector<support::Bytes> results(static_cast<std::size_t>(parts));
  support::TaskGroup<Done> group(co_await boost::asio::this_coro::executor);
  std::int64_t started = 0;
  const auto startNext = [&] {
    const std::int64_t index = started++;
    group.spawn([work, index]() -> Task<Done> {
      support::Bytes value = co_await work(index);
      co_return Done{index, std::move(value)};
    });
  };
  while (started < std::min<std::int64_t>(parts, RelayOperationChannel::maximumPartsInFlight)) startNext();
  std::exception_ptr failure;
  for (std::int64_t finished = 0; finished < parts;) {
    try {
      std::optional<Done> done = co_await group.next();
      if (!done) break;
      results[static_cast<std::size_t>(done->first)] = std::move(done->second);
      ++finished;
      if (started < parts) startNext();
    } catch (...) {
      failure = std::current_exception();
      break;
    }
  }
  if (failure) {
    co_await boost::asio::this_coro::throw_if_cancelled(false);
    co_await detail::cancelAndDrain(group);
    co_await boost::asio::this_coro::throw_if_cancelled(true);
    std::rethrow_exception(failure);
  }
  co_return results;
}

}  // namespace

std::string RelayOperationChannel::ConsumerTarget::name() const {
  switch (kind) {
    case Kind::read:
      return std::string(support::rawValue(lane));
    case Kind::timeline:
      return "timeline";
    case Kind::homeTimeline:
      break;
  }
  return "home-timeline";
}

RelayOperationChannel::RelayOperationChannel(std::shared_ptr<RelaySessions> sessions, std::string_view origin,
                                             std::string connector, Purpose purpose,
                                             std::optional<std::string> resumeProof)
    : sessions_(std::move(sessions)), purpose_(purpose), resumeProof_(std::move(resumeProof)) {
  const auto normalized = detail::httpsOrigin(origin);
  if (!normalized || !detail::isSegment(connector)) raise(RelayTransportError::invalidConfiguration);
  if (resumeProof_ && (purpose_ != Purpose::pairing || !isProof(*resumeProof_))) {
    raise(RelayTransportError::invalidConfiguration);
  }
  endpoint_ = purpose_ == Purpose::pairing ? detail::appendPath(*normalized, {"pairing", "v2", connector, "handshake"})
                                           : detail::appendPath(*normalized, {"operation", "v1", connector});
}

HTTPRequest RelayOperationChannel::request(std::string method, std::string url, std::string_view token,
                                           support::Duration timeout) const {
  HTTPRequest request = detail::makeRequest(std::move(method), std::move(url), token, timeout);
  request.headers.add("Content-Type", "application/octet-stream");
  return request;
}

void RelayOperationChannel::checkDeviceRequest(std::string_view device) const {
  if (!detail::isSegment(device) || (purpose_ == Purpose::pairing && !resumeProof_)) {
    raise(RelayTransportError::invalidConfiguration);
  }
}

void RelayOperationChannel::addResumeHeader(HTTPRequest& request) const {
  if (purpose_ == Purpose::pairing && resumeProof_) request.headers.add("X-Varn-Pairing-Resume", *resumeProof_);
}

std::shared_ptr<RelayHTTPRecoverySession> RelayOperationChannel::purposeSession() const {
  return sessions_->operationSession(purpose_ == Purpose::pairing ? RelaySessions::Operation::pairing
                                                                  : RelaySessions::Operation::operation);
}

Task<HTTPResponse> RelayOperationChannel::exchange(HTTPRequest request, std::optional<ConsumerTarget> target) const {
  std::shared_ptr<RelayHTTPRecoverySession> session;
  if (!target) {
    session = purposeSession();
  } else if (target->kind == ConsumerTarget::Kind::read &&
             (target->lane == RelayReadLane::foreground || target->lane == RelayReadLane::projects)) {
    session = sessions_->operationSession(RelaySessions::Operation::foregroundActivation);
  } else {
    session = sessions_->operationSession(RelaySessions::Operation::backgroundActivation);
  }
  co_return co_await session->exchange(std::move(request), maxEventsBody);
}

Task<support::Bytes> RelayOperationChannel::transferRequest(HTTPRequest request, int expected,
                                                            support::Instant until) const {
  const auto clock = clockOf(sessions_);
  support::Duration delay = firstRetryDelay;
  for (;;) {
    if (clock->monotonicNow() >= until) {
      throw net::URLTransportError::url(net::URLTransportError::timedOut, "The request timed out.");
    }
    co_await support::checkCancellation();
    std::exception_ptr failure;
    bool retried = false;
    try {
      HTTPResponse response = co_await exchange(request);
      if (response.head.status == expected) co_return std::move(response.body);
      retried = retriedStatus(response.head.status);
      failure = std::make_exception_ptr(RelayError::status(response.head.status));
    } catch (...) {
      failure = std::current_exception();
      retried = isAnyURLError(failure);
    }
    if (!retried) std::rethrow_exception(failure);
    co_await support::checkCancellation();
    co_await clock->sleepUntil(std::min(support::addSaturating(clock->monotonicNow(), delay), until));
    delay = std::min(delay * 2, longestRetryDelay);
  }
}

// --- device side ---

Task<void> RelayOperationChannel::submit(support::Bytes sealed, support::Uuid id, std::string device,
                                         std::string fingerprint, std::string token, bool interactive,
                                         bool control) const {
  if (sealed.empty() || sealed.size() > operationMaximumCiphertextBytes || (control && !interactive)) {
    raise(RelayTransportError::invalidConfiguration);
  }
  checkDeviceRequest(device);
  const auto deadline = support::addSaturating(clockOf(sessions_)->monotonicNow(), submitDeadline);
  HTTPRequest post =
      request("POST", detail::appendPath(endpoint_, {"device", device, detail::lowerUuid(id)}), token, 5s);
  addResumeHeader(post);
  post.headers.add("X-Varn-Device-Key", fingerprint);
  if (interactive) post.headers.add("X-Varn-Operation-Class", "interactive");
  if (control) post.headers.add("X-Varn-Operation-Urgency", "control");
  post.body = std::move(sealed);
  co_await transferRequest(std::move(post), 202, deadline);
}

Task<std::vector<RelayOperationEvent>> RelayOperationChannel::events(support::Uuid id, std::string device,
                                                                     std::optional<std::uint32_t> after,
                                                                     std::string token) const {
  checkDeviceRequest(device);
  const std::string afterText = after ? std::to_string(*after) : "-1";
  HTTPRequest get = request(
      "GET", detail::appendPath(endpoint_, {"events", "device", device, detail::lowerUuid(id)}) + "?after=" + afterText,
      token, 7s);
  addResumeHeader(get);
  HTTPResponse response = co_await exchange(std::move(get));
  if (response.head.status == 204) co_return std::vector<RelayOperationEvent>{};
  if (response.head.status != 200) raiseStatus(response.head.status);
  const auto sequenceText = response.head.headers.find("X-Varn-Sequence");
  const auto lastText = response.head.headers.find("X-Varn-Last-Sequence");
  const auto first = sequenceText ? detail::parseDecimal(*sequenceText, 0, operationMaximumSequence) : std::nullopt;
  const auto last = lastText ? detail::parseDecimal(*lastText, 0, UINT32_MAX) : std::nullopt;
  const long long expectedFirst = after ? static_cast<long long>(*after) + 1 : 0;
  if (!first || !last || *first != expectedFirst) raise(RelayTransportError::invalidResponse);
  co_return decodeOperationEvents(response.body, static_cast<std::uint32_t>(*first), static_cast<std::uint32_t>(*last));
}

Task<void> RelayOperationChannel::cancel(support::Uuid id, std::string device, std::string token) const {
  checkDeviceRequest(device);
  HTTPRequest remove =
      request("DELETE", detail::appendPath(endpoint_, {"device", device, detail::lowerUuid(id)}), token, 5s);
  addResumeHeader(remove);
  HTTPResponse response = co_await exchange(std::move(remove));
  if (response.head.status != 202 && response.head.status != 404) raiseStatus(response.head.status);
}

Task<std::int64_t> RelayOperationChannel::upload(support::Bytes payload, Cipher cipher, support::Uuid id,
                                                 std::string device, std::string fingerprint, std::string token) const {
  const RelayOperationUpload description = RelayOperationUpload::describe(payload);
  const std::int64_t count = description.partCount();
  const auto deadline = support::addSaturating(clockOf(sessions_)->monotonicNow(), uploadDeadline);
  const std::string base = detail::appendPath(endpoint_, {"device", device, detail::lowerUuid(id)});
  const auto deviceRequest = [&](std::string method, std::string url, support::Duration timeout) {
    checkDeviceRequest(device);
    HTTPRequest made = request(std::move(method), std::move(url), token, timeout);
    addResumeHeader(made);
    made.headers.add("X-Varn-Device-Key", fingerprint);
    made.headers.add("X-Varn-Upload-Count", std::to_string(count));
    return made;
  };
  std::function<Task<support::Bytes>(std::int64_t)> work = [&](std::int64_t index) -> Task<support::Bytes> {
    HTTPRequest put = deviceRequest("PUT", detail::appendPath(base, {"parts", std::to_string(index)}), 10s);
    put.body = cipher.sealPart(RelayOperationUpload::part(index, payload), index, count);
    co_await transferRequest(std::move(put), 204, deadline);
    co_return support::Bytes{};
  };
  co_await transfer(count, std::move(work));
  HTTPRequest manifest = deviceRequest("POST", base, 5s);
  manifest.body = cipher.seal(description.encode(), labels::manifestTag);
  co_await transferRequest(std::move(manifest), 202, deadline);
  co_return count;
}

// --- connector side ---

Task<std::optional<RelayOperationChannel::Claim>> RelayOperationChannel::claim(support::Uuid consumer,
                                                                               std::string token) const {
  HTTPRequest get = request("GET", detail::appendPath(endpoint_, {"claim"}), token, 14s);
  get.headers.add("X-Varn-Consumer", detail::lowerUuid(consumer));
  HTTPResponse response = co_await exchange(std::move(get));
  if (response.head.status == 204) co_return std::nullopt;
  if (response.head.status != 200) raiseStatus(response.head.status);

  const auto& headers = response.head.headers;
  const auto invalid = [] { raise(RelayTransportError::invalidResponse); };
  if (response.body.empty() || response.body.size() > operationMaximumCiphertextBytes) invalid();
  const auto operation = headers.find("X-Varn-Operation");
  const auto lease = headers.find("X-Varn-Lease");
  const auto operationID = operation ? support::Uuid::parse(*operation) : std::nullopt;
  const auto leaseID = lease ? support::Uuid::parse(*lease) : std::nullopt;
  const auto device = headers.find("X-Varn-Device");
  const auto key = headers.find("X-Varn-Device-Key");
  const auto afterText = headers.find("X-Varn-After");
  const auto after = afterText ? detail::parseDecimal(*afterText, -1, operationMaximumSequence) : std::nullopt;
  const auto cancelling = headers.find("X-Varn-Cancelling");
  if (!operationID || !leaseID || !device || !detail::isSegment(*device) || !key || !after || !cancelling ||
      (*cancelling != "0" && *cancelling != "1")) {
    invalid();
  }
  std::optional<std::int64_t> uploadParts;
  if (const auto count = headers.find("X-Varn-Upload-Count")) {
    const auto parts = detail::parseDecimal(*count, 1, 128);
    if (!parts) invalid();
    uploadParts = *parts;
  }
  Claim claim;
  claim.id = *operationID;
  claim.device = std::string(*device);
  claim.fingerprint = std::string(*key);
  claim.lease = *leaseID;
  if (*after >= 0) claim.after = static_cast<std::uint32_t>(*after);
  claim.cancelling = *cancelling == "1";
  claim.ciphertext = std::move(response.body);
  claim.uploadParts = uploadParts;
  claim.interactive = headers.find("X-Varn-Operation-Class") == "interactive";
  claim.control = headers.find("X-Varn-Operation-Urgency") == "control";
  co_return claim;
}

Task<void> RelayOperationChannel::publish(std::vector<Event> events, Claim claim, std::string token) const {
  if (events.empty()) raise(RelayTransportError::invalidConfiguration);
  support::Bytes body = encodeOperationEvents(events);
  HTTPRequest put = request(
      "PUT",
      detail::appendPath(endpoint_, {"events", detail::lowerUuid(claim.id), std::to_string(events.front().sequence)}),
      token, 5s);
  put.headers.add("X-Varn-Lease", detail::lowerUuid(claim.lease));
  put.body = std::move(body);
  HTTPResponse response = co_await exchange(std::move(put));
  if (response.head.status != 204) raiseStatus(response.head.status);
}

Task<support::Bytes> RelayOperationChannel::download(Claim claim, Cipher cipher, std::string token) const {
  const RelayOperationUpload description =
      RelayOperationUpload::decode(cipher.open(claim.ciphertext, labels::manifestTag));
  const std::int64_t count = description.partCount();
  if (!claim.uploadParts || *claim.uploadParts != count) raise(RelayTransportError::invalidResponse);
  const auto deadline = support::addSaturating(clockOf(sessions_)->monotonicNow(), downloadDeadline);
  std::function<Task<support::Bytes>(std::int64_t)> work = [&](std::int64_t index) -> Task<support::Bytes> {
    HTTPRequest get =
        request("GET", detail::appendPath(endpoint_, {"parts", detail::lowerUuid(claim.id), std::to_string(index)}),
                token, 10s);
    get.headers.add("X-Varn-Lease", detail::lowerUuid(claim.lease));
    const support::Bytes body = co_await transferRequest(std::move(get), 200, deadline);
    const std::int64_t plainLength =
        std::min(operationUploadPartBytes, description.byteCount - index * operationUploadPartBytes);
    if (static_cast<std::int64_t>(body.size()) != plainLength + static_cast<std::int64_t>(sealOverheadBytes)) {
      raise(RelayTransportError::invalidResponse);
    }
    co_return cipher.openPart(body, index, count);
  };
  const std::vector<support::Bytes> parts = co_await transfer(count, std::move(work));
  support::Bytes joined;
  joined.reserve(static_cast<std::size_t>(description.byteCount));
  for (const auto& part : parts) joined.insert(joined.end(), part.begin(), part.end());
  if (!description.matches(joined)) raise(RelayTransportError::invalidCiphertext);
  co_return joined;
}

HTTPRequest RelayOperationChannel::consumerRequest(const support::Uuid& consumer, std::string_view token,
                                                   std::string url) const {
  HTTPRequest put = request("PUT", std::move(url), token, 5s);
  put.headers.add("X-Varn-Consumer", detail::lowerUuid(consumer));
  for (const char* flag : {"X-Varn-Foreground-Read", "X-Varn-Priority-Read", "X-Varn-Pages-Read", "X-Varn-Home-Read"}) {
    put.headers.add(flag, "1");
  }
  return put;
}

Task<RelayOperationChannel::ConsumerActivation> RelayOperationChannel::prepareConsumer(support::Uuid id,
                                                                                       std::string token,
                                                                                       bool readScope) const {
  HTTPRequest get =
      request("GET", detail::appendPath(endpoint_, {readScope ? "read-consumer" : "consumer"}), token, 5s);
  const auto session =
      readScope ? sessions_->operationSession(RelaySessions::Operation::foregroundActivation) : purposeSession();
  HTTPResponse response = co_await session->exchange(std::move(get), maxEventsBody);
  if (response.head.status != 204) raiseStatus(response.head.status);
  ConsumerActivation activation{id, std::nullopt};
  if (const auto previous = response.head.headers.find("X-Varn-Consumer")) {
    activation.previous = support::Uuid::parse(*previous);
    if (!activation.previous) raise(RelayTransportError::invalidResponse);
  }
  co_return activation;
}

Task<bool> RelayOperationChannel::activateConsumer(ConsumerActivation activation, std::string token, bool independent,
                                                   bool readScope) const {
  HTTPRequest put =
      consumerRequest(activation.id, token, detail::appendPath(endpoint_, {readScope ? "read-consumer" : "consumer"}));
  put.headers.add("X-Varn-Previous-Consumer", activation.previous ? detail::lowerUuid(*activation.previous) : "-");
  const bool split = independent && purpose_ == Purpose::operation && !readScope;
  if (split) {
    put.headers.add("X-Varn-Consumer-Target", "consumer");
    put.headers.add("X-Varn-Split-Read-Consumer", "1");
  }
  const auto session =
      readScope ? sessions_->operationSession(RelaySessions::Operation::foregroundActivation) : purposeSession();
  HTTPResponse response = co_await session->exchange(std::move(put), maxEventsBody);
  if (response.head.status != 204) raiseStatus(response.head.status);
  co_return independent&& response.head.headers.find("X-Varn-Consumer-Target") == "consumer";
}

Task<void> RelayOperationChannel::activateTarget(ConsumerTarget target, support::Uuid consumer, std::string token,
                                                 bool readScope) const {
  HTTPRequest put =
      readScope ? consumerRequest(consumer, token, detail::appendPath(endpoint_, {"read-consumer", target.name()}))
                : consumerRequest(consumer, token, detail::appendPath(endpoint_, {"consumer"}));
  if (!readScope) put.headers.add("X-Varn-Consumer-Target", target.name());
  const std::optional<ConsumerTarget> routed = target;
  HTTPResponse response = co_await exchange(std::move(put), routed);
  if (response.head.status != 204) raiseStatus(response.head.status);
}

}  // namespace varn::relay
