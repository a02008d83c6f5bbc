// Replays the fuzz corpus of herdr's readers (tests/corpus): lines, status
// events and pairing texts.

#include <gtest/gtest.h>

#include "bridges/herdr/bridge/fuzz/herdr_line_fuzz.h"
#include "support/tests/fuzz_corpus.h"

namespace varn::herdr {
namespace herdr_corpus_test {

TEST(HerdrCorpus, EveryInputKeepsItsReadersProperties) {
  support::testing::replayCorpus("bridges/herdr/bridge/tests/corpus", fuzzing::checkHerdrInput, 17);
}

}  // namespace herdr_corpus_test
}  // namespace varn::herdr
