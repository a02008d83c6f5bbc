/*
 * Answers requests for a workspace's file catalog or for one file's text, and gathers the skill
 * manifests found below a project and a home directory. A request goes from `reply` through
 * `replyOrThrow` and `read` to `readNow`, which opens the resolved workspace root and then either
 * walks it with `collect` or loads a file with `source`. `skills` takes a separate path through
 * `skillsOf`, but loads each manifest with the same `source`. Below an opened root, names are
 * resolved relative to directory descriptors without following links. Failures travel as
 * exceptions carrying a `Failure` until `reply` turns them into a value; `read` and `skills` let
 * them through to their caller.
 */
#include "connector/workspace_files/conversation_workspace_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <set>

#include "crypto/key_agreement.h"
#include "domain/agent_summary.h"
#include "domain/skill_manifest.h"
#include "git/unique_fd.h"
#include "store/tolm_store.h"
#include "support/real_path.h"
#include "support/error.h"
#include "support/json_codec.h"
#include "support/text.h"
#include "support/utf8.h"

namespace varn::connector {

using git::UniqueFd;
namespace Wire = pairing::BusinessOperationWire;
namespace Files = pairing::WorkspaceFilesWire;
using Failure = Wire::Failure;

namespace GitReplyBlocks {

// Cuts by byte count, so a block may end inside a UTF-8 sequence and the text can be decoded only
// after joining the blocks in order. A document of two and a half blocks gives three, the last one
// half full; an empty document gives none.
Blocks split(support::ByteView document) {
  Blocks blocks;
  for (std::size_t start = 0; start < document.size(); start += blockBytes) {
    const std::size_t length = std::min(blockBytes, document.size() - start);
    blocks.emplace_back(document.begin() + static_cast<std::ptrdiff_t>(start),
                        document.begin() + static_cast<std::ptrdiff_t>(start + length));
  }
  return blocks;
}

}  // namespace GitReplyBlocks

namespace ConversationWorkspaceFiles {
namespace {

// The order is a precedence: `skillsOf` searches from left to right and keeps the first skill of a
// given name.
constexpr std::array<std::string_view, 3> kSkillDirectories = {".agents/skills", ".dodiv/skills", ".claude/skills"};

[[noreturn]] void fail(Failure failure) { support::raise(failure); }

// Throws the cancellation error once the task that started the walk is cancelled.
class CancellationCheck {
 public:
  explicit CancellationCheck(boost::asio::cancellation_state state) : state_(std::move(state)) {}
  void operator()() const {
    if (support::isCancelled(state_)) support::throwCancellation();
  }

 private:
  boost::asio::cancellation_state state_;
};

// A directory stream over a duplicate of a descriptor, closed on every path.
class DirectoryStream {
 public:
  // `fdopendir` takes over the descriptor it is given, so `closedir` closes the duplicate while
  // the caller keeps its own. Both share one read position, so a second stream over the same
  // descriptor would continue where the first stopped.
  explicit DirectoryStream(int fd) {
    const int duplicate = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (duplicate < 0) return;
    dir_ = ::fdopendir(duplicate);
    if (dir_ == nullptr) ::close(duplicate);
  }
  ~DirectoryStream() {
    if (dir_ != nullptr) ::closedir(dir_);
  }
  DirectoryStream(const DirectoryStream&) = delete;
  DirectoryStream& operator=(const DirectoryStream&) = delete;

  bool valid() const { return dir_ != nullptr; }
  // Needs a valid stream. The descriptor still belongs to the stream and must not be closed by the
  // caller.
  int fd() const { return ::dirfd(dir_); }
  // The next entry; none at the end, and `failed` set when the end is an error.
  const dirent* next(bool& failed) {
    // `readdir` returns null both at the end and on an error, and leaves errno alone at the end.
    // Clearing it first makes a non-zero value afterwards mean an error.
    errno = 0;
    const dirent* entry = ::readdir(dir_);
    failed = entry == nullptr && errno != 0;
    return entry;
  }

