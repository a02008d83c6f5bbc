/*
 * Decides which actions a text selection offers and how gathered flags combine into one.
 */
#include "ui/conversation/message/message_text_selection.h"

#include "support/text.h"
#include "ui/theme/effects.h"

namespace varn::ui::conversation {

MessageTextSelection::Offer MessageTextSelection::offer(std::string_view selected, bool annotates, bool savesPrompt) {
  // A blank selection offers nothing, whatever the two flags say.
  if (support::isBlank(selected)) return {};
  return Offer{annotates, savesPrompt};
}

// Once true is gathered, `next` is not evaluated.
bool TimelineTextSelectionPresented::reduce(bool gathered, const std::function<bool()>& next) {
  return gathered || next();
}

bool TimelineAwaitingInitialAnchor::reduce(bool gathered, const std::function<bool()>& next) {
  return combineAwaitingInitialAnchor(gathered, next);
}

}  // namespace varn::ui::conversation
