// The lineage store fuzzer's corpus, replayed in every test run.

#include <gtest/gtest.h>

#include "connector/peer/fuzz/targets.h"
#include "support/tests/fuzz_corpus.h"

namespace varn::connector {
namespace peer_fuzz_corpus_test {

TEST(PeerFuzzCorpus, StoredLineageValuesReadAsTheirEntriesOrAsEmpty) {
  support::testing::replayCorpus("connector/peer/fuzz/corpus/stored_lineage", fuzz::storedLineage, 10);
}

}  // namespace peer_fuzz_corpus_test
}  // namespace varn::connector
