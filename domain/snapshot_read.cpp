/*
 * Looks an id up in a read's copied stamps and in the current ones, and reports whether the two
 * lookups agree.
 */
#include "domain/snapshot_read.h"

namespace varn::domain {

bool stampUnchanged(const MutationStamps* readStamps, const MutationStamps& stamps, std::string_view id) {
  const auto current = stamps.find(id);
  const bool hasCurrent = current != stamps.end();
  if (!readStamps) return !hasCurrent;
  const auto read = readStamps->find(id);
  const bool hasRead = read != readStamps->end();
  // A stamp on one side only counts as a change; past this line both exist or neither does.
  if (hasRead != hasCurrent) return false;
  return !hasRead || read->second == current->second;
}

bool messageUnchangedSinceRead(const SnapshotRead* read, const MutationStamps& stamps, std::string_view id) {
  return stampUnchanged(read ? &read->messages : nullptr, stamps, id);
}

}  // namespace varn::domain
