/*
 * Deregisters a connector at its relay in two requests over one session: a GET that fetches a
 * nonce for the connector ID, then a POST with a signature made from that nonce. The URL, the key
 * and the machine id are checked before the session exists, so a failure there sends nothing. The
 * limit challengeNonce() puts on its input is also the one given to both loads.
 */
#include "app/shell/relay_enrollment.h"
#include "support/json_library.h"

#include "app/shell/relay_answers.h"


#include "connector/transport/relay_error_body.h"
#include "net/https_session.h"

#include "support/json_fwd.h"
#include "support/text.h"
#include "support/url.h"

namespace varn::app {

namespace {

constexpr auto kRequestTimeout = std::chrono::seconds(10);
constexpr std::size_t kMaxAnswerBytes = kMaxRelayAnswerBytes;

std::string withPath(const std::string& base, std::initializer_list<std::string_view> components) {
  std::string out = base;
  while (!out.empty() && out.back() == '/') out.pop_back();
  for (auto component : components) {
    out += '/';
    out += support::percentEncode(component);
  }
  return out;
}

}  // namespace

std::optional<std::string> RelayEnrollment::httpBaseURL(const std::string& relayURL) {
  auto url = support::Url::parse(relayURL);
  if (!url || !url->host) return std::nullopt;
  std::string scheme;
  if (url->scheme == "ws" || url->scheme == "http") {
    scheme = "http";
  } else if (url->scheme == "wss" || url->scheme == "https") {
    scheme = "https";
  } else {
    return std::nullopt;
  }
  const auto colon = relayURL.find(':');
  return scheme + relayURL.substr(colon);
}

support::Task<void> RelayEnrollment::deregister(std::string relayURL, Parts parts) {
  const auto base = httpBaseURL(relayURL);
  if (!base) throw RelayEnrollmentError(RelayEnrollmentErrorKind::badRelayURL, "badRelayURL: " + relayURL);
  // Tested on the mapped base, so "wss" passes as "https" does.
  if (!base->starts_with("https:")) {
    throw RelayEnrollmentError(RelayEnrollmentErrorKind::insecureRelayURL,
                               "insecureRelayURL: deregistration needs an https relay, not " + relayURL);
  }
  const connector::SignKeyPair keyPair = parts.signingKeyPair();
  std::string connectorID;
  // Any failure to derive the ID becomes this one error kind. What signingKeyPair() throws, just
  // before this block, reaches the caller unchanged.
  try {
    connectorID = connector::RelayRegistration::connectorID(keyPair.privateKeyJWK);
  } catch (...) {
    throw RelayEnrollmentError(RelayEnrollmentErrorKind::badSigningKeyMaterial, "badSigningKeyMaterial");
  }
  // An unset callback counts as a missing manifest.
  const auto machineID = parts.machineID ? parts.machineID() : std::nullopt;
  if (!machineID) {
    throw RelayEnrollmentError(RelayEnrollmentErrorKind::deregisterRejected, "deregisterRejected: no machine manifest",
                               -1, "machine_manifest_missing");
  }
  auto session = net::HTTPSession::make(
      parts.executor, {.requestTimeout = kRequestTimeout, .trust = parts.trust, .clock = parts.clock});

  net::HTTPRequest challenge{.method = "GET", .url = withPath(*base, {"challenge", connectorID}), .timeout = kRequestTimeout};
  const net::HTTPResponse challenged = co_await session->load(challenge, kMaxAnswerBytes);
  if (challenged.head.status != 200) {
    const auto error = connector::RelayErrorBody::parse(challenged.body);
    throw RelayEnrollmentError(RelayEnrollmentErrorKind::challengeFailed,
                               "challengeFailed: " + std::to_string(challenged.head.status), challenged.head.status,
                               error.code);
  }
  const std::optional<std::string> found = challengeNonce(support::toString(challenged.body));
  if (!found) throw RelayEnrollmentError(RelayEnrollmentErrorKind::badChallengeResponse, "badChallengeResponse");
  const std::string nonce = *found;

  // The signature is made from the same three values the body carries, and from the nonce, which
  // the body leaves out.
  const std::string signature = connector::RelayRegistration::signDeregister(connectorID, keyPair.publicKeyB64, *machineID,
                                                                            nonce, keyPair.privateKeyJWK);
  support::Json body = support::Json::object();
  body["connectorID"] = connectorID;
  body["pubKey"] = keyPair.publicKeyB64;
  body["machineID"] = *machineID;
  body["sig"] = signature;
  const std::string text = support::writeJson(body);
  net::HTTPRequest request{.method = "POST",
                           .url = withPath(*base, {"connector", "deregister"}),
                           .headers = {},
                           .body = support::Bytes(text.begin(), text.end()),
                           .timeout = kRequestTimeout};
  request.headers.add("Content-Type", "application/json");
  const net::HTTPResponse answered = co_await session->load(request, kMaxAnswerBytes);
  const int status = answered.head.status;
  // Any 2xx is success here, while the challenge, whose body is needed next, must be exactly 200:
  // a 204 would do for this answer but not for that one.
  if (status >= 200 && status <= 299) co_return;
  const auto error = connector::RelayErrorBody::parse(answered.body);
  throw RelayEnrollmentError(RelayEnrollmentErrorKind::deregisterRejected, "deregisterRejected: " + std::to_string(status),
                             status, error.code, error.reason);
}

}  // namespace varn::app
