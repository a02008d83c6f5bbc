// The fuzzing corpus, replayed as a plain test: every file decodes or is
// refused with an LZFSE code, and whatever decodes survives a round trip
// through the encoder.

#include <gtest/gtest.h>

#include <filesystem>

#include "lzfse/lzfse.h"
#include "lzfse/tests/test_util.h"

namespace varn::lzfse {
namespace corpus_test {

using namespace tests;

// The bound the fuzzer decodes with.
constexpr std::size_t kFuzzLimit = std::size_t{1} << 20;

TEST(LzfseCorpus, EveryFileDecodesOrIsRefusedCleanly) {
  const auto dir = sourceDir() / "tests/corpus";
  int files = 0;
  int decoded = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (!entry.is_regular_file()) continue;
    ++files;
    const Bytes input = readFile(entry.path());
    try {
      const Bytes output = decompress(input, kFuzzLimit);
      ++decoded;
      EXPECT_EQ(decompress(compress(output), output.size()), output) << entry.path();
    } catch (const support::Error& e) {
      EXPECT_TRUE(e.as<LzfseError>().has_value()) << entry.path() << ": " << e.what();
    }
  }
  EXPECT_GE(files, 10);
  EXPECT_GE(decoded, 3);
}

}  // namespace corpus_test
}  // namespace varn::lzfse
