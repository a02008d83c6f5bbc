// The drawn glyphs' names: every name a QML file gives a DrawnGlyphItem is
// one of the table's (any other draws nothing), and every glyph of the table
// is drawn by some QML.
#include "ui/conversation/conversation_qml_glyphs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "ui/theme/tests/qml_sources.h"

namespace drawn_glyph_item_test {


TEST(DrawnGlyphItem, TheQmlDrawsEveryGlyphOfTheTableAndNoOther) {
  const auto root = qml_sources::sourceRoot();
  ASSERT_FALSE(root.empty()) << "VARN_SOURCE_DIR is not set";
  std::vector<std::string_view> table;
  for (const auto& glyph : varn::ui::conversation::conversationGlyphs()) table.push_back(glyph.name);
  std::map<std::string, int> drawn;  // name, uses
  for (const auto& file : qml_sources::qmlFiles(root)) {
    const std::string qml = qml_sources::contentsOf(file);
    for (const std::string& name : qml_sources::bindingLiterals(qml, "DrawnGlyphItem", "glyph")) {
      ++drawn[name];
      EXPECT_NE(std::find(table.begin(), table.end(), name), table.end())
          << file.string() << ": DrawnGlyphItem \"" << name << "\" is no glyph of the table and draws nothing";
    }
  }
  for (const std::string_view name : table) {
    EXPECT_TRUE(drawn.contains(std::string(name))) << "no QML draws the glyph \"" << name << "\"";
  }
}

}  // namespace drawn_glyph_item_test
