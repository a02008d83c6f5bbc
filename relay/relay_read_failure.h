#pragma once
// Read failure diagnostics. Whatever makes a relayed read fail is turned
// into one small record: a code (38 in all, a closed set), the code's fixed
// English sentence, the side that reported it, and the side it came from.
// Both ends and the logs speak this set.
//
//   RelayReadFailureDiagnostic d(error, RelayReadFailureDiagnostic::Reporter::kiv,
//                                RelayReadFailureDiagnostic::Phase::operation, false);
//   log(rawValue(d.code), d.message(), rawValue(d.origin));   // codes only: never tokens or bodies
//
// Also here: `RelayReadHTTPProblem`, the relay's structured read error that
// arrives as the response header "X-Varn-Read-Error-Code", and
// `RelayReadRejection`, the document with which the connector declines a read:
//   {"error":{"code":"kivStaleRead","message":"Kiv rejected ...","origin":"kiv"},"readFailure":"staleRead"}
//
// Classification (first match decides): a RelayError (responseStatus by its
// HTTP status, origin undetermined; the others as their own codes, origin =
// reporter; deadlineExceeded is operationDeadline in phase `operation`, else
// localDeadline); a RelayReadHTTPProblem (origin relay; consumerNotPolling,
// else by its status); a RelayReadRejection (kiv codes, origin kiv); a URL
// error of the HTTP client (net::URLTransportError, by its code and the
// phase; `urlError` set); the task's cancellation (taskCancelled); a JSON
// DecodeError (decodingFailed); anything else (unclassified).
//
// Values, no state; thread-safe.

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>

#include "support/bytes.h"
#include "support/enum_names.h"
#include "support/json_fields.h"
#include "support/json_fwd.h"

namespace varn::net {
struct HTTPResponseHead;
}

namespace varn::relay {

// The relay's structured read error. Thrown by the read channel for a 503
// "consumerNotPolling"; offered to problem callbacks otherwise.
class RelayReadHTTPProblem : public std::exception {
 public:
  RelayReadHTTPProblem(std::string code, std::string message, std::int64_t status);

  // The problem a response head carries, or none: the header's value must be
  // a known code (exactly), arriving with the status of its row, or
  // "consumerNotPolling" with 404, or "pendingLimit" with 429. The message
  // comes from the table, never from the response.
  static std::optional<RelayReadHTTPProblem> from(const net::HTTPResponseHead& head);

  const std::string& code() const { return code_; }
  const std::string& message() const { return message_; }
  std::int64_t status() const { return status_; }
  bool isConsumerNotPolling() const { return code_ == "consumerNotPolling"; }

  const char* what() const noexcept override { return code_.c_str(); }
  friend bool operator==(const RelayReadHTTPProblem& a, const RelayReadHTTPProblem& b) {
    return a.code_ == b.code_ && a.message_ == b.message_ && a.status_ == b.status_;
  }

 private:
  std::string code_;
  std::string message_;
  std::int64_t status_ = 0;
};

// The connector's refusal of one read; thrown by whoever serves the read, and
// encoded as the plaintext of the reply.
class RelayReadRejection : public std::exception {
 public:
  enum class Code { unavailable, capacityExceeded, staleRead };
  VARN_ENUM_NAMES_IN_CLASS(Code, unavailable, capacityExceeded, staleRead)

  explicit RelayReadRejection(Code code = Code::unavailable) : readFailure(code) {}

  Code readFailure;

  const char* what() const noexcept override;
  friend bool operator==(const RelayReadRejection& a, const RelayReadRejection& b) {
    return a.readFailure == b.readFailure;
  }
};

// {"error":{"code":...,"message":...,"origin":"kiv"},"readFailure":...}; reading
// takes only "readFailure" (a raw value outside the three fails).
support::Json varnToJson(const RelayReadRejection& value, const support::JsonOptions& options);
void varnFromJson(const support::Json& json, RelayReadRejection& value, const support::JsonOptions& options);

struct RelayReadFailureDiagnostic {
  enum class Reporter { tolm, kiv };
  VARN_ENUM_NAMES_IN_CLASS(Reporter, tolm, kiv)
  enum class Origin { tolm, kiv, relay, undetermined };
  VARN_ENUM_NAMES_IN_CLASS(Origin, tolm, kiv, relay, undetermined)
  enum class Phase { operation, awaitingHeaders, awaitingFirstBodyByte, receivingBody };
  VARN_ENUM_NAMES_IN_CLASS(Phase, operation, awaitingHeaders, awaitingFirstBodyByte, receivingBody)

  enum class Code {
    localDeadline,
    operationDeadline,
    cancelled,
    taskCancelled,
    transportTimeout,
    headersTimeout,
    firstBodyTimeout,
    bodyProgressTimeout,
    dnsFailed,
    connectFailed,
    tlsFailed,
    connectionLost,
    networkUnavailable,
    urlTransportFailure,
    httpBadRequest,
    httpUnauthorized,
    httpForbidden,
    httpUnavailable,
    httpConflict,
    httpGone,
    httpRequestTooLarge,
    httpCapacityRejected,
    httpRequestTimeout,
    httpInternalError,
    httpBadGateway,
    httpServiceUnavailable,
    httpGatewayTimeout,
    httpUpstreamFailure,
    unexpectedHTTPStatus,
    consumerNotPolling,
    kivUnavailable,
    kivCapacityExceeded,
    kivStaleRead,
    invalidConfiguration,
    invalidCiphertext,
    invalidResponse,
    decodingFailed,
    unclassified,
  };
  VARN_ENUM_NAMES_IN_CLASS(Code, localDeadline, operationDeadline, cancelled, taskCancelled, transportTimeout,
                           headersTimeout, firstBodyTimeout, bodyProgressTimeout, dnsFailed, connectFailed, tlsFailed,
                           connectionLost, networkUnavailable, urlTransportFailure, httpBadRequest, httpUnauthorized,
                           httpForbidden, httpUnavailable, httpConflict, httpGone, httpRequestTooLarge,
                           httpCapacityRejected, httpRequestTimeout, httpInternalError, httpBadGateway,
                           httpServiceUnavailable, httpGatewayTimeout, httpUpstreamFailure, unexpectedHTTPStatus,
                           consumerNotPolling, kivUnavailable, kivCapacityExceeded, kivStaleRead, invalidConfiguration,
                           invalidCiphertext, invalidResponse, decodingFailed, unclassified)

  // The fixed sentence of a code.
  static std::string_view messageOf(Code code);
  // The code of an HTTP status (400 httpBadRequest ... any other value unexpectedHTTPStatus).
  static Code httpCode(std::int64_t status);

  // Classifies any error; never fails.
  RelayReadFailureDiagnostic(const std::exception_ptr& error, Reporter reporter, std::optional<Phase> phase,
                             bool taskCancelled);
  RelayReadFailureDiagnostic(Reporter reporter, Origin origin, Code code, std::optional<std::int64_t> httpStatus,
                             std::optional<std::int64_t> urlError)
      : reporter(reporter), origin(origin), code(code), httpStatus(httpStatus), urlError(urlError) {}

  Reporter reporter;
  Origin origin;
  Code code;
  std::optional<std::int64_t> httpStatus;
  std::optional<std::int64_t> urlError;

  std::string_view message() const { return messageOf(code); }

  friend bool operator==(const RelayReadFailureDiagnostic&, const RelayReadFailureDiagnostic&) = default;
};

}  // namespace varn::relay
