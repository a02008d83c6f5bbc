// The diff view's rules: the created style, counts, the size limits and the
// line diff's bounds, the listing from texts and from a patch, highlights.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "diff/diff_view.h"
#include "domain/file_part.h"

namespace diff_view_test {

using varn::diff::DiffView;
using varn::diff::LineDiff;
using varn::domain::FileEditPart;
using Row = DiffView::UnifiedDiffRow;
using Kind = Row::Kind;
using Status = FileEditPart::Status;

// After the status come the old text, the new text, the patch and the recorded counts. An empty
// text is a different input from a missing one. A `{}` in a call skips an argument, so
// `edit(Status::added, "", "x", {}, {}, 1)` sets only the deletions.
FileEditPart edit(std::optional<Status> status, std::optional<std::string> before, std::optional<std::string> after,
                  std::optional<std::string> patch = std::nullopt, std::optional<std::int64_t> additions = std::nullopt,
                  std::optional<std::int64_t> deletions = std::nullopt) {
  return FileEditPart{"src/dir/main.c", status, std::move(before), std::move(after), std::move(patch),
                      additions,        deletions, std::nullopt};
}

TEST(DiffViewRules, TheCreatedStyleNeedsANewFileWithoutOldText) {
  // Missing and empty old text both pass, and recorded deletions of 0 do no harm. Each refused
  // case changes one thing: a non-empty old text, one recorded deletion, another status, no new
  // text, no status.
  EXPECT_TRUE(DiffView::showsCreation(edit(Status::added, "", "x")));
  EXPECT_TRUE(DiffView::showsCreation(edit(Status::added, std::nullopt, "x", {}, {}, 0)));
  EXPECT_FALSE(DiffView::showsCreation(edit(Status::added, "old", "x")));
  EXPECT_FALSE(DiffView::showsCreation(edit(Status::added, "", "x", {}, {}, 1)));
  EXPECT_FALSE(DiffView::showsCreation(edit(Status::modified, "", "x")));
  EXPECT_FALSE(DiffView::showsCreation(edit(Status::added, "", std::nullopt)));
  EXPECT_FALSE(DiffView::showsCreation(edit(std::nullopt, "", "x")));
}

TEST(DiffViewRules, CountsAndStatistics) {
  struct Case {
    const char* name;
    FileEditPart part;
    std::int64_t additions;
    std::int64_t deletions;
    // Kept apart from the counts because 0 and 0 can go either way: an empty created file shows
    // its statistics, an edit with equal texts does not.
    bool stats;
  };
  // From "a\nb\nc" to "a\nB\nc\nd" one line is replaced and "d" is appended: 2 additions, 1
  // deletion. Where the part gives only 7 additions, the deletions still come from the texts, so
  // each count falls back by itself.
  const std::vector<Case> cases = {
      {"created, two lines with a final line feed", edit(Status::added, "", "a\nb\n"), 2, 0, true},
      {"created, two lines without one", edit(Status::added, "", "a\nb"), 2, 0, true},
      {"created, empty", edit(Status::added, "", ""), 0, 0, true},
      {"from the texts", edit(Status::modified, "a\nb\nc", "a\nB\nc\nd"), 2, 1, true},
      {"the part's own counts win", edit(Status::modified, "a", "b", {}, 7, std::nullopt), 7, 1, true},
      {"equal texts show nothing", edit(Status::modified, "a", "a"), 0, 0, false},
      {"from the patch", edit(Status::modified, std::nullopt, "x", "@@ -1 +1,2 @@\n a\n+b\n"), 1, 0, true},
      {"nothing to count", edit(Status::modified, std::nullopt, std::nullopt), 0, 0, false},
  };
  for (const Case& c : cases) {
    const auto shown = DiffView::present(c.part, DiffView::showsCreation(c.part));
    ASSERT_TRUE(shown) << c.name;
    EXPECT_EQ(shown->additions, c.additions) << c.name;
    EXPECT_EQ(shown->deletions, c.deletions) << c.name;
    EXPECT_EQ(shown->showsStats(), c.stats) << c.name;
  }
}

std::string lines(int count, const std::string& text) {
  std::string out;
  for (int i = 0; i < count; ++i) out += text + "\n";
  return out;
}

TEST(DiffViewRules, SizeLimits) {
  // The bytes of both texts add up: twice 100,000 just fits, one more does not. Neither text has a
  // line feed, so the line limit plays no part.
  const std::string half(100'000, 'x');
  EXPECT_FALSE(DiffView::isOversized(edit(Status::modified, half, half), false));
  EXPECT_TRUE(DiffView::isOversized(edit(Status::modified, half, half + "y"), false));
  EXPECT_TRUE(DiffView::isOversized(edit(Status::added, "", lines(5001, "a")), true));
  EXPECT_FALSE(DiffView::isOversized(edit(Status::added, "", lines(5000, "a")), true));
  // An old text past the line limit is enough, however short the new one is. The next case has
  // 5,000 counted lines against 1 and still fits, so the two texts' lines are not added up.
  EXPECT_TRUE(DiffView::isOversized(edit(Status::modified, lines(5001, "a"), "b"), false));
  // Empty lines do not count toward the line limit.
  EXPECT_FALSE(DiffView::isOversized(edit(Status::modified, lines(5000, "a") + lines(1000, ""), "b"), false));
  // A text with CR LF ends counts as one line for the limit (the bytes still count).
  std::string crlf;
  for (int i = 0; i < 6000; ++i) crlf += "a\r\n";
  EXPECT_FALSE(DiffView::isOversized(edit(Status::modified, crlf, "b"), false));
}

TEST(DiffViewRules, ADiffPastTheLineDiffsBoundsShowsAsTooLarge) {
  // Within the view's own limits (empty lines do not count, and CR LF lines
  // count as one), but far past what the line diff may search.
  const std::string blank(99'000, '\n');
  const FileEditPart blanks = edit(Status::modified, blank, blank + "x");
  // Asserted first so that `tooLarge` below can only come from the line diff: the texts' 198,001
  // bytes are just within the byte limit.
  ASSERT_FALSE(DiffView::isOversized(blanks, false));
  EXPECT_EQ(DiffView::present(blanks, false)->content, DiffView::Content::tooLarge);

  std::string crlfOld;
  std::string crlfNew;
  for (int i = 0; i < 4000; ++i) {
    // The second CR matters. Normalizing turns "\r\r\n" into "\r\n", which does not split the
    // text; a plain "\r\n" would become "\n" and give 4,000 lines a side. As it is, the listing
    // has one removed and one added row.
    crlfOld += "old " + std::to_string(i) + "\r\r\n";
    crlfNew += "new " + std::to_string(i) + "\r\r\n";
  }
  const FileEditPart rewritten = edit(Status::modified, crlfOld, crlfNew);
  ASSERT_FALSE(DiffView::isOversized(rewritten, false));
  // After CR LF became LF, "\r\n" is one character, so each text is one
  // line: the diff has two edits and stays within its bounds.
  const auto shown = DiffView::present(rewritten, false);
  EXPECT_EQ(shown->content, DiffView::Content::listing);
  EXPECT_EQ(shown->rows.size(), 2u);

  std::string manyOld;
  std::string manyNew;
  // No line is shared, so a full diff would have 4,000 edits, while each text stays under the
  // limit of 5,000 lines.
  for (int i = 0; i < 2000; ++i) {
    manyOld += "old " + std::to_string(i) + "\n";
    manyNew += "new " + std::to_string(i) + "\n";
  }
  const FileEditPart different = edit(Status::modified, manyOld, manyNew);
  ASSERT_FALSE(DiffView::isOversized(different, false));
  const auto refused = DiffView::present(different, false);
  EXPECT_EQ(refused->content, DiffView::Content::tooLarge);
  EXPECT_FALSE(refused->showsStats());  // no counts when nothing could be counted
  // With a patch the header still counts.
  FileEditPart withPatch = different;
  withPatch.unifiedPatch = "@@ -1,2 +1 @@\n-a\n-b\n+c\n";
  EXPECT_EQ(DiffView::present(withPatch, false)->deletions, 2);

  std::stop_source stop;
  // The stop is requested before the call, so the result has no value at all, which differs from
  // an empty listing.
  stop.request_stop();
  EXPECT_FALSE(DiffView::present(edit(Status::modified, "a", "b"), false, stop.get_token()));
}

TEST(DiffViewRules, UnifiedRowsWalkBothTexts) {
  const auto walked = DiffView::unifiedRows(std::string("a\nb\nc\nX\nd"), std::string("a\nd\nY"));
  ASSERT_EQ(walked.outcome, DiffView::RowsOutcome::rows);
  EXPECT_EQ(walked.rows, (std::vector<Row>{{1, 1, "a", Kind::context},
                                           {2, std::nullopt, "b", Kind::removed},
                                           {3, std::nullopt, "c", Kind::removed},
                                           {4, std::nullopt, "X", Kind::removed},
                                           {5, 2, "d", Kind::context},
                                           {std::nullopt, 3, "Y", Kind::added}}));
  // Replaced lines alternate instead of coming as all removals and then all additions, so each
  // removed row stands right before the added row it can be paired with.
  const auto swapped = DiffView::unifiedRows(std::string("a\nb"), std::string("c\nd"));
  EXPECT_EQ(swapped.rows, (std::vector<Row>{{1, std::nullopt, "a", Kind::removed},
                                            {std::nullopt, 1, "c", Kind::added},
                                            {2, std::nullopt, "b", Kind::removed},
                                            {std::nullopt, 2, "d", Kind::added}}));
  // A missing old text is not treated as an empty one: there are no added rows, only the outcome
  // that says so.
  EXPECT_EQ(DiffView::unifiedRows(std::nullopt, std::string("x")).outcome, DiffView::RowsOutcome::noTexts);
}

TEST(DiffViewRules, PatchRowsDropTheMarkerAndTheHeadersBeforeTheFirstHunk) {
  // Before the first hunk the "diff --git", "---" and "+++" lines go, but the file mode line stays
  // as context. Inside the hunk "--- gone" is a removed line whose text is "-- gone". The CR at
  // each line's end is dropped, and patch rows carry no line numbers.
  const auto rows = DiffView::patchRows(
      "diff --git a/x b/x\r\n"
      "new file mode 100644\r\n"
      "--- a/x\r\n"
      "+++ b/x\r\n"
      "@@ -1,2 +1,2 @@\r\n"
      " same\r\n"
      "--- gone\r\n"
      "+++ came\r\n"
      "\\ No newline at end of file");
  EXPECT_EQ(rows, (std::vector<Row>{{std::nullopt, std::nullopt, "new file mode 100644", Kind::context},
                                    {std::nullopt, std::nullopt, "@@ -1,2 +1,2 @@", Kind::context},
                                    {std::nullopt, std::nullopt, "same", Kind::context},
                                    {std::nullopt, std::nullopt, "-- gone", Kind::removed},
                                    {std::nullopt, std::nullopt, "++ came", Kind::added},
                                    {std::nullopt, std::nullopt, "\\ No newline at end of file", Kind::context}}));
  // A second file's headers are headers again.
  const auto two = DiffView::patchRows("@@ -1 +1 @@\n-a\n+b\ndiff --git a/y b/y\n--- a/y\n+++ b/y\n@@ -1 +1 @@\n-c\n+d\n");
  // If the first hunk were still open at the second file, its "--- a/y" would count as a removed
  // line and the sum would be 3.
  std::int64_t removed = 0;
  for (const Row& row : two) removed += row.kind == Kind::removed;
  EXPECT_EQ(removed, 2);
  // With neither texts nor a patch the card shows the expand note.
  EXPECT_EQ(DiffView::present(edit(Status::modified, std::nullopt, std::nullopt), false)->content,
            DiffView::Content::expandNote);
  EXPECT_EQ(DiffView::present(edit(Status::modified, std::nullopt, "x", "@@ -1 +1 @@\n-a\n+b\n"), false)->content,
            DiffView::Content::listing);
}

TEST(DiffViewRules, InlineHighlightsPairARemovedRowWithTheAddedOneAfterIt) {
  const std::vector<Row> rows = {{1, std::nullopt, "value = 1", Kind::removed},
                                 {std::nullopt, 1, "value = 2", Kind::added},
                                 {2, 2, "same", Kind::context}};
  EXPECT_EQ(DiffView::pairedRow(rows, 0), &rows[1]);
  EXPECT_EQ(DiffView::pairedRow(rows, 1), &rows[0]);
  EXPECT_EQ(DiffView::pairedRow(rows, 2), nullptr);
  // "value = " takes offsets 0 to 7, so the differing digit is at 8 and the range ends before 9.
  // The offsets are into the row's text, without the marker that `drawnLine` puts in front. A
  // context row as the partner gives no range.
  EXPECT_EQ(DiffView::inlineHighlightOffsets(rows[0], &rows[1]), (LineDiff::CharacterRange{8, 9}));
  EXPECT_EQ(DiffView::inlineHighlightOffsets(rows[1], &rows[0]), (LineDiff::CharacterRange{8, 9}));
  EXPECT_EQ(DiffView::inlineHighlightOffsets(rows[2], nullptr), std::nullopt);
  EXPECT_EQ(DiffView::inlineHighlightOffsets(rows[0], &rows[2]), std::nullopt);
  EXPECT_EQ(DiffView::drawnLine(rows[0]), "-value = 1");
  EXPECT_EQ(DiffView::drawnLine(rows[2]), " same");
}

TEST(DiffViewRules, BasenameIsTheLastNonEmptyComponent) {
  EXPECT_EQ(DiffView::basename("src/dir/main.c"), "main.c");
  EXPECT_EQ(DiffView::basename("dir/"), "dir");
  // A path with no non-empty component comes back as it is.
  EXPECT_EQ(DiffView::basename("/"), "/");
  EXPECT_EQ(DiffView::basename(""), "");
}

}  // namespace diff_view_test
