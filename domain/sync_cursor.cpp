#include "domain/sync_cursor.h"

#include "support/json_hooks_impl.h"

namespace varn::domain {

VARN_DEFINE_FIELDS_JSON(SyncCursor)

// Equality and hashing, compiled here once for every file that compares these
// records.

VARN_DOMAIN_DEFINE_EQUALS(SyncCursor)

}  // namespace varn::domain

VARN_DOMAIN_DEFINE_HASH(varn::domain::SyncCursor)
