// The pairing fuzzer's corpus, replayed in every test run.

#include <gtest/gtest.h>

#include "connector/pairing/fuzz/targets.h"
#include "support/tests/fuzz_corpus.h"

namespace varn::connector {
namespace pairing_fuzz_corpus_test {

TEST(PairingFuzzCorpus, LedgersAndHellosReadOrAreRefusedCleanly) {
  support::testing::replayCorpus("connector/pairing/fuzz/corpus/pairing_input", fuzz::pairingInput, 7);
}

}  // namespace pairing_fuzz_corpus_test
}  // namespace varn::connector
