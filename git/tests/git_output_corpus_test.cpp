// The fuzzing corpus of the readers of git's output, replayed as a plain test.

#include <gtest/gtest.h>

#include <filesystem>

#include "git/fuzz/git_output_checks.h"
#include "git/tests/git_test_support.h"

namespace varn::git {
namespace git_output_corpus_test {

TEST(GitOutputCorpus, EveryFileHoldsTheChecks) {
  // CTest names the source tree; run by hand, start from git/.
  const char* root = std::getenv("VARN_SOURCE_DIR");
  const std::filesystem::path library = root ? std::filesystem::path(root) / "git" : std::filesystem::current_path();
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(library / "tests/corpus")) {
    if (!entry.is_regular_file()) continue;
    ++files;
    EXPECT_TRUE(fuzzing::checkGitOutput(testing::readFile(entry.path().string()))) << entry.path();
  }
  EXPECT_GE(files, 8);
}

}  // namespace git_output_corpus_test
}  // namespace varn::git
