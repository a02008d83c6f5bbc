// The command side of the daemon host: messages, permission answers and
// interrupts carried to the daemon, each answered with an accepted receipt.
#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <typeinfo>

#include "bridges/happy/agent-socket/agent_socket_host_connection.h"
#include "domain/domain_command.h"
#include "support/visit.h"

namespace varn::happy {

using namespace domain;
using support::Task;

// --- the command error ------------------------------------------------------------------------

AgentSocketFaceError::AgentSocketFaceError(AgentSocketFaceErrorCode kind, int status, std::string text,
                                           std::string description)
    : support::Error(kind, std::move(description)), kind_(kind), status_(status), text_(std::move(text)) {}

// The factories that take a text build the description first because it needs the text, which is
// then moved into the error. The status is 0 in all but http.
AgentSocketFaceError AgentSocketFaceError::unsupportedCommand(std::string what) {
  std::string description = "agent-socket command unsupported: " + what;
  return {AgentSocketFaceErrorCode::unsupportedCommand, 0, std::move(what), std::move(description)};
}
AgentSocketFaceError AgentSocketFaceError::unreachable(std::string text) {
  std::string description = "agent-socket unreachable: " + text;
  return {AgentSocketFaceErrorCode::unreachable, 0, std::move(text), std::move(description)};
}
// The status and body are also kept as fields, so a caller need not parse the description; 503
// with body "busy" reads "agent-socket http 503: busy".
AgentSocketFaceError AgentSocketFaceError::http(int status, std::string body) {
  std::string description = "agent-socket http " + std::to_string(status) + ": " + body;
  return {AgentSocketFaceErrorCode::http, status, std::move(body), std::move(description)};
}
AgentSocketFaceError AgentSocketFaceError::malformedResponse(std::string text) {
  std::string description = "agent-socket malformed response: " + text;
  return {AgentSocketFaceErrorCode::malformedResponse, 0, std::move(text), std::move(description)};
}
AgentSocketFaceError AgentSocketFaceError::modeUnavailable(std::string text) {
  std::string description = "agent-socket mode unavailable: " + text;
  return {AgentSocketFaceErrorCode::modeUnavailable, 0, std::move(text), std::move(description)};
}
AgentSocketFaceError AgentSocketFaceError::unknownQuestion(std::string requestID) {
  std::string description = "agent-socket question unknown/not pending: " + requestID;
  return {AgentSocketFaceErrorCode::unknownQuestion, 0, std::move(requestID), std::move(description)};
}
AgentSocketFaceError AgentSocketFaceError::attachmentsUnsupported() {
  return {AgentSocketFaceErrorCode::attachmentsUnsupported, 0, "", "agent-socket attachments unsupported"};
}

namespace {

// typeid on a reference gives the type of the object thrown, not std::exception. __cxa_demangle
// allocates with malloc, hence the std::free deleter; if it fails, the mangled name is returned,
// such as St13runtime_error.
std::string dynamicTypeName(const std::exception& error) {
  const char* mangled = typeid(error).name();
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> demangled(abi::__cxa_demangle(mangled, nullptr, nullptr, &status), std::free);
  return status == 0 && demangled ? std::string(demangled.get()) : std::string(mangled);
}

}  // namespace

// Rethrows the stored exception to sort it by type. Handlers are tried in order, so std::exception
// has to stay after the two specific types, or it could take them first and lose their kind and
// status.
AgentSocketFaceError AgentSocketHostConnection::faceError(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const AgentBridgeError& bridge) {
    switch (bridge.kind()) {
      case AgentBridgeErrorCode::unreachable: return AgentSocketFaceError::unreachable(bridge.text());
      case AgentBridgeErrorCode::http: return AgentSocketFaceError::http(bridge.status(), bridge.text());
      case AgentBridgeErrorCode::malformed: return AgentSocketFaceError::malformedResponse(bridge.text());
    }
    // Reached only for a kind outside the three cases; it still gives the caller an error.
    return AgentSocketFaceError::unreachable(bridge.text());
  } catch (const AgentSocketFaceError& face) {
    return face;
  } catch (const std::exception& other) {
    return AgentSocketFaceError::unreachable("transport failure: " + dynamicTypeName(other));
  } catch (...) {
    return AgentSocketFaceError::unreachable("transport failure: unknown");
  }
}

// Throws on every path. Cancellation is tested first, since faceError would turn it into
// unreachable and the caller would take a stopped task for a dead daemon. A 401 is signalled
// before the throw.
void AgentSocketHostConnection::raiseCommandFailure(const std::exception_ptr& error) {
  if (support::isCancellation(error)) support::throwCancellation();
  noteFatalIfAuthRejected(error);
  throw faceError(error);
}

