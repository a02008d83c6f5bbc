#pragma once
// The failures the opencode bridge raises itself, each with its fixed text:
//
//   http                      "opencode http error: " and the status
//   badPayload                "opencode bad payload: " and what did not decode
//   unhealthy                 "opencode unhealthy (version " V ")"
//   unknownPermissionAction   "opencode bridge: unknown permission action " and the id
//   unknownPermissionRequest  "opencode bridge: unknown permission request " and the id
//   probeFailed               "opencode wire dialect probe failed (" trail ")"
//   nonHTTPResponse           "opencode non-http response"
//   attachmentsUnsupported    "opencode bridge: image attachments unsupported in v1 (no silent text-only fallback)"
//
// Thrown as `OpenCodeError`, a `support::Error` of the enumeration
// "OpenCodeErrorCode" whose detail is the fixed text. Two errors are equal
// when case and payload are equal. No credential ever appears in one.

#include <exception>
#include <optional>
#include <string>

#include "support/enum_names.h"
#include "support/error.h"

namespace varn::opencode {

VARN_ENUM(OpenCodeErrorCode, http, badPayload, unhealthy, unknownPermissionAction, unknownPermissionRequest,
          probeFailed, nonHTTPResponse, attachmentsUnsupported)

class OpenCodeError : public support::Error {
 public:
  static OpenCodeError http(int status);
  static OpenCodeError badPayload(std::string text);
  static OpenCodeError unhealthy(std::string version);
  static OpenCodeError unknownPermissionAction(std::string actionID);
  static OpenCodeError unknownPermissionRequest(std::string requestID);
  static OpenCodeError probeFailed(std::string trail);
  static OpenCodeError nonHTTPResponse();
  static OpenCodeError attachmentsUnsupported();

  OpenCodeErrorCode kind() const noexcept { return kind_; }
  // The status of an `http` error; 0 otherwise.
  int status() const noexcept { return status_; }
  // The case's payload text (empty for `http` and the cases without one).
  const std::string& payload() const noexcept { return payload_; }
  // The fixed text of the table above.
  const std::string& text() const noexcept { return detail(); }
  // The trail of a `probeFailed` error.
  std::optional<std::string> probeTrail() const;

  friend bool operator==(const OpenCodeError& a, const OpenCodeError& b) noexcept {
    return a.kind_ == b.kind_ && a.status_ == b.status_ && a.payload_ == b.payload_;
  }

 private:
  OpenCodeError(OpenCodeErrorCode kind, int status, std::string payload);

  OpenCodeErrorCode kind_;
  int status_;
  std::string payload_;
};

// The text an error shows: an `OpenCodeError`'s fixed text, a transport
// error's description, else `what()`.
std::string describeError(const std::exception& error);
// The bridge error an exception is, if it is one.
std::optional<OpenCodeError> openCodeErrorOf(const std::exception_ptr& error);

}  // namespace varn::opencode
