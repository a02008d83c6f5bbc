/*
 * Checks the way from a glyph's name to its picture: the name gives a kind and an asset, the asset
 * a file in the resource bundle, and the file a tinted image. The two glyphs drawn as paths are
 * checked by their coordinates. One test also reads the QML sources under VARN_SOURCE_DIR, so that
 * a name without an image fails here and not as a blank spot on screen.
 */
#include "ui/theme/glyphs.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include "ui/theme/painted_items.h"
#include "ui/theme/resource_bundle.h"
#include "ui/theme/tests/qml_sources.h"
#include "ui/theme/tests/qt_test_app.h"

namespace glyphs_test {

using namespace varn::ui;

TEST(Glyphs, KindIsDecidedByTheName) {
  EXPECT_EQ(glyphKind("tabler-target-arrow"), GlyphKind::asset);
  // The prefix alone decides, even with nothing after it. The tiled symbols are matched by their
  // whole name and exact case, as the near misses below show.
  EXPECT_EQ(glyphKind("lucide-"), GlyphKind::asset);
  EXPECT_EQ(glyphKind("desktopcomputer"), GlyphKind::tiledSymbol);
  EXPECT_EQ(glyphKind("laptopcomputer"), GlyphKind::tiledSymbol);
  EXPECT_EQ(glyphKind("DesktopComputer"), GlyphKind::symbol);
  EXPECT_EQ(glyphKind("desktopcomputer.fill"), GlyphKind::symbol);
  EXPECT_EQ(glyphKind("magnifyingglass"), GlyphKind::symbol);
  // Only the default side follows the scale, 16 * 1.5 = 24; a side given by the caller is taken as
  // it is, so 15 stays 15.
  EXPECT_EQ(glyphSide(std::nullopt, 1), 16);
  EXPECT_EQ(glyphSide(std::nullopt, 1.5), 24);
  EXPECT_EQ(glyphSide(15.0, 1.5), 15);
  EXPECT_EQ(icon::skill, "lucide-zap");
  EXPECT_EQ(icon::goal, "tabler-target-arrow");
}

TEST(Glyphs, EveryNamedImageIsInTheBundleWithItsLicences) {
  const auto bundle = findResourceBundle();
  std::vector<std::string> names = {std::string(icon::skill), std::string(icon::goal),
                                    std::string(kSidebarMenuAsset), std::string(kSidebarHomeAsset)};
  // The loop holds bare pointers, each read up to its terminating null, so a token added here must
  // be backed by a whole string literal.
  for (const char* token : {icon::allow.data(), icon::branch.data(), icon::warning.data(), icon::send.data(),
                            icon::provider.data(), icon::stale.data(), icon::expired.data()}) {
    names.emplace_back(token);
  }
  for (auto symbol : mappedSymbols()) names.emplace_back(symbol);
  for (const auto& name : names) {
    const auto asset = glyphAsset(name);
    // An assertion that ends the test, as the next step dereferences the result.
    ASSERT_TRUE(asset) << name;
    const auto file = glyphFile(bundle, *asset);
    ASSERT_TRUE(file) << name;
    EXPECT_TRUE(std::filesystem::is_regular_file(*file)) << name << " " << file->string();
  }
  EXPECT_TRUE(std::filesystem::is_regular_file(bundle / "glyphs" / "LICENSE.lucide-static"));
  EXPECT_TRUE(std::filesystem::is_regular_file(bundle / "glyphs" / "LICENSE.tabler-icons"));
  EXPECT_EQ(glyphAsset("no.such.symbol"), std::nullopt);
  // A name that would climb out of the glyph folder gives no file, nor does one with a capital
  // letter, though "lucide-zap" is a real image.
  EXPECT_EQ(glyphFile(bundle, "../../etc/passwd"), std::nullopt);
  EXPECT_EQ(glyphFile(bundle, "lucide-Zap"), std::nullopt);
}

// The glyph names of a QML file: the string literals of every `name:` of a
// TolmGlyph.
std::vector<std::string> glyphNamesIn(const std::string& qml) {
  return qml_sources::bindingLiterals(qml, "TolmGlyph", "name");
}

TEST(Glyphs, TheReaderOfQmlFindsTheGlyphNamesOfABinding) {
  // Both branches of a conditional count, but not the "done" it compares with. `Accessible.name`,
  // the name of a nested item and that of another type are left out too.
  const auto names = glyphNamesIn(
      "TolmGlyph { id: g; name: open ? \"chevron.down\" : \"chevron.right\"; Accessible.name: \"Open\" }\n"
      "TolmGlyph {\n  name: state === \"done\" ? \"checkmark\" : \"circle\"\n  Text { name: \"inner\" }\n}\n"
      "Text { name: \"not a glyph\" }\n");
  EXPECT_EQ(names, (std::vector<std::string>{"chevron.down", "chevron.right", "checkmark", "circle"}));
}

// Every name a QML file gives a glyph draws an image: a symbol name the
// table does not map would draw nothing.
TEST(Glyphs, EveryGlyphNameTheQmlGivesIsMapped) {
  const char* root = std::getenv("VARN_SOURCE_DIR");
  ASSERT_NE(root, nullptr) << "VARN_SOURCE_DIR is not set";
  int files = 0;
  int names = 0;
  for (const char* area : {"ui", "app"}) {
    for (const auto& entry : std::filesystem::recursive_directory_iterator(std::filesystem::path(root) / area)) {
      if (!entry.is_regular_file() || entry.path().extension() != ".qml") continue;
      std::ifstream in(entry.path());
      const std::string qml(std::istreambuf_iterator<char>(in), {});
      ++files;
      for (const std::string& name : glyphNamesIn(qml)) {
        ++names;
        EXPECT_TRUE(glyphAsset(name)) << entry.path().string() << ": \"" << name << "\" draws no image";
      }
    }
  }
  // Without these floors, a wrong root or a reader that finds nothing would let the test pass
  // having checked no name.
  EXPECT_GT(files, 100);
  EXPECT_GT(names, 100);
}

TEST(Glyphs, ABundleImageIsDrawnTintedAndAMissingOneIsTransparent) {
  varn::ui::testing::guiApp();
  const auto bundle = findResourceBundle();
  // Tinted pure red, a painted pixel can have no green, edge pixels of partial alpha included. The
  // count below rules out an image that passes by being empty.
  const QImage zap = renderGlyph(bundle, "lucide-zap", QColor(255, 0, 0), 32);
  int painted = 0;
  for (int y = 0; y < 32; ++y) {
    for (int x = 0; x < 32; ++x) {
      const QColor pixel = zap.pixelColor(x, y);
      if (pixel.alpha() > 0) {
        ++painted;
        EXPECT_EQ(pixel.green(), 0);
      }
    }
  }
  EXPECT_GT(painted, 20);
  const QImage missing = renderGlyph(bundle, "lucide-none", QColor(255, 0, 0), 8);
  EXPECT_EQ(missing.pixelColor(4, 4).alpha(), 0);
}

TEST(Glyphs, SearchGlyphGeometry) {
  using K = PathCommand::Kind;
  // In an area 100 by 50 the lens is centred 2 left of and 2 above the middle (50, 25). The
  // ellipse command holds its top left corner in `x1`, `y1` and its size in `x2`, `y2`, hence
  // 34.5, twice the radius.
  const GlyphPath path = searchGlyphPath(0, 0, 100, 50);
  ASSERT_EQ(path.size(), 3u);
  // The lens: centre (48, 23), radius 17.25.
  EXPECT_EQ(path[0].kind, K::ellipse);
  EXPECT_DOUBLE_EQ(path[0].x1, 48 - 17.25);
  EXPECT_DOUBLE_EQ(path[0].y1, 23 - 17.25);
  EXPECT_DOUBLE_EQ(path[0].x2, 34.5);
  EXPECT_DOUBLE_EQ(path[0].y2, 34.5);
  // The handle from the lens's rim at 45 degrees out to (70.5, 45.75).
  EXPECT_EQ(path[1].kind, K::move);
  // At 45 degrees the rim lies radius / sqrt(2) from the centre along each axis, here about 12.2.
  EXPECT_DOUBLE_EQ(path[1].x1, 48 + 17.25 / 1.4142135623730951);
  EXPECT_EQ(path[2].kind, K::line);
  EXPECT_DOUBLE_EQ(path[2].x1, 70.5);
  EXPECT_DOUBLE_EQ(path[2].y1, 45.75);
}

TEST(Glyphs, OutlinePencilScalesByWidthOnly) {
  // The stroke is 5 at a width of 57 and shrinks in proportion: 11.4 is a fifth of that, so 1. The
  // path below is 114 wide, which doubles its coordinates.
  EXPECT_DOUBLE_EQ(outlinePencilLineWidth(57), 5);
  EXPECT_DOUBLE_EQ(outlinePencilLineWidth(11.4), 1);
  const auto path = outlinePencilPath(0, 0, 114);
  ASSERT_EQ(path.size(), 10u);
  EXPECT_DOUBLE_EQ(path[0].x1, 16.8);
  EXPECT_DOUBLE_EQ(path[0].y1, 99);  // reaches below a rectangle less than 99 high
  EXPECT_EQ(path[4].kind, PathCommand::Kind::curve);
  // A curve command stores its end point first and the two control points after it; code that
  // draws the path must not take `x1`, `y1` for a control.
  EXPECT_DOUBLE_EQ(path[4].x1, 2 * 47.7);  // the end
  EXPECT_DOUBLE_EQ(path[4].x2, 2 * 43.7);  // the first control
  EXPECT_DOUBLE_EQ(path[4].y3, 2 * 14.6);  // the second control
  EXPECT_EQ(path[7].kind, PathCommand::Kind::close);
  EXPECT_EQ(path[9].kind, PathCommand::Kind::line);
}

}  // namespace glyphs_test
