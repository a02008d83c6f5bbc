/*
 * Feeds literal texts in the shape of git's output to the parsers and compares whole results, so a
 * change in any compared field shows up. The branch tests run one listing through two routes, a
 * full catalog that is then turned into rows and a direct read into rows, and require both to
 * agree. Other tests pin down object names, diff statistics, size-bounded diffs, the repository
 * probe and the sorting of error messages into failure kinds. The inputs are built in memory, so
 * no test depends on another or on a repository.
 */
#include <gtest/gtest.h>

#include "git/git_parsers.h"

namespace varn::git {
namespace git_parsers_test {

const std::string kSha1 = "0123456789abcdef0123456789abcdef01234567";

// For names known to be well formed: value() throws on an empty optional, so a refused name ends
// the test instead of comparing as an empty id.
GitObjectID objectID(std::string_view hex) { return GitObjectID::parse(hex).value(); }

// A local branch whose listing line has an unreadable object name ("c1").
GitBranchInfo local(std::string name, bool occupied = false) {
  // An unreadable object name leaves the commit empty but does not cost the branch its place in
  // the catalog.
  return {"refs/heads/" + name, name, false, GitObjectID{}, occupied};
}

TEST(GitBranchCatalog, ParsesListing) {
  // Fields are full name, object name, worktree path and symbolic target. A non-empty third field
  // marks the branch as occupied; the blank line is skipped.
  const std::string listing =
      "refs/heads/main\tc1\t/w/main\t\n"
      "\n"
      "refs/heads/topic\tc1\t\t\n"
      "refs/heads/broken\tc1\n"
      "refs/remotes/origin/HEAD\t" + kSha1 + "\t\torigin/main\n"
      "refs/remotes/origin/main\tc1\t\t\n";
  const GitBranchCatalog catalog = GitBranchCatalog::parse(listing, 2, 500);
  ASSERT_EQ(catalog.branches.size(), 4u);
  EXPECT_EQ(catalog.branches[0], local("main", true));
  EXPECT_EQ(catalog.branches[1], local("topic"));
  EXPECT_EQ(catalog.branches[2], (GitBranchInfo{"refs/remotes/origin/HEAD", "origin/HEAD", true, objectID(kSha1), false}));
  // The count starts at the 2 passed in and grows by one for the two-field "broken" line. The
  // unreadable "c1" names do not add to it.
  EXPECT_EQ(catalog.undecodableLineCount, 3);
  // Taken from the target of origin/HEAD, "origin/main", and rewritten as the local branch's full
  // name.
  EXPECT_EQ(catalog.defaultBranchFullName, "refs/heads/main");
  EXPECT_FALSE(catalog.truncated);

  // A row holds the full name, then whether a worktree occupies the branch, then whether it is the
  // default. The remote origin/main is not marked, since the default is compared by full name,
  // refs/heads/main.
  const std::vector<GitBranchRow> rows = catalog.rows();
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0], (GitBranchRow{"refs/heads/main", true, true}));
  EXPECT_EQ(rows[1], (GitBranchRow{"refs/heads/topic", false, false}));
  EXPECT_EQ(rows[3], (GitBranchRow{"refs/remotes/origin/main", false, false}));
  for (std::size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(rows[i].shortName(), catalog.branches[i].shortName);
}

// The rows read straight from the listing are the catalog's rows, whatever
// the order of local and remote lines, the default and the line limit.
TEST(GitBranchCatalog, RowsReadStraightAreTheCatalogsRows) {
  const std::string listings[] = {
      "refs/heads/main\tc1\t/w\t\nrefs/remotes/origin/HEAD\tc1\t\torigin/main\nrefs/remotes/origin/main\tc\t\t\n",
      // a local line after remote ones, another kind of ref, a broken line
      "refs/remotes/origin/HEAD\tc\t\trefs/remotes/origin/dev\nrefs/remotes/a\tc\t\t\nrefs/heads/dev\tc\t\t\n"
      "refs/tags/v1\tc\t\t\nbroken\nrefs/heads/x\tc\t/w/x\t\nrefs/heads/dev\tc\t\t\n",
      "\n\n",
      "",
  };
  for (const std::string& listing : listings) {
    // For the second listing, 2 stops before the default branch's own line, 4 stops just before
    // the broken line, and 500 reads it all. Both routes must cut at the same place and so report
    // the same count.
    for (const std::int64_t maxLines : {0, 2, 4, 500}) {
      const GitBranchCatalog catalog = GitBranchCatalog::parse(listing, 3, maxLines);
      const GitBranchRows rows = GitBranchCatalog::parseRows(listing, 3, maxLines);
      EXPECT_EQ(rows, (GitBranchRows{catalog.rows(), catalog.truncated, catalog.undecodableLineCount}))
          << listing << maxLines;
    }
  }
  const GitBranchRows rows = GitBranchCatalog::parseRows(listings[1], 0, 500);
  ASSERT_EQ(rows.rows.size(), 6u);
  // Remote rows come last although their lines came first: dev, tags/v1, x, dev, then origin/HEAD
  // and a. Within each group the listing's order stays, and the repeated dev is kept and marked as
  // default both times.
  EXPECT_EQ(rows.rows[0], (GitBranchRow{"refs/heads/dev", false, true}));
  EXPECT_EQ(rows.rows[3], (GitBranchRow{"refs/heads/dev", false, true}));
  EXPECT_EQ(rows.rows[4], (GitBranchRow{"refs/remotes/origin/HEAD", false, false}));
  EXPECT_EQ(rows.rows[1].shortName(), "refs/tags/v1");  // neither local nor remote: the whole name
  EXPECT_EQ(rows.rows[4].shortName(), "origin/HEAD");
  EXPECT_EQ(rows.undecodableLineCount, 1);
}

// Fields are split at every tab, also where a tab falls where an object
// name's end would be.
TEST(GitBranchCatalog, FieldsSplitAtEveryTab) {
  // 20 + 1 + 19 characters make 40, so the next tab sits exactly where one would follow a full
  // object name. Code that looked only at that position would take both fields for one; split
  // properly, the 19 letters become the worktree path and the branch counts as occupied.
  const std::string twenty(20, 'a');
  const std::string nineteen(19, 'b');
  const struct {
    std::string line;
    GitObjectID commit;
    bool occupied;
  } cases[] = {
      {"refs/heads/x\t" + kSha1 + "\t\t\n", objectID(kSha1), false},
      {"refs/heads/x\t" + kSha1 + "\t/w\t\n", objectID(kSha1), true},
      // a tab at the 21st and at the 41st character: the field ends at the first
      {"refs/heads/x\t" + twenty + "\t" + nineteen + "\t\t\n", GitObjectID{}, true},
      {"refs/heads/x\t" + kSha1.substr(0, 39) + "\t\t\t\n", GitObjectID{}, false},
      {"refs/heads/x\t" + kSha1 + "0\t\t\n", GitObjectID{}, false},
  };
  for (const auto& c : cases) {
    const GitBranchCatalog catalog = GitBranchCatalog::parse(c.line, 0, 500);
    ASSERT_EQ(catalog.branches.size(), 1u) << c.line;
    EXPECT_EQ(catalog.branches[0].commit, c.commit) << c.line;
    EXPECT_EQ(catalog.branches[0].occupiedByWorktree, c.occupied) << c.line;
  }
}

// Lines of every length from a few bytes to a few times 64, alone and one
// after another, so that tabs, newlines and the text's end fall on both sides
// of every 64-byte boundary.
TEST(GitBranchCatalog, LinesOfEveryLength) {
  std::string listing;
  std::vector<GitBranchInfo> expected;
  for (std::size_t length = 1; length <= 200; ++length) {
    // Each name differs in length from the others, so a line cut short or run into its neighbour
    // cannot match the expected branch.
    const std::string name(length, static_cast<char>('a' + length % 26));
    const bool occupied = length % 3 == 0;
    // Three fields or four: the line ends in a worktree path or a tab.
    const std::string line =
        "refs/heads/" + name + "\t" + kSha1 + "\t" + (occupied ? "/w/" + name : "") + (length % 2 == 0 ? "\t" : "");
    const GitBranchInfo branch{"refs/heads/" + name, name, false, objectID(kSha1), occupied};
    // The last line of a text may lack its newline and must still be read in full.
    for (const std::string& alone : {line, line + "\n"}) {
      const GitBranchCatalog catalog = GitBranchCatalog::parse(alone, 0, 500);
      ASSERT_EQ(catalog.branches, std::vector{branch}) << alone;
      EXPECT_EQ(catalog.undecodableLineCount, 0) << alone;
    }
    listing += line + "\n";
    expected.push_back(branch);
    // Blank lines are neither branches nor undecodable, so they leave both expectations unchanged.
    if (length % 7 == 0) listing += "\n";
    // Two fields are too few, so these lines add to the undecodable count: one for each multiple
    // of 11 up to 200, which is 18.
    if (length % 11 == 0) listing += "refs/heads/" + name + "\t" + kSha1 + "\n";
  }
  // Drops only the final newline, as 200 is a multiple of neither 7 nor 11. The long text then
  // ends in the last line's tab.
  listing.pop_back();
  const GitBranchCatalog catalog = GitBranchCatalog::parse(listing, 0, 500);
  EXPECT_EQ(catalog.branches, expected);
  EXPECT_EQ(catalog.undecodableLineCount, 200 / 11);
  EXPECT_FALSE(catalog.truncated);
  EXPECT_EQ(GitBranchCatalog::parseRows(listing, 0, 500),
            (GitBranchRows{catalog.rows(), catalog.truncated, catalog.undecodableLineCount}));
  // Undecodable lines use up the limit as branches do, blank ones do not. Here 138 branches and
  // the 12 broken lines among them make 150.
  const GitBranchCatalog cut = GitBranchCatalog::parse(listing, 0, 150);
  EXPECT_EQ(cut.branches.size() + static_cast<std::size_t>(cut.undecodableLineCount), 150u);
  EXPECT_TRUE(cut.truncated);
}

TEST(GitObjectID, ParsesTheTwoHashLengthsOnly) {
  // 40 + 24 digits make the 64 of the longer hash. The refused cases below include lengths one
  // digit off and, at the right length, a letter, a space or a NUL that is no hex digit; the NUL
  // case needs its explicit length of 40, or the string would end at 39.
  const std::string sha256 = kSha1 + "89abcdef0123456789abcdef";
  const struct {
    std::string hex;
    std::size_t size;  // 0: refused
  } cases[] = {
      {kSha1, 20},
      {"0123456789ABCDEF0123456789ABCDEF01234567", 20},
      {sha256, 32},
      {"", 0},
      {"c1", 0},
      {kSha1.substr(1), 0},
      {kSha1 + "8", 0},
      {sha256 + "01", 0},
      {"g123456789abcdef0123456789abcdef01234567", 0},
      {"0123456789abcdef0123456789abcdef0123456 ", 0},
      {std::string("0123456789abcdef0123456789abcdef0123456\0", 40), 0},
  };
  for (const auto& c : cases) {
    const std::optional<GitObjectID> id = GitObjectID::parse(c.hex);
    ASSERT_EQ(id.has_value(), c.size != 0) << c.hex;
    if (!id) continue;
    EXPECT_EQ(id->size(), c.size);
    EXPECT_EQ(id->bytes().size(), c.size);
    EXPECT_EQ(id->text().size(), 2 * c.size);
    EXPECT_EQ(GitObjectID::parse(id->text()), id);  // lower case, same value
  }
  EXPECT_EQ(objectID(kSha1).text(), kSha1);
  EXPECT_EQ(objectID(sha256).text(), sha256);
  // Two digits make a byte, the first being the high half: "01" opens the name and "67" closes it.
  EXPECT_EQ(objectID(kSha1).bytes()[0], 0x01);
  EXPECT_EQ(objectID(kSha1).bytes()[19], 0x67);
  EXPECT_NE(objectID(kSha1), objectID("1123456789abcdef0123456789abcdef01234567"));
  EXPECT_TRUE(GitObjectID{}.empty());
  EXPECT_EQ(GitObjectID{}.text(), "");
}

TEST(GitBranchCatalog, LineLimitAndDefaults) {
  // The blank line does not count, so a limit of 3 takes everything and is not a truncation, while
  // 2 leaves c unread.
  const std::string three = "refs/heads/a\tc\t\t\n\nrefs/heads/b\tc\t\t\nrefs/heads/c\tc\t\t\n";
  EXPECT_TRUE(GitBranchCatalog::parse(three, 0, 2).truncated);
  EXPECT_EQ(GitBranchCatalog::parse(three, 0, 2).branches.size(), 2u);
  EXPECT_FALSE(GitBranchCatalog::parse(three, 0, 3).truncated);
  EXPECT_EQ(GitBranchCatalog::parse(three, 0, 0).branches.size(), 0u);

  // The starting count of 7 comes back unchanged when there is nothing to read.
  const GitBranchCatalog empty = GitBranchCatalog::parse("", 7, 500);
  EXPECT_EQ(empty, (GitBranchCatalog{{}, std::nullopt, false, 7}));

  // Only origin/HEAD names the default. A later target replaces an earlier one, but an empty
  // target does not erase it, and "origin/" with no branch after it gives none. Text after a
  // fourth tab is ignored.
  const struct {
    std::string listing;
    std::optional<std::string> defaultBranch;
  } cases[] = {
      {"refs/remotes/origin/HEAD\tc\t\trefs/remotes/origin/dev\n", "refs/heads/dev"},
      {"refs/remotes/origin/HEAD\tc\t\n", std::nullopt},
      {"refs/remotes/origin/HEAD\tc\t\torigin/\n", std::nullopt},
      {"refs/remotes/origin/HEAD\tc\t\ta\nrefs/remotes/origin/HEAD\tc\t\tb\n", "refs/heads/b"},
      {"refs/remotes/origin/HEAD\tc\t\ta\nrefs/remotes/origin/HEAD\tc\t\t\n", "refs/heads/a"},
      {"refs/remotes/upstream/HEAD\tc\t\tupstream/main\n", std::nullopt},
      {"refs/remotes/origin/HEAD\tc\t\torigin/dev\tmore\n", "refs/heads/dev"},
  };
  for (const auto& c : cases) EXPECT_EQ(GitBranchCatalog::parse(c.listing, 0, 10).defaultBranchFullName, c.defaultBranch);
}

TEST(GitDiffParsing, Numstat) {
  // Only the first two tabs separate fields, so a path may itself hold a tab. "old => new" is
  // split into two paths, while the brace form is kept whole as the path. A count that is not a
  // number, "x" as well as "-", makes the entry binary.
  const auto stats = GitDiffParsing::parseNumstat(
      "3\t1\tsrc/a.c\n"
      "-\t-\timg.png\n"
      "3\t1\told.c => new.c\n"
      "3\t1\tsrc/{a => b}/c.c\n"
      "12\t0\ta\tb\n"
      "x\t1\tweird\n"
      "5\t2\n"
      "\n"
      "1\t2\tmy file.txt\n");
  // Nine lines give seven entries: the one without a path and the blank one are dropped.
  ASSERT_EQ(stats.size(), 7u);
  EXPECT_EQ(stats[0], (GitDiffFileStat{"src/a.c", std::nullopt, 3, 1, false, true}));
  EXPECT_EQ(stats[1], (GitDiffFileStat{"img.png", std::nullopt, std::nullopt, std::nullopt, true, true}));
  EXPECT_EQ(stats[2], (GitDiffFileStat{"new.c", "old.c", 3, 1, false, true}));
  EXPECT_EQ(stats[3], (GitDiffFileStat{"src/{a => b}/c.c", std::nullopt, 3, 1, false, false}));
  EXPECT_EQ(stats[4].path, "a\tb");
  EXPECT_TRUE(stats[5].isBinary);
  EXPECT_EQ(stats[6], (GitDiffFileStat{"my file.txt", std::nullopt, 1, 2, false, false}));
}

TEST(GitDiffParsing, BoundedFileDiff) {
  // The empty piece after the last newline counts, hence 3 and not 2.
  const std::string text = "ab\ncd\n";  // 6 bytes, 3 pieces
  EXPECT_EQ(GitDiffParsing::parseDiffUnified(text, "p", 6, 3), (GitDiffFileContent{"p", text, false}));
  // Both limits are inclusive, and going over either one drops the whole text rather than cutting
  // it.
  EXPECT_EQ(GitDiffParsing::parseDiffUnified(text, "p", 5, 3), (GitDiffFileContent{"p", "", true}));
  EXPECT_EQ(GitDiffParsing::parseDiffUnified(text, "p", 6, 2), (GitDiffFileContent{"p", "", true}));
  // Empty text is still one piece, so it fits limits of 0 bytes and 1 piece.
  EXPECT_EQ(GitDiffParsing::parseDiffUnified("", "p", 0, 1), (GitDiffFileContent{"p", "", false}));
}

TEST(GitRepoFacts, ParsesProbe) {
  EXPECT_EQ(GitRepoFacts::parse("true\n/w/repo\n", 0), (GitRepoFacts{true, "/w/repo"}));
  // A non-zero second argument discards the output, however complete it looks.
  EXPECT_EQ(GitRepoFacts::parse("true\n/w/repo\n", 128), GitRepoFacts{});
  EXPECT_EQ(GitRepoFacts::parse("true\n", 0), GitRepoFacts{});
  // Blank lines are skipped and the path is trimmed at its ends only. The first value does not
  // decide the result: "false" followed by a path still gives true.
  EXPECT_EQ(GitRepoFacts::parse("\nfalse\n\n  /w/r o  \n", 0), (GitRepoFacts{true, "/w/r o"}));
}

TEST(GitFailureClassifier, Messages) {
  namespace F = GitFailureClassifier;
  // The text matches both kinds, and the worktree one must win, so it has to be tested before the
  // overwrite wording.
  EXPECT_EQ(F::classifySwitch("fatal: 'x' is already used by worktree at '/w' ... would be overwritten"),
            GitSwitchFailure::occupiedByWorktree);
  EXPECT_EQ(F::classifySwitch("fatal: 'feat' is already checked out at '/w/.dev/worktree/feat'"),
            GitSwitchFailure::occupiedByWorktree);
  // The capitals check that matching ignores letter case.
  EXPECT_EQ(F::classifySwitch("error: Your LOCAL CHANGES to the following files"), GitSwitchFailure::dirtyConflict);
  EXPECT_EQ(F::classifySwitch("error: ... would be overwritten by checkout"), GitSwitchFailure::dirtyConflict);
  EXPECT_EQ(F::classifySwitch(""), GitSwitchFailure::other);
  EXPECT_EQ(F::classifyWorktreeAdd("fatal: '.dev/worktree/x' ALREADY EXISTS"), GitWorktreeAddFailure::pathConflict);
  EXPECT_EQ(F::classifyWorktreeAdd(""), GitWorktreeAddFailure::other);
}

}  // namespace git_parsers_test
}  // namespace varn::git
