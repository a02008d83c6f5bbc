#pragma once
// Every git query and mutation the companion runs, as one value of the closed
// set `GitCommand`, and the one line of text each renders to.
//
// `render()` alone decides what git is asked to do. It
// refuses every payload that is not in canonical form or holds a character
// outside a small set that means nothing to a shell ("-", ".", "/", "_",
// ASCII letters and digits), so the local executor can split the text at
// spaces into an argument vector. Executors that hand the text to a shell on
// another machine use `GitShellQuoting::quoteWords` on it: the fixed words of
// the listing and of a ref resolution hold "(", ")", "%" and "^{", which a
// shell would read.
//
// Failures: `render()` throws `support::Error` with `GitRenderError`;
// executors throw `GitTransportFailure` when a run does not complete, and the
// local executor `GitOutputLimit` when a run printed more than its cap. A
// non-zero exit status is never an error: it arrives in `GitOutcome`.
//
// Values and pure functions; thread-safe.

#include <concepts>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "support/enum_names.h"

namespace varn::git {

// The two failure families of a run (their names double as reply codes to
// devices): it did not start, was killed or gave no answer; or it passed its
// time-out.
VARN_ENUM(GitTransportFailure, rpcFailure, timeout)
// A payload refused before anything runs: a ref that must be written in full
// was not; a name, path, commit or ref broke a validity or safety rule.
VARN_ENUM(GitRenderError, nonCanonicalRef, invalidName)
// A run stopped because it printed more than its caller can use; what that
// means (a truncated file diff, a summary too large) is the caller's to say.
VARN_ENUM(GitOutputLimit, outputTooLarge)
VARN_ENUM(GitDiffRangeError, notFullCommitHash)

// The result of one completed git run. A non-zero exit code is an ordinary
// outcome; callers decide what it means.
struct GitOutcome {
  std::int32_t exitCode = 0;
  std::string stdout;  // UTF-8; empty when git printed invalid UTF-8
  std::string stderr;
  friend bool operator==(const GitOutcome&, const GitOutcome&);
};

// A revision range "<40-digit commit>..HEAD". Only `GitDiffRangeFactory::make`
// builds one, so a range is always in that form.
class GitDiffRange {
 public:
  const std::string& argument() const noexcept { return argument_; }
  friend bool operator==(const GitDiffRange&, const GitDiffRange&);

 private:
  friend struct GitDiffRangeFactory;
  explicit GitDiffRange(std::string argument) : argument_(std::move(argument)) {}
  std::string argument_;
};

struct GitDiffRangeFactory {
  // The range `baseSHA` + "..HEAD"; throws `GitDiffRangeError::notFullCommitHash`
  // unless `baseSHA` is exactly 40 hexadecimal digits (either case, used as is).
  static GitDiffRange make(std::string_view baseSHA);
};

namespace GitRefRule {
// A short branch name git accepts for a new branch (domain's branch-name rule).
bool isValidBranchName(std::string_view name);
// Exactly 40 ASCII hexadecimal digits, either case; no surrounding space.
bool isFullCommitHash(std::string_view text);
// A full ref name that reaches git as one ref and nothing else: no ".."
// anywhere (git reads "a..b" as a range), and no "/"-separated component
// that begins with "." or ends with ".lock". Callers also require "refs/" and
// the shell-inert character set.
bool isSingleRef(std::string_view fullRef);
}  // namespace GitRefRule

// Non-empty, and only ASCII letters, digits, "-", ".", "/" and "_".
bool isShellInert(std::string_view text);
// Begins with ".dev/worktree/", has no ".." component, and is shell-inert.
bool isSafeWorktreeRelativePath(std::string_view path);

namespace GitDiffParsing {
// A repository-relative path a device may ask a diff of: non-empty, no empty,
// "." or ".." component (so no leading, trailing or doubled "/"), and only
// ASCII letters, digits, "-", ".", "/", "_" and "@".
bool isViewablePath(std::string_view path);
}  // namespace GitDiffParsing

// --- the commands ----------------------------------------------------------------

namespace GitCommands {
struct ListBranches {
  std::int64_t maxLines = 0;  // for the listing's parser; not in the text
  friend bool operator==(const ListBranches&, const ListBranches&) = default;
};
struct ResolveRef {
  std::string fullRef;
  friend bool operator==(const ResolveRef&, const ResolveRef&) = default;
};
struct BranchExists {
  std::string fullName;
  friend bool operator==(const BranchExists&, const BranchExists&) = default;
};
struct WorktreeAdd {
  std::string branch;
  std::string relativePath;
  std::string startCommit;
  friend bool operator==(const WorktreeAdd&, const WorktreeAdd&) = default;
};
struct SwitchBranch {
  std::string fullName;
  friend bool operator==(const SwitchBranch&, const SwitchBranch&) = default;
};
struct MergeBase {
  std::string head;
  std::string base;
  friend bool operator==(const MergeBase&, const MergeBase&) = default;
};
struct DiffNumstat {
  GitDiffRange range;
  friend bool operator==(const DiffNumstat&, const DiffNumstat&) = default;
};
struct DiffFile {
  GitDiffRange range;
  std::string path;
  friend bool operator==(const DiffFile&, const DiffFile&) = default;
};
struct Probe {
  friend bool operator==(const Probe&, const Probe&) = default;
};
struct HeadExists {
  friend bool operator==(const HeadExists&, const HeadExists&) = default;
};
struct CurrentBranch {
  friend bool operator==(const CurrentBranch&, const CurrentBranch&) = default;
};
struct StatusPorcelain {
  friend bool operator==(const StatusPorcelain&, const StatusPorcelain&) = default;
};
struct ResolveOriginHead {
  friend bool operator==(const ResolveOriginHead&, const ResolveOriginHead&) = default;
};
}  // namespace GitCommands

// A command's text, and whether its effect depends on the directory it runs
// in (it makes a path relative to it, or changes its checkout).
struct GitRenderedCommand {
  std::string command;
  bool cwdSensitive = false;
  friend bool operator==(const GitRenderedCommand&, const GitRenderedCommand&) = default;
};

class GitCommand {
 public:
  using Case = std::variant<GitCommands::ListBranches, GitCommands::ResolveRef, GitCommands::BranchExists,
                            GitCommands::WorktreeAdd, GitCommands::SwitchBranch, GitCommands::MergeBase,
                            GitCommands::DiffNumstat, GitCommands::DiffFile, GitCommands::Probe,
                            GitCommands::HeadExists, GitCommands::CurrentBranch, GitCommands::StatusPorcelain,
                            GitCommands::ResolveOriginHead>;

