#pragma once
// Where thread worktrees live (".dev/worktree/<branch>" at a repository's top
// level), the test that admits such a directory as a place to start an agent,
// and friendly names for new branches.
//
// Pure functions of text, except `isAuthorizedSpawnDirectory` (which resolves
// symbolic links on the file system) and `generate` (random order).
// Thread-safe.

#include <array>
#include <set>
#include <string>
#include <string_view>
#include <optional>
#include <vector>

namespace varn::support {
class RandomSource;
}

namespace varn::git {

namespace GitWorktreePath {

inline constexpr std::string_view dirComponent = ".dev/worktree";
inline constexpr std::string_view marker = "/.dev/worktree/";

// repoRoot + marker + branchName, nothing normalised ("/r/" gives "/r//.dev/...").
std::string worktreePath(std::string_view repoRoot, std::string_view branchName);
bool isWorktreePath(std::string_view path);
// The text before (after) the last marker; none without one.
std::optional<std::string> repoRoot(std::string_view worktreePath);
std::optional<std::string> worktreeName(std::string_view path);

// True when `directory` is a worktree folder of a verified repository: it has
// no "." or ".." component, exists, and its canonical path (symbolic links
// resolved) holds the marker with, before the last one, the canonical path of
// one of `verifiedRepoRoots`. A directory without the marker, a verified root
// itself included, is never admitted.
bool isAuthorizedSpawnDirectory(std::string_view directory, const std::set<std::string>& verifiedRepoRoots);

}  // namespace GitWorktreePath

namespace GitNameGenerator {

inline constexpr std::array<std::string_view, 10> adjectives = {"calm", "quiet", "amber", "ivory", "gentle",
                                                                 "clear", "still", "warm", "soft", "slow"};
inline constexpr std::array<std::string_view, 10> nouns = {"ocean", "meadow", "harbor", "willow", "cedar",
                                                           "tide", "grove", "dune", "fjord", "ember"};

// The 100 names adjective-noun, adjective first ("calm-ocean" ... "slow-ember").
const std::vector<std::string>& allCombinations();

// A name not in `taken` (compared after lower-casing `taken`): one of the 100
// in random order, else "calm-ocean-2", "calm-ocean-3", ...
std::string generate(const std::set<std::string>& taken);
std::string generate(const std::set<std::string>& taken, support::RandomSource& random);

}  // namespace GitNameGenerator

}  // namespace varn::git
