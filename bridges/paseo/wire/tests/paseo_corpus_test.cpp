// The fuzzing corpus, replayed as a plain test: every input is read or
// refused by both readers (bridges/paseo/wire/fuzz/wire_decoders.h).

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "bridges/paseo/wire/fuzz/wire_decoders.h"

namespace varn::paseo {
namespace paseo_corpus_test {

TEST(PaseoWireCorpus, EveryInputIsReadOrRefusedCleanly) {
  const auto dir = std::filesystem::path(VARN_PASEO_WIRE_SOURCE_DIR) / "tests/corpus";
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (!entry.is_regular_file()) continue;
    ++files;
    std::ifstream in(entry.path(), std::ios::binary);
    const support::Bytes input((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NO_THROW(fuzzing::readRawJson(input)) << entry.path();
    EXPECT_NO_THROW(fuzzing::readInboundSession(input)) << entry.path();
  }
  EXPECT_GE(files, 12);
}

}  // namespace paseo_corpus_test
}  // namespace varn::paseo
