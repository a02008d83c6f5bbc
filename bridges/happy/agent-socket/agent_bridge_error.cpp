/*
 * Builds the three kinds of bridge error through one private constructor and recovers such an
 * error from a stored exception.
 */
#include "bridges/happy/agent-socket/agent_bridge_error.h"

namespace varn::happy {

namespace {

// An http error's message leads with its status, so 503 with "busy" reads "503 busy", while
// `text()` stays "busy".
std::string detailOf(AgentBridgeErrorCode kind, int status, const std::string& text) {
  if (kind == AgentBridgeErrorCode::http) return std::to_string(status) + " " + text;
  return text;
}

}  // namespace

// The base is initialised first, so `detailOf` reads `text` before it is moved into `text_`.
AgentBridgeError::AgentBridgeError(AgentBridgeErrorCode kind, int status, std::string text)
    : support::Error(kind, detailOf(kind, status, text)), kind_(kind), status_(status), text_(std::move(text)) {}

AgentBridgeError AgentBridgeError::unreachable(std::string text) {
  return AgentBridgeError(AgentBridgeErrorCode::unreachable, 0, std::move(text));
}

AgentBridgeError AgentBridgeError::http(int status, std::string text) {
  return AgentBridgeError(AgentBridgeErrorCode::http, status, std::move(text));
}

AgentBridgeError AgentBridgeError::malformed(std::string text) {
  return AgentBridgeError(AgentBridgeErrorCode::malformed, 0, std::move(text));
}

std::optional<AgentBridgeError> agentBridgeErrorOf(const std::exception_ptr& error) {
  if (!error) return std::nullopt;
  // Rethrowing exposes the stored exception's type; anything but a bridge error becomes none.
  try {
    std::rethrow_exception(error);
  } catch (const AgentBridgeError& e) {
    return e;
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace varn::happy
