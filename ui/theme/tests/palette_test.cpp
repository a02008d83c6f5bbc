/*
 * Checks the colour palette by resolving its tokens against a light, a dark or an unmatched
 * environment and comparing the resulting components. A token holds no final colour: resolve picks
 * the side, the accent and the opacity from the environment passed in, so the same token is often
 * resolved twice in one test. Gradients are checked stop by stop in the same way, and materials
 * through their computed fill and ground. Many expectations are exact, which works because both
 * sides do the same division by 255.
 */
#include "ui/theme/palette.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <string>

namespace palette_test {

using namespace varn::ui;

// Shared by all the tests and never changed; a test that needs another accent copies one first.
const ColorEnvironment kLight{Appearance::light};
const ColorEnvironment kDark{Appearance::dark};
const ColorEnvironment kUnmatched{Appearance::unmatched};

Rgba grey(double v, double alpha = 1) { return Rgba{v, v, v, alpha}; }

// contentTertiary is 0x8F in light and 0xAF in dark, so the unmatched result shows which side was
// taken. A token with equal sides could not tell them apart.
TEST(Palette, PairsResolveByAppearanceAndUnmatchedTakesTheDarkSide) {
  EXPECT_EQ(resolve(palette::contentTertiary(), kLight), grey(0x8F / 255.0));
  EXPECT_EQ(resolve(palette::contentTertiary(), kDark), grey(0xAF / 255.0));
  EXPECT_EQ(resolve(palette::contentTertiary(), kUnmatched), grey(0xAF / 255.0));
  EXPECT_EQ(resolve(palette::diffViewerPatchFill(), kLight), grey(1));
  EXPECT_EQ(resolve(palette::diffViewerPatchFill(), kDark), grey(0));
  EXPECT_EQ(resolve(palette::actionPrimary(), kLight), resolve(palette::actionPrimary(), kDark));
  EXPECT_EQ(resolve(palette::onActionPrimary(), kLight), rgb24(0x181818));
}

TEST(Palette, OnlyTheUserBubbleForegroundIsDisplayP3OnItsDarkSide) {
  EXPECT_EQ(resolve(palette::bubbleUserForeground(), kLight), rgb24(0x2351D9));
  const Rgba dark = resolve(palette::bubbleUserForeground(), kDark);
  EXPECT_EQ(dark, (Rgba{0xDB / 255.0, 0xE6 / 255.0, 1, 1, ColorSpace::displayP3}));
  // Walks the whole table, so a token added later with a Display P3 dark side fails here under its
  // own name.
  for (const auto& entry : paletteTable()) {
    if (entry.name == "bubbleUserForeground") continue;
    EXPECT_EQ(resolve(entry.token(), kDark).space, ColorSpace::sRGB) << entry.name;
  }
}

TEST(Palette, OpacityVariantsKeepTheirBaseBehaviour) {
  // The base colour flips from black to white with the appearance while the opacity stays at
  // 0.113.
  EXPECT_EQ(resolve(palette::permissionDockBorder(), kLight), (Rgba{0, 0, 0, 0.113}));
  EXPECT_EQ(resolve(palette::permissionDockBorder(), kDark), (Rgba{1, 1, 1, 0.113}));
  // The light side reads choiceDockSurface, built on first use by the wash itself.
  EXPECT_EQ(resolve(palette::choiceDockWash(), kLight), (Rgba{0xF6 / 255.0, 0xF6 / 255.0, 0xF7 / 255.0, 0.85}));
  EXPECT_EQ(resolve(palette::choiceDockWash(), kDark), (Rgba{0, 0, 0, 0.48}));
  EXPECT_EQ(resolve(palette::blockquoteMarker(), kDark), (Rgba{1, 1, 1, 0.19}));
  // A standard colour at an opacity still adapts: the accent follows the environment.
  ColorEnvironment green = kLight;
  // Pure green is neither of the platform blues, so finding it in the result proves that the
  // accent came from the environment. The token adds only its opacity of 0.16.
  green.accent = rgb24(0x00FF00);
  EXPECT_EQ(resolve(palette::ambientAccent(), green), (Rgba{0, 1, 0, 0.16}));
  // Without one of its own the accent, and the tint, is the platform's blue
  // of the appearance: the live marks stand out on the dark canvas too.
  for (const auto& token : {palette::accent(), palette::liveMark()}) {
    EXPECT_EQ(resolve(token, kLight), rgb24(0x007AFF));
    EXPECT_EQ(resolve(token, kDark), rgb24(0x0A84FF));
  }
}

TEST(Palette, FixedColoursAreOneValueForBothAppearances) {
  EXPECT_EQ(resolve(palette::composerAction(), kLight), rgb24(0x3566EF));
  EXPECT_EQ(resolve(palette::unreadDotFill(), kDark), rgb24(0x3566EF));
  EXPECT_EQ(resolve(palette::aiSpectrumStatic(), kDark), (Rgba{0.482, 0.349, 0.788, 1}));
}

TEST(Palette, TopByteOfAPairValueIsIgnored) {
  // The two values differ in nothing but the top byte, 0xFF against 0, which is therefore not read
  // as an alpha.
  EXPECT_EQ(rgb24(0xFF1A1C1F), rgb24(0x1A1C1F));
}

TEST(Palette, StoredTokensAreBuiltOnceAndListedOnce) {
  // Compares addresses, not colours: each call must return a reference to the same stored object.
  EXPECT_EQ(&palette::contentPrimary(), &palette::contentPrimary());
  EXPECT_EQ(&palette::planCardFill(), &palette::planCardFill());
  // 131 colours and 4 shape styles stored, and the 4 foreground levels.
  EXPECT_EQ(paletteTable().size(), 139u);
  std::set<std::string> names;
  // insert reports false for a name already in the set, so a duplicate entry fails and is named.
  for (const auto& entry : paletteTable()) EXPECT_TRUE(names.insert(std::string(entry.name)).second) << entry.name;
  EXPECT_EQ(resolve(palette::ink(), kLight), resolve(palette::ink(), kLight));
  // The opacity passes through a float: 0.35f widened to double is slightly below 0.35, and an
  // exact comparison with 0.1 * 0.35 would fail.
  EXPECT_EQ(resolve(palette::dataAlternateRow(), kLight).alpha, 0.1 * static_cast<double>(0.35f));
}

// These functions choose their branch from the scheme passed in, before any environment is known.
// The environment given to resolve then settles only what the chosen colour itself leaves open.
TEST(Palette, SchemeFunctions) {
  const auto resolved = [](const PaletteColor& c, const ColorEnvironment& env) { return resolve(c, env); };
  EXPECT_EQ(resolved(palette::sidebarDisclosureInk(ColorScheme::dark, Contrast::standard), kDark),
            grey(130 / 255.0));
  // Increased contrast in dark replaces the fixed grey of 130 with the secondary ink, which light
  // uses already at standard contrast.
  EXPECT_EQ(resolved(palette::sidebarDisclosureInk(ColorScheme::dark, Contrast::increased), kDark),
            resolved(palette::inkSecondary(), kDark));
  EXPECT_EQ(resolved(palette::sidebarDisclosureInk(ColorScheme::light, Contrast::standard), kLight),
            resolved(palette::inkSecondary(), kLight));
  EXPECT_EQ(resolved(palette::attentionDot(ColorScheme::light), kLight), rgb24(0x008A2E));
  EXPECT_EQ(resolved(palette::attentionDot(ColorScheme::dark), kDark), resolved(palette::attentionBadge(), kDark));
  // The light branch is the platform's green, not a fixed colour.
  EXPECT_EQ(resolved(palette::subagentCompletedName(ColorScheme::light), kDark),
            resolved(palette::success(), kDark));
  EXPECT_EQ(resolved(palette::conversationNavigationContext(ColorScheme::dark), kDark), grey(175 / 255.0));
  EXPECT_EQ(resolved(palette::selectorChevron(ColorScheme::dark), kDark), grey(62 / 255.0));
}

TEST(Palette, ContrastFunctionsLeaveTheAppearanceToDrawingTime) {
  // Only the contrast is fixed by this call. The one colour it returns still gives black at 0.42
  // in light and white at 0.67 in dark.
  const PaletteColor pencil = palette::questionPencil(Contrast::standard);
  EXPECT_EQ(resolve(pencil, kLight), (Rgba{0, 0, 0, 0.42}));
  EXPECT_EQ(resolve(pencil, kDark), (Rgba{1, 1, 1, 0.67}));
  const PaletteColor increased = palette::questionPencil(Contrast::increased);
  // Under increased contrast the two opacities multiply to 0.68 on both sides. The comparison
  // allows for rounding in that product.
  EXPECT_DOUBLE_EQ(resolve(increased, kLight).alpha, 0.85 * 0.8);
  EXPECT_DOUBLE_EQ(resolve(increased, kDark).alpha, 0.85 * 0.8);
  EXPECT_EQ(resolve(palette::questionDivider(Contrast::standard), kDark), (Rgba{1, 1, 1, 0.15}));
}

TEST(Palette, Gradients) {
  // Two separate calls must describe the same gradient, with stops evenly spread at 0, 1/3, 2/3
  // and 1.
  const LinearGradient a = palette::aiSpectrum();
  const LinearGradient b = palette::aiSpectrum();
  ASSERT_EQ(a.stops.size(), 4u);
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(resolve(a.stops[i].color, kLight), resolve(b.stops[i].color, kLight));
    EXPECT_DOUBLE_EQ(a.stops[i].location, static_cast<double>(i) / 3);
  }
  const LinearGradient& plan = palette::planCardFill();
  ASSERT_EQ(plan.stops.size(), 2u);
  EXPECT_EQ(resolve(plan.stops[0].color, kDark), rgb24(0x151515));
  EXPECT_EQ(resolve(plan.stops[1].color, kDark), rgb24(0x101010));
  EXPECT_EQ(resolve(plan.stops[1].color, kLight), rgb24(0xF3F3F3));
  EXPECT_EQ(plan.end, (UnitPoint{1, 1}));
}

