// The layering rules the build relies on, checked over the source tree (the
// one check of them; docs/CONVENTIONS.md states them):
//   - ui/ never includes the connector (nor a bridge): it reaches the
//     connector only through app/model/;
//   - Qt appears only under ui/ and app/, and every target that links Qt
//     builds with QT_NO_KEYWORDS (varn_qt in cmake/varn.cmake);
//   - the bridges (bridges/*) and ssh/ never include the connector;
//   - nothing outside bench/ includes from it: the benchmarks are the top
//     floor, and what they share with a lower floor lives on that floor;
//   - inside the connector wing no include runs up the floors of
//     connector/README.md's table (read from the README itself);
//   - inside the conversation views (ui/conversation/) no include reaches
//     an area beside or above its own on the floors of the folder's README
//     table, over their shared ground, the files at the folder's root, and
//     no QML of theirs uses a type (a QML file's or a registered C++ one's)
//     of an area beside or above its own;
//   - the session core's record (connector/engine/engine_state.h) is
//     included only by the engine and the composition (connector/engine/,
//     connector/handlers/, their tests with them), directly or through a
//     header, and named by nothing else: everything else reaches a session
//     through the engine's faces (a test through its fakes' `EngineProbe`);
//   - the views' plain units (rules, presentations, presenters and
//     controllers under ui/conversation/) reach no Qt header, directly or
//     through the headers they include.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "ui/theme/tests/qml_sources.h"

namespace layering_test {

namespace fs = std::filesystem;

fs::path sourceRoot() {
  const char* root = std::getenv("VARN_SOURCE_DIR");
  return root ? fs::path(root) : fs::path();
}

template <class Accept, class Visit>
void forEachFile(const fs::path& root, Accept accept, Visit visit) {
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    const std::string name = it->path().filename().string();
    if (it->is_directory() && (name == "build" || name.starts_with("."))) {
      it.disable_recursion_pending();
      continue;
    }
    if (it->is_regular_file() && accept(it->path())) visit(it->path());
  }
}

template <class Visit>
void forEachSource(const fs::path& root, Visit visit) {
  forEachFile(
      root,
      [](const fs::path& path) {
        const auto extension = path.extension();
        return extension == ".h" || extension == ".cpp";
      },
      visit);
}

