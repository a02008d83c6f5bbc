// The fuzzing corpora, replayed as a plain test: every input is read or
// refused by its readers (bridges/paseo/wire/fuzz/wire_decoders.h).

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <vector>

#include "bridges/paseo/wire/fuzz/wire_decoders.h"

namespace varn::paseo {
namespace paseo_corpus_test {

// Every file of the corpus folder `name` as bytes.
std::vector<std::pair<std::filesystem::path, support::Bytes>> corpus(const char* name) {
  std::vector<std::pair<std::filesystem::path, support::Bytes>> out;
  for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(VARN_PASEO_WIRE_SOURCE_DIR) / "tests" / name)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    out.emplace_back(entry.path(), support::Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()));
  }
  return out;
}

TEST(PaseoWireCorpus, EveryInputIsReadOrRefusedCleanly) {
  const auto frames = corpus("corpus");
  for (const auto& [path, input] : frames) {
    EXPECT_NO_THROW(fuzzing::readRawJson(input)) << path;
    EXPECT_NO_THROW(fuzzing::readInboundSession(input)) << path;
  }
  EXPECT_GE(frames.size(), 12u);
  const struct {
    const char* folder;
    std::function<void(support::ByteView)> read;
  } readers[] = {{"corpus_catalog", fuzzing::readCatalogReply}, {"corpus_relay", fuzzing::readRelayFrame}};
  for (const auto& reader : readers) {
    const auto inputs = corpus(reader.folder);
    for (const auto& [path, input] : inputs) EXPECT_NO_THROW(reader.read(input)) << path;
    EXPECT_GE(inputs.size(), 6u) << reader.folder;
  }
}

}  // namespace paseo_corpus_test
}  // namespace varn::paseo
