/*
 * Looks up a catalogue key's text on each call, caching nothing here.
 */
#include "ui/conversation/view_tasks.h"

#include "ui/theme/l10n.h"

namespace varn::ui::conversation {

QString keyText(std::string_view key) { return qs(TolmL10n::string(key)); }

}  // namespace varn::ui::conversation
