#pragma once
// One prompt to one agent of a host and its complete reply, over the host's
// own protocols: the prompt goes out as a message of that agent's thread
// (`SendMessageCommand`), and the reply is the first agent message of that
// thread that reaches `done` after the host accepted the prompt; its text is
// the message's reply text (thinking left out). The skill transport sends
// its prompts this way.
//
// Errors (`AgentPromptError`): unsupported (the host has no feed or command
// sink), rejected (the host did not accept the prompt; its receipt state),
// failed (the reply ended failed or cancelled), feedEnded (the host's feed
// finished before a reply). A wait has no limit of its own; the caller
// bounds it (the skill transport's reply timeout) and cancelling the caller
// ends it.
//
// Thread-safety: the object is immutable; every call subscribes to the feed
// on its own.

#include <memory>
#include <string>

#include "support/enum_names.h"
#include "support/task.h"

namespace varn::domain {
class HostConnection;
}

namespace varn::surfaces {

VARN_ENUM(AgentPromptError, unsupported, rejected, failed, feedEnded)

class AgentPromptReply {
 public:
  AgentPromptReply(std::shared_ptr<domain::HostConnection> host, std::string agentID);

  support::Task<std::string> operator()(std::string prompt) const;

 private:
  std::shared_ptr<domain::HostConnection> host_;
  std::string agentID_;
};

}  // namespace varn::surfaces