  // From any case, implicitly.
  template <class C>
    requires std::constructible_from<Case, C&&>
  GitCommand(C&& value) : value_(std::forward<C>(value)) {}  // NOLINT(google-explicit-constructor)

  static GitCommand listBranches(std::int64_t maxLines) { return GitCommands::ListBranches{maxLines}; }
  static GitCommand resolveRef(std::string fullRef) { return GitCommands::ResolveRef{std::move(fullRef)}; }
  static GitCommand branchExists(std::string fullName) { return GitCommands::BranchExists{std::move(fullName)}; }
  static GitCommand worktreeAdd(std::string branch, std::string relativePath, std::string startCommit) {
    return GitCommands::WorktreeAdd{std::move(branch), std::move(relativePath), std::move(startCommit)};
  }
  static GitCommand switchBranch(std::string fullName) { return GitCommands::SwitchBranch{std::move(fullName)}; }
  static GitCommand mergeBase(std::string head, std::string base) {
    return GitCommands::MergeBase{std::move(head), std::move(base)};
  }
  static GitCommand diffNumstat(GitDiffRange range) { return GitCommands::DiffNumstat{std::move(range)}; }
  static GitCommand diffFile(GitDiffRange range, std::string path) {
    return GitCommands::DiffFile{std::move(range), std::move(path)};
  }
  static GitCommand probe() { return GitCommands::Probe{}; }
  static GitCommand headExists() { return GitCommands::HeadExists{}; }
  static GitCommand currentBranch() { return GitCommands::CurrentBranch{}; }
  static GitCommand statusPorcelain() { return GitCommands::StatusPorcelain{}; }
  static GitCommand resolveOriginHead() { return GitCommands::ResolveOriginHead{}; }

  const Case& value() const noexcept { return value_; }

  // The command text, words separated by one space, nothing quoted; throws
  // `GitRenderError` for a refused payload and never returns partial text.
  GitRenderedCommand render() const;

  friend bool operator==(const GitCommand&, const GitCommand&);

 private:
  Case value_;
};

namespace GitShellQuoting {
// `text` (a rendered command) for a POSIX shell: split at spaces, each word
// that is not shell-inert written in single quotes ("'" as '\''), joined by
// one space. "git rev-parse refs/heads/main^{commit}" gives
// "git rev-parse 'refs/heads/main^{commit}'".
std::string quoteWords(std::string_view text);
}  // namespace GitShellQuoting

}  // namespace varn::git
