#pragma once
// Commands a device or the conversation layer sends a host for one
// conversation, and the receipt the host gives back.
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
#include "domain/value_semantics.h"
#include "support/date.h"
#include "support/enum_names.h"

namespace varn::domain {

struct SendMessageCommand {
  std::string agentID;
  std::string text;
  std::vector<PreparedImagePayload> attachments;
  std::string messageID;
  friend bool operator==(const SendMessageCommand& a, const SendMessageCommand& b);
  template <class Self = SendMessageCommand>
  static auto valueFields() {
    return support::FieldTable{support::field("agentID", &Self::agentID),
                               support::field("text", &Self::text),
                               support::field("attachments", &Self::attachments),
                               support::field("messageID", &Self::messageID)};
  }
};

struct RespondToPermissionCommand {
  std::string requestID;
  std::string actionID;
  friend bool operator==(const RespondToPermissionCommand& a, const RespondToPermissionCommand& b);
  template <class Self = RespondToPermissionCommand>
  static auto valueFields() {
    return support::FieldTable{support::field("requestID", &Self::requestID),
                               support::field("actionID", &Self::actionID)};
  }
};

struct InterruptCommand {
  std::string agentID;
  friend bool operator==(const InterruptCommand& a, const InterruptCommand& b);
  template <class Self = InterruptCommand>
  static auto valueFields() { return support::FieldTable{support::field("agentID", &Self::agentID)}; }
};

using DomainCommand = std::variant<SendMessageCommand, RespondToPermissionCommand, InterruptCommand>;

// "send-" + agentID; "respond-" + requestID + "-" + actionID; "interrupt-" + agentID.
std::string commandID(const DomainCommand& command);

VARN_ENUM(ReceiptState, pending, accepted, rejected, stale, expired)

// The host's answer to a submitted command; identified by `commandID`.
struct CommandReceipt {
  std::string commandID;
  ReceiptState state = ReceiptState::pending;
  support::Date submittedAt;
  std::optional<support::Date> resolvedAt;

  friend bool operator==(const CommandReceipt& a, const CommandReceipt& b);
  template <class Self = CommandReceipt>
  static auto valueFields() {
    return support::FieldTable{support::field("commandID", &Self::commandID),
                               support::field("state", &Self::state),
                               support::field("submittedAt", &Self::submittedAt),
                               support::field("resolvedAt", &Self::resolvedAt)};
  }
};

}  // namespace varn::domain

VARN_DOMAIN_HASH(varn::domain::CommandReceipt)
