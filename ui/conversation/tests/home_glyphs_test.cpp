// The home headers' drawn glyphs, placed into rectangles, and the live
// dot's opacity.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <vector>

#include "ui/conversation/home/reference_glyph.h"

namespace home_glyphs_test {

using namespace varn::ui::conversation;
using varn::ui::GlyphPath;
using varn::ui::PathCommand;
using K = PathCommand::Kind;
using G = TolmReferenceGlyph;

std::vector<K> kinds(const GlyphPath& path) {
  std::vector<K> out;
  for (const auto& e : path) out.push_back(e.kind);
  return out;
}

TEST(ReferenceGlyph, PointsLandScaledIntoTheRectangle) {
  struct Case {
    G::Kind kind;
    GlyphRect rect;
    std::size_t element;
    double x, y;  // where the element's point lands
  };
  const std::vector<Case> cases = {
      // (5 + 2) * 22 / 66 and (43 + 9) * 22 / 66.
      {G::Kind::folderOpen, {0, 0, 22, 22}, 0, 7.0 / 3.0, 52.0 / 3.0},
      {G::Kind::folderOpen, {10, 20, 22, 22}, 0, 10 + 7.0 / 3.0, 20 + 52.0 / 3.0},
      // A wide rectangle stretches x only.
      {G::Kind::folderOpen, {0, 0, 44, 22}, 0, 14.0 / 3.0, 52.0 / 3.0},
      // compose: (19 + 2) * 50 / 50, (3 + 2) * 50 / 50.
      {G::Kind::compose, {0, 0, 50, 50}, 0, 21, 5},
      {G::Kind::compose, {0, 0, 25, 50}, 8, 18.8 / 2, 23.8},
  };
  for (const Case& c : cases) {
    const auto path = G::path(c.kind, c.rect);
    ASSERT_LT(c.element, path.size());
    EXPECT_NEAR(path[c.element].x1, c.x, 1e-9);
    EXPECT_NEAR(path[c.element].y1, c.y, 1e-9);
  }
  // Control points move with the curve: the folder's first curve, (10, 2.5)
  // with (2.2, 6) and (5, 2.5), in a 66-point box at the origin.
  const auto folder = G::path(G::Kind::folderOpen, {0, 0, 66, 66});
  EXPECT_EQ(folder[2], (PathCommand{K::curve, 12, 11.5, 4.2, 15, 7, 11.5}));
}

TEST(ReferenceGlyph, OneOpenAndOneClosedSubpath) {
  for (const G::Kind kind : {G::Kind::folderOpen, G::Kind::compose}) {
    const auto k = kinds(G::path(kind, {0, 0, 22, 22}));
    ASSERT_FALSE(k.empty());
    EXPECT_EQ(k.front(), K::move);
    EXPECT_EQ(k.back(), K::close);
    EXPECT_EQ(std::count(k.begin(), k.end(), K::move), 2);
    EXPECT_EQ(std::count(k.begin(), k.end(), K::close), 1);
    // The second subpath starts after the first one ends, unclosed.
    const auto second = std::find(k.begin() + 1, k.end(), K::move);
    EXPECT_NE(*(second - 1), K::close);
  }
  EXPECT_EQ(G::path(G::Kind::compose, {0, 0, 1, 1}).size(), 15u);
  EXPECT_EQ(G::path(G::Kind::folderOpen, {0, 0, 1, 1}).size(), 18u);
}

TEST(LiveBreathingDot, OpacityTable) {
  using D = LiveBreathingDotRules;
  struct Case {
    bool reduceMotion;
    std::optional<double> phase;
    bool breathing;
    double opacity;
  };
  const std::vector<Case> cases = {
      {false, 0.0, false, 0.4}, {false, 1.0, true, 1.0},  {false, 0.5, false, 0.7}, {false, -3.0, true, 0.4},
      {false, 7.0, false, 1.0}, {false, {}, false, 0.4}, {false, {}, true, 1.0},    {true, 0.0, false, 1.0},
  };
  for (const Case& c : cases) {
    EXPECT_NEAR(D::opacity(c.reduceMotion, c.phase, c.breathing), c.opacity, 1e-12);
  }
  EXPECT_TRUE(D::startsBreathing(std::nullopt));
  EXPECT_FALSE(D::startsBreathing(0.0));
}

}  // namespace home_glyphs_test
