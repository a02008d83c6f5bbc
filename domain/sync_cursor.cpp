#include "domain/sync_cursor.h"

#include "domain/json_hooks_impl.h"

namespace varn::domain {

VARN_DEFINE_FIELDS_JSON(SyncCursor)

}  // namespace varn::domain
