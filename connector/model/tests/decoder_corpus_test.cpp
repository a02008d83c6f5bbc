// The decoder fuzzers' corpora, replayed as a plain test: every file decodes or
// is refused with a codec error, never anything else. Files named "refused-*"
// must be refused, the others must decode.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "connector/model/fuzz/decoder_replay.h"
#include "connector/model/tests/codec_test_util.h"

namespace varn::connector {
namespace decoder_corpus_test {

using fuzz::Decoder;

TEST(DecoderCorpus, EveryFileDecodesOrIsRefusedCleanly) {
  int files = 0;
  for (const Decoder decoder : {Decoder::deviceRequest, Decoder::commandEnvelope, Decoder::changeEnvelope,
                                Decoder::gitDiffRequest, Decoder::gitBranchCatalogRequest, Decoder::gitFacts,
                                Decoder::configurationResponse}) {
    const auto dir = testing::modelSourceDir() / "tests/corpus" / fuzz::decoderName(decoder);
    int decoderFiles = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
      if (!entry.is_regular_file()) continue;
      ++decoderFiles;
      std::ifstream in(entry.path(), std::ios::binary);
      const support::Bytes input{std::istreambuf_iterator<char>(in), {}};
      const fuzz::Outcome outcome = fuzz::replay(decoder, input);
      EXPECT_EQ(outcome.fault, "") << entry.path();
      const bool refusedByName = entry.path().filename().string().rfind("refused-", 0) == 0;
      EXPECT_EQ(outcome.decoded, !refusedByName) << entry.path();
    }
    EXPECT_GE(decoderFiles, 3) << fuzz::decoderName(decoder);
    files += decoderFiles;
  }
  EXPECT_GE(files, 30);
}

}  // namespace decoder_corpus_test
}  // namespace varn::connector
