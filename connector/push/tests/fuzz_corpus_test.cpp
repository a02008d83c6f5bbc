// The push fuzzer's corpus, replayed in every test run.

#include <gtest/gtest.h>

#include "connector/push/fuzz/targets.h"
#include "support/tests/fuzz_corpus.h"

namespace varn::connector {
namespace push_fuzz_corpus_test {

TEST(PushFuzzCorpus, WorkerRepliesReadAsTheReplyRulesSay) {
  support::testing::replayCorpus("connector/push/fuzz/corpus/worker_reply", fuzz::workerReply, 10);
}

}  // namespace push_fuzz_corpus_test
}  // namespace varn::connector
