/*
 * Classifies a failed read by rethrowing its exception and letting the catch clauses choose a
 * code, an origin and any numeric status. Small switch functions do the mapping, and the JSON
 * encoder for a rejection uses the same ones, so both paths give a rejection the same code.
 * Earlier in the path, a response head can become a RelayReadHTTPProblem through a fixed table,
 * and the diagnostic constructor classifies that problem once it is thrown. No function here keeps
 * mutable state; the table they share is constexpr.
 */
#include "relay/relay_read_failure.h"
#include "support/json_library.h"

#include <array>

#include "net/https_session.h"
#include "net/url_transport_error.h"
#include "relay/relay_transport_error.h"
#include "support/json_codec.h"
#include "support/task.h"

namespace varn::relay {

using Diagnostic = RelayReadFailureDiagnostic;
using Code = Diagnostic::Code;
using Origin = Diagnostic::Origin;
using Phase = Diagnostic::Phase;
using Reporter = Diagnostic::Reporter;
using URLError = net::URLTransportError;

namespace {

// The views point at string literals, which live as long as the program, so a row owns nothing.
// `from` copies them into strings before they leave this file.
struct KnownProblem {
  std::string_view code;
  std::int64_t status;
  std::string_view message;
};

// The row count is spelled out: adding a row without raising 14 does not compile, while removing
// one without lowering it leaves a last entry with empty views and status 0. Each code appears
// once, so at most one row can match a header.
constexpr std::array<KnownProblem, 14> knownProblems = {{
    {"laneUnavailable", 404, "The requested read lane is unavailable."},
    {"consumerNotPolling", 503, "The relay has not recently confirmed an active Kiv consumer."},
    {"badIdentity", 400, "The read request has invalid identity fields."},
    {"requestSize", 413, "The read request body is empty or exceeds its size limit."},
    {"requestConflict", 409, "The operation ID is already bound to a different read request."},
    {"pendingLimit", 503, "The read mailbox has reached its pending resource budget."},
    {"mailboxDeadline", 504, "The read mailbox deadline expired before a result was available."},
    {"consumerMismatch", 409, "The Kiv consumer is no longer registered for this mailbox."},
    {"leaseMismatch", 409, "The result lease does not match this read operation."},
    {"slotMissing", 409, "The read operation is no longer in the mailbox."},
    {"slotChangedDuringUpload", 409, "The read operation changed or expired during result upload."},
    {"resultRejected", 409, "The mailbox already recorded a rejected result for this operation."},
    {"resultSize", 413, "The Kiv result body is empty or exceeds its size limit."},
    {"invalidResult", 502, "The mailbox could not accept the Kiv result body."},
}};

// Used for failures noticed on the reporter's own side, where reporter and origin are the same
// party. A reporter added to the enum would come out as kiv until it gets its own branch.
Origin originOf(Reporter reporter) { return reporter == Reporter::tolm ? Origin::tolm : Origin::kiv; }

// The phase affects time-outs alone and the task flag affects cancellation alone. For example,
// timedOut during receivingBody gives bodyProgressTimeout, while cannotFindHost gives dnsFailed in
// every phase.
Code urlCode(long kind, std::optional<Phase> phase, bool taskCancelled) {
  switch (kind) {
    case URLError::timedOut:
      if (phase == Phase::awaitingHeaders) return Code::headersTimeout;
      if (phase == Phase::awaitingFirstBodyByte) return Code::firstBodyTimeout;
      if (phase == Phase::receivingBody) return Code::bodyProgressTimeout;
      // Reached with no phase or with `operation`, neither of which tells how far the exchange had
      // got.
      return Code::transportTimeout;
    case URLError::cancelled:
      // A session's cancelAll also makes its exchanges fail with this kind, so the flag is what
      // separates a cancelled read task from a cancelled session.
      return taskCancelled ? Code::taskCancelled : Code::cancelled;
    case URLError::cannotFindHost:
    case URLError::dnsLookupFailed:
      return Code::dnsFailed;
    case URLError::cannotConnectToHost:
      return Code::connectFailed;
    // Handshake, server certificate and client certificate failures share one code; the number
    // kept in `urlError` still tells them apart.
    case URLError::secureConnectionFailed:
    case URLError::serverCertificateHasBadDate:
    case URLError::serverCertificateUntrusted:
    case URLError::serverCertificateHasUnknownRoot:
    case URLError::serverCertificateNotYetValid:
    case URLError::clientCertificateRejected:
    case URLError::clientCertificateRequired:
      return Code::tlsFailed;
    case URLError::networkConnectionLost:
      return Code::connectionLost;
    case URLError::notConnectedToInternet:
      return Code::networkUnavailable;
    default:
      return Code::urlTransportFailure;
  }
}

// There is no default label, so a compiler that checks enum switches can point out a new
// enumerator. staleRead leaves the switch to reach the final return, which gives the function a
// value on every path.
Code rejectionCode(RelayReadRejection::Code code) {
  switch (code) {
    case RelayReadRejection::Code::unavailable:
      return Code::kivUnavailable;
    case RelayReadRejection::Code::capacityExceeded:
      return Code::kivCapacityExceeded;
    case RelayReadRejection::Code::staleRead:
      break;
  }
  return Code::kivStaleRead;
}

}  // namespace

// --- the relay's problem ---

RelayReadHTTPProblem::RelayReadHTTPProblem(std::string code, std::string message, std::int64_t status)
    : code_(std::move(code)), message_(std::move(message)), status_(status) {}

std::optional<RelayReadHTTPProblem> RelayReadHTTPProblem::from(const net::HTTPResponseHead& head) {
  const auto header = head.headers.find("X-Varn-Read-Error-Code");
  if (!header) return std::nullopt;
  for (const auto& known : knownProblems) {
    if (known.code != *header) continue;
    // The status stored is the one received, not the one in the row, and it affects later
    // classification: pendingLimit with 429 becomes httpCapacityRejected, with 503
    // httpServiceUnavailable. consumerNotPolling keeps its own code with either 503 or 404.
    const bool accepted = head.status == known.status || (known.code == "consumerNotPolling" && head.status == 404) ||
                          (known.code == "pendingLimit" && head.status == 429);
    // A known code with the wrong status counts as no problem at all: leaseMismatch with 409 is
    // accepted, with 500 it yields nullopt. No later row could match, so the scan stops.
    if (!accepted) return std::nullopt;
    return RelayReadHTTPProblem(std::string(known.code), std::string(known.message), head.status);
  }
  return std::nullopt;
}

// --- the connector's rejection ---

const char* RelayReadRejection::what() const noexcept { return support::rawValue(readFailure).data(); }

// The whole error object is derived from `readFailure` on each call, so the two halves of the
// document cannot disagree. Its origin matches what the diagnostic constructor sets for a caught
// rejection.
support::Json varnToJson(const RelayReadRejection& value, const support::JsonOptions&) {
  const Code code = rejectionCode(value.readFailure);
  return support::Json{{"readFailure", std::string(support::rawValue(value.readFailure))},
                       {"error",
                        {{"code", std::string(support::rawValue(code))},
                         {"message", std::string(Diagnostic::messageOf(code))},
                         {"origin", "kiv"}}}};
}

// The error object is ignored even if it contradicts `readFailure`. When the key is missing, the
// throw comes before any write, so `value` is left unchanged.
void varnFromJson(const support::Json& json, RelayReadRejection& value, const support::JsonOptions& options) {
  const auto& object = support::json::expectObject(json);
  const auto found = object.find("readFailure");
  if (found == object.end()) throw support::DecodeError::keyNotFound("readFailure");
  try {
    support::decodeJsonInto(found->second, value.readFailure, options);
  } catch (support::DecodeError& error) {
    // The error is caught by reference and rethrown with a bare throw, so the key added here stays
    // on the same exception object. It gives the error path its outer step, which decoding the
    // inner value alone does not know.
    error.prependKey("readFailure");
    throw;
  }
}

// --- classification ---

std::string_view Diagnostic::messageOf(Code code) {
  // Without a default label, unclassified and any value outside the enum both reach the sentence
  // after the switch. The views returned refer to literals and never dangle.
  switch (code) {
    case Code::localDeadline:
      return "The local read deadline expired.";
    case Code::operationDeadline:
      return "The read operation exhausted its overall time budget.";
    case Code::cancelled:
      return "URLSession reported cancellation.";
    case Code::taskCancelled:
      return "The local read task was cancelled.";
    case Code::transportTimeout:
      return "URLSession reported a timeout without a known receive phase.";
    case Code::headersTimeout:
      return "The read timed out before the local client received the response headers.";
    case Code::firstBodyTimeout:
      return "The read timed out before the local client received the first byte of the response body.";
    case Code::bodyProgressTimeout:
      return "The read timed out after the local client had received part of the response body.";
    case Code::dnsFailed:
      return "URLSession could not resolve the host.";
    case Code::connectFailed:
      return "URLSession could not connect to the host.";
    case Code::tlsFailed:
      return "URLSession could not establish a trusted TLS connection.";
    case Code::connectionLost:
      return "URLSession reported that the connection was lost.";
    case Code::networkUnavailable:
      return "URLSession reported that the network was unavailable.";
    case Code::urlTransportFailure:
      return "URLSession reported a transport error.";
    case Code::httpBadRequest:
      return "The HTTP endpoint rejected the request format.";
    case Code::httpUnauthorized:
      return "The HTTP endpoint did not accept the credentials.";
    case Code::httpForbidden:
      return "The HTTP endpoint refused access.";
    case Code::httpUnavailable:
      return "The HTTP endpoint or resource was unavailable.";
    case Code::httpConflict:
      return "The HTTP endpoint reported a conflicting request state.";
    case Code::httpGone:
      return "The HTTP endpoint reported that the resource was gone.";
    case Code::httpRequestTooLarge:
      return "The HTTP endpoint rejected the body size.";
    case Code::httpCapacityRejected:
      return "The HTTP endpoint rejected the request due to a capacity or rate limit.";
    case Code::httpRequestTimeout:
      return "The HTTP endpoint reported a request timeout.";
    case Code::httpInternalError:
      return "The HTTP endpoint reported an internal error.";
    case Code::httpBadGateway:
      return "The HTTP endpoint reported a bad gateway response.";
    case Code::httpServiceUnavailable:
      return "The HTTP endpoint reported that the service was unavailable.";
    case Code::httpGatewayTimeout:
      return "The HTTP endpoint reported a gateway timeout.";
    case Code::httpUpstreamFailure:
      return "The HTTP endpoint returned a server error.";
    case Code::unexpectedHTTPStatus:
      return "The HTTP endpoint returned an unexpected status.";
    case Code::consumerNotPolling:
      // The consumerNotPolling row of `knownProblems` holds this same sentence; change both
      // together to keep them equal.
      return "The relay has not recently confirmed an active Kiv consumer.";
    case Code::kivUnavailable:
      return "Kiv cannot serve the requested read.";
    case Code::kivCapacityExceeded:
      return "Kiv cannot serve the read within the applicable limit.";
    case Code::kivStaleRead:
      return "Kiv rejected the read because its source or revision changed.";
    case Code::invalidConfiguration:
      return "The local read configuration is invalid.";
    case Code::invalidCiphertext:
      return "The encrypted read payload could not be authenticated.";
    case Code::invalidResponse:
      return "The read response failed local validation.";
    case Code::decodingFailed:
      return "The read response could not be decoded.";
    case Code::unclassified:
      break;
  }
  return "The read failed without a classified error.";
}

Code Diagnostic::httpCode(std::int64_t status) {
  switch (status) {
    case 400:
      return Code::httpBadRequest;
    case 401:
      return Code::httpUnauthorized;
    case 403:
      return Code::httpForbidden;
    case 404:
      return Code::httpUnavailable;
    case 408:
      return Code::httpRequestTimeout;
    case 409:
      return Code::httpConflict;
    case 410:
      return Code::httpGone;
    case 413:
      return Code::httpRequestTooLarge;
    case 429:
      return Code::httpCapacityRejected;
    case 500:
      return Code::httpInternalError;
    case 502:
      return Code::httpBadGateway;
    case 503:
      return Code::httpServiceUnavailable;
    case 504:
      return Code::httpGatewayTimeout;
    default:
      // Server errors without a case of their own share one code: 505 gives httpUpstreamFailure.
      // Everything else, such as 302, 0 or a negative value, gives unexpectedHTTPStatus.
      return status >= 500 && status <= 599 ? Code::httpUpstreamFailure : Code::unexpectedHTTPStatus;
  }
}

// The record starts as undetermined and unclassified, so a path that returns early or matches
// nothing still leaves it complete. The clause for std::exception must stay below those for the
// problem and the rejection, which derive from it and would otherwise be swallowed there.
Diagnostic::RelayReadFailureDiagnostic(const std::exception_ptr& error, Reporter reporter, std::optional<Phase> phase,
                                       bool taskCancelled)
    : reporter(reporter), origin(Origin::undetermined), code(Code::unclassified) {
  // Rethrowing a null exception_ptr is undefined behaviour, so the defaults stand for it.
  if (!error) return;
  try {
    std::rethrow_exception(error);
  } catch (const RelayError& e) {
    switch (e.kind()) {
      case RelayTransportError::responseStatus:
        // A missing status is looked up as 0 and gives unexpectedHTTPStatus, while `httpStatus`
        // itself stays empty.
        code = httpCode(e.status().value_or(0));
        httpStatus = e.status();
        // Returning here skips the origin assignment below the switch, because a bare status does
        // not tell which side produced it.
        return;
      case RelayTransportError::invalidConfiguration:
        code = Code::invalidConfiguration;
        break;
      case RelayTransportError::invalidCiphertext:
        code = Code::invalidCiphertext;
        break;
      case RelayTransportError::invalidResponse:
        code = Code::invalidResponse;
        break;
      case RelayTransportError::deadlineExceeded:
        // An empty phase compares unequal to `operation`, so it counts as a local deadline.
        code = phase == Phase::operation ? Code::operationDeadline : Code::localDeadline;
        break;
    }
    origin = originOf(reporter);
  } catch (const RelayReadHTTPProblem& problem) {
    origin = Origin::relay;
    httpStatus = problem.status();
    // Only consumerNotPolling survives as a code of its own. A mailboxDeadline problem with 504,
    // for instance, is recorded as httpGatewayTimeout with origin relay, and its specific name is
    // not kept.
    code = problem.isConsumerNotPolling() ? Code::consumerNotPolling : httpCode(problem.status());
  } catch (const RelayReadRejection& rejection) {
    origin = Origin::kiv;
    code = rejectionCode(rejection.readFailure);
  } catch (const URLError& url) {
    if (!url.isURLError()) return;  // another domain: unclassified
    // The raw number is stored before mapping, so it remains available when the code is just
    // urlTransportFailure.
    urlError = url.code();
    code = urlCode(url.code(), phase, taskCancelled);
    // The origin follows the same test as the code: cancellation of the read's own task belongs to
    // the reporter, and any other URL error says nothing certain about its source.
    origin = url.code() == URLError::cancelled && taskCancelled ? originOf(reporter) : Origin::undetermined;
  } catch (const support::DecodeError&) {
    code = Code::decodingFailed;
    origin = originOf(reporter);
  } catch (const std::exception& other) {
    // Covers cancellation that arrives without a URL error. `taskCancelled` is not consulted here,
    // and other exceptions keep the initial values.
    if (support::isCancellation(other)) {
      code = Code::taskCancelled;
      origin = originOf(reporter);
    }
  } catch (...) {
    // unclassified
  }
}

}  // namespace varn::relay
