#include "domain/surface.h"

// Equality and hashing, compiled here once for every file that compares these
// records.

namespace varn::domain::surface_payload {

VARN_DOMAIN_DEFINE_EQUALS(ArtifactFile)
VARN_DOMAIN_DEFINE_EQUALS(Service)
VARN_DOMAIN_DEFINE_EQUALS(WebPage)

}  // namespace varn::domain::surface_payload

namespace varn::domain {

VARN_DOMAIN_DEFINE_EQUALS(SurfaceDescriptor)

}  // namespace varn::domain

VARN_DOMAIN_DEFINE_HASH(varn::domain::surface_payload::ArtifactFile)
VARN_DOMAIN_DEFINE_HASH(varn::domain::surface_payload::Service)
VARN_DOMAIN_DEFINE_HASH(varn::domain::surface_payload::WebPage)
VARN_DOMAIN_DEFINE_HASH(varn::domain::SurfaceDescriptor)
