// The peer client fuzzer's corpus, replayed in every test run.

#include <gtest/gtest.h>

#include "peer-client/fuzz/targets.h"
#include "support/tests/fuzz_corpus.h"

namespace varn::peer_client {
namespace fuzz_corpus_test {

TEST(PeerClientFuzzCorpus, TheMacsRepliesReadOrAreRefusedCleanly) {
  support::testing::replayCorpus("peer-client/fuzz/corpus/replies", fuzz::replies, 15);
}

}  // namespace fuzz_corpus_test
}  // namespace varn::peer_client
