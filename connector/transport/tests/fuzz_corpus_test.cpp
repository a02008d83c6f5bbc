// The transport fuzzer's corpus, replayed in every test run.

#include <gtest/gtest.h>

#include "connector/transport/fuzz/targets.h"
#include "support/tests/fuzz_corpus.h"

namespace varn::connector {
namespace fuzz_corpus_test {

TEST(TransportFuzzCorpus, RelayDocumentsDecodeOrAreRefusedCleanly) {
  support::testing::replayCorpus("connector/transport/fuzz/corpus/relay_document", fuzz::relayDocument, 28);
}

}  // namespace fuzz_corpus_test
}  // namespace varn::connector
