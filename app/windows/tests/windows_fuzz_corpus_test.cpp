// The panes' fuzz corpus, replayed in every test run.
#include <gtest/gtest.h>

#include "app/windows/fuzz/windows_fuzz.h"
#include "support/tests/fuzz_corpus.h"

namespace windows_fuzz_corpus_test {

TEST(WindowsFuzzCorpus, InvitationRecordsDecodeOrAreRefusedCleanly) {
  varn::support::testing::replayCorpus("app/windows/tests/corpus/pair_payload", varn::app::fuzzing::checkPairPayload,
                                       3);
}

}  // namespace windows_fuzz_corpus_test
