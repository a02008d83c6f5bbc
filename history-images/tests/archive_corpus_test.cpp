// The corpora of history-images' fuzzers, replayed as tests.

#include <gtest/gtest.h>

#include "history-images/fuzz/archive_fuzz.h"
#include "support/tests/fuzz_corpus.h"

namespace varn::history_images {
namespace archive_corpus_test {

// The fuzzer's own check function is handed to replayCorpus, so a saved input is held to the same
// property here as under the fuzzer. A new input joins the test by being added to the directory.
TEST(ArchiveHeaderCorpus, EveryInputKeepsTheProperty) {
  support::testing::replayCorpus("history-images/tests/corpus/archive", fuzzing::checkArchiveHeader, 10);
}

TEST(TurnRecordCorpus, EveryInputKeepsTheProperty) {
  support::testing::replayCorpus("history-images/tests/corpus/turn_record", fuzzing::checkTurnRecord, 8);
}

TEST(ImageProbeCorpus, EveryInputKeepsTheProperty) {
  support::testing::replayCorpus("history-images/tests/corpus/image_probe", fuzzing::checkImageProbe, 12);
}

}  // namespace archive_corpus_test
}  // namespace varn::history_images
