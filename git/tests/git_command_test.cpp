/*
 * Pins the exact text that git commands render to, the payloads they refuse, and the character
 * rules behind both. A GitCommand can be built with a bad payload; the refusal comes from
 * render(), as a thrown GitRenderError. A diff range is the exception: its factory checks the
 * hash, so a command that takes a range starts from a checked one. The last test passes rendered
 * text on to the shell quoting, which is the step that follows rendering.
 */
#include <gtest/gtest.h>

#include "git/git_command.h"
#include "support/error.h"
#include "support/tests/expect_raises.h"

namespace varn::git {
namespace git_command_test {

// Both constants have 40 hex digits, the full length that the hash rule asks for; the upper-case
// one shows that case is accepted and kept.
const std::string kHash = "0123456789abcdef0123456789abcdef01234567";
const std::string kUpperHash = "0123456789ABCDEF0123456789ABCDEF01234567";

// The error `render()` throws, or none.
std::optional<GitRenderError> renderError(const GitCommand& command) {
  try {
    // The rendered text is dropped, as only the throw matters here.
    command.render();
  } catch (const support::Error& e) {
    return e.as<GitRenderError>();
  }
  return std::nullopt;
}

// The whole text is compared, as the fake executor looks up its answers by exactly this string.
TEST(GitCommand, RendersEveryCaseExactly) {
  const GitDiffRange range = GitDiffRangeFactory::make(kHash);
  // cwdSensitive is true for worktreeAdd and switchBranch alone: the first names a path relative
  // to the working directory, the second changes the checkout found there. switchBranch takes a
  // full ref but renders "feature/x", since git switch expects a branch name. In diffFile, "top"
  // anchors the path at the root of the work tree and "literal" turns off wildcards.
  const struct {
    GitCommand command;
    std::string text;
    bool cwdSensitive;
  } cases[] = {
      {GitCommand::listBranches(500),
       "git for-each-ref --format=%(refname)%09%(objectname)%09%(if)%(worktreepath)%(then)+%(end)%09%(symref:short) refs/heads "
       "refs/remotes",
       false},
      {GitCommand::resolveRef("refs/heads/main"), "git rev-parse refs/heads/main^{commit}", false},
      {GitCommand::branchExists("refs/heads/feature/x"), "git rev-parse --verify -q refs/heads/feature/x", false},
      {GitCommand::worktreeAdd("calm-ocean", ".dev/worktree/calm-ocean", kUpperHash),
       "git worktree add -b calm-ocean .dev/worktree/calm-ocean " + kUpperHash, true},
      {GitCommand::switchBranch("refs/heads/feature/x"), "git switch feature/x", true},
      {GitCommand::mergeBase("HEAD", "refs/remotes/origin/main"), "git merge-base HEAD refs/remotes/origin/main", false},
      {GitCommand::diffNumstat(range), "git diff --no-relative --numstat " + kHash + "..HEAD", false},
      {GitCommand::diffFile(range, "src/main.c"), "git diff --no-relative " + kHash + "..HEAD -- :(top,literal)src/main.c", false},
      {GitCommand::probe(), "git rev-parse --is-inside-work-tree --show-toplevel", false},
      {GitCommand::headExists(), "git rev-parse --verify -q HEAD", false},
      {GitCommand::currentBranch(), "git rev-parse --abbrev-ref HEAD", false},
      {GitCommand::statusPorcelain(), "git status --porcelain", false},
      {GitCommand::resolveOriginHead(), "git rev-parse --verify --symbolic-full-name origin/HEAD", false},
  };
  for (const auto& c : cases) {
    const GitRenderedCommand rendered = c.command.render();
    EXPECT_EQ(rendered.command, c.text);
    EXPECT_EQ(rendered.cwdSensitive, c.cwdSensitive) << c.text;
  }
  // The limit never reaches the command text, so even 0 and INT64_MAX render alike; whoever reads
  // the output has to apply it.
  EXPECT_EQ(GitCommand::listBranches(0).render(), GitCommand::listBranches(INT64_MAX).render());
}

TEST(GitCommand, RefusesPayloads) {
  const GitDiffRange range = GitDiffRangeFactory::make(kHash);
  const auto nonCanonical = GitRenderError::nonCanonicalRef;
  const auto invalid = GitRenderError::invalidName;
  // For a single ref, nonCanonicalRef means the required prefix is missing and invalidName means
  // that what follows it is bad: "main" gives the first, "refs/heads/a b" the second. switchBranch
  // accepts refs/heads/ alone and refuses "refs/heads/-x", whose stripped form would read as an
  // option. mergeBase and worktreeAdd report invalidName throughout. The hashes cut to 39 or
  // extended to 41 digits show that the length must be exact.
  const struct {
    GitCommand command;
    std::optional<GitRenderError> error;
  } cases[] = {
      {GitCommand::resolveRef("main"), nonCanonical},
      {GitCommand::resolveRef(""), nonCanonical},
      {GitCommand::resolveRef("-x"), nonCanonical},
      {GitCommand::resolveRef("--output=x"), nonCanonical},
      {GitCommand::resolveRef("refs/heads/a b"), invalid},
      {GitCommand::resolveRef("refs/heads/$(x)"), invalid},
      {GitCommand::resolveRef("refs/heads/a;rm"), invalid},
      // git would read these as a range, a hidden component or a lock file.
      {GitCommand::resolveRef("refs/heads/a..refs/heads/b"), invalid},
      {GitCommand::resolveRef("refs/heads/a..b"), invalid},
      {GitCommand::resolveRef("refs/heads/.hidden"), invalid},
      {GitCommand::resolveRef("refs/heads/x.lock"), invalid},
      {GitCommand::resolveRef("refs/heads/x.locked"), std::nullopt},
      {GitCommand::resolveRef("refs/heads/v1.2"), std::nullopt},
      {GitCommand::branchExists("main"), nonCanonical},
      {GitCommand::branchExists("-x"), nonCanonical},
      {GitCommand::branchExists("refs/heads/a..b"), invalid},
      {GitCommand::branchExists("refs/heads/é"), invalid},
      {GitCommand::switchBranch("refs/remotes/origin/x"), nonCanonical},
      {GitCommand::switchBranch("main"), nonCanonical},
      {GitCommand::switchBranch("refs/heads/-x"), invalid},
      {GitCommand::switchBranch("refs/heads/a..b"), invalid},
      {GitCommand::switchBranch("refs/heads/a$b"), invalid},
      {GitCommand::mergeBase("main", "refs/heads/main"), invalid},
      {GitCommand::mergeBase("HEAD", "main"), invalid},
      {GitCommand::mergeBase("HEAD", "refs/heads/a..b"), invalid},
      {GitCommand::mergeBase("HEAD", "refs/heads/x y"), invalid},
      {GitCommand::worktreeAdd("b", "../x", kHash), invalid},
      {GitCommand::worktreeAdd("b", ".dev/worktree/../x", kHash), invalid},
      {GitCommand::worktreeAdd("b", ".dev/worktree/a b", kHash), invalid},
      {GitCommand::worktreeAdd("b", "worktrees/x", kHash), invalid},
      {GitCommand::worktreeAdd("b", ".dev/worktree/x", kHash.substr(1)), invalid},
      {GitCommand::worktreeAdd("b", ".dev/worktree/x", kHash + "0"), invalid},
      {GitCommand::worktreeAdd("-b", ".dev/worktree/x", kHash), invalid},
      {GitCommand::worktreeAdd("a..b", ".dev/worktree/x", kHash), invalid},
      {GitCommand::worktreeAdd("caf\xC3\xA9", ".dev/worktree/x", kHash), invalid},
      {GitCommand::worktreeAdd("b", ".dev/worktree/x", kUpperHash), std::nullopt},
      {GitCommand::diffFile(range, "/etc/passwd"), invalid},
      {GitCommand::diffFile(range, "a//b"), invalid},
      {GitCommand::diffFile(range, "a/./b"), invalid},
      {GitCommand::diffFile(range, "dir/"), invalid},
      {GitCommand::diffFile(range, "{a => b}"), invalid},
      {GitCommand::diffFile(range, "../x"), invalid},
      {GitCommand::diffFile(range, "-p"), std::nullopt},  // after "--" and ":(top,literal)", a path whatever it looks like
      {GitCommand::diffFile(range, "user@host/a.c"), std::nullopt},
  };
  for (const auto& c : cases) {
    // render() is called for the message only where no error is expected, because it would throw
    // in the other rows.
    EXPECT_EQ(renderError(c.command), c.error) << (c.error ? "" : c.command.render().command);
  }
}

TEST(GitCommand, DiffRangeFactory) {
  EXPECT_EQ(GitDiffRangeFactory::make(kHash).argument(), kHash + "..HEAD");
  EXPECT_EQ(GitDiffRangeFactory::make(kUpperHash).argument(), kUpperHash + "..HEAD");  // no case folding
  // Each value misses by one property: 41 characters with a line feed or a leading space, 39
  // digits, 40 characters that are not hex, and nothing at all. The input is not trimmed before
  // the check.
  for (const std::string& bad : {kHash + "\n", " " + kHash, kHash.substr(0, 39), std::string(40, 'g'), std::string()}) {
    EXPECT_RAISES(GitDiffRangeError::notFullCommitHash, GitDiffRangeFactory::make(bad)) << bad;
  }
}

TEST(GitCommand, CharacterRules) {
  // Neither rule implies the other. Inertness looks at characters, so "a//b" and "a/../b" pass it;
  // viewability also looks at the path's components and refuses them. "user@host" goes the other
  // way: viewable, though "@" is not in the inert set. The empty string fails both.
  const struct {
    std::string text;
    bool inert;
    bool viewable;
  } cases[] = {
      {"src/main.c", true, true},     {"a-b_c.d", true, true},   {"user@host", false, true},
      {"", false, false},             {"a b", false, false},     {"a//b", true, false},
      {"/abs", true, false},          {"dir/", true, false},     {"a/./b", true, false},
      {"a/../b", true, false},        {".", true, false},        {"caf\xC3\xA9", false, false},
      {"a\tb", false, false},         {"$(x)", false, false},    {"a'b", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(isShellInert(c.text), c.inert) << c.text;
    EXPECT_EQ(GitDiffParsing::isViewablePath(c.text), c.viewable) << c.text;
  }
  EXPECT_TRUE(isSafeWorktreeRelativePath(".dev/worktree/calm-ocean"));
  EXPECT_TRUE(isSafeWorktreeRelativePath(".dev/worktree/feature/x"));
  EXPECT_FALSE(isSafeWorktreeRelativePath(".dev/worktree/../../x"));
  // The prefix has to end at a slash: ".dev/worktreex" starts with the same letters but lies
  // outside the directory.
  EXPECT_FALSE(isSafeWorktreeRelativePath(".dev/worktreex"));
  EXPECT_FALSE(isSafeWorktreeRelativePath(".dev/worktree/a\nb"));
  EXPECT_TRUE(GitRefRule::isFullCommitHash(kUpperHash));
  EXPECT_FALSE(GitRefRule::isFullCommitHash(kHash + " "));
  // HEAD is made of permitted characters, yet git gives it a meaning of its own, so it cannot name
  // a branch.
  EXPECT_FALSE(GitRefRule::isValidBranchName("HEAD"));
  EXPECT_TRUE(GitRefRule::isValidBranchName("feature/x"));
}

TEST(GitCommand, ShellQuotingLeavesInertWordsBare) {
  // Text is split at spaces and a word is quoted only if it holds a character outside the inert
  // set, here "^", "{" and "}". A space inside a payload would therefore fall apart into two
  // words.
  EXPECT_EQ(GitShellQuoting::quoteWords(GitCommand::resolveRef("refs/heads/main").render().command),
            "git rev-parse 'refs/heads/main^{commit}'");
  EXPECT_EQ(GitShellQuoting::quoteWords(GitCommand::listBranches(5).render().command),
            "git for-each-ref '--format=%(refname)%09%(objectname)%09%(if)%(worktreepath)%(then)+%(end)%09%(symref:short)' refs/heads "
            "refs/remotes");
  // Runs of spaces and the trailing one yield no empty words.
  EXPECT_EQ(GitShellQuoting::quoteWords("git  status   --porcelain "), "git status --porcelain");
  // Nothing can be escaped inside single quotes, so the quote is closed, an escaped one added and
  // a new quote opened: it's becomes 'it'\''s'.
  EXPECT_EQ(GitShellQuoting::quoteWords("echo it's"), "echo 'it'\\''s'");
  EXPECT_EQ(GitShellQuoting::quoteWords(GitCommand::diffFile(GitDiffRangeFactory::make(kHash), "a.c").render().command),
            "git diff --no-relative " + kHash + "..HEAD -- ':(top,literal)a.c'");
}

}  // namespace git_command_test
}  // namespace varn::git
