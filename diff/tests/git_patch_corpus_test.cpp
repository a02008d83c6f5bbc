// The patch splitter and the parser over what the real git writes, in
// temporary repositories: every kind of change git reports, names git quotes
// and names it does not, CR LF files and files without a final line feed.
// git's own numstat is the oracle of the paths and the counts.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "diff/diff_view.h"
#include "diff/recorded_turn_file_edits.h"
#include "diff/unified_diff_presentation.h"
#include "git/tests/git_test_support.h"

namespace git_patch_corpus_test {

using varn::diff::DiffView;
using varn::diff::RecordedTurnFileEdits;
using varn::diff::UnifiedDiffPresentation;
namespace gt = varn::git::testing;

// A binary file keeps both counts at 0, the same as the split is expected to report for a file
// without hunks.
struct NumstatEntry {
  std::string path;  // the new path
  std::int64_t additions = 0;
  std::int64_t deletions = 0;
  bool binary = false;
};

// `git diff --numstat -z` in the patch's order: "add\tdel\tpath\0", or for a
// rename or copy "add\tdel\t\0old\0new\0"; binary files count "-".
std::vector<NumstatEntry> numstat(const std::string& z) {
  // Only fields ended by a NUL are kept, so the final terminator adds no empty field. With -z git
  // leaves names unquoted, which makes them comparable to the decoded paths.
  std::vector<std::string> fields;
  std::size_t start = 0;
  for (std::size_t i = 0; i < z.size(); ++i) {
    if (z[i] == '\0') {
      fields.push_back(z.substr(start, i - start));
      start = i + 1;
    }
  }
  std::vector<NumstatEntry> entries;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    const std::string& head = fields[i];
    // For "2\t1\ta.txt" the tabs are at 1 and 3, which gives "2", "1" and the path "a.txt". Later
    // tabs are not searched for and would stay in the path.
    const std::size_t tab1 = head.find('\t');
    const std::size_t tab2 = head.find('\t', tab1 + 1);
    NumstatEntry entry;
    const std::string added = head.substr(0, tab1);
    const std::string removed = head.substr(tab1 + 1, tab2 - tab1 - 1);
    entry.binary = added == "-";
    // `std::stoll` throws on the "-" of a binary file.
    if (!entry.binary) {
      entry.additions = std::stoll(added);
      entry.deletions = std::stoll(removed);
    }
    entry.path = head.substr(tab2 + 1);
    if (entry.path.empty()) {  // a rename or a copy: old, then new
      // The head "1\t0\t" is followed by the old name at i + 1 and the new one at i + 2. Both are
      // skipped, or the loop would read them as heads of their own.
      entry.path = fields.at(i + 2);
      i += 2;
    }
    entries.push_back(entry);
  }
  return entries;
}

class GitPatchCorpus : public ::testing::Test {
 protected:
  void SetUp() override {
    repo_ = dir_ / "repo";
    gt::makeRepository(repo_);
    // Keeps git from converting line ends, so the CR LF files reach the patch as written.
    gt::git(repo_, "config core.autocrlf false");
  }

  void write(const std::string& path, const std::string& content) { gt::writeFile(repo_ + "/" + path, content); }
  void commitAll() {
    gt::git(repo_, "add -A");
    gt::git(repo_, "commit -q -m base");
  }

  // The staged changes as a patch, and git's numstat of the same diff.
  std::string stagedPatch(const std::string& options) {
    // Staging first lets the cached diff include new files. The output goes beside the repository
    // and not into it, so the next `add -A` does not pick it up.
    gt::git(repo_, "add -A");
    gt::sh("git -C '" + repo_ + "' diff --cached " + options + " > '" + (dir_ / "out.patch") + "'");
    return gt::readFile(dir_ / "out.patch");
  }
  // Stages nothing itself: it must follow `stagedPatch` with the same options to describe the same
  // diff.
  std::vector<NumstatEntry> stagedNumstat(const std::string& options) {
    gt::sh("git -C '" + repo_ + "' diff --cached --numstat -z " + options + " > '" + (dir_ / "out.numstat") + "'");
    return numstat(gt::readFile(dir_ / "out.numstat"));
  }

