/*
 * Builds the bridge's own failures and turns caught exceptions back into text or into those
 * failures. Each factory hands a kind, a status and a payload to the one private constructor,
 * which fixes the message at that moment, so later readers only look at stored values. The two
 * free functions work from the other end, on exceptions whose type is not yet known.
 */
#include "bridges/opencode/wire/opencode_error.h"

#include "net/url_transport_error.h"

namespace varn::opencode {

namespace {

// Only http reads the status: http(404) gives "opencode http error: 404". With no default in the
// switch, a kind added to the enumeration needs its own case here, or its text comes out empty.
std::string textOf(OpenCodeErrorCode kind, int status, const std::string& payload) {
  switch (kind) {
    case OpenCodeErrorCode::http: return "opencode http error: " + std::to_string(status);
    case OpenCodeErrorCode::badPayload: return "opencode bad payload: " + payload;
    case OpenCodeErrorCode::unhealthy: return "opencode unhealthy (version " + payload + ")";
    case OpenCodeErrorCode::unknownPermissionAction: return "opencode bridge: unknown permission action " + payload;
    case OpenCodeErrorCode::unknownPermissionRequest: return "opencode bridge: unknown permission request " + payload;
    case OpenCodeErrorCode::probeFailed: return "opencode wire dialect probe failed (" + payload + ")";
    case OpenCodeErrorCode::nonHTTPResponse: return "opencode non-http response";
    case OpenCodeErrorCode::attachmentsUnsupported:
      return "opencode bridge: image attachments unsupported in v1 (no silent text-only fallback)";
  }
  return {};
}

}  // namespace

// The base class is initialised before the members, so textOf reads the payload while it is still
// whole; the move into payload_ comes after.
OpenCodeError::OpenCodeError(OpenCodeErrorCode kind, int status, std::string payload)
    : support::Error(kind, textOf(kind, status, payload)), kind_(kind), status_(status), payload_(std::move(payload)) {}

OpenCodeError OpenCodeError::http(int status) { return {OpenCodeErrorCode::http, status, {}}; }
OpenCodeError OpenCodeError::badPayload(std::string text) { return {OpenCodeErrorCode::badPayload, 0, std::move(text)}; }
OpenCodeError OpenCodeError::unhealthy(std::string version) {
  return {OpenCodeErrorCode::unhealthy, 0, std::move(version)};
}
OpenCodeError OpenCodeError::unknownPermissionAction(std::string actionID) {
  return {OpenCodeErrorCode::unknownPermissionAction, 0, std::move(actionID)};
}
OpenCodeError OpenCodeError::unknownPermissionRequest(std::string requestID) {
  return {OpenCodeErrorCode::unknownPermissionRequest, 0, std::move(requestID)};
}
OpenCodeError OpenCodeError::probeFailed(std::string trail) {
  return {OpenCodeErrorCode::probeFailed, 0, std::move(trail)};
}
OpenCodeError OpenCodeError::nonHTTPResponse() { return {OpenCodeErrorCode::nonHTTPResponse, 0, {}}; }
OpenCodeError OpenCodeError::attachmentsUnsupported() { return {OpenCodeErrorCode::attachmentsUnsupported, 0, {}}; }

std::optional<std::string> OpenCodeError::probeTrail() const {
  // nullopt means another kind; a probe failure with an empty trail still yields a present, empty
  // string.
  if (kind_ != OpenCodeErrorCode::probeFailed) return std::nullopt;
  return payload_;
}

std::string describeError(const std::exception& error) {
  if (const auto* own = dynamic_cast<const OpenCodeError*>(&error)) return own->text();
  if (const auto* transport = dynamic_cast<const net::URLTransportError*>(&error)) return transport->description();
  return error.what();
}

std::optional<OpenCodeError> openCodeErrorOf(const std::exception_ptr& error) {
  // std::rethrow_exception requires a non-null pointer, so null is answered before the try.
  if (!error) return std::nullopt;
  try {
    std::rethrow_exception(error);
  } catch (const OpenCodeError& e) {
    // Returned as a copy, so the result does not depend on how long the exception object lives.
    return e;
  } catch (...) {
    return std::nullopt;  // not ours: the caller asked only about bridge errors
  }
}

}  // namespace varn::opencode
