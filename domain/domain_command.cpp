#include "domain/domain_command.h"

namespace varn::domain {

std::string commandID(const DomainCommand& command) {
  if (const auto* send = std::get_if<SendMessageCommand>(&command)) return "send-" + send->agentID;
  if (const auto* respond = std::get_if<RespondToPermissionCommand>(&command)) {
    return "respond-" + respond->requestID + "-" + respond->actionID;
  }
  return "interrupt-" + std::get<InterruptCommand>(command).agentID;
}

// Equality and hashing, compiled here once for every file that compares these
// records.

VARN_DOMAIN_DEFINE_EQUALS(SendMessageCommand)
VARN_DOMAIN_DEFINE_EQUALS(RespondToPermissionCommand)
VARN_DOMAIN_DEFINE_EQUALS(InterruptCommand)
VARN_DOMAIN_DEFINE_EQUALS(CommandReceipt)

}  // namespace varn::domain

VARN_DOMAIN_DEFINE_HASH(varn::domain::CommandReceipt)
