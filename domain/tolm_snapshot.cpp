#include "domain/tolm_snapshot.h"

#include "support/json_hooks_impl.h"

namespace varn::domain {

VARN_DEFINE_FIELDS_JSON(TolmSnapshot)

// Equality and hashing, compiled here once for every file that compares these
// records.

VARN_DOMAIN_DEFINE_RECORD(TolmSnapshot)
VARN_DOMAIN_DEFINE_EQUALS(TolmSnapshot)

}  // namespace varn::domain
