#include "domain/projection_batch.h"

// Equality and hashing, compiled here once for every file that compares these
// records.

namespace varn::domain {

VARN_DOMAIN_DEFINE_EQUALS(ProjectionBatch)

}  // namespace varn::domain