  void expectSplitMatchesNumstat(const std::string& options) {
    const std::string patch = stagedPatch(options);
    const std::vector<NumstatEntry> expected = stagedNumstat(options);
    const std::vector<RecordedTurnFileEdits> files = RecordedTurnFileEdits::final(patch);
    // Guards the indexing below and also catches a refused patch, which gives no files. It leaves
    // only this helper, not the calling test.
    ASSERT_EQ(files.size(), expected.size()) << patch;
    for (std::size_t i = 0; i < files.size(); ++i) {
      EXPECT_EQ(files[i].path, expected[i].path) << i << "\n" << patch;
      EXPECT_EQ(files[i].additions, expected[i].additions) << files[i].path;
      EXPECT_EQ(files[i].deletions, expected[i].deletions) << files[i].path;
      ASSERT_EQ(files[i].patches.size(), 1u);
      const std::string& block = files[i].patches[0];
      // A hunk header starts a line and is not the block's first, hence the line feed in the
      // search. Binary files, pure renames and mode changes have no hunks and must not parse.
      const bool hasHunks = block.find("\n@@ ") != std::string::npos;
      // A block with hunks parses; the diff view's patch rows count the same.
      EXPECT_EQ(UnifiedDiffPresentation::parse(block).has_value(), hasHunks) << block;
      std::int64_t added = 0;
      std::int64_t removed = 0;
      for (const DiffView::UnifiedDiffRow& row : DiffView::patchRows(block)) {
        added += row.kind == DiffView::UnifiedDiffRow::Kind::added;
        removed += row.kind == DiffView::UnifiedDiffRow::Kind::removed;
      }
      EXPECT_EQ(added, expected[i].additions) << block;
      EXPECT_EQ(removed, expected[i].deletions) << block;
    }
  }

  // Built in this order and destroyed in reverse, so the environment exists before `SetUp` runs
  // git and outlives the directory.
  gt::GitEnvironment environment_;
  gt::TempDir dir_;
  std::string repo_;
};

TEST_F(GitPatchCorpus, EveryKindOfChangeInOnePatch) {
  write("a.txt", "one\ntwo\nthree\n");
  write("old name.txt", std::string(40, 'x') + "\nkeep\nkeep\nkeep\n");
  write("gone.txt", "bye\nbye\n");
  write("script.sh", "echo hi\n");
  write("source.c", "int main(void) {\n  return 0;\n}\n" + std::string(200, '/') + "\n");
  write("no-eol.txt", "last");
  write("crlf.txt", "a\r\nb\r\nc\r\n");
  commitAll();

  write("a.txt", "one\nTWO\nthree\nfour\n");
  gt::sh("git -C '" + repo_ + "' mv 'old name.txt' 'new name.txt'");
  write("new name.txt", std::string(40, 'x') + "\nkeep\nkeep\nkeep\nmore\n");
  gt::sh("rm '" + repo_ + "/gone.txt'");
  gt::sh("chmod +x '" + repo_ + "/script.sh'");
  // The source stays unchanged in this diff, and git considers such a file as the origin of a copy
  // only with --find-copies-harder. The long line of slashes makes the two clearly alike.
  write("copy.c", "int main(void) {\n  return 0;\n}\n" + std::string(200, '/') + "\n");
  // The old "last" had no line feed, so git reports it as removed and added again: 2 additions and
  // 1 deletion.
  write("no-eol.txt", "last\nnow ended\n");
  write("crlf.txt", "a\r\nB\r\nc\r\n");
  // The length is explicit because the text holds NUL bytes, which would otherwise end it early
  // and which make git treat the file as binary.
  write("image.bin", std::string("\x89PNG\0\0\0\r\n\x1A\n", 12) + std::string(64, '\0'));
  write("added.txt", "new\nfile\n");
  expectSplitMatchesNumstat("-M -C --find-copies-harder");
}

