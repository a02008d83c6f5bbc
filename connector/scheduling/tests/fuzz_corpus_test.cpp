// The scheduling fuzzers' corpus, replayed in every test run.

#include <gtest/gtest.h>

#include "connector/scheduling/fuzz/targets.h"
#include "support/tests/fuzz_corpus.h"

namespace varn::connector {
namespace scheduling_fuzz_corpus_test {

TEST(SchedulingFuzzCorpus, JournalFilesDecodeOrAreRefusedForMovingAside) {
  support::testing::replayCorpus("connector/scheduling/fuzz/corpus/journal_files", fuzz::journalFiles, 13);
}

}  // namespace scheduling_fuzz_corpus_test
}  // namespace varn::connector
