#include "domain/file_part.h"

// Equality and hashing, compiled here once for every file that compares these
// records.

namespace varn::domain {

VARN_DOMAIN_DEFINE_EQUALS(ImageMeta)
VARN_DOMAIN_DEFINE_EQUALS(FilePart)
VARN_DOMAIN_DEFINE_EQUALS(FileEditPart)

}  // namespace varn::domain

VARN_DOMAIN_DEFINE_HASH(varn::domain::ImageMeta)
VARN_DOMAIN_DEFINE_HASH(varn::domain::FilePart)
VARN_DOMAIN_DEFINE_HASH(varn::domain::FileEditPart)