TEST_F(GitPatchCorpus, QuotedAndUnquotedNames) {
  write("caf\xC3\xA9.txt", "latte\n");
  write("\xE6\x97\xA5\xE6\x9C\xAC/\xE8\xAA\x9E.md", "# title\n");
  write("with space.txt", "s\n");
  write("quote\"mark.txt", "q\n");
  write("back\\slash.txt", "b\n");
  // With this on, git writes the non-ASCII bytes as octal escapes, "caf\303\251.txt"; off, it
  // writes them raw. The quote and the backslash are escaped either way, so both runs use the
  // quoted form.
  gt::git(repo_, "config core.quotePath true");
  expectSplitMatchesNumstat("");
  gt::git(repo_, "config core.quotePath false");
  expectSplitMatchesNumstat("");
  // Both spellings of the names give the same files.
  gt::git(repo_, "config core.quotePath true");
  const auto quoted = RecordedTurnFileEdits::final(stagedPatch(""));
  gt::git(repo_, "config core.quotePath false");
  const auto raw = RecordedTurnFileEdits::final(stagedPatch(""));
  ASSERT_EQ(quoted.size(), 5u);
  for (std::size_t i = 0; i < quoted.size(); ++i) EXPECT_EQ(quoted[i].path, raw[i].path);
}

TEST_F(GitPatchCorpus, ANameWithATabIsRefused) {
  write("fine.txt", "f\n");
  write("tab\there.txt", "t\n");
  const std::string patch = stagedPatch("");
  // git quotes the name with a \t escape, which the split refuses: the
  // whole patch gives no files.
  ASSERT_NE(patch.find("\\t"), std::string::npos) << patch;
  // "fine.txt" would be valid alone, so an empty result shows that one bad name refuses the whole
  // patch.
  EXPECT_TRUE(RecordedTurnFileEdits::final(patch).empty());
}

TEST_F(GitPatchCorpus, AModeChangeAloneAndADeletedBinary) {
  write("tool", "#!/bin/sh\n");
  write("blob.bin", std::string("\0\1\2\3", 4));
  commitAll();
  gt::sh("chmod +x '" + repo_ + "/tool'");
  gt::sh("rm '" + repo_ + "/blob.bin'");
  expectSplitMatchesNumstat("");
  const auto files = RecordedTurnFileEdits::final(stagedPatch(""));
  // git lists paths in byte order, so "blob.bin" comes first and index 1 is "tool", whose block
  // has mode lines but no hunk.
  ASSERT_EQ(files.size(), 2u);
  EXPECT_NE(files[1].patches[0].find("old mode 100644"), std::string::npos);
}

TEST_F(GitPatchCorpus, EachBlockParsesWithItsNumbers) {
  std::string base;
  for (int i = 1; i <= 30; ++i) base += "line " + std::to_string(i) + "\n";
  write("long.txt", base);
  commitAll();
  std::string changed = base;
  changed.replace(changed.find("line 3\n"), 7, "line three\n");
  changed.replace(changed.find("line 25\n"), 8, "");
  write("long.txt", changed);
  const auto files = RecordedTurnFileEdits::final(stagedPatch("-U1"));
  ASSERT_EQ(files.size(), 1u);
  const auto parsed = UnifiedDiffPresentation::parse(files[0].patches[0]);
  ASSERT_TRUE(parsed);
  ASSERT_EQ(parsed->hunks.size(), 2u);
  EXPECT_EQ(parsed->hunks[0].lines, (UnifiedDiffPresentation::LineSpan{2, 4}));
  EXPECT_EQ(parsed->hunks[1].rows[1], (UnifiedDiffPresentation::Row{25, "line 25", UnifiedDiffPresentation::Row::Kind::removed}));
}

}  // namespace git_patch_corpus_test
