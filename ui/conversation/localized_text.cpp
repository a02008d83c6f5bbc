#include "ui/conversation/localized_text.h"

#include "ui/conversation/text_isolation.h"
#include "ui/theme/l10n.h"

namespace varn::ui::conversation {

std::string LocalizedText::resolved() const {
  if (arguments.empty()) return TolmL10n::string(key);
  // A text argument (a host's name, a failure's message, a file's name)
  // stands in an isolate of its own: it reorders nothing of the sentence.
  std::vector<L10nArgument> isolated = arguments;
  for (L10nArgument& argument : isolated) {
    if (auto* text = std::get_if<std::string>(&argument)) *text = TextIsolation::amidText(*text);
  }
  return TolmL10n::shared().string(key, std::span<const L10nArgument>(isolated.data(), isolated.size()));
}

}  // namespace varn::ui::conversation
