#include "domain/agent_summary.h"

#include "support/json_hooks_impl.h"

namespace varn::domain {

VARN_DEFINE_FIELDS_JSON(AgentSummary)

// Equality and hashing, compiled here once for every file that compares these
// records.

VARN_DOMAIN_DEFINE_RECORD(AgentSummary)
VARN_DOMAIN_DEFINE_EQUALS(AgentSummary)
VARN_DOMAIN_DEFINE_EQUALS(SessionActivitySnapshot)

}  // namespace varn::domain

VARN_DOMAIN_DEFINE_HASH(varn::domain::AgentSummary)
VARN_DOMAIN_DEFINE_HASH(varn::domain::SessionActivitySnapshot)
