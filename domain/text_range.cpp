#include "domain/text_range.h"

// Equality and hashing, compiled here once for every file that compares these
// records.

namespace varn::domain {

VARN_DOMAIN_DEFINE_EQUALS(TextRange)

}  // namespace varn::domain
