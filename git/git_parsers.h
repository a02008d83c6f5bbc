#pragma once
// Pure readers of what git prints for the commands of git/git_command.h: the
// branch listing, numstat, one file's diff, the repository probe, and the
// messages of a failed switch or worktree creation.
//
// No git runs here and nothing fails: malformed input yields fewer entries, a
// higher undecodable count, empty values or the fallback case. Thread-safe.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "git/git_object_id.h"
#include "support/enum_names.h"

namespace varn::git {

// One ref of the branch listing.
struct GitBranchInfo {
  std::string fullName;   // "refs/heads/..." or "refs/remotes/..."
  std::string shortName;  // without "refs/heads/" or "refs/remotes/"
  bool isRemote = false;
  GitObjectID commit;  // none where the listing's object name is unreadable
  bool occupiedByWorktree = false;  // some worktree has it checked out
  friend bool operator==(const GitBranchInfo&, const GitBranchInfo&);
};

// A catalog's presentation row. The short name is not held: it is part of
// the full name, and a row half the size is what makes a long listing's rows
// cheap to read.
struct GitBranchRow {
  std::string fullName;
  bool occupied = false;
  bool isDefault = false;
  // The full name without "refs/heads/" or "refs/remotes/", as in GitBranchInfo.
  std::string_view shortName() const noexcept;
  friend bool operator==(const GitBranchRow&, const GitBranchRow&);
};

// The rows of a listing with the catalog's counts: what `parseRows` gives.
struct GitBranchRows {
  std::vector<GitBranchRow> rows;
  bool truncated = false;
  std::int64_t undecodableLineCount = 0;
  friend bool operator==(const GitBranchRows&, const GitBranchRows&);
};

struct GitBranchCatalog {
  std::vector<GitBranchInfo> branches;                // in listing order
  std::optional<std::string> defaultBranchFullName;  // "refs/heads/" + origin/HEAD's target
  bool truncated = false;                             // lines dropped by the line limit
  std::int64_t undecodableLineCount = 0;

  // Reads the listing ("for-each-ref" with four tab-separated fields: ref,
  // object, a mark (not empty) when a worktree has the branch checked out,
  // symbolic target). Empty lines are dropped before
  // the first `maxLines` lines are kept; `maxLines` must not be negative.
  // `undecodableLineCount` is the count to add to.
  static GitBranchCatalog parse(std::string_view stdout, std::int64_t undecodableLineCount, std::int64_t maxLines);
  // `parse(...).rows()` with the catalog's `truncated` and
  // `undecodableLineCount`, read straight into the rows: a long listing's
  // per-branch records are never built, which halves the memory it takes.
  static GitBranchRows parseRows(std::string_view stdout, std::int64_t undecodableLineCount, std::int64_t maxLines);

  // Local branches in catalog order, then remote ones; only a local branch
  // can be the default row. The second form moves the names out.
  std::vector<GitBranchRow> rows() const&;
  std::vector<GitBranchRow> rows() &&;

  friend bool operator==(const GitBranchCatalog&, const GitBranchCatalog&);
};

// One numstat line.
struct GitDiffFileStat {
  std::string path;                       // after a rename, the new path
  std::optional<std::string> renameFrom;  // only for the plain "old => new" form
  std::optional<std::int64_t> additions;  // absent when git gives no counts
  std::optional<std::int64_t> deletions;
  bool isBinary = false;  // either count absent
  bool viewable = false;  // GitDiffParsing::isViewablePath(path)
  friend bool operator==(const GitDiffFileStat&, const GitDiffFileStat&);
};

struct GitDiffSummary {
  std::string baseRef;
  std::string rangeArgument;
  std::vector<GitDiffFileStat> files;
  std::int64_t totalAdditions = 0;
  std::int64_t totalDeletions = 0;
  bool isEmpty() const noexcept { return files.empty(); }
  friend bool operator==(const GitDiffSummary&, const GitDiffSummary&);
};

struct GitDiffFileContent {
  std::string path;
  std::string unifiedText;  // git's diff, or empty when truncated
  bool truncated = false;
  friend bool operator==(const GitDiffFileContent&, const GitDiffFileContent&);
};

struct GitRepoFacts {
  bool isWorkTree = false;
  std::optional<std::string> repoRoot;

  // The probe's output: exit 0 and at least two non-empty lines make a work
  // tree whose root is the second line, trimmed.
  static GitRepoFacts parse(std::string_view stdout, std::int32_t exitCode);

  friend bool operator==(const GitRepoFacts&, const GitRepoFacts&);
};

VARN_ENUM(GitSwitchFailure, occupiedByWorktree, dirtyConflict, other)
VARN_ENUM(GitWorktreeAddFailure, pathConflict, other)

namespace GitFailureClassifier {
// "already used by worktree" (or, from git before 2.42, "is already checked
// out at") → occupiedByWorktree; "would be overwritten" or
// "local changes" → dirtyConflict; else other. Letter case ignored.
GitSwitchFailure classifySwitch(std::string_view stderr);
// "already exists" → pathConflict; else other. Letter case ignored.
GitWorktreeAddFailure classifyWorktreeAdd(std::string_view stderr);
}  // namespace GitFailureClassifier

namespace GitDiffParsing {
// Numstat lines ("added<TAB>deleted<TAB>path", newline-terminated).
std::vector<GitDiffFileStat> parseNumstat(std::string_view stdout);
// The whole text when it has at most `maxBytes` bytes and at most `maxLines`
// pieces split at newlines (a final newline makes one more, empty piece);
// otherwise an empty text marked truncated. Never cut part-way.
GitDiffFileContent parseDiffUnified(std::string_view text, std::string_view path, std::int64_t maxBytes,
                                    std::int64_t maxLines);
}  // namespace GitDiffParsing

// The text without surrounding white space and newlines (Unicode classes).
std::string_view gitTrimmed(std::string_view text);

}  // namespace varn::git
