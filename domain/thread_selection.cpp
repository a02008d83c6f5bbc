#include "domain/thread_selection.h"

#include "support/json_hooks_impl.h"

namespace varn::domain {

VARN_DEFINE_FIELDS_JSON(ThreadSelection)
VARN_DEFINE_FIELDS_JSON(ThreadOption)
VARN_DEFINE_FIELDS_JSON(ThreadGitOptions)
VARN_DEFINE_FIELDS_JSON(NewThreadDraft)

// Equality and hashing, compiled here once for every file that compares these
// records.

VARN_DOMAIN_DEFINE_EQUALS(ThreadSelection)
VARN_DOMAIN_DEFINE_EQUALS(ThreadOption)
VARN_DOMAIN_DEFINE_EQUALS(NewThreadDraft)

}  // namespace varn::domain

VARN_DOMAIN_DEFINE_HASH(varn::domain::ThreadOption)
