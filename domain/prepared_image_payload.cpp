#include "domain/prepared_image_payload.h"

// Equality and hashing, compiled here once for every file that compares these
// records.

namespace varn::domain {

VARN_DOMAIN_DEFINE_EQUALS(AttachmentRef)
VARN_DOMAIN_DEFINE_EQUALS(PreparedImageReference)
VARN_DOMAIN_DEFINE_EQUALS(PreparedImageInline)
VARN_DOMAIN_DEFINE_EQUALS(PreparedImagePaseoForkContext)

}  // namespace varn::domain
