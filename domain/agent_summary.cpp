#include "domain/agent_summary.h"

#include "domain/json_hooks_impl.h"

namespace varn::domain {

VARN_DEFINE_FIELDS_JSON(AgentSummary)

}  // namespace varn::domain
