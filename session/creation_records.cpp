/*
 * Defines equality for the records of new threads and model switches, JSON conversion for the two
 * stored ones, and the test for a creation that still waits for its configuration. Each equality
 * lists its members by hand, so a new member is ignored by comparisons until it is added here as
 * well as to `jsonFields`.
 */
#include "session/creation_records.h"

#include "support/json_hooks_impl.h"

namespace varn::session {

bool CreationProgress::isConfirmingConfiguration() const {
  // `configurationConfirmed` has three states: unset and true both give false here, and only a set
  // false gives true. The `&&` order matters, because both optionals are tested before they are
  // dereferenced.
  return std::holds_alternative<Creating>(phase) && status &&
         status->phase == domain::ThreadCreationStatus::Phase::completed && configurationConfirmed &&
         !*configurationConfirmed;
}

bool operator==(const CreationProgress& a, const CreationProgress& b) {
  return a.id == b.id && a.phase == b.phase && a.status == b.status && a.startedAt == b.startedAt &&
         a.configurationConfirmed == b.configurationConfirmed;
}

SubmittedCreation::SubmittedCreation() = default;
SubmittedCreation::SubmittedCreation(std::string operationID, domain::NewThreadDraft draft, support::Date startedAt,
                                     std::optional<domain::ThreadCreationStatus> status, bool requestStarted,
                                     std::optional<bool> configurationConfirmed)
    : operationID(std::move(operationID)),
      draft(std::move(draft)),
      startedAt(startedAt),
      status(std::move(status)),
      requestStarted(requestStarted),
      configurationConfirmed(configurationConfirmed) {}
SubmittedCreation::SubmittedCreation(const SubmittedCreation&) = default;
// The moves are noexcept, so a growing std::vector moves its elements instead of copying the
// drafts and statuses.
SubmittedCreation::SubmittedCreation(SubmittedCreation&&) noexcept = default;
SubmittedCreation& SubmittedCreation::operator=(const SubmittedCreation&) = default;
SubmittedCreation& SubmittedCreation::operator=(SubmittedCreation&&) noexcept = default;
SubmittedCreation::~SubmittedCreation() = default;

bool operator==(const SubmittedCreation& a, const SubmittedCreation& b) {
  return a.operationID == b.operationID && a.draft == b.draft && a.startedAt == b.startedAt && a.status == b.status &&
         a.requestStarted == b.requestStarted && a.configurationConfirmed == b.configurationConfirmed;
}

bool operator==(const SessionModelChange& a, const SessionModelChange& b) {
  // The key is compared through its two id members, not through the key type's own equality.
  return a.operationID == b.operationID && a.key.hostID == b.key.hostID && a.key.agentID == b.key.agentID &&
         a.requested == b.requested && a.confirmed == b.confirmed && a.status == b.status;
}

VARN_DEFINE_FIELDS_JSON(SubmittedCreation)
VARN_DEFINE_FIELDS_JSON(SessionModelChange)

}  // namespace varn::session
