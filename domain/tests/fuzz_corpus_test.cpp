// The domain fuzzers' corpora, replayed in every test run.

#include <gtest/gtest.h>

#include "domain/fuzz/targets.h"
#include "support/tests/fuzz_corpus.h"

namespace varn::domain {
namespace domain_fuzz_corpus_test {

TEST(DomainFuzzCorpus, InlineSkillTextsReadConsistently) {
  support::testing::replayCorpus("domain/fuzz/corpus/inline_skill", fuzz::inlineSkill, 10);
}

}  // namespace domain_fuzz_corpus_test
}  // namespace varn::domain
