#pragma once
// The one error type of the relay client.
//
// Every channel raises its own failures as one of five cases, thrown as
// `RelayError` (a `support::Error` whose domain is "RelayTransportError"):
//
//   responseStatus        the relay answered with an HTTP status the operation
//                         does not accept; `status()` is exactly the one
//                         received (a refused redirect's 3xx included)
//   invalidConfiguration  a value given to build a channel, cipher or request
//                         is unusable, or a payload fails to encode
//   invalidCiphertext     sealing or opening a payload failed
//   invalidResponse       the relay's answer is malformed or too large
//   deadlineExceeded      an operation's own deadline passed
//
// Errors of the HTTP client (net::URLTransportError), the relay's read
// problems (RelayReadHTTPProblem), cancellation and JSON decoding errors pass
// through unchanged. Equality: same case and, for responseStatus, same
// status. No message text is carried.

#include <cstdint>
#include <exception>
#include <optional>

#include "support/enum_names.h"
#include "support/error.h"

namespace varn::relay {

VARN_ENUM(RelayTransportError, responseStatus, invalidConfiguration, invalidCiphertext, invalidResponse,
          deadlineExceeded)

class RelayError : public support::Error {
 public:
  // A case without payload; for responseStatus use `status(...)`.
  explicit RelayError(RelayTransportError code);
  static RelayError status(std::int64_t status);

  RelayTransportError kind() const noexcept { return kind_; }
  // The HTTP status of a responseStatus error.
  std::optional<std::int64_t> status() const noexcept { return status_; }

  friend bool operator==(const RelayError& a, const RelayError& b) noexcept {
    return a.kind_ == b.kind_ && a.status_ == b.status_;
  }

 private:
  RelayError(RelayTransportError code, std::optional<std::int64_t> status);

  RelayTransportError kind_;
  std::optional<std::int64_t> status_;
};

[[noreturn]] void raise(RelayTransportError code);
[[noreturn]] void raiseStatus(std::int64_t status);

// The relay error an exception is, if it is one.
std::optional<RelayError> relayErrorOf(const std::exception_ptr& error);

}  // namespace varn::relay
