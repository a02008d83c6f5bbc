#include "domain/snapshot_coverage.h"

#include "support/json_hooks_impl.h"

namespace varn::domain {

VARN_DEFINE_FIELDS_JSON(SnapshotCoverage)

// Equality and hashing, compiled here once for every file that compares these
// records.

VARN_DOMAIN_DEFINE_EQUALS(SnapshotCoverage)

}  // namespace varn::domain
