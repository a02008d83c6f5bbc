#include "ui/conversation/localized_text.h"

#include "ui/theme/l10n.h"

namespace varn::ui::conversation {

std::string LocalizedText::resolved() const {
  if (arguments.empty()) return TolmL10n::string(key);
  return TolmL10n::shared().string(key, std::span<const L10nArgument>(arguments.data(), arguments.size()));
}

}  // namespace varn::ui::conversation
