// The layering rules the build relies on, checked over the source tree:
//   - ui/ never includes the connector (nor a bridge): it reaches the
//     connector only through app/model/;
//   - Qt appears only under ui/ and app/.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>

namespace layering_test {

namespace fs = std::filesystem;

// An unset variable gives an empty path, which the test turns into a failure before walking
// anything.
fs::path sourceRoot() {
  const char* root = std::getenv("VARN_SOURCE_DIR");
  return root ? fs::path(root) : fs::path();
}

template <class Visit>
void forEachSource(const fs::path& root, Visit visit) {
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    const std::string name = it->path().filename().string();
    if (it->is_directory() && (name == "build" || name.starts_with("."))) {
      // Without this the walk would still descend: continue skips only the directory's own entry.
      it.disable_recursion_pending();
      continue;
    }
    const auto extension = it->path().extension();
    if (it->is_regular_file() && (extension == ".h" || extension == ".cpp")) visit(it->path());
  }
}

TEST(Layering, UiNeverIncludesTheConnectorAndQtStaysInUiAndApp) {
  const fs::path root = sourceRoot();
  ASSERT_FALSE(root.empty()) << "VARN_SOURCE_DIR is not set";
  // Anchored at the line's start, so an include behind // does not match.
  const std::regex connector(R"(^\s*#\s*include\s*"(connector|bridges|ssh)/)");
  // Case matters: QObject or QtQml/qqml.h in angle brackets matches, queue does not.
  const std::regex qt(R"(^\s*#\s*include\s*<Q[A-Za-z]*(/|>))");
  int checked = 0;
  forEachSource(root, [&](const fs::path& file) {
    // The generic form has forward slashes on every platform, as the prefixes below need; their
    // trailing slash keeps a sibling such as ui_old/ out.
    const std::string relative = fs::relative(file, root).generic_string();
    const bool inUi = relative.starts_with("ui/");
    const bool inApp = relative.starts_with("app/");
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
      if (line.find("#") == std::string::npos || line.find("include") == std::string::npos) continue;
      if (inUi) {
        EXPECT_FALSE(std::regex_search(line, connector)) << relative << ": " << line;
      }
      if (!inUi && !inApp) {
        EXPECT_FALSE(std::regex_search(line, qt)) << relative << ": " << line;
      }
    }
    ++checked;
  });
  // A wrong root that holds few sources would otherwise pass with nothing checked; 100 files still
  // fail, 101 pass.
  EXPECT_GT(checked, 100);
}

}  // namespace layering_test
