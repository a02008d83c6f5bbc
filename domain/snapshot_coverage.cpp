#include "domain/snapshot_coverage.h"

#include "domain/json_hooks_impl.h"

namespace varn::domain {

VARN_DEFINE_FIELDS_JSON(SnapshotCoverage)

}  // namespace varn::domain
