// The Markdown fuzzers' corpora, replayed in every test run.
#include <gtest/gtest.h>

#include "markdown/fuzz/markdown_fuzz.h"
#include "support/tests/fuzz_corpus.h"

namespace markdown_fuzz_corpus_test {

using namespace varn::markdown::fuzzing;
using varn::support::testing::replayCorpus;

// Each test pairs one corpus directory with its own check function, so renaming a directory means
// changing the path here too.
TEST(MarkdownFuzzCorpus, SplitterStreamsLikeItParses) { replayCorpus("markdown/tests/corpus/splitter", checkSplitter, 8); }
TEST(MarkdownFuzzCorpus, SanitizerLeavesNoBlankRuns) { replayCorpus("markdown/tests/corpus/sanitizer", checkSanitizer, 8); }
TEST(MarkdownFuzzCorpus, TablesKeepTheirShape) { replayCorpus("markdown/tests/corpus/table", checkTable, 8); }
// Long tables have a directory and a check apart from checkTable, so a failure tells which of the
// two rules broke.
TEST(MarkdownFuzzCorpus, LongTablesKeepTheirBlocks) {
  replayCorpus("markdown/tests/corpus/long_tables", checkLongTables, 8);
}
TEST(MarkdownFuzzCorpus, PainterShowsTheTreeText) { replayCorpus("markdown/tests/corpus/paint_html", checkPaintHTML, 8); }
TEST(MarkdownFuzzCorpus, InlineRunsAreWellFormed) { replayCorpus("markdown/tests/corpus/inline", checkInline, 8); }
// Inputs for this one are under bare_links, a name the test's own does not repeat.
TEST(MarkdownFuzzCorpus, TreesTellLinkedTextAsItsRenderingDoes) {
  replayCorpus("markdown/tests/corpus/bare_links", checkBareLinks, 8);
}

}  // namespace markdown_fuzz_corpus_test
