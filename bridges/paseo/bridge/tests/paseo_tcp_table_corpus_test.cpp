// Replays the socket table reader's fuzz corpus (tests/corpus).

#include <gtest/gtest.h>

#include "bridges/paseo/bridge/fuzz/tcp_table_fuzz.h"
#include "support/tests/fuzz_corpus.h"

namespace varn::paseo {
namespace paseo_tcp_table_corpus_test {

TEST(PaseoTcpTableCorpus, EveryRowIsItsLinesOwn) {
  support::testing::replayCorpus("bridges/paseo/bridge/tests/corpus", fuzzing::checkTcpTable, 9);
}

}  // namespace paseo_tcp_table_corpus_test
}  // namespace varn::paseo
