#include "domain/synchronization_issue.h"

#include "support/json_hooks_impl.h"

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

// Equality and hashing, compiled here once for every file that compares these
// records.

VARN_DOMAIN_DEFINE_EQUALS(SynchronizationIssue)

}  // namespace varn::domain

VARN_DOMAIN_DEFINE_HASH(varn::domain::SynchronizationIssue)
