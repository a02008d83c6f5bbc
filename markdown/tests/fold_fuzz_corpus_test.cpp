// The context fold fuzzer's corpus, replayed in every test run.
#include <gtest/gtest.h>

#include "markdown/fuzz/fold_fuzz.h"
#include "support/tests/fuzz_corpus.h"

namespace fold_fuzz_corpus_test {

TEST(ContextFoldFuzzCorpus, SplitAccountsForEveryLineAndAgreesWithInjectionOnly) {
  varn::support::testing::replayCorpus("markdown/tests/corpus/context_fold", varn::markdown::fuzzing::checkContextFold,
                                       8);
}

}  // namespace fold_fuzz_corpus_test
