// The renderer fuzzer's corpus, replayed in every test run.
#include <gtest/gtest.h>

#include "renderer/fuzz/system_error_fuzz.h"
#include "support/tests/fuzz_corpus.h"

namespace renderer_fuzz_corpus_test {

TEST(SystemErrorFuzzCorpus, DecodesOnlyMarkedEnvelopesAndCutsPrefixes) {
  varn::support::testing::replayCorpus("renderer/tests/corpus/system_error", varn::renderer::fuzzing::checkSystemError,
                                       8);
}

}  // namespace renderer_fuzz_corpus_test
