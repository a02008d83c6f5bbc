/*
 * Looks a key up in the catalogue and carries its UTF-8 text into a QString.
 */
#include "ui/theme/qt_text.h"

#include "ui/theme/l10n.h"

namespace varn::ui {

QString keyText(std::string_view key) { return qs(TolmL10n::string(key)); }

}  // namespace varn::ui
