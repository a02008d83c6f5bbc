#pragma once
// Failures of the thread store that no other vocabulary names.
//   recordNotFound: a receipt was finished that was never reserved
//   missingOperationID: a submitted creation without its operation id (the
//                       table would accept NULL; the store does not)
//   newerDatabase: the file records migrations this build does not know; it
//                  is left untouched rather than read with a schema it lacks

#include "support/enum_names.h"

namespace varn::session {

VARN_ENUM(SessionStoreError, recordNotFound, missingOperationID, newerDatabase)

}  // namespace varn::session
