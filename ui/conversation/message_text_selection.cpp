#include "ui/conversation/message_text_selection.h"

#include <cmath>

#include "support/text.h"
#include "ui/theme/effects.h"

namespace varn::ui::conversation {

MessageTextSelection::Offer MessageTextSelection::offer(std::string_view selected, bool annotates, bool savesPrompt,
                                                        bool shares) {
  if (support::isBlank(selected)) return {};
  return Offer{annotates, savesPrompt, shares};
}

std::string MessageTextSelection::passage(std::string_view selected) {
  static constexpr std::string_view kParagraph = "\xE2\x80\xA9";
  static constexpr std::string_view kLine = "\xE2\x80\xA8";
  static constexpr std::string_view kObject = "\xEF\xBF\xBC";
  std::string out;
  out.reserve(selected.size());
  for (std::size_t i = 0; i < selected.size();) {
    const std::string_view rest = selected.substr(i);
    if (rest.starts_with(kParagraph) || rest.starts_with(kLine)) {
      out.push_back('\n');
      i += 3;
    } else if (rest.starts_with(kObject)) {
      i += 3;
    } else {
      out.push_back(selected[i]);
      ++i;
    }
  }
  return out;
}

std::optional<double> MessageBlockSelection::selectionPointSize(std::optional<double> pointSize,
                                                               double scaledBodyPointSize) {
  if (!pointSize) return std::nullopt;
  return std::round(*pointSize * scaledBodyPointSize / kBodyPointSize);  // halves away from zero
}

bool TimelineTextSelectionPresented::reduce(bool gathered, const std::function<bool()>& next) {
  return gathered || next();
}

bool TimelineAwaitingInitialAnchor::reduce(bool gathered, const std::function<bool()>& next) {
  return combineAwaitingInitialAnchor(gathered, next);
}

}  // namespace varn::ui::conversation
