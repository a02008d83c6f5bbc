#include "domain/paseo_plan_exit.h"

#include "support/json_hooks_impl.h"

namespace varn::domain::PaseoPlanExit {

VARN_DEFINE_FIELDS_JSON(Request)
VARN_DEFINE_FIELDS_JSON(Response)

}  // namespace varn::domain::PaseoPlanExit

// Equality and hashing, compiled here once for every file that compares these
// records.

namespace varn::domain::PaseoPlanExit {

VARN_DOMAIN_DEFINE_EQUALS(Request)
VARN_DOMAIN_DEFINE_EQUALS(Response)

}  // namespace varn::domain::PaseoPlanExit

namespace varn::domain {

VARN_DOMAIN_DEFINE_EQUALS(PaseoDodivThread)
VARN_DOMAIN_DEFINE_EQUALS(PaseoDodivPlanState)

}  // namespace varn::domain
