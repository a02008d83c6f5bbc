/*
 * Runs stored inputs through the fuzz check functions as ordinary tests. Each corpus folder is
 * paired with the check for its kind of document, and `replayCorpus` is handed both.
 */
#include <gtest/gtest.h>

#include "observability/automation/fuzz/automation_fuzz.h"
#include "support/tests/fuzz_corpus.h"

namespace automation_fuzz_corpus_test {

namespace fuzzing = varn::observability::fuzzing;
using varn::support::testing::replayCorpus;

// The table pairs folder and check by hand, so a new document kind needs a row here as well as its
// folder of inputs.
TEST(AutomationFuzzCorpus, EveryDocumentReadsBackAsItselfOrIsRefusedWithTheDecodeError) {
  struct Corpus {
    const char* folder;
    void (*check)(varn::support::ByteView);
  };
  for (const Corpus& corpus : {Corpus{"request", fuzzing::checkRequest}, Corpus{"result", fuzzing::checkResult},
                               Corpus{"state", fuzzing::checkState}, Corpus{"observation", fuzzing::checkObservation},
                               Corpus{"motion_trace", fuzzing::checkMotionTrace},
                               Corpus{"audit_line", fuzzing::checkAuditLine}}) {
    replayCorpus(std::string("observability/automation/tests/corpus/") + corpus.folder, corpus.check, 6);
  }
}

TEST(AutomationFuzzCorpus, OnlyTheExpectedObjectIsARelease) {
  replayCorpus("observability/automation/tests/corpus/release", fuzzing::checkRelease, 8);
}

}  // namespace automation_fuzz_corpus_test
