// The configuration fuzzers' corpora, replayed as a plain test: every file is
// read without a fault; files named "refused-*" yield nothing (or are
// refused), the others yield something.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "agent-configs/fuzz/config_replay.h"

namespace varn::agent_configs {
namespace config_corpus_test {

using fuzz::Reader;

TEST(ConfigCorpus, EveryFileReadsOrIsRefusedCleanly) {
  const char* source = std::getenv("VARN_SOURCE_DIR");
  ASSERT_NE(source, nullptr);
  int files = 0;
  for (const Reader reader : {Reader::dodiv, Reader::claude, Reader::gemini, Reader::opencode, Reader::catalog}) {
    const auto dir = std::filesystem::path(source) / "agent-configs/tests/corpus" / fuzz::readerName(reader);
    int readerFiles = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
      if (!entry.is_regular_file()) continue;
      ++readerFiles;
      std::ifstream in(entry.path(), std::ios::binary);
      const std::string input{std::istreambuf_iterator<char>(in), {}};
      const fuzz::Outcome outcome = fuzz::replay(reader, input);
      EXPECT_EQ(outcome.fault, "") << entry.path();
      const bool refusedByName = entry.path().filename().string().rfind("refused-", 0) == 0;
      EXPECT_EQ(outcome.decoded, !refusedByName) << entry.path();
    }
    EXPECT_GE(readerFiles, 3) << fuzz::readerName(reader);
    files += readerFiles;
  }
  EXPECT_GE(files, 25);
}

}  // namespace config_corpus_test
}  // namespace varn::agent_configs
