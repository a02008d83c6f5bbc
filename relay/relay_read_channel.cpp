/*
 * Carries sealed reads between a device and a connector as three HTTPS calls: the device posts a
 * request and waits, the connector claims it, then publishes the reply under the claim's operation
 * id and lease. Each public call checks its arguments where it has limits to keep, builds a
 * request, hands it to its own exchange helper and turns the answer's status into a result or an
 * error. The helpers pick a session by lane and fall back to one plain attempt when there is none.
 * The object holds no state that changes between calls, so the order of calls lives in the claim.
 */
#include "relay/relay_read_channel.h"

#include <cmath>

#include "crypto/fingerprint.h"
#include "net/url_transport_error.h"
#include "relay/detail/relay_http.h"
#include "relay/detail/relay_text.h"
#include "relay/relay_http_recovery_session.h"
#include "relay/relay_transport_error.h"

namespace varn::relay {

using net::HTTPRequest;
using net::HTTPResponse;
using support::Task;
using namespace std::chrono_literals;

namespace {

constexpr std::string_view octetStream = "application/octet-stream";
// The largest claim or publish answer body looked at (a publish answers with
// none; a claim's body is bounded by the lane).
constexpr std::size_t smallAnswerBytes = 64 * 1024;

// Works from the answer's head alone, so it can run before the status is judged. An empty callback
// or an unrecognised head does nothing.
void offerProblem(const RelayReadChannel::ProblemCallback& onProblem, const HTTPResponse& response) {
  if (!onProblem) return;
  if (auto problem = RelayReadHTTPProblem::from(response.head)) onProblem(*problem);
}

}  // namespace

RelayReadChannel::RelayReadChannel(std::shared_ptr<RelaySessions> sessions, std::string_view baseURL,
                                   std::string connector, Lane lane)
    : sessions_(std::move(sessions)), connector_(std::move(connector)), lane_(lane) {
  auto origin = detail::httpsOrigin(baseURL);
  // The check reads `connector_` because the parameter has already been moved from. Passing it
  // here means `path` can join the origin and connector without checking them again.
  if (!origin || !detail::isSegment(connector_)) raise(RelayTransportError::invalidConfiguration);
  origin_ = std::move(*origin);
}

std::string RelayReadChannel::fingerprint(support::ByteView bytes) { return crypto::sha256Fingerprint(bytes); }

std::string RelayReadChannel::path(std::initializer_list<std::string_view> tail) const {
  std::string url = detail::appendPath(origin_, {support::rawValue(lane_), "v1", connector_});
  // The extra segment goes in before the tail, so on the pairing lane it applies to all three
  // routes: a tail of "claim" ends in /handshake/claim.
  if (lane_ == Lane::pairing) url = detail::appendPath(url, {"handshake"});
  for (const auto segment : tail) url = detail::appendPath(url, {segment});
  return url;
}

Task<HTTPResponse> RelayReadChannel::plainExchange(HTTPRequest request, std::size_t maxBody) const {
  try {
    auto session = sessions_->readSession(lane_);
    // Awaited inside the try so that a failure of the load reaches the catch below; handing back
    // the task unawaited would let the time-out escape untranslated.
    co_return co_await detail::load(std::move(session), std::move(request), maxBody);
  } catch (...) {
    if (detail::isURLError(std::current_exception(), net::URLTransportError::timedOut)) {
      raise(RelayTransportError::deadlineExceeded);
    }
    throw;
  }
}

// The device read's one exchange: resumed on the lane's idle-read session, or
// one plain attempt on lanes without one.
Task<HTTPResponse> RelayReadChannel::readExchange(HTTPRequest request, double timeout, ProblemCallback onProblem) const {
  const auto session = sessions_->idleReadSession(lane_);
  if (session) {
    request.headers.add("Prefer", "respond-async");
    request.headers.add("X-Varn-Read-Buffer", "1");
    // The callback travels with the request because the session may see several answers. A
    // time-out of 60 seconds is cut to 36 here, while one of 20 stays 20.
    co_return co_await session->resume(std::move(request), std::min(timeout, recoveryReadBudget), /*pending=*/true,
                                       usesHeaderBackup(lane_), onProblem);
  }
  HTTPResponse plain = co_await plainExchange(std::move(request), maxReplyBytes(lane_));
  // Needed on this path alone: the session above was given the callback itself.
  offerProblem(onProblem, plain);
  co_return plain;
}

Task<HTTPResponse> RelayReadChannel::claimExchange(HTTPRequest request, bool pipeline) const {
  // The floor lets an error body load on a lane whose request limit is smaller. With a limit of
  // 10,000 bytes, a 20,000-byte body would still load, and `claim` would then refuse it if the
  // status were 200.
  const std::size_t maxBody = std::max(maxRequestBytes(lane_), smallAnswerBytes);
  const auto session = pipeline ? sessions_->pipelineClaimSession(lane_) : sessions_->recoverySession(lane_);
  if (session) co_return co_await session->exchange(std::move(request), maxBody);
  co_return co_await plainExchange(std::move(request), maxBody);
}

Task<HTTPResponse> RelayReadChannel::publishExchange(HTTPRequest request, std::optional<support::Instant> deadline,
                                                    ProblemCallback onProblem) const {
  const auto session = sessions_->recoverySession(lane_);
  if (session) {
    double budget = 11;
    // The instant becomes a span in seconds, so it must come from the same clock. A deadline 3.5
    // seconds ahead gives 3.5; one that has passed gives zero or less and fails before anything is
    // sent. The plain attempt below doesn't look at the deadline.
    if (deadline) budget = std::chrono::duration<double>(*deadline - sessions_->clock()->monotonicNow()).count();
    if (budget <= 0) raise(RelayTransportError::deadlineExceeded);
    co_return co_await session->resume(std::move(request), budget, /*pending=*/false, /*foreground=*/false,
                                       onProblem);
  }
  HTTPResponse plain = co_await plainExchange(std::move(request), smallAnswerBytes);
  offerProblem(onProblem, plain);
  co_return plain;
}

Task<support::Bytes> RelayReadChannel::read(std::string device, std::string fingerprint, std::string token,
                                            support::Uuid operation, support::Bytes ciphertext,
                                            std::optional<double> timeoutSeconds, ProblemCallback onProblem) const {
  const double timeout = timeoutSeconds.value_or(std::chrono::duration<double>(defaultReadTimeout(lane_)).count());
  // The finite test is needed beside the sign test: NaN compares false with `<= 0` and would slip
  // through, as would infinity.
  if (!detail::isSegment(device) || !std::isfinite(timeout) || timeout <= 0 || ciphertext.empty() ||
      ciphertext.size() > maxRequestBytes(lane_)) {
    raise(RelayTransportError::invalidConfiguration);
  }
  // Limits the request itself, apart from the overall budget in `readExchange`. Off the pairing
  // lane, a time-out of 60 gives 10 here and one of 5 stays 5.
  const double requestTimeout = std::min(timeout, lane_ == Lane::pairing ? 25.0 : 10.0);
  HTTPRequest request = detail::makeRequest("POST", path({"device", device, detail::lowerUuid(operation)}), token,
                                            detail::seconds(requestTimeout));
  request.headers.add("Content-Type", std::string(octetStream));
  request.headers.add("X-Varn-Device-Key", fingerprint);
  request.headers.add("X-Varn-Read-Error-Version", "2");
  request.body = std::move(ciphertext);

  HTTPResponse response = co_await readExchange(std::move(request), timeout, onProblem);
  if (response.head.status == 200) {
    // `resume` is given no size limit, so the lane's reply limit is enforced here for both kinds
    // of exchange. An empty body can't be a sealed reply.
    if (response.body.empty() || response.body.size() > maxReplyBytes(lane_)) {
      raise(RelayTransportError::invalidResponse);
    }
    co_return std::move(response.body);
  }
  if (response.head.status == 503) {
    auto problem = RelayReadHTTPProblem::from(response.head);
    // Thrown with its own type so a caller can tell an absent connector from other failures; any
    // other 503 falls through to the plain status error.
    if (problem && problem->isConsumerNotPolling()) throw *problem;
  }
  // Reached by every status but 200, so even a 204 ends the read as an error.
  raiseStatus(response.head.status);
}

Task<std::optional<RelayReadChannel::Claim>> RelayReadChannel::claim(support::Uuid consumer, std::string token,
                                                                     bool pipeline,
                                                                     std::optional<support::Uuid> receipt,
                                                                     ProblemCallback onProblem) const {
  const bool recovery = isRecoveryLane(lane_);
  HTTPRequest request = detail::makeRequest("GET", path({"claim"}), token, recovery ? 12s : 15s);
  request.headers.add("Content-Type", std::string(octetStream));
  request.headers.add("X-Varn-Consumer", detail::lowerUuid(consumer));
  // "-" marks a pipelined claim with no receipt yet, while a missing header means the claim isn't
  // pipelined. A receipt passed without `pipeline` is ignored.
  if (pipeline) request.headers.add("X-Varn-Claim-Receipt", receipt ? detail::lowerUuid(*receipt) : "-");
  if (recovery) request.headers.add("Prefer", "respond-async");

  HTTPResponse response = co_await claimExchange(std::move(request), pipeline);
  // `claimExchange` takes no callback, so the problem is offered here, before the status checks
  // can leave the function.
  offerProblem(onProblem, response);
  if (response.head.status == 204) co_return std::nullopt;
  if (response.head.status != 200) raiseStatus(response.head.status);

  const auto& headers = response.head.headers;
  // Throws rather than returns; the dereferences after each check depend on that.
  const auto invalid = [] { raise(RelayTransportError::invalidResponse); };
  const auto operation = headers.find("X-Varn-Operation");
  const auto lease = headers.find("X-Varn-Lease");
  const auto device = headers.find("X-Varn-Device");
  const auto key = headers.find("X-Varn-Device-Key");
  const auto operationID = operation ? support::Uuid::parse(*operation) : std::nullopt;
  const auto leaseID = lease ? support::Uuid::parse(*lease) : std::nullopt;
  // The device must be a segment, but the key need only be present, since its text is passed on as
  // it came.
  if (!operationID || !leaseID || !device || !detail::isSegment(*device) || !key) invalid();
  if (response.body.empty() || response.body.size() > maxRequestBytes(lane_)) invalid();
  std::optional<std::chrono::milliseconds> remaining;
  // Asking for a pipeline isn't enough: the relay must confirm it with "1", otherwise the claim is
  // returned without `remaining`. Once confirmed, a missing or unusable time fails the claim:
  // "8000" gives 8 seconds, "50000" is refused.
  if (pipeline && headers.find("X-Varn-Read-Pipeline") == "1") {
    const auto ttl = headers.find("X-Varn-Claim-TTL-Ms");
    const auto milliseconds = ttl ? detail::parseDecimal(*ttl, 1, 40'000) : std::nullopt;
    if (!milliseconds) invalid();
    remaining = std::chrono::milliseconds(*milliseconds);
  }
  co_return Claim{*operationID, std::string(*device), std::string(*key), *leaseID, std::move(response.body), remaining};
}

Task<void> RelayReadChannel::publish(support::Bytes reply, Claim claim, std::string token,
                                     std::optional<support::Instant> deadline, ProblemCallback onProblem) const {
  // Refused before anything is sent, so the claim's lease isn't used up on a reply the lane can't
  // carry.
  if (reply.empty() || reply.size() > maxReplyBytes(lane_)) raise(RelayTransportError::invalidResponse);
  HTTPRequest request = detail::makeRequest("PUT", path({"result", detail::lowerUuid(claim.operation)}), token,
                                            lane_ == Lane::pairing ? 10s : 4s);
  request.headers.add("Content-Type", std::string(octetStream));
  // The path names the operation and this header the lease; nothing else of the claim is sent.
  request.headers.add("X-Varn-Lease", detail::lowerUuid(claim.lease));
  request.body = std::move(reply);

  const HTTPResponse response = co_await publishExchange(std::move(request), deadline, onProblem);
  // Success is 204 exactly; a 200 is raised as an unexpected status too.
  if (response.head.status != 204) raiseStatus(response.head.status);
}

}  // namespace varn::relay