 private:
  DIR* dir_ = nullptr;
};

// Drops empty parts: "a//b/" gives "a" and "b", and "/" gives an empty list. "." and ".." are kept
// as ordinary parts, so callers have to rule them out beforehand.
std::vector<std::string> components(std::string_view path) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    if (end > start) parts.emplace_back(path.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

// Opens `parts` one by one below `from`, following no link: every component
// but the last as a directory, the last with `leafFlags`. -1 (errno set) on
// failure; an empty list gives a duplicate of `from`.
int openRelative(const std::vector<std::string>& parts, int from, int leafFlags) {
  UniqueFd current(::fcntl(from, F_DUPFD_CLOEXEC, 0));
  if (!current.valid()) return -1;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const bool last = i + 1 == parts.size();
    // `O_NONBLOCK` keeps the open from waiting on a FIFO that has no writer; `source` then rejects
    // it by its type. `O_NOFOLLOW` covers just the final component of an open, which is why the
    // path is opened one part at a time.
    const int flags = O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC | (last ? leafFlags : O_DIRECTORY);
    UniqueFd next(::openat(current.get(), parts[i].c_str(), flags));
    if (!next.valid()) {
      // Closing the parent directory can overwrite errno, so the value is saved first and put back
      // afterwards.
      const int error = errno;  // callers tell a missing skill folder from a failure
      current.reset();
      errno = error;
      return -1;
    }
    current = std::move(next);
  }
  return current.release();
}

// The text of one file below `directory`.
Content source(std::string_view relativePath, int directory, const CancellationCheck& checkCancelled) {
  // An empty path opens a duplicate of the directory itself, which the regular-file test below
  // turns into unsupported content.
  UniqueFd file(openRelative(components(relativePath), directory, 0));
  if (!file.valid()) return Files::UnsupportedContent{};
  struct stat st;
  if (::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode)) return Files::UnsupportedContent{};
  // Refuses by the reported size before reading anything; the loop below checks again against the
  // bytes that really arrive.
  if (static_cast<std::size_t>(st.st_size) > Files::previewLimit) return Files::TooLargeContent{};
  std::string text;
  std::array<char, readChunkBytes> buffer;
  // One byte past the limit tells a file that grew since fstat.
  while (text.size() <= Files::previewLimit) {
    checkCancelled();
    // With exactly `previewLimit` bytes collected this asks for one more. Getting none means the
    // file fits; getting one ends the loop and gives `TooLargeContent`.
    const std::size_t want = std::min(buffer.size(), Files::previewLimit + 1 - text.size());
    const ssize_t count = ::read(file.get(), buffer.data(), want);
    if (count < 0) {
      // An interrupted read goes back through the cancellation check before it is tried again.
      if (errno == EINTR) continue;
      fail(Failure::unavailable);
    }
    if (count == 0) break;
    text.append(buffer.data(), static_cast<std::size_t>(count));
  }
  if (text.size() > Files::previewLimit) return Files::TooLargeContent{};
  if (text.find('\0') != std::string::npos || !support::isValidUtf8(text)) return Files::UnsupportedContent{};
  return Files::TextContent{std::move(text)};
}

// One instance is passed by reference through the whole recursion, so the counters and limits
// apply to the entire tree and not to each directory. It holds a reference to the cancellation
// check, which must outlive it.
struct Walk {
  bool expanded = false;
  std::size_t entries = 0;
  std::size_t directories = 0;
  std::vector<std::string> paths;
  const CancellationCheck& checkCancelled;
};

// Depth-first walk in which `prefix` is empty for the root and otherwise ends in "/". The root
// counts as a directory too, and reaching a limit exactly is still allowed. `directory` stays
// owned by the caller. Each level keeps its descriptors open while its children are walked.
void collect(int directory, const std::string& prefix, Walk& walk) {
  if (++walk.directories > (walk.expanded ? expandedDirectoryLimit : standardDirectoryLimit)) {
    fail(Failure::resultTooLarge);
  }
  DirectoryStream stream(directory);
  if (!stream.valid()) fail(Failure::unavailable);
  bool failed = false;
  while (const dirent* entry = stream.next(failed)) {
    walk.checkCancelled();
    const std::string_view name(entry->d_name);
    if (name.size() > maximumNameBytes || !support::isValidUtf8(name)) continue;
    // Counted ahead of the path filter, so rejected entries such as "." and ".." use up the budget
    // as well. This bounds the work done, not just the length of the result.
    if (++walk.entries > (walk.expanded ? expandedEntryLimit : standardEntryLimit)) fail(Failure::resultTooLarge);
    std::string relative = prefix + std::string(name);
    if (!Files::acceptsPath(relative)) continue;  // ".", "..", ".git", ":" and "\"
    struct stat st;
    // An entry may vanish between `readdir` and this call; it is left out and the walk goes on.
    if (::fstatat(stream.fd(), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISREG(st.st_mode)) {
      if (walk.paths.size() >= (walk.expanded ? Files::expandedCatalogPathLimit : Files::catalogPathLimit)) {
        fail(Failure::resultTooLarge);
      }
      walk.paths.push_back(std::move(relative));
    } else if (S_ISDIR(st.st_mode)) {
      // Opened relative to the stream with `O_NOFOLLOW`, so a directory replaced by a link after
      // the `fstatat` fails to open and is skipped. A subdirectory that cannot be read is likewise
      // left out, whereas an unreadable root fails the request.
      UniqueFd child(::openat(stream.fd(), entry->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (!child.valid()) continue;
      collect(child.get(), relative + "/", walk);
    }
    // Links, devices, sockets and FIFOs are neither listed nor followed.
  }
  // A listing that broke off midway fails as a whole, so a partial catalog is not passed off as
  // complete.
  if (failed) fail(Failure::unavailable);
}

// The workspace root, resolved and opened.
UniqueFd openWorkspace(const std::string& workspace) {
  if (!workspace.starts_with('/') || workspace.find('\0') != std::string::npos) fail(Failure::unavailable);
  // Links in the workspace path are resolved here once. The result is then opened part by part
  // from "/" without following links, so a link put in place after the resolution makes the open
  // fail. The file system root itself is refused as a workspace.
  const std::optional<std::string> resolved = support::realPath(workspace);
  if (!resolved || *resolved == "/") fail(Failure::unavailable);
  const UniqueFd root(::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!root.valid()) fail(Failure::unavailable);
  UniqueFd opened(openRelative(components(*resolved), root.get(), O_DIRECTORY));
  if (!opened.valid()) fail(Failure::unavailable);
  return opened;
}

// Accepts "a-1" but not "1a", "_a" or ".hidden". As "/" and "." are excluded, an accepted name is
// a single path component and can be joined into a path as it is.
bool isSkillName(std::string_view name) {
  if (name.empty()) return false;
  const char first = name.front();
  if (!((first >= 'a' && first <= 'z') || (first >= 'A' && first <= 'Z'))) return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
  });
}

// Keeps the first 8 of the digest's 32 bytes, which gives 16 hex digits.
std::string bodyHash(std::string_view text) {
  const support::Bytes digest = crypto::sha256(support::asBytes(text));
  return support::hexEncode(support::ByteView(digest.data(), 8));
}

// Without a path the answer is the catalog, otherwise that file's content. A refused path is
// reported as unsupported content and not as a failure.
Content readNow(const std::optional<std::string>& path, const std::string& workspace, bool expandedCatalog,
                const CancellationCheck& checkCancelled) {
  const UniqueFd root = openWorkspace(workspace);
  if (path) {
    if (!Files::acceptsPath(*path)) return Files::UnsupportedContent{};
    return source(*path, root.get(), checkCancelled);
  }
  Walk walk{expandedCatalog, 0, 0, {}, checkCancelled};
  collect(root.get(), "", walk);
  // Directory order is unspecified, so sorting makes the answer the same for an unchanged tree.
  std::sort(walk.paths.begin(), walk.paths.end(), support::CanonicalLess{});
  return Files::CatalogContent{std::move(walk.paths)};
}

// The skills of one root, added to `found` unless a skill of that name is there.
void skillsOf(const std::string& root, bool isProject, std::map<std::string, domain::HostSkillEntry>& found,
              const CancellationCheck& checkCancelled) {
  const UniqueFd rootFd(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!rootFd.valid()) fail(Failure::unavailable);
  for (const std::string_view skillDirectory : kSkillDirectories) {
    const UniqueFd directory(openRelative(components(skillDirectory), rootFd.get(), O_DIRECTORY));
    if (!directory.valid()) {
      // A skill directory that is missing, is not a directory or is a link counts as having no
      // skills. Other errors, such as denied access, fail the whole search.
      if (errno == ENOENT || errno == ENOTDIR || errno == ELOOP) continue;
      fail(Failure::unavailable);
    }
    DirectoryStream stream(directory.get());
    if (!stream.valid()) fail(Failure::unavailable);
    checkCancelled();
    std::size_t entries = 0;
    bool failed = false;
    while (const dirent* entry = stream.next(failed)) {
      // The count starts afresh for each skill directory and includes "." and "..".
      if (++entries > skillDirectoryEntryLimit) fail(Failure::resultTooLarge);
      const std::string_view raw(entry->d_name);
      const std::string name = support::sanitizeUtf8(raw.substr(0, std::min(raw.size(), maximumNameBytes)));
      // Testing `found` first means a name that is already taken costs no file read.
      if (isSkillName(name) && !found.contains(name)) {
        const Content content = source(name + "/SKILL.md", directory.get(), checkCancelled);
        if (const auto* text = std::get_if<Files::TextContent>(&content)) {
          std::optional<domain::SkillManifest> manifest;
          try {
            manifest = domain::SkillManifest::parse(text->text);
          } catch (const support::Error&) {
            // Not a skill manifest: skipped.
          }
          // The manifest must carry its folder's name: a folder "lint" whose manifest says "Lint"
          // is skipped. The map key, the name and the path therefore agree.
          if (manifest && manifest->name == name) {
            domain::HostSkillEntry skill;
            skill.name = name;
            skill.scope = isProject ? domain::SkillScope::project : domain::SkillScope::user;
            skill.path = root + "/" + std::string(skillDirectory) + "/" + name + "/SKILL.md";
            skill.bodyHash = bodyHash(text->text);
            skill.summary = std::string(support::graphemePrefix(manifest->description, summaryCharacters));
            skill.state = domain::SkillSyncState::mirrored;
            found.emplace(name, std::move(skill));
          }
        }
      }
      checkCancelled();
    }
    if (failed) fail(Failure::unavailable);
  }
}

// An unknown agent gives nullopt, which the caller reports as unavailable.
std::optional<std::string> projectDirectoryOf(const std::vector<domain::AgentSummary>& agents,
                                              const std::string& agentID) {
  for (const domain::AgentSummary& agent : agents) {
    if (agent.id == agentID) return agent.projectDirectory;
  }
  return std::nullopt;
}

support::Task<GitReplyBlocks::Reply> replyOrThrow(Files::Request request, AgentSummaries agents,
                                                  bool expandedCatalog, StillWanted isCurrent) {
  // Captures by reference, which holds across suspensions because both the lambda and `isCurrent`
  // live in the coroutine's frame.
  const auto stillWanted = [&]() -> support::Task<bool> {
    if (!isCurrent()) co_return false;
    const bool cancelled = support::isCancelled(co_await support::cancellationState);
    co_return !cancelled;
  };
  bool wanted = co_await stillWanted();
  if (!wanted) co_return Failure::unavailable;
  const std::vector<domain::AgentSummary> before = co_await agents();
  const std::optional<std::string> workspace = projectDirectoryOf(before, request.agentID);
  // `isCurrent` is asked again because the request may have been superseded while the summaries
  // were being fetched.
  if (!workspace || !isCurrent()) co_return Failure::unavailable;
  const Content content = co_await read(request.path, *workspace, expandedCatalog);

  wanted = co_await stillWanted();
  if (!wanted) co_return Failure::unavailable;
  const std::vector<domain::AgentSummary> after = co_await agents();
  // The thread may have moved while its files were read.
  if (projectDirectoryOf(after, request.agentID) != workspace) co_return Failure::unavailable;
  if (!isCurrent()) co_return Failure::unavailable;
  // The limit applies to the encoded JSON, which can be longer than the content: a newline in the
  // text takes two bytes once escaped. The larger limit is for expanded catalogs; a single file
  // keeps the standard one even when `expandedCatalog` is set.
  const std::string encoded = support::encodeJsonText(Files::Response{request.id, content});
  const std::size_t limit =
      !request.path && expandedCatalog ? Files::expandedCatalogByteLimit : standardResponseLimit;
  if (encoded.size() > limit) co_return Failure::resultTooLarge;
  co_return GitReplyBlocks::split(support::asBytes(encoded));
}

}  // namespace

// Turns the errors caught below into a value. An error carrying a `Failure` keeps it, so
// `resultTooLarge` raised in `collect` reaches the requester as such; other errors become
// unavailable.
support::Task<GitReplyBlocks::Reply> reply(Files::Request request, AgentSummaries agents, bool expandedCatalog,
                                           StillWanted isCurrent) {
  std::optional<GitReplyBlocks::Reply> answer;
  try {
    answer = co_await replyOrThrow(std::move(request), std::move(agents), expandedCatalog, std::move(isCurrent));
  } catch (const support::Error& e) {
    answer = e.as<Failure>().value_or(Failure::unavailable);
  } catch (const std::exception&) {
    // Cancellation, a store that went away, an encoding error.
    answer = Failure::unavailable;
  }
  co_return std::move(*answer);
}

support::Task<GitReplyBlocks::Reply> reply(Files::Request request, std::shared_ptr<store::TolmStore> store,
                                           bool expandedCatalog, StillWanted isCurrent) {
  // The lambda holds its own reference to the store, which keeps the store alive while the request
  // is suspended.
  AgentSummaries agents = [store]() { return store->agentSummaries(); };
  co_return co_await reply(std::move(request), std::move(agents), expandedCatalog, std::move(isCurrent));
}

// `readNow` runs without suspending, so a cancellation takes effect at the polled checks: before
// each chunk of a file and at each directory entry.
support::Task<Content> read(std::optional<std::string> path, std::string workspace, bool expandedCatalog) {
  const CancellationCheck checkCancelled(co_await support::cancellationState);
  co_return readNow(path, workspace, expandedCatalog, checkCancelled);
}

support::Task<std::vector<domain::HostSkillEntry>> skills(std::optional<std::string> project, std::string home) {
  const CancellationCheck checkCancelled(co_await support::cancellationState);
  std::map<std::string, domain::HostSkillEntry> found;
  // The project goes first, so its skill wins over one of the same name in the home directory. A
  // root that cannot be opened fails the whole call, even if the other one had skills.
  if (project) skillsOf(*project, true, found, checkCancelled);
  skillsOf(home, false, found, checkCancelled);
  std::vector<domain::HostSkillEntry> sorted;
  sorted.reserve(found.size());
  // The map iterates in byte order of the names, so the result is already sorted.
  for (auto& [name, skill] : found) sorted.push_back(std::move(skill));
  co_return sorted;
}

}  // namespace ConversationWorkspaceFiles

}  // namespace varn::connector
