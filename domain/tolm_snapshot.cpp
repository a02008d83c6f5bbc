#include "domain/tolm_snapshot.h"

#include "domain/json_hooks_impl.h"

namespace varn::domain {

VARN_DEFINE_FIELDS_JSON(TolmSnapshot)

}  // namespace varn::domain
