#include "domain/paseo_fork_attachment.h"

#include "domain/json_hooks_impl.h"

namespace varn::domain {

VARN_DEFINE_FIELDS_JSON(PaseoForkAttachment)

}  // namespace varn::domain
