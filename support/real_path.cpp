/*
 * Resolves paths through the system's realpath; for a path that does not exist yet, it peels
 * components off the end until a prefix resolves.
 */
#include "support/real_path.h"

#include <stdlib.h>

#include "support/path.h"

namespace varn::support {

std::optional<std::string> realPath(const std::string& path) {
  // `c_str()` would end at the NUL and a different, shorter path would be resolved.
  if (path.find('\0') != std::string::npos) return std::nullopt;
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (resolved == nullptr) return std::nullopt;
  std::string result(resolved);
  ::free(resolved);
  return result;
}

namespace {

std::string withoutTrailingSlash(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

}  // namespace

std::string canonicalPath(std::string_view path) {
  if (path.empty() || path.front() != '/') return std::string(path);
  const std::optional<std::string> standard = standardizePath(path);
  if (!standard) return std::string(path);
  if (auto resolved = realPath(*standard)) return withoutTrailingSlash(*resolved);
  // A missing path: resolve its longest existing prefix, keep the rest.
  std::string prefix = withoutTrailingSlash(*standard);
  std::string rest;
  // For "/tmp/a/b" where only "/tmp" exists and links to "/private/tmp", `rest` grows to "/b",
  // then "/a/b", and the result is "/private/tmp/a/b".
  while (prefix.size() > 1) {
    const std::size_t slash = prefix.rfind('/');
    rest = prefix.substr(slash) + rest;
    prefix = slash == 0 ? "/" : prefix.substr(0, slash);
    if (auto resolved = realPath(prefix)) {
      std::string base = withoutTrailingSlash(*resolved);
      // `rest` already begins with a slash, so joining it to a base of "/" would give "//a".
      return withoutTrailingSlash(base == "/" ? rest : base + rest);
    }
  }
  return withoutTrailingSlash(*standard);
}

}  // namespace varn::support