TEST(Palette, ComposerColoursAndMaterials) {
  // The dark fills are resolved in the light environment on purpose: they are fixed values that do
  // not adapt.
  EXPECT_EQ(resolve(composer_colors::focusedDarkFill(), kLight), grey(15 / 255.0));
  EXPECT_EQ(resolve(composer_colors::fullscreenDarkFill(), kLight), rgb24(0x1C1C1E));
  const LinearGradient& stroke = composer_colors::newThreadFocusedDarkStroke();
  ASSERT_EQ(stroke.stops.size(), 4u);
  EXPECT_EQ(stroke.stops[1].location, 0.32);
  EXPECT_EQ(resolve(stroke.stops[3].color, kDark), (Rgba{1, 1, 1, 0.145}));
  EXPECT_EQ(composer_colors::newThreadFocusedDarkFill().start, (UnitPoint{0.5, 0}));
  // The floating material lets more of what lies behind it through than the panel does.
  EXPECT_LT(materialFill(elevation::floating, Appearance::light).alpha,
            materialFill(elevation::panel, Appearance::light).alpha);
}

// A material's ground is opaque, whatever its fill lets through: over the
// canvas it is the fill as it lies there, the ultra-thin one nearer the
// canvas; an opacity of its own weakens the fill, never the ground, and one
// that is no number or out of range counts as full or none.
TEST(Palette, MaterialGroundsAreTheFillOverTheCanvasOpaque) {
  struct Case {
    Material material;
    Appearance appearance;
    double opacity;
    std::uint32_t expected;  // 0xRRGGBB, to the nearest level
  };
  // Each channel is fill × a + canvas × (1 − a). For regular in dark, 40 × 0.8 + 24 × 0.2 = 36.8,
  // which rounds to 37, or 0x25. An opacity of 0.8 makes a = 0.64 and gives 34.24, or 0x22.
  const Case cases[] = {
      {Material::regular, Appearance::light, 1, 0xF8F8F8},   // 0xF6 at 0.8 over 0xFF
      {Material::regular, Appearance::dark, 1, 0x252525},    // 0x28 at 0.8 over 0x18
      {Material::ultraThin, Appearance::light, 1, 0xFCFCFC}, // at 0.35
      {Material::ultraThin, Appearance::dark, 1, 0x1E1E1E},
      {Material::regular, Appearance::dark, 0.8, 0x222222},           // 0x28 at 0.64 over 0x18
      {Material::regular, Appearance::dark, 0, 0x181818},
      {Material::regular, Appearance::dark, -3, 0x181818},
      {Material::regular, Appearance::dark, 7, 0x252525},
      {Material::regular, Appearance::dark, std::nan(""), 0x252525},
  };
  for (const Case& c : cases) {
    const Rgba ground = materialGround(c.material, c.appearance, c.opacity);
    const Rgba expected = rgb24(c.expected);
    EXPECT_EQ(ground.alpha, 1) << c.opacity;
    // The ground is not rounded to whole levels, so half a level is allowed: 36.8 against an
    // expected 37 passes.
    EXPECT_NEAR(ground.red, expected.red, 0.5 / 255) << c.opacity;
    EXPECT_NEAR(ground.green, expected.green, 0.5 / 255) << c.opacity;
    EXPECT_NEAR(ground.blue, expected.blue, 0.5 / 255) << c.opacity;
  }
}

}  // namespace palette_test
