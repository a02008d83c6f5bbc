// Replays the line reader's fuzz corpus (tests/corpus).

#include <gtest/gtest.h>

#include "bridges/herdr/bridge/fuzz/herdr_line_fuzz.h"
#include "support/tests/fuzz_corpus.h"

namespace varn::herdr {
namespace herdr_corpus_test {

TEST(HerdrCorpus, EveryInputIsReadTheSameWholeOrCut) {
  support::testing::replayCorpus("bridges/herdr/bridge/tests/corpus", fuzzing::checkHerdrLines, 6);
}

}  // namespace herdr_corpus_test
}  // namespace varn::herdr
