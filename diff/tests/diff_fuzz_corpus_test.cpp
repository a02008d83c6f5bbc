// The diff fuzzers' corpora, replayed in every test run.
#include <gtest/gtest.h>

#include "diff/fuzz/diff_fuzz.h"
#include "support/tests/fuzz_corpus.h"

namespace diff_fuzz_corpus_test {

TEST(DiffFuzzCorpus, TheParserAccountsForEveryLine) {
  varn::support::testing::replayCorpus("diff/tests/corpus/unified_diff", varn::diff::fuzzing::checkUnifiedDiff, 8);
}

TEST(DiffFuzzCorpus, TheSplitIsAllOrNothing) {
  varn::support::testing::replayCorpus("diff/tests/corpus/turn_patch", varn::diff::fuzzing::checkTurnPatch, 8);
}

}  // namespace diff_fuzz_corpus_test
