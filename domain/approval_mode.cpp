#include "domain/approval_mode.h"

#include "domain/json_hooks_impl.h"

namespace varn::domain {

ApprovalColorTier approvalColorTierFromRaw(std::optional<std::string_view> raw) {
  return support::enumFromRaw<ApprovalColorTier>(raw.value_or(std::string_view{})).value_or(ApprovalColorTier::other);
}

VARN_DEFINE_FIELDS_JSON(ThinkingStop)
VARN_DEFINE_FIELDS_JSON(ThinkingCatalog)

}  // namespace varn::domain
