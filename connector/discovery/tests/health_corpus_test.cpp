// The health fuzzer's corpus, replayed as a plain test: files named
// "refused-*" decode to no value, the others to a health reply.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "connector/discovery/opencode_health_prober.h"

namespace varn::connector {
namespace health_corpus_test {

TEST(HealthCorpus, EveryFileDecodesOrIsRefused) {
  const auto dir = std::filesystem::path(VARN_DISCOVERY_SOURCE_DIR) / "tests/corpus/health";
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (!entry.is_regular_file()) continue;
    ++files;
    std::ifstream in(entry.path(), std::ios::binary);
    const std::string body{std::istreambuf_iterator<char>(in), {}};
    const bool refusedByName = entry.path().filename().string().rfind("refused-", 0) == 0;
    EXPECT_EQ(decodeOpenCodeHealth(body).has_value(), !refusedByName) << entry.path();
  }
  EXPECT_GE(files, 6);
  EXPECT_EQ(decodeOpenCodeHealth(R"({"healthy":false,"version":"1.2.3","x":1})"), (OpenCodeHealth{false, "1.2.3"}));
}

}  // namespace health_corpus_test
}  // namespace varn::connector
