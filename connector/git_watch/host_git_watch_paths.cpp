/*
 * Maps project paths to the directories worth watching and tells which changed paths concern a
 * project, keeping no cache between calls. A project leads to its git directory and that one to
 * the common directory, each step through a small pointer file; the root listing and
 * ProjectGitMetadata::of both follow this chain. They differ on gaps: the listing leaves out what
 * does not exist, while ProjectGitMetadata::of assumes a ".git" in the project, so a later git
 * init still matches. Matching compares path text, so both sides have to be canonical beforehand.
 */
#include "connector/git_watch/host_git_watch_paths.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>

#include "connector/engine/contracts/host_page_cache.h"
#include "support/real_path.h"
#include "support/text.h"
#include "support/utf8.h"

namespace varn::connector {

namespace {

// Looked up in the project's own git directory. Names match whole path components, so git's
// temporary "index.lock" is not "index"; the rename onto "index" is what counts. Objects are
// absent and match nothing.
constexpr std::array<std::string_view, 5> gitMetadataNames{"HEAD", "refs", "index", "packed-refs", "worktrees"};

bool isAbsolute(std::string_view path) { return !path.empty() && path.front() == '/'; }

bool isDirectory(const std::string& path) {
  struct stat st {};
  return path.find('\0') == std::string::npos && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The whole text of a small regular file, read without blocking; none when it
// is anything else, larger than the bound, unreadable or not UTF-8.
std::optional<std::string> readPointerFile(const std::string& path) {
  // c_str() would end at an embedded NUL and open a different, shorter path.
  if (path.find('\0') != std::string::npos) return std::nullopt;
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return std::nullopt;
  std::optional<std::string> text;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<std::size_t>(st.st_size) <= maxPointerFileBytes) {
    // One byte more than the bound, so a file that grew after fstat fills 65537 bytes and is
    // refused instead of being cut short.
    std::string buffer(maxPointerFileBytes + 1, '\0');
    std::size_t used = 0;
    bool failed = false;
    while (used < buffer.size()) {
      const ssize_t n = ::read(fd, buffer.data() + used, buffer.size() - used);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) failed = true;
      if (n <= 0) break;
      used += static_cast<std::size_t>(n);
    }
    buffer.resize(used);
    if (!failed && used <= maxPointerFileBytes && support::isValidUtf8(buffer)) text = std::move(buffer);
  }
  ::close(fd);
  return text;
}

// The length of the line break at `at`, 0 when there is none: any newline
// character (LF, VT, FF, CR, NEL, LS, PS).
std::size_t newlineAt(std::string_view text, std::size_t at) {
  const auto c = static_cast<unsigned char>(text[at]);
  // CR LF counts as two breaks; the empty line between them is skipped by gitdirLine.
  if (c >= 0x0A && c <= 0x0D) return 1;
  const std::string_view rest = text.substr(at);
  if (rest.starts_with("\xC2\x85")) return 2;
  if (rest.starts_with("\xE2\x80\xA8") || rest.starts_with("\xE2\x80\xA9")) return 3;
  return 0;
}

// Only `text` is lowered, so `prefix` has to be lower case already.
bool startsWithCaseless(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
  }
  return true;
}

// `value` canonical, taken from `base` when relative.
std::string resolvedFrom(std::string_view base, std::string_view value) {
  if (isAbsolute(value)) return support::canonicalPath(value);
  return support::canonicalPath(std::string(base) + "/" + std::string(value));
}

// The "/" check keeps siblings out: "/r/.git/refs/heads" is below "/r/.git/refs",
// "/r/.git/refs-old" is not.
bool atOrBelow(std::string_view path, std::string_view base) {
  return path == base || (path.size() > base.size() && path.starts_with(base) && path[base.size()] == '/');
}

}  // namespace

namespace HostGitWatchPaths {

// The first non-empty line decides. For "\nGitDir: ../r/.git" the break at 0 gives an empty line
// and moves `at` to 1; the next line passes the caseless prefix test and yields "../r/.git". A
// line of blanks is not empty, so it ends the search with none.
std::optional<std::string> gitdirLine(std::string_view text) {
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = at;
    std::size_t breakLength = 0;
    while (end < text.size() && (breakLength = newlineAt(text, end)) == 0) ++end;
    const std::string_view line = text.substr(at, end - at);
    if (!line.empty()) {
      constexpr std::string_view prefix = "gitdir:";
      if (!startsWithCaseless(line, prefix)) return std::nullopt;
      const std::string_view value = support::trimWhitespace(line.substr(prefix.size()));
      if (value.empty()) return std::nullopt;
      return std::string(value);
    }
    at = end + breakLength;
  }
  return std::nullopt;
}

