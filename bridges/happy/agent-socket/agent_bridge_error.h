#pragma once
// The error of the link to the local Happy agent daemon.
//
//   unreachable  creating, connecting or writing the socket failed, or a
//                request passed its deadline; `text()` says which
//                ("socket() failed", "connect errno 2", "write errno 32")
//   http         the daemon answered with a status outside 200 to 299;
//                `status()` and `text()` (the start of what followed the head)
//   malformed    the answer or the socket path is unusable; `text()` says why
//
// Thrown as `AgentBridgeError`, a `support::Error` whose domain is
// "AgentBridgeErrorCode". Two errors are equal when case and payload are
// equal. The token never appears in an error.

#include <exception>
#include <optional>
#include <string>

#include "support/enum_names.h"
#include "support/error.h"

namespace varn::happy {

VARN_ENUM(AgentBridgeErrorCode, unreachable, http, malformed)

class AgentBridgeError : public support::Error {
 public:
  static AgentBridgeError unreachable(std::string text);
  static AgentBridgeError http(int status, std::string text);
  static AgentBridgeError malformed(std::string text);

  AgentBridgeErrorCode kind() const noexcept { return kind_; }
  // The status of an `http` error; 0 for the other cases.
  int status() const noexcept { return status_; }
  const std::string& text() const noexcept { return text_; }

  friend bool operator==(const AgentBridgeError& a, const AgentBridgeError& b) noexcept {
    return a.kind_ == b.kind_ && a.status_ == b.status_ && a.text_ == b.text_;
  }

 private:
  AgentBridgeError(AgentBridgeErrorCode kind, int status, std::string text);

  AgentBridgeErrorCode kind_;
  int status_;
  std::string text_;
};

// The bridge error an exception is, if it is one.
std::optional<AgentBridgeError> agentBridgeErrorOf(const std::exception_ptr& error);

}  // namespace varn::happy
