// The key store fuzzers' corpora, replayed in every test run.

#include <gtest/gtest.h>

#include "connector/keys/fuzz/targets.h"
#include "connector/keys/key_store_items.h"
#include "support/tests/fuzz_corpus.h"

namespace varn::connector {
namespace keys_fuzz_corpus_test {

TEST(KeysFuzzCorpus, PushSlotLedgersReadOrCountAsEmpty) {
  support::testing::replayCorpus("connector/keys/fuzz/corpus/push_slot_ledger", fuzz::pushSlotLedger, 4);
}

TEST(KeysFuzzCorpus, MachineManifestsDecodeOrAreRefusedCleanly) {
  support::testing::replayCorpus("connector/keys/fuzz/corpus/machine_manifest", fuzz::machineManifest, 3);
}

TEST(KeysFuzzCorpus, StoredItemsAndTheOrgStateFileReadOrAreRefusedCleanly) {
  support::testing::replayCorpus("connector/keys/fuzz/corpus/stored_items", fuzz::storedItems, 14);
}

// One line of the rejected review nonces that was not UTF-8 made the whole
// list read as empty, and the next rejection wrote back only the new nonce.
TEST(KeysFuzzCorpus, ADamagedRejectedNonceLineLosesOnlyItself) {
  const std::string text = "cjE=\n\xff\xfe\ncjI=";
  const std::vector<support::Bytes> rejected = keys_detail::parseRejectedNonces(support::asBytes(text));
  EXPECT_EQ(rejected, (std::vector<support::Bytes>{{'r', '1'}, {'r', '2'}}));
  EXPECT_EQ(keys_detail::rejectedNoncesText(rejected, {'r', '3'}), "cjE=\ncjI=\ncjM=");
}

}  // namespace keys_fuzz_corpus_test
}  // namespace varn::connector
