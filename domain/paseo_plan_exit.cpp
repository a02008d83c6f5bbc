#include "domain/paseo_plan_exit.h"

#include "domain/json_hooks_impl.h"

namespace varn::domain::PaseoPlanExit {

VARN_DEFINE_FIELDS_JSON(Request)
VARN_DEFINE_FIELDS_JSON(Response)

}  // namespace varn::domain::PaseoPlanExit
