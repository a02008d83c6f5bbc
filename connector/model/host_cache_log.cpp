/*
 * Compares two host cache log values field by field.
 */
#include "connector/model/host_cache_log.h"

namespace varn::connector {

// The list is written by hand, so a new field must be added here or logs that differ only in it
// compare equal. An absent count differs from 0.
bool operator==(const HostCacheLog& a, const HostCacheLog& b) {
  return a.phase == b.phase && a.kind == b.kind && a.eco == b.eco && a.outcome == b.outcome && a.reason == b.reason &&
         a.key == b.key && a.coalescedCount == b.coalescedCount && a.pathCount == b.pathCount && a.added == b.added &&
         a.removed == b.removed && a.droppedGitCount == b.droppedGitCount && a.level == b.level &&
         a.durationMs == b.durationMs && a.pendingCount == b.pendingCount &&
         a.materializedCount == b.materializedCount && a.state == b.state && a.entryCount == b.entryCount &&
         a.ageMs == b.ageMs && a.generation == b.generation && a.resolverEpoch == b.resolverEpoch;
}

}  // namespace varn::connector
