#pragma once
// Failures of the thread store that no other vocabulary names.
//   recordNotFound: a receipt was finished that was never reserved
//   missingOperationID: a submitted creation without its operation id (the
//                       table would accept NULL; the store does not)

#include "support/enum_names.h"

namespace varn::session {

VARN_ENUM(SessionStoreError, recordNotFound, missingOperationID)

}  // namespace varn::session
