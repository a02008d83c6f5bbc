// The upgrade answer fuzzer's corpus, replayed as a test.

#include <gtest/gtest.h>

#include "support/tests/fuzz_corpus.h"
#include "websocket-stream/fuzz/upgrade_answer_fuzz.h"

namespace varn::websocket_stream {
namespace upgrade_answer_corpus_test {

TEST(UpgradeAnswerCorpus, EveryAnswerKeepsTheProperty) {
  support::testing::replayCorpus("websocket-stream/tests/corpus/upgrade_answer", fuzzing::checkUpgradeAnswer, 6);
}

}  // namespace upgrade_answer_corpus_test
}  // namespace varn::websocket_stream
