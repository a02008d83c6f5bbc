#pragma once
// What a device or the conversation layer asks a host to do in a conversation,
// and the host's receipt.
//
// A command's id is derived from its content without escaping, so it is not
// unique: every `sendMessage` to one agent has the id "send-" + agent id, and
// request "a-b" with action "c" gives the same id as request "a" with action
// "b-c". Neither the command nor the receipt has a JSON form here; the
// data-plane codec gives them its own.

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "domain/prepared_image_payload.h"
#include "domain/value.h"
#include "support/date.h"
#include "support/enum_names.h"

namespace varn::domain {

struct SendMessageCommand {
  std::string agentID;
  std::string text;
  std::vector<PreparedImagePayload> attachments;
  std::string messageID;
  VARN_VALUE_FIELDS(SendMessageCommand, agentID, text, attachments, messageID)
};

struct RespondToPermissionCommand {
  std::string requestID;
  std::string actionID;
  VARN_VALUE_FIELDS(RespondToPermissionCommand, requestID, actionID)
};

struct InterruptCommand {
  std::string agentID;
  VARN_VALUE_FIELDS(InterruptCommand, agentID)
};

using DomainCommand = std::variant<SendMessageCommand, RespondToPermissionCommand, InterruptCommand>;

// "send-" + agentID; "respond-" + requestID + "-" + actionID; "interrupt-" + agentID.
std::string commandID(const DomainCommand& command);

VARN_ENUM(ReceiptState, pending, accepted, rejected, stale, expired)

// The host's answer to a submitted command; identified by `commandID`.
struct CommandReceipt {
  std::string commandID;
  ReceiptState state = ReceiptState::pending;
  Date submittedAt;
  std::optional<Date> resolvedAt;

  VARN_VALUE_FIELDS(CommandReceipt, commandID, state, submittedAt, resolvedAt)
};

}  // namespace varn::domain

VARN_VALUE_HASH(varn::domain::CommandReceipt)
