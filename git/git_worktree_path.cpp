/*
 * Builds and splits worktree paths by searching for one marker text, decides whether a directory
 * may host a new agent, and picks unused branch names. The path helpers work on text alone, so
 * isAuthorizedSpawnDirectory hands repoRoot a path only after resolving it on disk. Name
 * generation shuffles a copy of a list built once, then falls back to numbered names.
 */
#include "git/git_worktree_path.h"

#include "support/real_path.h"
#include "support/path.h"
#include "support/random.h"
#include "support/text.h"

namespace varn::git {

namespace GitWorktreePath {
namespace {

// Compares whole segments: "/a/../b" splits into "", "a", ".." and is caught, while "a..b" or
// "..." passes as an ordinary name.
bool hasDotComponent(std::string_view path) {
  std::size_t start = 0;
  for (;;) {
    const std::size_t slash = path.find('/', start);
    const std::string_view segment = path.substr(start, slash == std::string_view::npos ? slash : slash - start);
    if (segment == "." || segment == "..") return true;
    if (slash == std::string_view::npos) return false;
    start = slash + 1;
  }
}

}  // namespace

std::string worktreePath(std::string_view repoRoot, std::string_view branchName) {
  std::string path(repoRoot);
  path += marker;
  path += branchName;
  return path;
}

bool isWorktreePath(std::string_view path) { return path.find(marker) != std::string_view::npos; }

std::optional<std::string> repoRoot(std::string_view worktreePath) {
  // The last marker wins, so "/r/.dev/worktree/a/.dev/worktree/b" has the root
  // "/r/.dev/worktree/a", and worktreeName answers "b" for it.
  const std::size_t at = worktreePath.rfind(marker);
  if (at == std::string_view::npos) return std::nullopt;
  return std::string(worktreePath.substr(0, at));
}

std::optional<std::string> worktreeName(std::string_view path) {
  const std::size_t at = path.rfind(marker);
  if (at == std::string_view::npos) return std::nullopt;
  return std::string(path.substr(at + marker.size()));
}

bool isAuthorizedSpawnDirectory(std::string_view directory, const std::set<std::string>& verifiedRepoRoots) {
  // "/r/.dev/worktree/../../etc" holds the marker in its text but not on disk.
  if (!support::isAbsolutePath(directory) || hasDotComponent(directory)) return false;
  // C path calls stop at a NUL, so the text checked and the directory resolved could differ.
  if (directory.find('\0') != std::string_view::npos) return false;
  const std::optional<std::string> canonical = support::realPath(std::string(directory));
  if (!canonical) return false;
  // The marker ends in a slash, so the canonical "/r/.dev/worktree" itself does not hold it and is
  // refused; only something below it can pass.
  const std::optional<std::string> root = repoRoot(*canonical);
  if (!root) return false;
  for (const std::string& verified : verifiedRepoRoots) {
    if (verified.find('\0') != std::string::npos) continue;
    // Root holds a value here, so a verified root that does not resolve gives an empty optional
    // and cannot match.
    if (support::realPath(verified) == root) return true;
  }
  return false;
}

}  // namespace GitWorktreePath

namespace GitNameGenerator {

const std::vector<std::string>& allCombinations() {
  // Built on the first call; the language makes this initialisation safe under concurrent calls.
  static const std::vector<std::string> names = [] {
    std::vector<std::string> all;
    all.reserve(adjectives.size() * nouns.size());
    for (std::string_view adjective : adjectives) {
      for (std::string_view noun : nouns) all.push_back(std::string(adjective) + "-" + std::string(noun));
    }
    return all;
  }();
  return names;
}

std::string generate(const std::set<std::string>& taken) { return generate(taken, support::systemRandom()); }

std::string generate(const std::set<std::string>& taken, support::RandomSource& random) {
  std::set<std::string> lowered;
  for (const std::string& name : taken) lowered.insert(support::toLowercase(name));
  std::vector<std::string> order = allCombinations();
  // Fisher-Yates with the given source.
  for (std::size_t i = order.size(); i > 1; --i) {
    // The draw must lie in 0 to i - 1; the slot at i - 1 is then final.
    std::swap(order[i - 1], order[random.uniform(i)]);
  }
  for (const std::string& name : order) {
    // The built-in names are already lower case, so only the taken ones needed lowering.
    if (!lowered.contains(name)) return name;
  }
  // Ends because the taken set is finite: with all 100 names and "calm-ocean-2" taken, the answer
  // is "calm-ocean-3".
  for (std::uint64_t n = 2;; ++n) {
    std::string candidate = "calm-ocean-" + std::to_string(n);
    if (!lowered.contains(candidate)) return candidate;
  }
}

}  // namespace GitNameGenerator

}  // namespace varn::git
