#pragma once
// What the conversation views call out to, for the composition root that
// builds their environment (conversation_environment.h) and for the views'
// own .cpp files: the main executor and clock that their waits run on, the
// outer open action and the pasteboard.

#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "support/clock.h"
#include "support/task.h"

namespace varn::ui {

struct ConversationServices {
  // Opens a link outside the application (the product: the desktop's
  // handler), and writes plain text to the pasteboard.
  using OpenAction = std::function<void(const std::string& url)>;
  using PasteboardWrite = std::function<void(const std::string& text)>;

  support::Executor executor;
  std::shared_ptr<support::Clock> clock;
  OpenAction open;
  PasteboardWrite pasteboard;
};

inline std::shared_ptr<ConversationServices> makeConversationServices(support::Executor executor,
                                                                      std::shared_ptr<support::Clock> clock,
                                                                      ConversationServices::OpenAction open,
                                                                      ConversationServices::PasteboardWrite pasteboard) {
  return std::make_shared<ConversationServices>(
      ConversationServices{std::move(executor), std::move(clock), std::move(open), std::move(pasteboard)});
}

}  // namespace varn::ui
