// The size of the objects the views hand to QML, checked over the source
// tree: no class under ui/ declares more than 45 properties. A view model
// that grows past it is split into one small object per part it draws
// (docs/CONVENTIONS.md), as the composer's and the tool card's are.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "ui/theme/tests/qml_sources.h"

namespace qml_object_size_test {

namespace fs = std::filesystem;

constexpr int kMostProperties = 45;

struct ClassProperties {
  std::string name;
  int properties = 0;
  friend bool operator==(const ClassProperties&, const ClassProperties&) = default;
};

// The `Q_PROPERTY` declarations of each class or struct in a C++ source, in
// the order the classes open, each counted to the innermost class around it
// (a nested class's to its own); comments and string contents count for
// nothing.
std::vector<ClassProperties> propertiesByClass(const std::string& source) {
  // A digit separator is no character literal.
  const std::string text = qml_sources::masked(std::regex_replace(source, std::regex("(\\d)'(\\d)"), "$1$2"));
  static const std::regex head(R"(\b(?:class|struct)\s+([A-Za-z_]\w*)(?:\s+final)?\s*(?::[^;{}()]*)?\{)");
  static const std::regex property(R"(\bQ_PROPERTY\s*\()");
  std::vector<std::pair<std::size_t, std::string>> opens;  // the body's brace, the class's name
  for (auto it = std::sregex_iterator(text.begin(), text.end(), head); it != std::sregex_iterator(); ++it) {
    opens.emplace_back(static_cast<std::size_t>(it->position() + it->length() - 1), (*it)[1].str());
  }
  std::vector<std::size_t> properties;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), property); it != std::sregex_iterator(); ++it) {
    properties.push_back(static_cast<std::size_t>(it->position()));
  }
  std::vector<ClassProperties> classes;
  std::vector<std::pair<int, std::size_t>> open;  // the depth inside each open class, its entry in `classes`
  std::size_t nextOpen = 0;
  std::size_t nextProperty = 0;
  int depth = 0;
  for (std::size_t at = 0; at < text.size(); ++at) {
    if (nextProperty < properties.size() && properties[nextProperty] == at) {
      if (!open.empty()) ++classes[open.back().second].properties;
      ++nextProperty;
    }
    if (text[at] == '{') {
      ++depth;
      if (nextOpen < opens.size() && opens[nextOpen].first == at) {
        classes.push_back({opens[nextOpen].second, 0});
        open.emplace_back(depth, classes.size() - 1);
        ++nextOpen;
      }
    } else if (text[at] == '}') {
      if (!open.empty() && open.back().first == depth) open.pop_back();
      --depth;
    }
  }
  return classes;
}

TEST(QmlObjectSize, EachClassCountsItsOwnProperties) {
  const std::string source = R"(
    // Q_PROPERTY(int commented READ commented) counts for nothing
    class Outer : public QObject {
      Q_OBJECT
      Q_PROPERTY(int a READ a NOTIFY changed)
      struct Inner {
        Q_GADGET
        Q_PROPERTY(int b MEMBER b)
        int b = 1'000;
      };
      Q_PROPERTY(QString c READ c NOTIFY changed)  // "after the nested one"
      void f() { if (true) { const char* s = "}{"; } }
    };
    class Forward;
    enum class Kind { one, two };
    template <class T>
    class Second final : public QObject, public Base<T> {
      Q_PROPERTY(bool d READ d CONSTANT)
      Q_PROPERTY(bool e READ e CONSTANT)
      const char c = '{';
      Q_PROPERTY(bool f READ f CONSTANT)
    };
  )";
  const std::vector<ClassProperties> expected{{"Outer", 2}, {"Inner", 1}, {"Kind", 0}, {"Second", 3}};
  EXPECT_EQ(propertiesByClass(source), expected);
}

TEST(QmlObjectSize, NoClassUnderUiDeclaresMoreThanItsShare) {
  const fs::path root = qml_sources::sourceRoot();
  ASSERT_FALSE(root.empty()) << "VARN_SOURCE_DIR is not set";
  std::ostringstream over;
  int counted = 0;
  for (auto it = fs::recursive_directory_iterator(root / "ui"); it != fs::recursive_directory_iterator(); ++it) {
    const std::string name = it->path().filename().string();
    if (it->is_directory() && (name == "build" || name.starts_with("."))) {
      it.disable_recursion_pending();
      continue;
    }
    const std::string extension = it->path().extension().string();
    if (!it->is_regular_file() || (extension != ".h" && extension != ".cpp")) continue;
    // This test's own sample is no class of the views.
    if (name == "qml_object_size_test.cpp") continue;
    const std::string source = qml_sources::contentsOf(it->path());
    if (source.find("Q_PROPERTY") == std::string::npos) continue;
    for (const ClassProperties& found : propertiesByClass(source)) {
      if (found.properties > 0) ++counted;
      if (found.properties > kMostProperties) {
        over << "\n  " << found.name << " (" << fs::relative(it->path(), root).string() << "): " << found.properties
             << " properties";
      }
    }
  }
  EXPECT_GT(counted, 50) << "the scan found almost no QML-facing classes: it reads the tree wrongly";
  EXPECT_TRUE(over.str().empty()) << "QML-facing classes over " << kMostProperties
                                  << " properties (split them into one object per part they draw):" << over.str();
}

}  // namespace qml_object_size_test
