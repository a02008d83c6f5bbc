/*
 * Replays stored inputs through the same check functions that the fuzz targets header provides,
 * one corpus folder per test. Each check covers one reader of outside text: skill sources, agent
 * replies and the host lists of stored drafts, which must also survive being stored again.
 */
#include <gtest/gtest.h>

#include "support/tests/fuzz_corpus.h"
#include "surfaces/fuzz/surfaces_fuzz.h"

namespace surfaces_fuzz_corpus_test {

TEST(SurfacesFuzzCorpus, SkillSourcesParseOrAreRefusedWithTheParsersOwnError) {
  varn::support::testing::replayCorpus("surfaces/tests/corpus/skill_source", varn::surfaces::fuzzing::checkSkillSource,
                                       9);
}

TEST(SurfacesFuzzCorpus, AgentRepliesReadOrAreRefusedWithTheTransportsOwnErrors) {
  varn::support::testing::replayCorpus("surfaces/tests/corpus/agent_reply", varn::surfaces::fuzzing::checkAgentReply,
                                       9);
}

TEST(SurfacesFuzzCorpus, StoredDraftHostListsReadOrAreRefusedAndSurviveBeingStoredAgain) {
  varn::support::testing::replayCorpus("surfaces/tests/corpus/draft_hosts", varn::surfaces::fuzzing::checkDraftHostList,
                                       10);
}

}  // namespace surfaces_fuzz_corpus_test