std::string contentsOf(const fs::path& file) {
  std::ifstream in(file);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(Layering, UiNeverIncludesTheConnectorAndQtStaysInUiAndApp) {
  const fs::path root = sourceRoot();
  ASSERT_FALSE(root.empty()) << "VARN_SOURCE_DIR is not set";
  const std::regex connector(R"(^\s*#\s*include\s*"(connector|bridges|ssh)/)");
  const std::regex qt(R"(^\s*#\s*include\s*<Q[A-Za-z]*(/|>))");
  int checked = 0;
  forEachSource(root, [&](const fs::path& file) {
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
  EXPECT_GT(checked, 100);
}

TEST(Layering, BridgesAndSshNeverIncludeTheConnector) {
  const fs::path root = sourceRoot();
  ASSERT_FALSE(root.empty()) << "VARN_SOURCE_DIR is not set";
  const std::regex connector(R"(^\s*#\s*include\s*"connector/)");
  forEachSource(root, [&](const fs::path& file) {
    const std::string relative = fs::relative(file, root).generic_string();
    if (!relative.starts_with("bridges/") && !relative.starts_with("ssh/")) return;
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
      EXPECT_FALSE(std::regex_search(line, connector)) << relative << ": " << line;
    }
  });
}

TEST(Layering, OnlyTheBenchmarksIncludeTheirOwnFolder) {
  const fs::path root = sourceRoot();
  ASSERT_FALSE(root.empty()) << "VARN_SOURCE_DIR is not set";
  const std::regex bench(R"(^\s*#\s*include\s*"bench/)");
  forEachSource(root, [&](const fs::path& file) {
    const std::string relative = fs::relative(file, root).generic_string();
    if (relative.starts_with("bench/")) return;
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
      if (line.find("bench/") == std::string::npos) continue;
      EXPECT_FALSE(std::regex_search(line, bench)) << relative << ": " << line;
    }
  });
}

TEST(Layering, QtTargetsLiveInUiAndAppAndBuildWithoutKeywords) {
  const fs::path root = sourceRoot();
  ASSERT_FALSE(root.empty()) << "VARN_SOURCE_DIR is not set";
  int qtLists = 0;
  forEachFile(
      root, [](const fs::path& path) { return path.filename() == "CMakeLists.txt"; },
      [&](const fs::path& file) {
        const std::string relative = fs::relative(file, root).generic_string();
        const std::string text = contentsOf(file);
        if (text.find("Qt6::") == std::string::npos) return;
        ++qtLists;
        EXPECT_TRUE(relative.starts_with("ui/") || relative.starts_with("app/")) << relative << " links Qt";
        // varn_qt turns Qt's keyword macros off for the target.
        EXPECT_NE(text.find("varn_qt("), std::string::npos) << relative << " links Qt without varn_qt";
      });
  EXPECT_GT(qtLists, 0);
  EXPECT_NE(contentsOf(root / "cmake" / "varn.cmake").find("QT_NO_KEYWORDS"), std::string::npos);
}

// The floors table of a folder's README: each path its second cell names (a
// folder, "lane/core/", or a file stem, "ingress/control_payload", inside
// the folder) with the row's floor; `path` matches a name in backticks.
std::map<std::string, int> floorsTable(const fs::path& readmeFile, const std::regex& path) {
  std::map<std::string, int> floors;
  std::istringstream readme(contentsOf(readmeFile));
  const std::regex row(R"(^\|\s*(\d+)\s*\|([^|]*)\|)");
  std::string line;
  while (std::getline(readme, line)) {
    std::smatch cells;
    if (!std::regex_search(line, cells, row)) continue;
    const int floor = std::stoi(cells[1]);
    const std::string named = cells[2];
    for (auto it = std::sregex_iterator(named.begin(), named.end(), path); it != std::sregex_iterator(); ++it) {
      floors[(*it)[1]] = floor;
    }
  }
  return floors;
}

std::map<std::string, int> connectorFloors(const fs::path& root) {
  return floorsTable(root / "connector" / "README.md", std::regex("`([a-z_]+/[a-z_/]*)`"));
}

// The path of the table a file or an included header lies under: the
// longest of them that it starts with; none when none.
std::optional<std::string> placeOf(const std::map<std::string, int>& floors, const std::string& path) {
  std::optional<std::string> place;
  for (const auto& entry : floors) {
    if (path.starts_with(entry.first) && (!place || entry.first.size() > place->size())) place = entry.first;
  }
  return place;
}

// The floor of a file or an included header inside the table's folder: that
// of the place it lies under; -1 when none.
int floorOf(const std::map<std::string, int>& floors, const std::string& path) {
  const auto place = placeOf(floors, path);
  return place ? floors.at(*place) : -1;
}

// Test code (tests/ folders) puts libraries together and is not bound by the
// floors (connector/README.md).
TEST(Layering, NoIncludeInTheConnectorRunsUpTheFloors) {
  const fs::path root = sourceRoot();
  ASSERT_FALSE(root.empty()) << "VARN_SOURCE_DIR is not set";
  const std::map<std::string, int> floors = connectorFloors(root);
  ASSERT_GT(floors.size(), 15u) << "connector/README.md's floors table was not found";
  const std::regex include(R"re(^\s*#\s*include\s*"connector/([^"]+)")re");
  int checked = 0;
  forEachSource(root / "connector", [&](const fs::path& file) {
    const std::string relative = fs::relative(file, root / "connector").generic_string();
    if (relative.find("tests/") != std::string::npos) return;
    const int own = floorOf(floors, relative);
    EXPECT_GE(own, 0) << "connector/" << relative << " lies in no folder of the floors table";
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
      std::smatch included;
      if (!std::regex_search(line, included, include)) continue;
      const int floor = floorOf(floors, included[1]);
      EXPECT_GE(floor, 0) << "connector/" << relative << " includes " << included[1]
                          << ", which lies in no folder of the floors table";
      EXPECT_LE(floor, own) << "connector/" << relative << " (floor " << own << ") includes " << included[1]
                            << " (floor " << floor << ")";
    }
    ++checked;
  });
  EXPECT_GT(checked, 100);
}

// The areas of the conversation views stand on the floors of
// ui/conversation/README.md's table, over their shared ground (the files
// at the folder's root that the table names no floor of): a file includes
// those of its own area and of the floors below, never those of an area
// beside it or above it. Test code (tests/) puts the areas together.
TEST(Layering, NoIncludeInTheConversationViewsRunsUpTheirFloors) {
  const fs::path root = sourceRoot();
  ASSERT_FALSE(root.empty()) << "VARN_SOURCE_DIR is not set";
  const fs::path views = root / "ui" / "conversation";
  std::map<std::string, int> floors = floorsTable(views / "README.md", std::regex("`([a-z_-]+/?)`"));
  ASSERT_GT(floors.size(), 8u) << "ui/conversation/README.md's floors table was not found";
  floors.emplace("", 0);  // the ground
  const std::regex include(R"re(^\s*#\s*include\s*"ui/conversation/([^"]+)")re");
  int checked = 0;
  forEachSource(views, [&](const fs::path& file) {
    const std::string relative = fs::relative(file, views).generic_string();
    if (relative.starts_with("tests/")) return;
    const std::string own = *placeOf(floors, relative);
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
      std::smatch included;
      if (!std::regex_search(line, included, include)) continue;
      const std::string place = *placeOf(floors, included[1]);
      EXPECT_TRUE(place == own || floors.at(place) < floors.at(own))
          << "ui/conversation/" << relative << " (floor " << floors.at(own) << ") includes " << included[1]
          << " (floor " << floors.at(place) << (place == "" ? ", the ground" : "") << ")";
    }
    ++checked;
  });
  EXPECT_GT(checked, 200);
}

// The module's types a QML text uses, of `known`, in every form a file can
// name one: an object (`T {`), a singleton's member or an enum
// (`T.name`, not after a dot), a typed property (`property T`,
// `property list<T>`), and a file named in a string (a Loader's source,
// `Qt.createComponent`, "T.qml" anywhere in it).
std::set<std::string> qmlTypeUses(const std::string& source, const std::set<std::string>& known) {
  std::set<std::string> uses;
  const auto collect = [&](const std::string& text, const std::regex& form, int group) {
    for (auto it = std::sregex_iterator(text.begin(), text.end(), form); it != std::sregex_iterator(); ++it) {
      const std::string type = (*it)[group];
      if (known.contains(type)) uses.insert(type);
    }
  };
  const std::string code = qml_sources::masked(source);
  collect(code, std::regex(R"(\b([A-Z][A-Za-z0-9_]*)\s*\{)"), 1);
  collect(code, std::regex(R"((^|[^.\w])([A-Z][A-Za-z0-9_]*)\s*\.\s*[A-Za-z_])"), 2);
  collect(code, std::regex(R"(\bproperty\s+(list\s*<\s*)?([A-Z][A-Za-z0-9_]*))"), 2);
  const std::string strings = qml_sources::masked(source, /*keepStrings=*/true);
  std::string named;  // the string literals only, one a line
  const std::regex literal(R"re("([^"\n]*)"|'([^'\n]*)')re");
  for (auto it = std::sregex_iterator(strings.begin(), strings.end(), literal); it != std::sregex_iterator(); ++it) {
    named += (*it)[1].matched ? (*it)[1].str() : (*it)[2].str();
    named += '\n';
  }
  collect(named, std::regex(R"(([A-Z][A-Za-z0-9_]*)\.qml\b)"), 1);
  return uses;
}

TEST(Layering, TheQmlUseFinderSeesEveryFormAndNoComment) {
  const std::set<std::string> known = {"Object", "Single", "Typed", "Listed", "Loaded", "Created",
                                       "Commented", "Quoted", "Member", "Unknown"};
  const std::string planted = R"(import QtQuick
// Commented { } in a line comment, and /* Commented.x */ in a block
Item {
    property Typed typed
    property list<Listed> listed
    readonly property real rule: Single.hairline(1)
    property string label: "Quoted { }"
    property var member: root.Member.value
    Object { }
    Loader { source: "qrc:/varn/conversation/cards/Loaded.qml" }
    Component.onCompleted: Qt.createComponent('Created.qml')
}
)";
  EXPECT_EQ(qmlTypeUses(planted, known),
            (std::set<std::string>{"Object", "Single", "Typed", "Listed", "Loaded", "Created"}));
}

// The C++ types the module registers (conversation_qml.cpp), by their QML
// name, with the area of the header that declares each: a folder of the
// floors table, or the ground ("shared/", as the ground's QML) for a file at
// the root the table names no floor of.
std::map<std::string, std::string> registeredTypeAreas(const fs::path& views, const std::map<std::string, int>& floors) {
  std::map<std::string, std::string> declaredIn;  // C++ class, its header's path under ui/conversation/
  const std::regex declaration(R"(\b(?:class|struct)\s+([A-Za-z_][A-Za-z0-9_]*)\s*(?:final\s*)?[:{])");
  forEachFile(
      views, [](const fs::path& path) { return path.extension() == ".h"; },
      [&](const fs::path& file) {
        const std::string relative = fs::relative(file, views).generic_string();
        if (relative.find("tests/") != std::string::npos) return;
        const std::string text = contentsOf(file);
        for (auto it = std::sregex_iterator(text.begin(), text.end(), declaration); it != std::sregex_iterator();
             ++it) {
          declaredIn.emplace((*it)[1], relative);
        }
      });
  const std::string registration = contentsOf(views / "conversation_qml.cpp");
  const std::regex registered(
      R"re((?:qmlRegister(?:Uncreatable)?Type<([\w:]+)>\(\s*kModule\s*,\s*1\s*,\s*0\s*,|registerEngineSingleton<([\w:]+)>\(\s*kModule\s*,)\s*"(\w+)")re");
  std::map<std::string, std::string> areas;
  for (auto it = std::sregex_iterator(registration.begin(), registration.end(), registered);
       it != std::sregex_iterator(); ++it) {
    std::string type = (*it)[1].matched ? (*it)[1].str() : (*it)[2].str();
    type = type.substr(type.rfind(':') == std::string::npos ? 0 : type.rfind(':') + 1);
    const auto header = declaredIn.find(type);
    if (header == declaredIn.end()) continue;  // declared outside the views (ui/theme, timeline/)
    const std::string place = placeOf(floors, header->second).value_or("");
    areas[(*it)[3]] = place.empty() ? "shared/" : place;
  }
  return areas;
}

// The conversation views' QML stands on the same floors: a QML type is its
// file's name, its area the folder under ui/conversation/qml/ it lies in
// (`shared/`, the ground's QML, on floor 0), and a C++ type the module
// registers stands where its header does; a file uses the types of its own
// area, of the ground and of the floors below it, never those of an area
// beside it or above it.
TEST(Layering, NoQmlOfTheConversationViewsUsesATypeBesideOrAboveIt) {
  const fs::path root = sourceRoot();
  ASSERT_FALSE(root.empty()) << "VARN_SOURCE_DIR is not set";
  const fs::path views = root / "ui" / "conversation";
  const std::map<std::string, int> floors = floorsTable(views / "README.md", std::regex("`([a-z_-]+/?)`"));
  ASSERT_TRUE(floors.contains("shared/")) << "ui/conversation/README.md's floors table names no shared QML";
  std::map<std::string, std::string> areaOf = registeredTypeAreas(views, floors);  // type, its area ("cards/")
  EXPECT_EQ(areaOf["CardRules"], "cards/");
  EXPECT_EQ(areaOf["DrawnGlyphItem"], "shared/");
  EXPECT_GT(areaOf.size(), 30u);
  std::vector<std::pair<fs::path, std::string>> files;
  forEachFile(
      views / "qml", [](const fs::path& path) { return path.extension() == ".qml"; },
      [&](const fs::path& file) {
        const std::string area = fs::relative(file.parent_path(), views / "qml").generic_string() + "/";
        EXPECT_TRUE(floors.contains(area)) << file.string() << " lies in no area of the floors table";
        areaOf[file.stem().string()] = area;
        files.emplace_back(file, area);
      });
  ASSERT_GT(files.size(), 100u);
  std::set<std::string> known;
  for (const auto& [type, area] : areaOf) known.insert(type);
  for (const auto& [file, own] : files) {
    if (!floors.contains(own)) continue;
    for (const std::string& type : qmlTypeUses(contentsOf(file), known)) {
      const std::string& area = areaOf.at(type);
      if (area == own || !floors.contains(area) || floors.at(area) < floors.at(own)) continue;
      ADD_FAILURE() << "ui/conversation/qml/" << own << file.filename().string() << " (floor " << floors.at(own)
                    << ") uses " << type << " of " << area << " (floor " << floors.at(area) << ")";
    }
  }
}

// The module registers each file of its QML folders (conversation_qml.cpp
// walks them in the resource): the resource list of CMakeLists.txt names
// every .qml file under ui/conversation/qml/ and no other.
TEST(Layering, TheConversationResourceListsEveryQmlFileOfItsFolders) {
  const fs::path root = sourceRoot();
  ASSERT_FALSE(root.empty()) << "VARN_SOURCE_DIR is not set";
  const fs::path views = root / "ui" / "conversation";
  std::set<std::string> onDisk;
  forEachFile(
      views / "qml", [](const fs::path& path) { return path.extension() == ".qml"; },
      [&](const fs::path& file) { onDisk.insert(fs::relative(file, views).generic_string()); });
  std::set<std::string> listed;
  const std::string cmake = contentsOf(views / "CMakeLists.txt");
  const std::regex entry(R"((?:^|\s)(qml/[A-Za-z0-9_/-]+\.qml)\b)");
  for (auto it = std::sregex_iterator(cmake.begin(), cmake.end(), entry); it != std::sregex_iterator(); ++it) {
    listed.insert((*it)[1]);
  }
  EXPECT_GT(listed.size(), 100u);
  EXPECT_EQ(listed, onDisk);
}

TEST(Layering, OnlyTheEngineAndTheCompositionIncludeTheSessionRecord) {
  const fs::path root = sourceRoot();
  ASSERT_FALSE(root.empty()) << "VARN_SOURCE_DIR is not set";
  const std::regex include(R"re(^\s*#\s*include\s*"connector/engine/engine_state\.h")re");
  const std::regex anyInclude(R"re(^\s*#\s*include\s*"([^"]+)")re");
  const std::regex record(R"(\bEngineBox\b)");
  const auto inside = [](const std::string& relative) {
    return relative.starts_with("connector/engine/") || relative.starts_with("connector/handlers/");
  };
  int includers = 0;
  std::set<std::string> recordHeaders;  // headers that include the record
  std::map<std::string, std::vector<std::string>> includedFromOutside;  // header -> files outside
  forEachSource(root, [&](const fs::path& file) {
    const std::string relative = fs::relative(file, root).generic_string();
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
      // Each pattern runs only on the lines that hold its words: a regular
      // expression over every line of the tree takes half a minute under
      // the sanitizers.
      if (!inside(relative) && relative != "ui/theme/tests/layering_test.cpp" &&
          line.find("EngineBox") != std::string::npos) {
        // Code outside reaches the sessions through the engine's faces (a
        // test through its fakes' face), never through the record's name.
        EXPECT_FALSE(std::regex_search(line, record)) << relative << " names EngineBox: " << line;
      }
      if (line.find('#') == std::string::npos || line.find("include") == std::string::npos) continue;
      std::smatch included;
      if (!inside(relative) && std::regex_search(line, included, anyInclude)) {
        includedFromOutside[included[1]].push_back(relative);
      }
      if (!std::regex_search(line, include)) continue;
      ++includers;
      EXPECT_TRUE(inside(relative)) << relative << " includes connector/engine/engine_state.h";
      if (relative.ends_with(".h")) recordHeaders.insert(relative);
    }
  });
  EXPECT_GT(includers, 0) << "no file includes connector/engine/engine_state.h: the check reads nothing";
  // Nor through a header of the engine's (its tests' fakes included).
  for (const std::string& header : recordHeaders) {
    for (const std::string& outside : includedFromOutside[header]) {
      ADD_FAILURE() << outside << " includes " << header << ", which includes connector/engine/engine_state.h";
    }
  }
}

// The chain of includes from `file` (relative to `root`) to a Qt header, as
// "a.h -> b.h -> <QString>"; none when no Qt header is reached. Headers are
// followed by their path from the root; `seen` memoizes and cuts cycles.
std::optional<std::string> qtChain(const fs::path& root, const std::string& file,
                                   std::map<std::string, std::optional<std::string>>& seen) {
  if (const auto found = seen.find(file); found != seen.end()) return found->second;
  seen[file] = std::nullopt;
  const std::regex qt(R"(^\s*#\s*include\s*<(Q[A-Za-z]*(/[^>]*)?)>)");
  const std::regex local(R"re(^\s*#\s*include\s*"([^"]+)")re");
  std::ifstream in(root / file);
  std::string line;
  std::vector<std::string> included;
  while (std::getline(in, line)) {
    std::smatch match;
    if (std::regex_search(line, match, qt)) {
      seen[file] = file + " -> <" + match[1].str() + ">";
      return seen[file];
    }
    if (std::regex_search(line, match, local) && fs::exists(root / match[1].str())) included.push_back(match[1]);
  }
  for (const std::string& header : included) {
    if (const auto chain = qtChain(root, header, seen)) {
      seen[file] = file + " -> " + *chain;
      return seen[file];
    }
  }
  return std::nullopt;
}

// A view's rules live in plain C++ below its view model: the units named for
// them compile without Qt, so a Qt type slipped into one (or into a header it
// includes) fails here rather than going unnoticed.
TEST(Layering, TheViewsPlainUnitsReachNoQtHeader) {
  const fs::path root = sourceRoot();
  ASSERT_FALSE(root.empty()) << "VARN_SOURCE_DIR is not set";
  const std::regex plain(R"(_(rules|presentation|presenter|controller)\.(h|cpp)$)");
  std::map<std::string, std::optional<std::string>> seen;
  int checked = 0;
  forEachSource(root / "ui" / "conversation", [&](const fs::path& file) {
    const std::string relative = fs::relative(file, root).generic_string();
    if (relative.find("/tests/") != std::string::npos || relative.find("/testing/") != std::string::npos) return;
    if (!std::regex_search(relative, plain)) return;
    const auto chain = qtChain(root, relative, seen);
    EXPECT_FALSE(chain) << "a plain unit of the views reaches Qt: " << chain.value_or("");
    ++checked;
  });
  EXPECT_GT(checked, 40);
}

}  // namespace layering_test
