/*
 * Decides whether an arriving request takes over the panel, and keeps the per-identity dismissals
 * and drafts behind that choice. `decide` is stateless and matches dismissals by request id, while
 * `pending`, the drafts and `reconcile` work on identities, where the source counts too. Both
 * containers share `IdentityHash`, so it has to stay consistent with the equality of `Identity`.
 */
#include "ui/conversation/cards/permission_presentation.h"

#include "support/text.h"

namespace varn::ui::conversation {

bool operator==(const PermissionPresentation::Decision& a, const PermissionPresentation::Decision& b) {
  return a.kind == b.kind && a.request == b.request;
}

PermissionPresentation::Decision PermissionPresentation::decide(
    const std::optional<domain::PermissionRequest>& current, const std::optional<domain::PermissionRequest>& arriving,
    bool inForeground, const domain::TextSet& previouslyDismissed) {
  const Decision keep{Decision::Kind::keep, std::nullopt};
  // This test comes first because the next line reads `arriving->id`.
  if (!arriving || !inForeground) return keep;
  const bool dismissedBefore = previouslyDismissed.contains(arriving->id);
  if (!current) return dismissedBefore ? keep : Decision{Decision::Kind::present, arriving};
  if (domain::textEquals(current->id, arriving->id) || dismissedBefore) return keep;
  return Decision{Decision::Kind::present, arriving};
}

bool operator==(const PermissionPanelState::Identity& a, const PermissionPanelState::Identity& b) {
  return a.request == b.request && a.source == b.source;
}

// A request is known by its id and agent: equal identities have equal ones,
// so the hash reads those alone, and a request's texts (a megabyte of
// detail, a run of thousands of combining marks that each canonical hash
// would normalise anew) are never read to place it.
std::size_t PermissionPanelState::IdentityHash::operator()(const Identity& identity) const {
  std::size_t seed = domain::textHash(identity.request.id);
  const auto mix = [&seed](std::size_t value) { seed ^= value + 0x9e3779b97f4a7c15ULL + (seed << 12) + (seed >> 4); };
  mix(domain::textHash(identity.request.agentID));
  // The 1 or 0 mixed in first keeps a missing source distinct from a present one whose own hash
  // happens to be 0.
  if (identity.source) {
    mix(1);
    mix(domain::valueHash(*identity.source));
  } else {
    mix(0);
  }
  return seed;
}

const std::string& PermissionPanelState::draftFor(const Identity& identity) const {
  // Static, so the returned reference outlives the call. A reference to a stored draft lasts only
  // until that draft is erased.
  static const std::string empty;
  const auto it = drafts_.find(identity);
  return it == drafts_.end() ? empty : it->second;
}

void PermissionPanelState::setDraft(const Identity& identity, std::string draft) {
  if (draft.empty()) {
    drafts_.erase(identity);
  } else {
    drafts_[identity] = std::move(draft);
  }
}

std::optional<domain::PermissionRequest> PermissionPanelState::pending(
    const std::vector<Identity>& identities, const std::optional<domain::PermissionRequest>& keeping) const {
  // With identities A then Q, keeping question Q returns Q although A comes first; a kept request
  // of another kind gets no such hold, and A is returned.
  if (keeping && keeping->kind == domain::PermissionKind::question) {
    for (const Identity& identity : identities) {
      if (identity.request == *keeping && !dismissed.contains(identity)) return keeping;
    }
  }
  for (const Identity& identity : identities) {
    if (!dismissed.contains(identity)) return identity.request;
  }
  return std::nullopt;
}

void PermissionPanelState::reconcile(const IdentitySet& pending,
                                     const std::function<bool(const domain::PermissionRequest&)>& isTerminal) {
  // A finished request that is still pending keeps its dismissal; dropping it would let `pending`
  // offer the request again.
  std::erase_if(dismissed, [&](const Identity& identity) { return !pending.contains(identity); });
  std::erase_if(drafts_, [&](const auto& entry) {
    if (!pending.contains(entry.first)) return true;
    return isTerminal(entry.first.request);
  });
}

}  // namespace varn::ui::conversation
