/*
 * Replays the stored corpus files through the same checks the fuzz targets run, so known inputs
 * are tested without libFuzzer; a check fails by throwing.
 */
#include <gtest/gtest.h>

#include "bridges/happy/agent-socket/fuzz/agent_fuzz.h"
#include "support/tests/fuzz_corpus.h"

namespace varn::happy::agent_fuzz_corpus_test {

TEST(AgentFuzzCorpus, ResponsesReadAlikeWholeOrCut) {
  support::testing::replayCorpus("bridges/happy/agent-socket/tests/corpus/http", fuzzing::checkAgentHttp, 10);
}

TEST(AgentFuzzCorpus, DocumentsReadAndProjectWithoutFailing) {
  support::testing::replayCorpus("bridges/happy/agent-socket/tests/corpus/json", fuzzing::checkAgentJson, 8);
}

}  // namespace varn::happy::agent_fuzz_corpus_test