// Called once the daemon call has returned without an error, so submittedAt is the time of that
// return by the bridge's clock.
CommandReceipt AgentSocketHostConnection::accepted(std::string commandID) const {
  CommandReceipt receipt;
  receipt.commandID = std::move(commandID);
  receipt.state = ReceiptState::accepted;
  receipt.submittedAt = bridge_->clock().now();
  return receipt;
}

// --- commands -------------------------------------------------------------------------------------

Task<CommandReceipt> AgentSocketHostConnection::send(DomainCommand command) { return sendCommand(std::move(command)); }

Task<CommandReceipt> AgentSocketHostConnection::sendInterrupt(std::string agentID, std::string expectedTurnID) {
  (void)expectedTurnID;
  return sendCommand(InterruptCommand{std::move(agentID)});
}

// The command is held by value in the coroutine, so the pointers taken into it stay valid across
// each co_await. Failures are stored in the catch block and raised after it by
// raiseCommandFailure.
Task<CommandReceipt> AgentSocketHostConnection::sendCommand(DomainCommand command) {
  const std::string id = commandID(command);
  if (const auto* message = std::get_if<SendMessageCommand>(&command)) {
    // Refused before the first daemon call, so no part of the message is sent.
    if (!message->attachments.empty()) throw AgentSocketFaceError::attachmentsUnsupported();
    // Outside the try block: resolveSendMode has already translated its failures and signalled a
    // 401.
    auto resolving = resolveSendMode(message->agentID);
    AgentMode mode = co_await std::move(resolving);
    std::exception_ptr failure;
    try {
      auto sending = bridge_->send(message->agentID, message->text, message->messageID, std::move(mode));
      co_await std::move(sending);
    } catch (...) {
      failure = std::current_exception();
    }
    if (failure) raiseCommandFailure(failure);
    co_return accepted(id);
  }
  if (const auto* respond = std::get_if<RespondToPermissionCommand>(&command)) {
    auto responding = respondToPermission(respond->requestID, respond->actionID, id);
    co_return co_await std::move(responding);
  }
  // std::get throws std::bad_variant_access on another alternative, so a new command type needs
  // its own branch above.
  const auto& interrupt = std::get<InterruptCommand>(command);
  std::exception_ptr failure;
  try {
    auto aborting = bridge_->abort(interrupt.agentID);
    co_await std::move(aborting);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) raiseCommandFailure(failure);
  co_return accepted(id);
}

// Takes the agent's own mode if there is one, else the defaults of the daemon's config, which is
// fetched only in that case. Having neither is modeUnavailable, not a transport failure.
Task<AgentMode> AgentSocketHostConnection::resolveSendMode(std::string agentID) {
  std::optional<AgentMode> mode;
  std::optional<AgentConfig> config;
  std::exception_ptr failure;
  try {
    auto asking = bridge_->agentMode(agentID);
    mode = co_await std::move(asking);
    if (!mode) {
      auto configuring = bridge_->config();
      config = co_await std::move(configuring);
    }
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) raiseCommandFailure(failure);
  if (mode) co_return std::move(*mode);
  if (config && config->defaults) co_return std::move(*config->defaults);
  throw AgentSocketFaceError::modeUnavailable("agent " + agentID + " has no message mode and config.defaults absent");
}

Task<CommandReceipt> AgentSocketHostConnection::respondToPermission(std::string requestID, std::string actionID,
                                                                   std::string commandID) {
  std::optional<std::string> agentID;
  {
    // The agent ID is copied out so the lock ends before the first co_await; holding it there
    // would block the pump, and the coroutine may resume on another thread.
    std::lock_guard lock(mutex_);
    if (projector_) {
      if (const auto it = projector_->questionAgents.find(requestID); it != projector_->questionAgents.end()) {
        agentID = it->second;
      }
    }
  }
  if (!agentID) throw AgentSocketFaceError::unknownQuestion(requestID);
  std::optional<AgentQuestion> question;
  bool answered = false;
  std::exception_ptr failure;
  try {
    auto asking = bridge_->currentQuestion(*agentID);
    question = co_await std::move(asking);
    // The projection may be behind the daemon, so the current question is fetched again. It has to
    // carry the same ID and at least one sub-question, or nothing is sent.
    if (question && question->id == requestID && !question->subQuestionIDs.empty()) {
      // The action answers the first sub-question: for sub-questions s1 and s2 and action "allow"
      // the map is s1 to ["allow"].
      std::map<std::string, std::vector<std::string>> answers{{question->subQuestionIDs.front(), {actionID}}};
      auto answering = bridge_->answerQuestion(*agentID, requestID, std::move(answers), commandID);
      co_await std::move(answering);
      answered = true;
    }
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) raiseCommandFailure(failure);
  if (!answered) throw AgentSocketFaceError::unknownQuestion(requestID);
  co_return accepted(std::move(commandID));
}

}  // namespace varn::happy
