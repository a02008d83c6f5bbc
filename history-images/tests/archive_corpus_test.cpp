// The archive header fuzzer's corpus, replayed as a test.

#include <gtest/gtest.h>

#include "history-images/fuzz/archive_fuzz.h"
#include "support/tests/fuzz_corpus.h"

namespace varn::history_images {
namespace archive_corpus_test {

TEST(ArchiveHeaderCorpus, EveryInputKeepsTheProperty) {
  support::testing::replayCorpus("history-images/tests/corpus/archive", fuzzing::checkArchiveHeader, 10);
}

}  // namespace archive_corpus_test
}  // namespace varn::history_images
