/*
 * Defines the member-wise equality and the JSON hooks that the header only declares.
 */
#include "connector/model/org_state_entry.h"

#include "support/json_hooks_impl.h"

namespace varn::connector {

bool operator==(const OrgStateEntry& a, const OrgStateEntry& b) = default;

VARN_DEFINE_FIELDS_JSON(OrgStateEntry)

}  // namespace varn::connector
