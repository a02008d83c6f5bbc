/*
 * Builds and throws the relay client's errors, and picks a `RelayError` out of a stored exception
 * by rethrowing it; other exceptions give `nullopt`.
 */
#include "relay/relay_transport_error.h"

#include <string>

namespace varn::relay {

RelayError::RelayError(RelayTransportError code, std::optional<std::int64_t> status)
    : support::Error(code, status ? std::to_string(*status) : std::string()), kind_(code), status_(status) {}

RelayError::RelayError(RelayTransportError code) : RelayError(code, std::nullopt) {}

RelayError RelayError::status(std::int64_t status) { return RelayError(RelayTransportError::responseStatus, status); }

void raise(RelayTransportError code) { throw RelayError(code); }

void raiseStatus(std::int64_t status) { throw RelayError::status(status); }

std::optional<RelayError> relayErrorOf(const std::exception_ptr& error) {
  // `std::rethrow_exception` needs a non-null pointer, so an empty one is answered here.
  if (!error) return std::nullopt;
  try {
    std::rethrow_exception(error);
  } catch (const RelayError& e) {
    return e;
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace varn::relay
