/*
 * Carries small probe messages through a relay over HTTPS, with one short-lived request per call.
 * One side submits a body under an operation id and later asks for its result; the other claims a
 * body, then publishes the result with the lease the claim gave it. The public calls share
 * `exchange`, which builds the request, and each then checks for the status it expects. They use
 * the transport's members, so it must outlive a running call.
 */
#include "relay/relay_http_transport.h"

#include "relay/detail/relay_http.h"
#include "relay/detail/relay_text.h"
#include "relay/relay_transport_error.h"

namespace varn::relay {

using support::Task;
using namespace std::chrono_literals;

RelayHTTPTransport::RelayHTTPTransport(std::shared_ptr<RelaySessions> sessions, std::string_view origin,
                                       std::string token)
    : token_(std::move(token)) {
  auto normalized = detail::strictHttpsOrigin(origin);
  // Checked before a session is made, so a bad origin or an empty token fails construction without
  // creating one.
  if (!normalized || token_.empty()) raise(RelayTransportError::invalidConfiguration);
  origin_ = std::move(*normalized);
  net::HTTPSessionConfiguration configuration;
  configuration.requestTimeout = 3s;
  configuration.resourceTimeout = 3s;
  session_ = sessions->makeSession(configuration);
}

Task<net::HTTPResponse> RelayHTTPTransport::exchange(std::string segment, std::optional<support::Uuid> operation,
                                                     std::string method, std::optional<support::Bytes> body,
                                                     std::optional<std::string> lease) const {
  // With an operation the path has two segments, such as "result" and the lower-case id; a claim
  // has none and stops at "claim".
  std::string url = detail::appendPath(origin_, {segment});
  if (operation) url = detail::appendPath(url, {detail::lowerUuid(*operation)});
  // The request's own 60 seconds never matter: the session's 3 come first.
  net::HTTPRequest request = detail::makeRequest(std::move(method), std::move(url), token_, 60s);
  if (body) {
    request.headers.add("Content-Type", "application/octet-stream");
    request.body = std::move(body);
  }
  if (lease) request.headers.add("X-Probe-Lease", *lease);
  co_return co_await detail::load(session_, std::move(request), maxBodyBytes);
}

Task<void> RelayHTTPTransport::submit(support::Bytes body, support::Uuid operation) const {
  const net::HTTPResponse response = co_await exchange("probe", operation, "POST", std::move(body), std::nullopt);
  if (response.head.status != 202) raiseStatus(response.head.status);
}

Task<std::optional<RelayHTTPTransport::Claim>> RelayHTTPTransport::claim() const {
  net::HTTPResponse response = co_await exchange("claim", std::nullopt, "GET", std::nullopt, std::nullopt);
  // 204 means nothing is waiting, which is a normal answer and not an error.
  if (response.head.status == 204) co_return std::nullopt;
  if (response.head.status != 200) raiseStatus(response.head.status);
  const auto operationText = response.head.headers.find("X-Probe-Operation");
  const auto lease = response.head.headers.find("X-Probe-Lease");
  const auto operation = operationText ? support::Uuid::parse(*operationText) : std::nullopt;
  // The lease must parse as a UUID, but its original text is what the claim keeps, so `publish`
  // sends it back exactly as received. A missing or malformed header rejects the whole answer,
  // body included.
  if (!operation || !lease || !support::Uuid::parse(*lease)) raise(RelayTransportError::invalidResponse);
  co_return Claim{*operation, std::move(response.body), std::string(*lease)};
}

Task<void> RelayHTTPTransport::publish(support::Bytes body, Claim claim) const {
  const net::HTTPResponse response = co_await exchange("result", claim.operation, "PUT", std::move(body), claim.lease);
  if (response.head.status != 204) raiseStatus(response.head.status);
}

Task<std::optional<support::Bytes>> RelayHTTPTransport::result(support::Uuid operation) const {
  net::HTTPResponse response = co_await exchange("result", operation, "GET", std::nullopt, std::nullopt);
  // No result yet is kept apart from an empty one: 204 gives no value, while a 200 without content
  // gives empty bytes.
  if (response.head.status == 204) co_return std::nullopt;
  if (response.head.status != 200) raiseStatus(response.head.status);
  co_return std::move(response.body);
}

Task<void> RelayHTTPTransport::forgetProbeResult(support::Uuid operation) const {
  const net::HTTPResponse response = co_await exchange("result", operation, "DELETE", std::nullopt, std::nullopt);
  if (response.head.status != 204) raiseStatus(response.head.status);
}

// Cancels the exchanges running on the session, for every call of this transport at once.
void RelayHTTPTransport::close() const { session_->cancelAll(); }

}  // namespace varn::relay
