#pragma once
// The overlay the composer shows over or beside its card; the owner holds it,
// so one at most is open at a time.

#include "support/enum_names.h"

namespace varn::ui::conversation {

VARN_ENUM(ComposerOverlay, none, plus, effort, approval)

}  // namespace varn::ui::conversation
