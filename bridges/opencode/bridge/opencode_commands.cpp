// The command side of an opencode connection: prompts (idempotent by message
// id), permission answers and interrupts.

#include "bridges/opencode/bridge/opencode_connection.h"
#include "bridges/opencode/bridge/opencode_http.h"
#include "bridges/opencode/wire/opencode_error.h"
#include "support/visit.h"

namespace varn::opencode {

namespace {

using domain::CommandReceipt;
using domain::ReceiptState;
using support::Task;

// The caller passes the time in, so the receipt carries the connection's clock and not the
// system's.
CommandReceipt receiptOf(std::string commandID, ReceiptState state, support::Date now) {
  CommandReceipt receipt;
  receipt.commandID = std::move(commandID);
  receipt.state = state;
  receipt.submittedAt = now;
  return receipt;
}

}  // namespace

Task<CommandReceipt> OpenCodeConnection::send(domain::DomainCommand command) {
  if (const auto* message = std::get_if<domain::SendMessageCommand>(&command)) {
    // Thrown before a request is made, so a refused message leaves no trace in sentByMessageID_.
    if (!message->attachments.empty()) throw OpenCodeError::attachmentsUnsupported();
    co_return co_await sendMessage(message->agentID, message->text, message->messageID);
  }
  if (const auto* answer = std::get_if<domain::RespondToPermissionCommand>(&command)) {
    co_return co_await respondToPermission(answer->requestID, answer->actionID);
  }
  // The last alternative is taken without a test: std::get throws std::bad_variant_access if the
  // command holds another type.
  const auto& interrupt = std::get<domain::InterruptCommand>(command);
  const std::string path = pathOf("session", interrupt.agentID, "abort");
  co_await postJSON(path);
  co_return receiptOf("interrupt-" + interrupt.agentID, ReceiptState::accepted, clock_->now());
}

Task<CommandReceipt> OpenCodeConnection::sendInterrupt(std::string agentID, std::string expectedTurnID) {
  (void)expectedTurnID;  // opencode aborts whatever runs
  domain::DomainCommand command = domain::InterruptCommand{agentID};
  co_return co_await send(std::move(command));
}

// Remembers an outcome per message id. Accepted answers at once without a request; pending, left
// by a failed post, first looks in the session's timeline and posts again just when the text is
// not found there; an unknown id is posted straight away.
Task<CommandReceipt> OpenCodeConnection::sendMessage(std::string sessionID, std::string text, std::string messageID) {
  const std::string commandID = "send-" + sessionID;
  std::optional<ReceiptState> previous;
  {
    // Each lock here covers a map access and ends before the next co_await, so the lock is not
    // held while a request is running.
    std::lock_guard lock(lock_);
    if (const auto it = sentByMessageID_.find(messageID); it != sentByMessageID_.end()) previous = it->second;
  }
  if (previous == ReceiptState::accepted) co_return receiptOf(commandID, ReceiptState::accepted, clock_->now());
  if (previous) {
    // A failed post may still have reached the server, for example when the answer timed out.
    // Posting again unchecked could then enter the prompt twice. The lookup goes by text, not by
    // message id.
    const bool held = co_await timelineHasMessage(sessionID, text);
    if (held) {
      std::lock_guard lock(lock_);
      sentByMessageID_[messageID] = ReceiptState::accepted;
      co_return receiptOf(commandID, ReceiptState::accepted, clock_->now());
    }
  }
  std::optional<std::string> agent;
  OCWireDialect current;
  {
    // Agent and dialect are read together, so the path and the body below are built for the same
    // dialect even if connect() changes it meanwhile.
    std::lock_guard lock(lock_);
    if (const auto it = outgoingAgentBySession_.find(sessionID); it != outgoingAgentBySession_.end()) agent = it->second;
    current = dialect_;
  }
  std::string path;
  std::string encoded;
  if (current == OCWireDialect::v2) {
    path = "api/" + pathOf("session", sessionID, "prompt");
    encoded = promptBodyV2(agent, text);
  } else {
    path = pathOf("session", sessionID, "message");
    encoded = promptBodyV1(agent, text);
  }
  try {
    co_await postJSON(path, encoded);
  } catch (const std::exception& error) {
    // A cancelled post leaves the map as it was: a new id stays unknown, and an id already pending
    // stays pending. Other failures are recorded as pending, which makes the next send with this
    // id check the timeline.
    if (!support::isCancellation(error)) {
      std::lock_guard lock(lock_);
      sentByMessageID_[messageID] = ReceiptState::pending;
    }
    throw;
  }
  {
    std::lock_guard lock(lock_);
    sentByMessageID_[messageID] = ReceiptState::accepted;
  }
  co_return receiptOf(commandID, ReceiptState::accepted, clock_->now());
}

Task<CommandReceipt> OpenCodeConnection::respondToPermission(std::string requestID, std::string actionID) {
  // Checked before the lookup, so an unknown action is reported as such even when the request id
  // is unknown too.
  if (actionID != "once" && actionID != "always" && actionID != "reject") {
    throw OpenCodeError::unknownPermissionAction(actionID);
  }
  std::optional<std::string> sessionID;
  {
    std::lock_guard lock(lock_);
    // The session comes from the PermissionAdded events that passed through handleWireEvent; the
    // caller supplies just the request id.
    if (const auto it = pendingPermissionSessions_.find(requestID); it != pendingPermissionSessions_.end()) {
      sessionID = it->second;
    }
  }
  if (!sessionID) throw OpenCodeError::unknownPermissionRequest(requestID);
  co_return co_await replyPermission(*sessionID, requestID, actionID);
}

Task<CommandReceipt> OpenCodeConnection::replyPermission(std::string sessionID, std::string requestID,
                                                         std::string reply) {
  const bool v2 = dialect() == OCWireDialect::v2;
  const std::string path = v2 ? "api/" + pathOf("session", sessionID, "permission", requestID, "reply")
                              : pathOf("session", sessionID, "permissions", requestID);
  const std::string body = replyBody(v2, reply);
  // A failed post throws here, before the pending entry is erased, so the same request can be
  // answered again.
  co_await postJSON(path, body);
  std::vector<domain::SyncEvent> events;
  {
    std::lock_guard lock(lock_);
    pendingPermissionSessions_.erase(requestID);
    events = reducer_.permissionReplied(requestID);
  }
  // Emitted after the lock is released, because emit takes lock_ itself.
  emit(domain::sync_event::PermissionResolved{requestID});
  emit(events);
  // A reply of "once" to request p1 gives the id "respond-p1-once" with state accepted; "reject"
  // gives state rejected although the post succeeded.
  co_return receiptOf("respond-" + requestID + "-" + reply,
                      reply == "reject" ? ReceiptState::rejected : ReceiptState::accepted, clock_->now());
}

}  // namespace varn::opencode
