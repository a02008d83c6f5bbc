/*
 * Builds a small folder tree with a symbolic link in the temporary directory and compares
 * `canonicalPath` with the expected text for absolute, relative, linked and partly missing paths.
 */
#include "support/real_path.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

namespace varn::support {
namespace real_path_test {

TEST(CanonicalPath, ResolvesLinksDropsTrailingSlashesAndLeavesRelativePaths) {
  // The process id keeps simultaneous runs apart; the removal below clears a tree left by an
  // earlier run with the same id.
  const auto base = std::filesystem::temp_directory_path() / ("varn-canonical-" + std::to_string(::getpid()));
  std::filesystem::remove_all(base);
  std::filesystem::create_directories(base / "real" / "inner");
  std::filesystem::create_directory_symlink(base / "real", base / "link");
  // The temporary directory may itself lie behind a link, so expected paths are built from its
  // resolved form.
  const std::string real = std::filesystem::canonical(base / "real").string();
  const std::string root = std::filesystem::canonical(base).string();
  struct Case {
    std::string in;
    std::string out;
  };
  // Where the tail does not exist, the part that does is still resolved: "link/missing/deeper"
  // becomes "real/missing/deeper".
  const std::vector<Case> cases = {
      {"/", "/"},
      {"relative/dir/", "relative/dir/"},
      {"", ""},
      {root + "/real///", real},
      {root + "/link", real},
      {root + "/link/inner/", real + "/inner"},
      {root + "/link/missing/deeper/", real + "/missing/deeper"},
      {root + "/real/./inner/../inner", real + "/inner"},
  };
  for (const auto& c : cases) EXPECT_EQ(canonicalPath(c.in), c.out) << c.in;
  std::filesystem::remove_all(base);
}

}  // namespace real_path_test
}  // namespace varn::support
