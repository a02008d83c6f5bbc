// The fuzzing corpus, replayed as a plain test: every input decodes or is
// refused with its decoder's own error (relay/fuzz/decoders.h).

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "relay/fuzz/decoders.h"

namespace varn::relay {
namespace corpus_test {

TEST(RelayCorpus, EveryInputDecodesOrIsRefusedCleanly) {
  const auto dir = std::filesystem::path(VARN_RELAY_SOURCE_DIR) / "tests/corpus";
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (!entry.is_regular_file()) continue;
    ++files;
    std::ifstream in(entry.path(), std::ios::binary);
    const support::Bytes input((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NO_THROW(fuzzing::decode(input)) << entry.path();
  }
  EXPECT_GE(files, 36);
}

}  // namespace corpus_test
}  // namespace varn::relay
