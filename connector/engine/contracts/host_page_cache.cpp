#include "connector/engine/contracts/host_page_cache.h"

#include "git/real_path.h"
#include "support/path.h"

namespace varn::connector {

bool operator==(const HostCacheLog& a, const HostCacheLog& b) {
  return a.phase == b.phase && a.kind == b.kind && a.eco == b.eco && a.outcome == b.outcome && a.reason == b.reason &&
         a.key == b.key && a.coalescedCount == b.coalescedCount && a.pathCount == b.pathCount && a.added == b.added &&
         a.removed == b.removed && a.droppedGitCount == b.droppedGitCount && a.level == b.level &&
         a.durationMs == b.durationMs && a.pendingCount == b.pendingCount &&
         a.materializedCount == b.materializedCount && a.state == b.state && a.entryCount == b.entryCount &&
         a.ageMs == b.ageMs && a.generation == b.generation && a.resolverEpoch == b.resolverEpoch;
}

namespace {

std::string withoutTrailingSlash(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

}  // namespace

std::string canonicalPath(std::string_view path) {
  if (path.empty() || path.front() != '/') return std::string(path);
  const std::optional<std::string> standard = support::standardizePath(path);
  if (!standard) return std::string(path);
  if (auto resolved = git::realPath(*standard)) return withoutTrailingSlash(*resolved);
  // A missing path: resolve its longest existing prefix, keep the rest.
  std::string prefix = withoutTrailingSlash(*standard);
  std::string rest;
  while (prefix.size() > 1) {
    const std::size_t slash = prefix.rfind('/');
    rest = prefix.substr(slash) + rest;
    prefix = slash == 0 ? "/" : prefix.substr(0, slash);
    if (auto resolved = git::realPath(prefix)) {
      std::string base = withoutTrailingSlash(*resolved);
      return withoutTrailingSlash(base == "/" ? rest : base + rest);
    }
  }
  return withoutTrailingSlash(*standard);
}

}  // namespace varn::connector
