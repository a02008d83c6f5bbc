/*
 * Decides whether a stored conversation excerpt fits a thread selection, and supplies the record's
 * JSON, equality and hash code.
 */
#include "domain/paseo_fork_attachment.h"

#include "domain/thread_selection.h"
#include "support/json_hooks_impl.h"
#include "support/utf8.h"

namespace varn::domain {

bool PaseoForkAttachment::matches(const ThreadSelection& selection) const {
  if (!selection.hostID || !textEquals(*selection.hostID, source.hostID)) return false;
  if (!selection.projectID || !textEquals(*selection.projectID, projectID) || !projectID.starts_with('/')) return false;
  // An unset ecosystem passes, while an unset host or project has already failed above.
  if (selection.eco && *selection.eco != "paseo") return false;
  if (source.agentID.empty()) return false;
  // The size is checked first, so text over the limit is never converted for the UTF-8 check.
  if (text.empty() || text.size() > maximumTextBytes) return false;
  return support::isValidUtf8(support::toString(text));
}

VARN_DEFINE_FIELDS_JSON(PaseoForkAttachment)

// Equality and hashing, compiled here once for every file that compares these
// records.

VARN_DOMAIN_DEFINE_EQUALS(PaseoForkAttachment)

}  // namespace varn::domain

VARN_DOMAIN_DEFINE_HASH(varn::domain::PaseoForkAttachment)
