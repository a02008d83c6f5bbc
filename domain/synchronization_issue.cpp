#include "domain/synchronization_issue.h"

#include "domain/json_hooks_impl.h"

namespace varn::domain {

std::string SynchronizationIssue::identity() const {
  std::string out = agentID.value_or("-");
  out += '|';
  out += objectID.value_or("-");
  out += '|';
  out += support::rawValue(code);
  return out;
}

VARN_DEFINE_FIELDS_JSON(SynchronizationIssue)

}  // namespace varn::domain
