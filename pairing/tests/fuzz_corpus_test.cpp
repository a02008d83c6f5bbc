// The pairing fuzzers' corpora, replayed in every test run.

#include <gtest/gtest.h>

#include "pairing/fuzz/targets.h"
#include "support/tests/fuzz_corpus.h"

namespace varn::pairing {
namespace fuzz_corpus_test {

TEST(PairingFuzzCorpus, RelayFramesDecodeOrAreRefusedCleanly) {
  support::testing::replayCorpus("pairing/fuzz/corpus/relay_frame", fuzz::relayFrame, 10);
}

TEST(PairingFuzzCorpus, WireMessagesDecodeOrAreRefusedCleanly) {
  support::testing::replayCorpus("pairing/fuzz/corpus/wire_message", fuzz::wireMessage, 27);
}

}  // namespace fuzz_corpus_test
}  // namespace varn::pairing