std::optional<std::string> gitDirectory(std::string_view project) {
  const std::string canonical = support::canonicalPath(project);
  if (!isAbsolute(canonical)) return std::nullopt;
  const std::string dotGit = canonical + "/.git";
  struct stat st {};
  if (::stat(dotGit.c_str(), &st) != 0) return std::nullopt;
  if (S_ISDIR(st.st_mode)) return support::canonicalPath(dotGit);
  const std::optional<std::string> text = readPointerFile(dotGit);
  if (!text) return std::nullopt;
  const std::optional<std::string> named = gitdirLine(*text);
  if (!named) return std::nullopt;
  return resolvedFrom(canonical, *named);
}

// The whole file is one value, unlike the line search for ".git". With "../.." in
// "/r/.git/worktrees/wt" the result is "/r/.git". The directory is not checked for existence;
// watchRoots does that.
std::optional<std::string> gitCommonDirectory(std::string_view gitdir) {
  const std::optional<std::string> text = readPointerFile(std::string(gitdir) + "/commondir");
  if (!text) return std::nullopt;
  const std::string_view value = support::trimWhitespaceAndNewlines(*text);
  if (value.empty()) return std::nullopt;
  return resolvedFrom(gitdir, value);
}

std::vector<MetadataWatchRoot> watchRoots(const std::set<std::string>& projects) {
  std::vector<MetadataWatchRoot> roots;
  for (const std::string& project : projects) {
    const std::string canonical = support::canonicalPath(project);
    if (!isAbsolute(canonical) || !isDirectory(canonical)) continue;
    roots.push_back({canonical, false});
    const std::optional<std::string> gitdir = gitDirectory(canonical);
    // Without a git directory the project itself stays watched, which is how a new ".git" is
    // noticed.
    if (!gitdir || !isDirectory(*gitdir)) continue;
    roots.push_back({*gitdir, true});
    const std::optional<std::string> common = gitCommonDirectory(*gitdir);
    if (common && *common != *gitdir && isDirectory(*common)) roots.push_back({*common, true});
  }
  // One entry per path; a path that is git metadata for any project is
  // watched as such.
  std::sort(roots.begin(), roots.end(), [](const MetadataWatchRoot& a, const MetadataWatchRoot& b) {
    // True sorts before false, and unique keeps the first of equal paths, so the git metadata
    // entry survives.
    return a.path != b.path ? a.path < b.path : a.gitMetadata > b.gitMetadata;
  });
  roots.erase(std::unique(roots.begin(), roots.end(),
                          [](const MetadataWatchRoot& a, const MetadataWatchRoot& b) { return a.path == b.path; }),
              roots.end());
  return roots;
}

std::vector<std::string> streamPaths(const std::set<std::string>& projects) {
  std::vector<std::string> paths;
  for (MetadataWatchRoot& root : watchRoots(projects)) paths.push_back(std::move(root.path));
  return paths;
}

// Reads the pointer files again for each call; for many events, one ProjectGitMetadata and its
// covers() give the same answer from a single read.
bool matches(std::string_view event, std::string_view project) {
  const std::string canonicalEvent = support::canonicalPath(event);
  if (!isAbsolute(canonicalEvent)) return false;
  const std::optional<ProjectGitMetadata> metadata = ProjectGitMetadata::of(project);
  return metadata && metadata->covers(canonicalEvent);
}

}  // namespace HostGitWatchPaths

std::optional<ProjectGitMetadata> ProjectGitMetadata::of(std::string_view project) {
  ProjectGitMetadata metadata;
  metadata.project = support::canonicalPath(project);
  if (!isAbsolute(metadata.project)) return std::nullopt;
  metadata.gitDirectory = HostGitWatchPaths::gitDirectory(metadata.project).value_or(metadata.project + "/.git");
  std::optional<std::string> common = HostGitWatchPaths::gitCommonDirectory(metadata.gitDirectory);
  if (common && *common != metadata.gitDirectory) metadata.commonDirectory = std::move(common);
  return metadata;
}

bool ProjectGitMetadata::covers(std::string_view canonicalEvent) const {
  if (!isAbsolute(canonicalEvent)) return false;
  if (canonicalEvent == project + "/.git") return true;
  for (std::string_view name : gitMetadataNames) {
    if (atOrBelow(canonicalEvent, gitDirectory + "/" + std::string(name))) return true;
  }
  if (!commonDirectory) return false;
  // The common directory's HEAD and index belong to the main worktree, so they are left out here.
  return atOrBelow(canonicalEvent, *commonDirectory + "/refs") || canonicalEvent == *commonDirectory + "/packed-refs";
}

}  // namespace varn::connector
