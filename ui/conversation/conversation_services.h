#pragma once
// What the conversation views call out to, for the composition root that
// builds their environment and for the views' own .cpp files: the main
// executor and clock that their waits run on, the outer open action and the
// pasteboard.

#include <memory>
#include <utility>

#include "support/clock.h"
#include "support/task.h"
#include "ui/conversation/conversation_environment.h"

namespace varn::ui {

struct ConversationEnvironment::Services {
  support::Executor executor;
  std::shared_ptr<support::Clock> clock;
  OpenAction open;
  PasteboardWrite pasteboard;
};

inline std::shared_ptr<ConversationEnvironment::Services> makeConversationServices(
    support::Executor executor, std::shared_ptr<support::Clock> clock, ConversationEnvironment::OpenAction open,
    ConversationEnvironment::PasteboardWrite pasteboard) {
  return std::make_shared<ConversationEnvironment::Services>(
      ConversationEnvironment::Services{std::move(executor), std::move(clock), std::move(open), std::move(pasteboard)});
}

}  // namespace varn::ui
