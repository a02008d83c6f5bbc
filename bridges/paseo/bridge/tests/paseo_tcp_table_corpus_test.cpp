// Replays the fuzz corpus (tests/corpus) of the socket table reader and the
// session reply readers (fuzz/control_replies.h).

#include <gtest/gtest.h>

#include "bridges/paseo/bridge/fuzz/control_replies.h"
#include "support/tests/fuzz_corpus.h"

namespace varn::paseo {
namespace paseo_tcp_table_corpus_test {

TEST(PaseoTcpTableCorpus, EveryRowIsItsLinesOwn) {
  support::testing::replayCorpus("bridges/paseo/bridge/tests/corpus", fuzzing::decodeBridgeInput, 32);
}

}  // namespace paseo_tcp_table_corpus_test
}  // namespace varn::paseo
