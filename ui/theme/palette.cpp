/*
 * Describes each interface colour as a token and turns tokens into concrete colours for an
 * environment. A token holds one of several kinds: a light and dark pair, a fixed value, a system
 * colour, a level, or a reference to other tokens with a factor or a choice of side. resolve()
 * visits the kind and follows references recursively until it reaches a value. References are
 * plain pointers, so every token that another one points to must live in static storage. Tokens
 * are made on first use and hold no environment, so one token serves both appearances.
 */
#include "ui/theme/palette.h"

#include <algorithm>
#include <cmath>

namespace varn::ui {

// Takes 0xRRGGBB and ignores higher bits; the result is opaque. 0x3566EF gives 53 / 255, 102 / 255
// and 239 / 255, about 0.21, 0.40 and 0.94.
Rgba rgb24(std::uint32_t value, ColorSpace space) {
  return Rgba{static_cast<double>((value >> 16) & 0xFF) / 255, static_cast<double>((value >> 8) & 0xFF) / 255,
              static_cast<double>(value & 0xFF) / 255, 1, space};
}

namespace {

bool isLight(Appearance appearance) { return appearance == Appearance::light; }

// The standard colours of the design's reference platform, light then dark.
struct StandardPair {
  std::uint32_t light;
  std::uint32_t dark;
};
// Only the colours with a light and a dark value are listed. The others would come out black here,
// so standardColor has to deal with them before it asks for a pair.
StandardPair standardPair(SystemColor color) {
  switch (color) {
    case SystemColor::blue: return {0x007AFF, 0x0A84FF};
    case SystemColor::green: return {0x28CD41, 0x32D74B};
    case SystemColor::orange: return {0xFF9500, 0xFF9F0A};
    case SystemColor::red: return {0xFF3B30, 0xFF453A};
    case SystemColor::yellow: return {0xFFCC00, 0xFFD60A};
    case SystemColor::cyan: return {0x55BEF0, 0x5AC8F5};
    case SystemColor::purple: return {0xAF52DE, 0xBF5AF2};
    case SystemColor::indigo: return {0x5856D6, 0x5E5CE6};
    case SystemColor::teal: return {0x59ADC4, 0x6AC4DC};
    case SystemColor::gray: return {0x8E8E93, 0x98989D};
    default: return {0, 0};
  }
}

// The accent the environment names, else the platform's blue of the appearance.
Rgba accentIn(Appearance appearance, const ColorEnvironment& environment) {
  // A named accent is used unchanged in both appearances.
  if (environment.accent) return *environment.accent;
  const StandardPair blue = standardPair(SystemColor::blue);
  return rgb24(isLight(appearance) ? blue.light : blue.dark);
}

}  // namespace

// Levels run from 1, the strongest, to 4, and others are clamped: 0 reads as 1 and 7 as 4, which
// keeps the index inside the tables. Level 2 is black at 0.5 in light and white at 0.55 in dark.
Rgba foregroundLevel(int level, Appearance appearance) {
  static constexpr double lightAlpha[] = {0.85, 0.5, 0.25, 0.1};
  static constexpr double darkAlpha[] = {0.85, 0.55, 0.25, 0.1};
  const int index = std::clamp(level, 1, 4) - 1;
  return isLight(appearance) ? Rgba{0, 0, 0, lightAlpha[index]} : Rgba{1, 1, 1, darkAlpha[index]};
}

// Clamped like foregroundLevel, but with one alpha table for both appearances: level 3 is black or
// white at 0.05.
Rgba systemFill(int level, Appearance appearance) {
  static constexpr double alpha[] = {0.1, 0.08, 0.05, 0.03};
  const int index = std::clamp(level, 1, 4) - 1;
  return isLight(appearance) ? Rgba{0, 0, 0, alpha[index]} : Rgba{1, 1, 1, alpha[index]};
}

// The colours with a rule of their own come first, and the default reads the pair table. A new
// system colour needs either a case here or a pair there. Primary and secondary are translucent,
// so a factor on them multiplies an alpha that is already below 1.
Rgba standardColor(SystemColor color, Appearance appearance, const ColorEnvironment& environment) {
  switch (color) {
    case SystemColor::black: return Rgba{0, 0, 0, 1};
    case SystemColor::white: return Rgba{1, 1, 1, 1};
    case SystemColor::clear: return Rgba{0, 0, 0, 0};
    case SystemColor::accent: return accentIn(appearance, environment);
    case SystemColor::primary: return foregroundLevel(1, appearance);
    case SystemColor::secondary: return foregroundLevel(2, appearance);
    default: {
      const StandardPair pair = standardPair(color);
      return rgb24(isLight(appearance) ? pair.light : pair.dark);
    }
  }
}

namespace {

// Declared ahead because the resolver calls it for the tokens another token refers to.
Rgba resolveIn(const PaletteColor& token, const ColorEnvironment& environment);

// std::visit needs an overload for every kind a token can hold, so a new kind doesn't compile
// until it is handled here. The environment is held by reference and used only during the visit.
struct Resolver {
  const ColorEnvironment& environment;
  Rgba operator()(const palette_kind::Pair& pair) const {
    // Only the dark value carries a colour space of its own; bubbleUserForeground uses this for a
    // Display P3 dark side.
    return isLight(environment.appearance) ? rgb24(pair.light) : rgb24(pair.dark, pair.darkSpace);
  }
  Rgba operator()(const palette_kind::Fixed& fixed) const { return fixed.value; }
  Rgba operator()(const palette_kind::System& system) const {
    return standardColor(system.color, environment.appearance, environment);
  }
  // The factor changes the alpha alone. selectionBackground is primary at 0.08, so its alpha is
  // 0.85 * 0.08 = 0.068. Scaled tokens can be nested, and their factors then multiply.
  Rgba operator()(const palette_kind::Scaled& scaled) const {
    Rgba base = resolveIn(*scaled.base, environment);
    base.alpha *= scaled.factor;
    return base;
  }
  // Only the side of the current appearance is resolved, in the same environment, so a side may be
  // any kind of token.
  Rgba operator()(const palette_kind::Expressions& sides) const {
    return resolveIn(isLight(environment.appearance) ? *sides.light : *sides.dark, environment);
  }
  // The opacity comes on top of the level's own alpha: dataAlternateRow, level 4 at 0.35, ends at
  // 0.1 * 0.35 = 0.035.
  Rgba operator()(const palette_kind::Level& level) const {
    Rgba color = foregroundLevel(level.level, environment.appearance);
    color.alpha *= static_cast<double>(level.opacity);
    return color;
  }
  // As with levels, the opacity multiplies the table's alpha: embeddedFill, level 2 at 0.5, ends
  // at 0.04.
  Rgba operator()(const palette_kind::Fill& fill) const {
    Rgba color = systemFill(fill.level, environment.appearance);
    color.alpha *= static_cast<double>(fill.opacity);
    return color;
  }
  // Gives the same colour as the system accent: the environment's, or else the blue of the
  // appearance.
  Rgba operator()(const palette_kind::Tint&) const { return accentIn(environment.appearance, environment); }
};

// The recursion ends at a kind that refers to no other token. A token that led back to itself
// would never finish.
Rgba resolveIn(const PaletteColor& token, const ColorEnvironment& environment) {
  return std::visit(Resolver{environment}, token.kind);
}

// Builders of the token kinds.
PaletteColor pair(std::uint32_t light, std::uint32_t dark, ColorSpace darkSpace = ColorSpace::sRGB) {
  return {palette_kind::Pair{light, dark, darkSpace}};
}
PaletteColor fixed(std::uint32_t value) { return {palette_kind::Fixed{rgb24(value)}}; }
// For colours given as fractions from 0 to 1 instead of hex bytes.
PaletteColor fixedRgb(double red, double green, double blue) {
  return {palette_kind::Fixed{Rgba{red, green, blue, 1}}};
}
PaletteColor grey(double white) { return fixedRgb(white, white, white); }
PaletteColor level(int n, float opacity = 1) { return {palette_kind::Level{n, opacity}}; }

// The enum's value is the index, so this list must keep the order of SystemColor and cover each
// value. The entries are static, so their addresses can be stored by scaled() and sides().
const PaletteColor& system(SystemColor color) {
  static const PaletteColor tokens[] = {
      {palette_kind::System{SystemColor::blue}},   {palette_kind::System{SystemColor::green}},
      {palette_kind::System{SystemColor::orange}}, {palette_kind::System{SystemColor::red}},
      {palette_kind::System{SystemColor::yellow}}, {palette_kind::System{SystemColor::cyan}},
      {palette_kind::System{SystemColor::purple}}, {palette_kind::System{SystemColor::indigo}},
      {palette_kind::System{SystemColor::teal}},   {palette_kind::System{SystemColor::gray}},
      {palette_kind::System{SystemColor::black}},  {palette_kind::System{SystemColor::white}},
      {palette_kind::System{SystemColor::clear}},  {palette_kind::System{SystemColor::accent}},
      {palette_kind::System{SystemColor::primary}}, {palette_kind::System{SystemColor::secondary}}};
  return tokens[static_cast<int>(color)];
}
// Keeps the address of the base, not a copy. The base must outlive the token, so a temporary such
// as pair(...) must not be passed here.
PaletteColor scaled(const PaletteColor& base, double factor) { return {palette_kind::Scaled{&base, factor}}; }
// The base comes from the static table in system(), so the token may be returned or copied freely.
PaletteColor scaled(SystemColor base, double factor) { return scaled(system(base), factor); }
// Keeps both addresses, under the same lifetime rule as scaled().
PaletteColor sides(const PaletteColor& light, const PaletteColor& dark) {
  return {palette_kind::Expressions{&light, &dark}};
}

}  // namespace

Rgba resolve(const PaletteColor& token, const ColorEnvironment& environment) { return resolveIn(token, environment); }

namespace palette {

// Defines a function that makes its token on the first call and then returns the same object,
// whose address other tokens can hold. The arguments are variadic because the commas inside a
// braced token would otherwise split it into several macro arguments.
#define VARN_UI_TOKEN(name, ...)                    \
  const PaletteColor& name() {                      \
    static const PaletteColor token = __VA_ARGS__;  \
    return token;                                   \
  }

using SC = SystemColor;

// Surfaces and fills.
VARN_UI_TOKEN(contentCanvas, pair(0xFFFFFF, 0x181818))
VARN_UI_TOKEN(surfaceSecondary, pair(0xF9F9F9, 0x212121))
VARN_UI_TOKEN(surfaceTertiary, pair(0xF3F3F3, 0x2F2F2F))
VARN_UI_TOKEN(selectorPanelBackground, pair(0xFFFFFF, 0x111111))
VARN_UI_TOKEN(approvalPanelBackground, pair(0xF9F9F9, 0x1E1E1E))
VARN_UI_TOKEN(draftSettingsRow, pair(0xF3F3F3, 0x2C2C2C))
VARN_UI_TOKEN(embeddedFill, PaletteColor{palette_kind::Fill{2, 0.5f}})
VARN_UI_TOKEN(mutedFill, scaled(SC::secondary, 0.12))
VARN_UI_TOKEN(selectionBackground, scaled(SC::primary, 0.08))
VARN_UI_TOKEN(clear, system(SC::clear))

// Text and glyph ink.
VARN_UI_TOKEN(contentPrimary, pair(0x1A1C1F, 0xFFFFFF))
VARN_UI_TOKEN(contentSecondary, pair(0x5D5D5D, 0xCDCDCD))
VARN_UI_TOKEN(contentTertiary, pair(0x8F8F8F, 0xAFAFAF))
VARN_UI_TOKEN(inkSecondaryColor, system(SC::secondary))
VARN_UI_TOKEN(ink, level(1))
VARN_UI_TOKEN(inkSecondary, level(2))
VARN_UI_TOKEN(inkTertiary, level(3))
VARN_UI_TOKEN(hairline, level(4))
VARN_UI_TOKEN(contentLink, pair(0x0066BB, 0x3FA4FF))
VARN_UI_TOKEN(webLink, pair(0x0385FE, 0x48AAFE))
VARN_UI_TOKEN(onAccent, system(SC::white))
VARN_UI_TOKEN(onActionPrimary, pair(0x181818, 0x181818))
VARN_UI_TOKEN(selectorPanelInk, pair(0x1A1C1F, 0xF6F6F6))

// Accents and actions.
VARN_UI_TOKEN(accent, system(SC::accent))
VARN_UI_TOKEN(ambientAccent, scaled(SC::accent, 0.16))
VARN_UI_TOKEN(liveMark, PaletteColor{palette_kind::Tint{}})
VARN_UI_TOKEN(primaryAction, system(SC::blue))
VARN_UI_TOKEN(actionPrimary, pair(0x339CFF, 0x339CFF))
VARN_UI_TOKEN(composerAction, fixed(0x3566EF))
VARN_UI_TOKEN(composerToolbarGlyphDark, system(SC::white))
VARN_UI_TOKEN(archiveActionFill, fixed(0xFE4346))
VARN_UI_TOKEN(aiSpectrumStatic, fixedRgb(0.482, 0.349, 0.788))
VARN_UI_TOKEN(disabledTrack, scaled(SC::secondary, 0.3))
VARN_UI_TOKEN(opacityMask, system(SC::white))

// Status.
VARN_UI_TOKEN(success, system(SC::green))
VARN_UI_TOKEN(waiting, system(SC::orange))
VARN_UI_TOKEN(failure, system(SC::red))
VARN_UI_TOKEN(attentionBadge, fixed(0x30D158))
VARN_UI_TOKEN(attentionBadgeInk, fixed(0x102014))
VARN_UI_TOKEN(beaconOn, system(SC::white))
VARN_UI_TOKEN(beaconOff, system(SC::black))

// Borders and rules.
VARN_UI_TOKEN(contentBorderDefault, scaled(SC::primary, 0.18))
VARN_UI_TOKEN(turnProcessDivider, pair(0xDDDDDF, 0x2F2F31))

// Home list and sidebar.
VARN_UI_TOKEN(homeScopeSelection, pair(0xE5E5E5, 0x414141))
VARN_UI_TOKEN(warmGrayHomeScopeSelection, pair(0xEAE7E2, 0x403E3B))
VARN_UI_TOKEN(homeScopeSecondary, pair(0x595959, 0xAFAFAF))
VARN_UI_TOKEN(homeScopeOnline, pair(0x008253, 0x19C27D))
VARN_UI_TOKEN(homeSectionChevron, scaled(SC::primary, 175.0 / 255.0))
VARN_UI_TOKEN(unreadDotFill, fixed(0x3566EF))
VARN_UI_TOKEN(sidebarCreateFill, pair(0xC5EA22, 0xB6D90A))
VARN_UI_TOKEN(sidebarCreateInk, fixed(0x172000))

// Composer and queue.
VARN_UI_TOKEN(effortTrack, pair(0xF3F3F3, 0x232323))
VARN_UI_TOKEN(effortFilledDot, fixed(0x6288F3))
VARN_UI_TOKEN(effortGaugeRemainder, pair(0x5D5D5D, 0x676767))
VARN_UI_TOKEN(queuedMixedPhotoFill, fixed(0x202020))
VARN_UI_TOKEN(queuedMixedPhotoBorder, fixed(0x383838))

// Approval sheet.
VARN_UI_TOKEN(approvalRowBackground, pair(0xF3F3F3, 0x252525))
VARN_UI_TOKEN(approvalRowSeparator, pair(0xD1D1D6, 0x4D4D4D))
VARN_UI_TOKEN(approvalHeadingInk, pair(0x1A1C1F, 0xFFFFFF))
VARN_UI_TOKEN(approvalLinkInk, pair(0x0066BB, 0x48AAFE))
VARN_UI_TOKEN(approvalRiskInk, pair(0xA4431B, 0xFF9D6C))

// Permission and question cards.
VARN_UI_TOKEN(permissionPrimaryFill, pair(0x1A1C1F, 0xFFFFFF))
VARN_UI_TOKEN(permissionPrimaryInk, pair(0xFFFFFF, 0x000000))
VARN_UI_TOKEN(permissionPreviewSurface, pair(0xE8E8E8, 0x303030))
VARN_UI_TOKEN(permissionDockSurface, pair(0xF3F3F3, 0x202020))
// The factor applies to the whole pair, so it holds in both appearances.
const PaletteColor& permissionDockBorder() {
  // The base is a static of its own because scaled() keeps its address. Written in one expression
  // through the macro, the token would point to a destroyed temporary.
  static const PaletteColor base = pair(0x000000, 0xFFFFFF);
  static const PaletteColor token = scaled(base, 0.113);
  return token;
}
VARN_UI_TOKEN(permissionActionBorder, pair(0xD6D6D6, 0x404040))
VARN_UI_TOKEN(choiceDockSurface, pair(0xF6F6F7, 0x101012))
const PaletteColor& choiceDockWash() {
  // Each scaled side is a named static, since sides() stores their addresses. The light side is
  // the dock surface at 0.85, so it follows that token; the dark side is black at 0.48, unrelated
  // to the surface.
  static const PaletteColor light = scaled(choiceDockSurface(), 0.85);
  static const PaletteColor dark = scaled(SC::black, 0.48);
  static const PaletteColor token = sides(light, dark);
  return token;
}
const PaletteColor& choiceDockBorder() {
  // The ink flips with the appearance, black at 0.11 on light and white at 0.22 on dark. The
  // factors differ, so one scaled pair couldn't express it.
  static const PaletteColor light = scaled(SC::black, 0.11);
  static const PaletteColor dark = scaled(SC::white, 0.22);
  static const PaletteColor token = sides(light, dark);
  return token;
}
VARN_UI_TOKEN(questionOptionText, pair(0x0D0D0D, 0xFFFFFF))
VARN_UI_TOKEN(questionSecondaryText, pair(0x5D5D5D, 0xCDCDCD))
const PaletteColor& questionPanelHeading() {
  // Only the dark side needs a static here; system() already returns a lasting reference for the
  // light one. The heading is black at 0.5 in light and white at 0.64 in dark.
  static const PaletteColor dark = scaled(SC::white, 0.64);
  static const PaletteColor token = sides(system(SC::secondary), dark);
  return token;
}

// Plan card, reader and sheet.
VARN_UI_TOKEN(planCardSurface, pair(0xF3F3F3, 0x121212))
VARN_UI_TOKEN(planCardBorder, pair(0xD6D6D6, 0x363636))
VARN_UI_TOKEN(planCardActionInk, pair(0x5D5D5D, 0xF3F3F3))
VARN_UI_TOKEN(planChipSurface, pair(0xF3F3F3, 0x303030))
VARN_UI_TOKEN(planReaderControl, pair(0xF3F3F3, 0x1C1C1C))
VARN_UI_TOKEN(planReaderControlInk, pair(0x1A1C1F, 0xF4F4F4))
VARN_UI_TOKEN(planReaderBorder, pair(0xD6D6D6, 0x3F3F3F))
VARN_UI_TOKEN(planSurface, pair(0xFFFFFF, 0x121212))
VARN_UI_TOKEN(planSheetPrimary, pair(0x1A1C1F, 0xF3F3F3))
VARN_UI_TOKEN(planSheetPlaceholder, pair(0x5D5D5D, 0xA6A6AB))

// Tool output and reasoning.
VARN_UI_TOKEN(toolHeader, pair(0x5D5D5D, 0xB0B0B0))
VARN_UI_TOKEN(toolOutputBottom, pair(0xF9F9F9, 0x202020))
VARN_UI_TOKEN(toolOutputBorder, pair(0xD7D7D9, 0x2C2C2C))
VARN_UI_TOKEN(toolOutputCaption, pair(0x5D5D5D, 0x9A9AA0))
VARN_UI_TOKEN(reasoningDisclosure, pair(0x5D5D5D, 0xB0B0B0))

// Diffs.
VARN_UI_TOKEN(diffAddedInk, pair(0x005B23, 0x78ED95))
VARN_UI_TOKEN(diffRemovedInk, pair(0x8A1520, 0xFFA0A3))
VARN_UI_TOKEN(fileChipAddedInk, pair(0x005B23, 0x278A1E))
VARN_UI_TOKEN(fileChipRemovedInk, pair(0x8A1520, 0xD63B49))
VARN_UI_TOKEN(fileChipHalo, scaled(SC::white, 0.05))
const PaletteColor& diffViewerFileHeaderFill() {
  // In light the header has no fill and shows what lies under it; in dark it gets an opaque grey.
  static const PaletteColor dark = fixed(0x303030);
  static const PaletteColor token = sides(system(SC::clear), dark);
  return token;
}
VARN_UI_TOKEN(diffViewerPatchFill, pair(0xFFFFFF, 0x000000))
VARN_UI_TOKEN(diffViewerGutterFill, pair(0xF3F3F3, 0x0A0A0A))
VARN_UI_TOKEN(diffViewerGutterInk, pair(0x5D5D5D, 0xA2A2A2))
VARN_UI_TOKEN(diffViewerAddedFill, pair(0xE6F4EA, 0x233B26))
VARN_UI_TOKEN(diffViewerAddedGutter, pair(0xD0ECD7, 0x23542B))
VARN_UI_TOKEN(diffViewerRule, pair(0xE4E4E4, 0x1A1919))
VARN_UI_TOKEN(turnDiffHeader, pair(0xEFEFF0, 0x414141))
VARN_UI_TOKEN(turnDiffSurface, pair(0xFAFAFA, 0x303030))
VARN_UI_TOKEN(turnDiffRule, pair(0xDCDCDD, 0x454548))

// Code and Markdown.
VARN_UI_TOKEN(codePlain, pair(0x383A42, 0xABB2BF))
VARN_UI_TOKEN(codeComment, pair(0x47664A, 0x69A875))
VARN_UI_TOKEN(codeString, pair(0x356A24, 0x98C379))
VARN_UI_TOKEN(codeKeyword, pair(0x7C3E9D, 0xC678DD))
VARN_UI_TOKEN(codeNumber, pair(0x075E97, 0x61AFEF))
VARN_UI_TOKEN(markdownCodeBackground, pair(0xF3F3F3, 0x212121))
VARN_UI_TOKEN(markdownCodeHeader, pair(0xF3F3F3, 0x212121))
VARN_UI_TOKEN(markdownCodeBorder, pair(0xD7D7D9, 0x2C2C2C))
VARN_UI_TOKEN(markdownTableRule, pair(0xE0E0E0, 0x2F2F2F))
VARN_UI_TOKEN(markdownTableHeaderRule, pair(0xE0E0E0, 0x2F2F2F))
VARN_UI_TOKEN(dataAlternateRow, level(4, 0.35f))
VARN_UI_TOKEN(dataHeaderBackground, level(4, 0.18f))
VARN_UI_TOKEN(inlineCodeSpanBackground, system(SC::clear))
VARN_UI_TOKEN(inlineCodeSpanForeground, pair(0x5D5D5D, 0x8D8D94))
const PaletteColor& blockquoteMarker() {
  // The two sides are separate tokens because their strengths differ: 0.09 of black against 0.19
  // of white.
  static const PaletteColor light = scaled(SC::black, 0.09);
  static const PaletteColor dark = scaled(SC::white, 0.19);
  static const PaletteColor token = sides(light, dark);
  return token;
}

// User message bubbles.
VARN_UI_TOKEN(bubbleUserBackground, pair(0xEDF4FF, 0x020562))
VARN_UI_TOKEN(bubbleUserForeground, pair(0x2351D9, 0xDBE6FF, ColorSpace::displayP3))
VARN_UI_TOKEN(userBubbleFill, fixed(0x020562))
VARN_UI_TOKEN(userBubbleInk, system(SC::white))

// Icon tiles.
VARN_UI_TOKEN(tileAccount, system(SC::blue))
VARN_UI_TOKEN(tileCloudSync, system(SC::cyan))
VARN_UI_TOKEN(tilePush, system(SC::red))
VARN_UI_TOKEN(tilePro, system(SC::yellow))
VARN_UI_TOKEN(tileAppIcon, system(SC::purple))
VARN_UI_TOKEN(tileSkin, system(SC::indigo))
VARN_UI_TOKEN(tileTheme, system(SC::black))
VARN_UI_TOKEN(tileLanguage, system(SC::teal))
VARN_UI_TOKEN(tileDebug, system(SC::gray))
VARN_UI_TOKEN(tileConsole, system(SC::gray))

// CRT-style keypad.
VARN_UI_TOKEN(crtPhosphor, fixedRgb(0.93, 0.91, 0.85))
VARN_UI_TOKEN(crtAmber, fixedRgb(0.85, 0.62, 0.25))
VARN_UI_TOKEN(crtKeyFill, scaled(SC::white, 0.1))
VARN_UI_TOKEN(crtKeyFillRaised, scaled(SC::white, 0.22))
VARN_UI_TOKEN(crtKeyDivider, scaled(SC::white, 0.2))
VARN_UI_TOKEN(crtKeyInk, system(SC::black))

// Marks of shown text: a translucent amber over whatever the text stands on,
// light or dark, which no code span, selection or surface of the views draws.
VARN_UI_TOKEN(shownMark, PaletteColor{palette_kind::Fixed{Rgba{1.0, 0.62, 0.04, 0.4}}})

#undef VARN_UI_TOKEN

const LinearGradient& planCardFill() {
  // Runs diagonally between opposite corners of the unit square. The light stops are equal, so
  // light is flat; in dark the grey goes from 0x15 to 0x10. The stops are tokens, so one gradient
  // serves both appearances.
  static const LinearGradient gradient{
      {{pair(0xF3F3F3, 0x151515), 0}, {pair(0xF3F3F3, 0x101010), 1}}, UnitPoint{0, 0}, UnitPoint{1, 1}};
  return gradient;
}

// Four fixed colours at even thirds, the same in both appearances. They refer to no other token,
// so the gradient can be built and returned by value.
LinearGradient aiSpectrum() {
  return LinearGradient{{{fixedRgb(1.0, 0.392, 0.51), 0},
                         {fixedRgb(0.714, 0.306, 1.0), 1.0 / 3},
                         {fixedRgb(0.039, 0.518, 1.0), 2.0 / 3},
                         {fixedRgb(0.165, 0.765, 0.635), 1}},
                        UnitPoint{0, 0},
                        UnitPoint{1, 1}};
}

namespace {
bool dark(ColorScheme scheme) { return scheme == ColorScheme::dark; }
// A grey for the dark scheme, a foreground level otherwise.
PaletteColor greyOrLevel(ColorScheme scheme, int greyLevel, int foreground) {
  // The grey is given on the scale of 0 to 255 and is opaque, 175 becoming about 0.69. The
  // foreground level, from 1 to 4, is translucent and lets the surface show through.
  return dark(scheme) ? grey(greyLevel / 255.0) : level(foreground);
}
}  // namespace

// These functions choose by the scheme passed in, and the token they return is then resolved
// against an environment. A level or system colour still follows that environment's appearance, so
// scheme and appearance should agree. Results are returned by value, which works because whatever
// they point to is static.
PaletteColor conversationNavigationInk(ColorScheme scheme) { return dark(scheme) ? system(SC::white) : level(1); }
PaletteColor conversationNavigationMoreInk(ColorScheme scheme) { return greyOrLevel(scheme, 244, 1); }
// Borrowed from the summary ink, so a change there changes this one too.
PaletteColor conversationNavigationContext(ColorScheme scheme) { return subagentSummaryInk(scheme); }
PaletteColor subagentDetailInk(ColorScheme scheme) { return greyOrLevel(scheme, 205, 2); }
PaletteColor subagentSummaryInk(ColorScheme scheme) { return greyOrLevel(scheme, 175, 2); }
PaletteColor selectorChevron(ColorScheme scheme) { return greyOrLevel(scheme, 62, 3); }
PaletteColor proSecondaryInk(ColorScheme scheme) { return dark(scheme) ? level(2) : contentSecondary(); }
// The dark scheme has its own fixed green; otherwise this is a copy of success(), which follows
// the system green.
PaletteColor subagentCompletedName(ColorScheme scheme) { return dark(scheme) ? fixed(0x28854F) : success(); }
PaletteColor attentionDot(ColorScheme scheme) { return dark(scheme) ? fixed(0x30D158) : fixed(0x008A2E); }
// The wash exists only in the dark scheme, as white at 0.055; otherwise it is clear.
PaletteColor sidebarUtilityWash(ColorScheme scheme) { return dark(scheme) ? scaled(SC::white, 0.055) : system(SC::clear); }
PaletteColor attentionReadingBackground(ColorScheme scheme) { return dark(scheme) ? fixed(0x1C1C1E) : system(SC::white); }
PaletteColor attentionReadingInk(ColorScheme scheme) { return dark(scheme) ? fixed(0xF2F2F7) : fixed(0x1C1C1E); }
PaletteColor attentionCloseBackground(ColorScheme scheme) { return dark(scheme) ? fixed(0x3A3A3C) : fixed(0xE5E5EA); }
PaletteColor attentionPageCurrent(ColorScheme scheme) { return dark(scheme) ? system(SC::white) : grey(0.11); }
PaletteColor attentionPageOther(ColorScheme scheme) { return dark(scheme) ? grey(0.7) : grey(0.36); }
PaletteColor guidePageBackground(ColorScheme scheme) { return dark(scheme) ? fixed(0x141312) : fixed(0xFAFAF7); }

PaletteColor sidebarDisclosureInk(ColorScheme scheme, Contrast contrast) {
  // Only dark at standard contrast gets the fixed grey, about 0.51 and opaque. Light, and dark at
  // increased contrast, use level 2, which in dark is white at 0.55.
  return dark(scheme) && contrast == Contrast::standard ? grey(130 / 255.0) : level(2);
}

PaletteColor questionPencil(Contrast contrast) {
  // Static although the result is returned by value: the copy still points to both sides after the
  // function has returned.
  static const PaletteColor light = scaled(SC::black, 0.42);
  static const PaletteColor darkSide = scaled(SC::white, 0.67);
  // Increased contrast uses one token for both appearances, with an alpha of 0.85 * 0.8 = 0.68,
  // against 0.42 of black in light and 0.67 of white in dark otherwise.
  return contrast == Contrast::increased ? scaled(SC::primary, 0.8) : sides(light, darkSide);
}

PaletteColor questionDivider(Contrast contrast) {
  // Static for the same reason as in questionPencil: the returned token points to them.
  static const PaletteColor light = scaled(SC::black, 0.1);
  static const PaletteColor darkSide = scaled(SC::white, 0.15);
  // At increased contrast the alpha is 0.85 * 0.35, about 0.3, in place of 0.1 in light or 0.15 in
  // dark.
  return contrast == Contrast::increased ? scaled(SC::primary, 0.35) : sides(light, darkSide);
}

}  // namespace palette

namespace composer_colors {
const PaletteColor& focusedDarkFill() {
  // A fixed value that resolves to this dark grey in any environment, so the caller has to pick it
  // for dark only.
  static const PaletteColor token = grey(15 / 255.0);
  return token;
}
const PaletteColor& fullscreenDarkFill() {
  static const PaletteColor token = fixed(0x1C1C1E);
  return token;
}
const LinearGradient& newThreadFocusedDarkFill() {
  // Vertical and barely graded, from grey 25 at the top to 24 at the bottom.
  static const LinearGradient gradient{{{grey(25 / 255.0), 0}, {grey(24 / 255.0), 1}}, UnitPoint{0.5, 0}, UnitPoint{0.5, 1}};
  return gradient;
}
const LinearGradient& newThreadFocusedDarkStroke() {
  // White that is strongest at the two ends: 0.15 at the top, down to 0.095 at 32 percent, level
  // until 68 percent, then up to 0.145 at the bottom. The two equal middle stops keep the stretch
  // between them flat.
  static const LinearGradient gradient{{{scaled(SystemColor::white, 0.15), 0},
                                        {scaled(SystemColor::white, 0.095), 0.32},
                                        {scaled(SystemColor::white, 0.095), 0.68},
                                        {scaled(SystemColor::white, 0.145), 1}},
                                       UnitPoint{0.5, 0},
                                       UnitPoint{0.5, 1}};
  return gradient;
}
}  // namespace composer_colors

Rgba materialFill(Material material, Appearance appearance) {
  // Every material other than ultraThin gets 0.8. The grey depends on the appearance alone.
  const double opacity = material == Material::ultraThin ? 0.35 : 0.8;
  return appearance == Appearance::light ? Rgba{0xF6 / 255.0, 0xF6 / 255.0, 0xF6 / 255.0, opacity}
                                         : Rgba{0x28 / 255.0, 0x28 / 255.0, 0x28 / 255.0, opacity};
}

// Works out the opaque colour seen when the material lies over the content canvas, for drawing it
// without blending. In light, a fill of 0.8 at opacity 0.5 has a strength of 0.4, so red is 246 *
// 0.4 + 255 * 0.6, about 251 of 255.
Rgba materialGround(Material material, Appearance appearance, double opacity) {
  const Rgba fill = materialFill(material, appearance);
  const Rgba canvas = resolve(palette::contentCanvas(), ColorEnvironment{appearance});
  // A NaN would pass through the clamp and spoil every channel, so anything not finite counts as
  // full opacity; other values are held to 0 through 1.
  const double strength = fill.alpha * (std::isfinite(opacity) ? std::clamp(opacity, 0.0, 1.0) : 1.0);
  // Plain source-over on one channel. The result can be given an alpha of 1 because contentCanvas
  // is opaque in both appearances.
  const auto mix = [&](double over, double under) { return over * strength + under * (1 - strength); };
  return Rgba{mix(fill.red, canvas.red), mix(fill.green, canvas.green), mix(fill.blue, canvas.blue), 1};
}

std::span<const NamedPaletteColor> paletteTable() {
  // One list macro supplies each name twice, as text and as the address of the palette function,
  // so the two can't drift apart. A listed name without a function doesn't compile. Building the
  // table calls none of the functions, so it makes no tokens.
  static const NamedPaletteColor table[] = {
#define VARN_UI_TABLE_ENTRY(name) {#name, &palette::name},
      VARN_UI_PALETTE_TOKENS(VARN_UI_TABLE_ENTRY)
#undef VARN_UI_TABLE_ENTRY
  };
  // The span only views the table, which is static and so outlasts any caller.
  return table;
}

}  // namespace varn::ui
