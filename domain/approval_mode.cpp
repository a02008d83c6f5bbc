#include "domain/approval_mode.h"

#include "support/json_hooks_impl.h"

namespace varn::domain {

ApprovalColorTier approvalColorTierFromRaw(std::optional<std::string_view> raw) {
  return support::enumFromRaw<ApprovalColorTier>(raw.value_or(std::string_view{})).value_or(ApprovalColorTier::other);
}

VARN_DEFINE_FIELDS_JSON(ThinkingStop)
VARN_DEFINE_FIELDS_JSON(ThinkingCatalog)

// Equality and hashing, compiled here once for every file that compares these
// records.

VARN_DOMAIN_DEFINE_EQUALS(ApprovalMode)
VARN_DOMAIN_DEFINE_EQUALS(ApprovalApplyAcceptedNotice)
VARN_DOMAIN_DEFINE_EQUALS(ApprovalApplyRejected)
VARN_DOMAIN_DEFINE_EQUALS(ThinkingStop)
VARN_DOMAIN_DEFINE_EQUALS(ThinkingCatalog)

}  // namespace varn::domain

VARN_DOMAIN_DEFINE_HASH(varn::domain::ApprovalMode)
VARN_DOMAIN_DEFINE_HASH(varn::domain::ThinkingStop)
