// The key store fuzzers' corpora, replayed in every test run.

#include <gtest/gtest.h>

#include "connector/keys/fuzz/targets.h"
#include "support/tests/fuzz_corpus.h"

namespace varn::connector {
namespace keys_fuzz_corpus_test {

TEST(KeysFuzzCorpus, PushSlotLedgersReadOrCountAsEmpty) {
  support::testing::replayCorpus("connector/keys/fuzz/corpus/push_slot_ledger", fuzz::pushSlotLedger, 4);
}

TEST(KeysFuzzCorpus, MachineManifestsDecodeOrAreRefusedCleanly) {
  support::testing::replayCorpus("connector/keys/fuzz/corpus/machine_manifest", fuzz::machineManifest, 3);
}

}  // namespace keys_fuzz_corpus_test
}  // namespace varn::connector
