#include "domain/thread_selection.h"

#include "domain/json_hooks_impl.h"

namespace varn::domain {

VARN_DEFINE_FIELDS_JSON(ThreadSelection)
VARN_DEFINE_FIELDS_JSON(ThreadOption)
VARN_DEFINE_FIELDS_JSON(ThreadGitOptions)
VARN_DEFINE_FIELDS_JSON(NewThreadDraft)

}  // namespace varn::domain
