// The LAN fuzzer's corpus, replayed in every test run.

#include <gtest/gtest.h>

#include "connector/lan/fuzz/targets.h"
#include "support/tests/fuzz_corpus.h"

namespace varn::connector {
namespace fuzz_corpus_test {

TEST(LanFuzzCorpus, DevicePathsParseOrAreRefusedCleanly) {
  support::testing::replayCorpus("connector/lan/fuzz/corpus/device_path", fuzz::devicePath, 11);
}

}  // namespace fuzz_corpus_test
}  // namespace varn::connector
