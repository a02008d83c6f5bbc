#pragma once
// Which directories the git metadata watcher watches for a project, and
// whether a changed path concerns a project. Pure functions over the file
// system; every path they answer is canonical (`canonicalPath`: links
// resolved, no trailing "/").
//
// - The git directory of a project is its ".git" directory, or the directory
//   a ".git" file names on its first non-empty line, "gitdir: <path>" (the
//   prefix in any letter case; a relative path is taken from the project).
// - The common git directory of a linked worktree's git directory is the one
//   its "commondir" file names (relative to the git directory or absolute).
// - A change concerns a project when it is the project's ".git" itself, lies
//   at or below "HEAD", "refs", "index", "packed-refs" or "worktrees" of its
//   git directory, or at or below "refs" or at "packed-refs" of a distinct
//   common git directory. A source file of the project never concerns it.
//
// File-system failures (unreadable ".git" file or "commondir", missing
// directories) only make the answers smaller; nothing here throws. The ".git"
// and "commondir" files are read without blocking (a FIFO is unreadable) and
// only up to `maxPointerFileBytes`.
//
// Thread-safety: stateless; callable from any thread.

#include <cstddef>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace varn::connector {

// The largest ".git" or "commondir" file read.
inline constexpr std::size_t maxPointerFileBytes = 64 * 1024;

// One directory to watch; `gitMetadata`: a git or common git directory, whose
// "refs" and "worktrees" trees are watched too (a project directory is
// watched alone).
struct MetadataWatchRoot {
  std::string path;
  bool gitMetadata = false;
  friend bool operator==(const MetadataWatchRoot&, const MetadataWatchRoot&) = default;
};

// The git metadata locations of one project, read once.
struct ProjectGitMetadata {
  std::string project;                        // canonical
  std::string gitDirectory;                   // or project + "/.git" when there is none
  std::optional<std::string> commonDirectory;  // only when distinct from the git directory

  // None for a project path that is not absolute.
  static std::optional<ProjectGitMetadata> of(std::string_view project);
  // Whether a change at `canonicalEvent` (already canonical) concerns it.
  bool covers(std::string_view canonicalEvent) const;
};

namespace HostGitWatchPaths {

// The sorted, distinct directories to watch for `projects`: each existing
// absolute project directory, its existing git directory and, when distinct
// and existing, that one's common git directory.
std::vector<std::string> streamPaths(const std::set<std::string>& projects);
// The same, with what each one is.
std::vector<MetadataWatchRoot> watchRoots(const std::set<std::string>& projects);
std::optional<std::string> gitDirectory(std::string_view project);
std::optional<std::string> gitCommonDirectory(std::string_view gitdir);
bool matches(std::string_view event, std::string_view project);

// The path a ".git" file's text names, as written (not yet resolved); none
// when its first non-empty line is no "gitdir:" line or names nothing.
std::optional<std::string> gitdirLine(std::string_view text);

}  // namespace HostGitWatchPaths

}  // namespace varn::connector
