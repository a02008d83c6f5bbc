#include "domain/domain_command.h"

namespace varn::domain {

std::string commandID(const DomainCommand& command) {
  if (const auto* send = std::get_if<SendMessageCommand>(&command)) return "send-" + send->agentID;
  if (const auto* respond = std::get_if<RespondToPermissionCommand>(&command)) {
    return "respond-" + respond->requestID + "-" + respond->actionID;
  }
  return "interrupt-" + std::get<InterruptCommand>(command).agentID;
}

}  // namespace varn::domain
