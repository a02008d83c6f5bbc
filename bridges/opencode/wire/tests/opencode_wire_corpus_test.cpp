// Replays the record readers' fuzz corpus (tests/corpus).

#include <gtest/gtest.h>

#include "bridges/opencode/wire/fuzz/opencode_wire_fuzz.h"
#include "support/tests/fuzz_corpus.h"

namespace varn::opencode {
namespace opencode_wire_corpus_test {

TEST(OpenCodeWireCorpus, EveryInputIsReadOrRefused) {
  support::testing::replayCorpus("bridges/opencode/wire/tests/corpus", fuzzing::checkOpenCodeRecords, 21);
}

}  // namespace opencode_wire_corpus_test
}  // namespace varn::opencode
