/*
 * Turns each git request into one line of command text, or raises an error before any text exists.
 * Rendering dispatches on the variant's case to a visitor, which checks the payload and then joins
 * it to fixed words. Those checks rest on a few pure text predicates that share a segment walker
 * and a character set. Since no admitted payload holds a space, splitting the line at spaces gives
 * back the intended arguments; the quoting function relies on the same split.
 */
#include "git/git_command.h"

#include "domain/git_branch_name_rule.h"
#include "support/error.h"

namespace varn::git {

bool operator==(const GitOutcome&, const GitOutcome&) = default;
// Compares the text, so the same commit in upper and lower case gives two unequal ranges.
bool operator==(const GitDiffRange& a, const GitDiffRange& b) { return a.argument_ == b.argument_; }
bool operator==(const GitCommand&, const GitCommand&) = default;

namespace {

// Explicit ranges keep the locale out of it: bytes of a multi-byte UTF-8 character are never
// letters here.
bool isAsciiLetterOrDigit(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

bool isHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Calls `f` with every "/"-separated segment, empty ones included; stops at the
// first for which `f` answers false and answers false then.
template <class F>
bool allSegments(std::string_view path, F f) {
  // "a//b" yields "a", "" and "b"; "a/" yields "a" and ""; an empty path yields one empty segment.
  std::size_t start = 0;
  for (;;) {
    const std::size_t slash = path.find('/', start);
    const std::string_view segment = path.substr(start, slash == std::string_view::npos ? slash : slash - start);
    if (!f(segment)) return false;
    if (slash == std::string_view::npos) return true;
    start = slash + 1;
  }
}

// `what` names the refused field, not its content.
[[noreturn]] void refuse(GitRenderError error, std::string_view what) { support::raise(error, std::string(what)); }

// A full ref for rev-parse: "refs/" first (else nonCanonicalRef), then the
// character set and the single-ref rule (else invalidName).
void checkFullRef(const std::string& ref, std::string_view what) {
  if (!ref.starts_with("refs/")) refuse(GitRenderError::nonCanonicalRef, what);
  // The inert set admits ".", so "refs/heads/a..b" passes the first test and is stopped only by
  // the second.
  if (!isShellInert(ref) || !GitRefRule::isSingleRef(ref)) refuse(GitRenderError::invalidName, what);
}

// The third field is "+" for a branch that a worktree has checked out, never
// the worktree's path: a path may hold newlines and tabs, which would let a
// worktree's name add lines of its choosing to the listing.
constexpr std::string_view kListBranches =
    "git for-each-ref --format=%(refname)%09%(objectname)%09%(if)%(worktreepath)%(then)+%(end)%09%(symref:short) refs/heads refs/remotes";

// Needs one overload per alternative of `GitCommand::Case`; `std::visit` does not compile without
// it. The flag in each result is `cwdSensitive`, true only for the worktree addition and the
// switch.
struct Renderer {
  GitRenderedCommand operator()(const GitCommands::ListBranches&) const { return {std::string(kListBranches), false}; }

  GitRenderedCommand operator()(const GitCommands::ResolveRef& c) const {
    checkFullRef(c.fullRef, "fullRef");
    // Peels an annotated tag to its commit. The suffix is added after the check because "^", "{"
    // and "}" are not shell-inert.
    return {"git rev-parse " + c.fullRef + "^{commit}", false};
  }

  GitRenderedCommand operator()(const GitCommands::BranchExists& c) const {
    checkFullRef(c.fullName, "fullName");
    // With these options a missing ref shows as a non-zero exit code without an error message.
    return {"git rev-parse --verify -q " + c.fullName, false};
  }

  GitRenderedCommand operator()(const GitCommands::WorktreeAdd& c) const {
    // Both tests are needed: "fix#1" is a name git accepts, but "#" is outside the inert set.
    if (!GitRefRule::isValidBranchName(c.branch) || !isShellInert(c.branch)) {
      refuse(GitRenderError::invalidName, "branch");
    }
    if (!GitRefRule::isFullCommitHash(c.startCommit)) refuse(GitRenderError::invalidName, "startCommit");
    if (!isSafeWorktreeRelativePath(c.relativePath)) refuse(GitRenderError::invalidName, "relativePath");
    return {"git worktree add -b " + c.branch + " " + c.relativePath + " " + c.startCommit, true};
  }

  GitRenderedCommand operator()(const GitCommands::SwitchBranch& c) const {
    constexpr std::string_view prefix = "refs/heads/";
    if (!c.fullName.starts_with(prefix)) refuse(GitRenderError::nonCanonicalRef, "fullName");
    // "refs/heads/topic/x" becomes "topic/x", as `git switch` takes a branch name. A bare
    // "refs/heads/" leaves an empty name, which is refused below.
    const std::string shortName = c.fullName.substr(prefix.size());
    if (!GitRefRule::isValidBranchName(shortName) || !isShellInert(shortName)) {
      refuse(GitRenderError::invalidName, "fullName");
    }
    return {"git switch " + shortName, true};
  }

  GitRenderedCommand operator()(const GitCommands::MergeBase& c) const {
    if (c.head != "HEAD") refuse(GitRenderError::invalidName, "head");
    // Unlike `checkFullRef`, a missing "refs/" is reported as `invalidName` here.
    if (!c.base.starts_with("refs/") || !isShellInert(c.base) || !GitRefRule::isSingleRef(c.base)) {
      refuse(GitRenderError::invalidName, "base");
    }
    return {"git merge-base HEAD " + c.base, false};
  }

  GitRenderedCommand operator()(const GitCommands::DiffNumstat& c) const {
    // The range needs no check, since only the factory builds one. `--no-relative` keeps the
    // printed paths relative to the repository's top whatever the configuration says.
    return {"git diff --no-relative --numstat " + c.range.argument(), false};
  }

  GitRenderedCommand operator()(const GitCommands::DiffFile& c) const {
    if (!GitDiffParsing::isViewablePath(c.path)) refuse(GitRenderError::invalidName, "path");
    // From the repository's top, taken literally (see local_git_executor.cpp).
    return {"git diff --no-relative " + c.range.argument() + " -- :(top,literal)" + c.path, false};
  }

  GitRenderedCommand operator()(const GitCommands::Probe&) const {
    // git answers in option order: the work-tree flag on the first line, the top directory on the
    // next.
    return {"git rev-parse --is-inside-work-tree --show-toplevel", false};
  }
  // Exits non-zero in a repository that has no commit yet.
  GitRenderedCommand operator()(const GitCommands::HeadExists&) const { return {"git rev-parse --verify -q HEAD", false}; }
  GitRenderedCommand operator()(const GitCommands::CurrentBranch&) const {
    // Prints the word "HEAD" when the checkout is detached, so that answer is not a branch name.
    return {"git rev-parse --abbrev-ref HEAD", false};
  }
  GitRenderedCommand operator()(const GitCommands::StatusPorcelain&) const { return {"git status --porcelain", false}; }
  GitRenderedCommand operator()(const GitCommands::ResolveOriginHead&) const {
    // Prints the full name of the target, such as "refs/remotes/origin/main".
    return {"git rev-parse --verify --symbolic-full-name origin/HEAD", false};
  }
};

}  // namespace

GitDiffRange GitDiffRangeFactory::make(std::string_view baseSHA) {
  if (!GitRefRule::isFullCommitHash(baseSHA)) support::raise(GitDiffRangeError::notFullCommitHash);
  return GitDiffRange(std::string(baseSHA) + "..HEAD");
}

namespace GitRefRule {

bool isValidBranchName(std::string_view name) { return domain::GitBranchNameRule::isValidBranchName(name); }

bool isFullCommitHash(std::string_view text) {
  // Abbreviated hashes and 64-digit SHA-256 ones are refused alike.
  if (text.size() != 40) return false;
  for (char c : text) {
    if (!isHexDigit(c)) return false;
  }
  return true;
}

bool isSingleRef(std::string_view fullRef) {
  if (fullRef.find("..") != std::string_view::npos) return false;
  // "refs/heads/a.lock" fails, while "refs/heads/a.lock.b" passes, as only the end of a segment
  // counts.
  return allSegments(fullRef, [](std::string_view segment) {
    return !segment.starts_with('.') && !segment.ends_with(".lock");
  });
}

}  // namespace GitRefRule

bool isShellInert(std::string_view text) {
  // An empty word would vanish when the command is split at spaces, shifting the arguments after
  // it.
  if (text.empty()) return false;
  for (char c : text) {
    if (!isAsciiLetterOrDigit(c) && c != '-' && c != '.' && c != '/' && c != '_') return false;
  }
  return true;
}

bool isSafeWorktreeRelativePath(std::string_view path) {
  if (!path.starts_with(".dev/worktree/")) return false;
  // Whitespace and every other byte outside the inert set fail below.
  if (!allSegments(path, [](std::string_view segment) { return segment != ".."; })) return false;
  // ".dev/worktree/../x" has the right prefix and only inert characters; the segment test above is
  // what stops it.
  return isShellInert(path);
}

namespace GitDiffParsing {

bool isViewablePath(std::string_view path) {
  if (path.empty()) return false;
  // Whole segments are compared: "src/.env" and "a..b" pass, "/etc" and "./a" do not.
  const bool segmentsOk = allSegments(path, [](std::string_view segment) {
    return !segment.empty() && segment != "." && segment != "..";
  });
  if (!segmentsOk) return false;
  for (char c : path) {
    if (!isAsciiLetterOrDigit(c) && c != '-' && c != '.' && c != '/' && c != '_' && c != '@') return false;
  }
  return true;
}

}  // namespace GitDiffParsing

GitRenderedCommand GitCommand::render() const { return std::visit(Renderer{}, value_); }

namespace GitShellQuoting {

std::string quoteWords(std::string_view text) {
  std::string out;
  std::size_t start = 0;
  while (start < text.size()) {
    // Runs of spaces collapse, and leading or trailing ones leave no empty word.
    if (text[start] == ' ') {
      ++start;
      continue;
    }
    std::size_t end = text.find(' ', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view word = text.substr(start, end - start);
    if (!out.empty()) out += ' ';
    if (isShellInert(word)) {
      out += word;
    } else {
      out += '\'';
      for (char c : word) {
        if (c == '\'') {
          // Closes the quote, adds an escaped one and reopens, because nothing can be escaped
          // inside single quotes: "it's" becomes 'it'\''s'.
          out += "'\\''";
        } else {
          out += c;
        }
      }
      out += '\'';
    }
    start = end;
  }
  return out;
}

}  // namespace GitShellQuoting

}  // namespace varn::git
