#pragma once
// Where a new thread works: in the project directory itself ("local") or in a
// new git worktree of the project ("worktree"). JSON: the raw value.

#include "support/enum_names.h"

namespace varn::domain {

VARN_ENUM(ThreadWorkMode, local, worktree)

}  // namespace varn::domain
