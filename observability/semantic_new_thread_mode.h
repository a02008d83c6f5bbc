#pragma once
// Where a new thread works, as the UI automation vocabulary names it: the
// twin of the domain's thread work mode. JSON: the raw value ("local" or
// "worktree"); any other text is no mode.

#include "support/enum_names.h"

namespace varn::observability {

VARN_ENUM(SemanticNewThreadMode, local, worktree)

}  // namespace varn::observability
