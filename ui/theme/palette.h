#pragma once
// The colour vocabulary of every view: each colour, fill and stroke a view
// draws is one named token here, so the light and dark appearances are decided
// in one place.
//
// A token is a description, resolved against a `ColorEnvironment` (the
// appearance in effect and the platform's standard colours) each time it is
// drawn; nothing resolved is cached. Kinds:
//   - a light/dark pair of 24-bit values (0xRRGGBB; the top byte is ignored);
//     the light side is sRGB, the dark side in the pair's colour space;
//   - a fixed sRGB colour; a standard colour of the platform (which may itself
//     adapt to the appearance);
//   - an opacity variant: another token (or standard colour) with its opacity
//     multiplied by a factor;
//   - a pair of expressions: two other tokens, one per appearance;
//   - a level of the current foreground style, the system fill style at a
//     level, the current tint.
// Resolution: an appearance that is the standard light one takes the light
// side; the dark one, and any appearance that matches neither, the dark side.
//
// Stored tokens are built once, on first access (function-local statics, so
// concurrent first readers build one value), and returned by reference
// afterwards; every accessor and `resolve` may be called from any thread.
//
// `paletteTable()` lists every stored token and level by name, in declaration
// order, for the one place that hands tokens to the views.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <variant>
#include <vector>

namespace varn::ui {

enum class ColorSpace { sRGB, displayP3 };

// Red, green, blue and opacity between 0 and 1.
struct Rgba {
  double red = 0;
  double green = 0;
  double blue = 0;
  double alpha = 1;
  ColorSpace space = ColorSpace::sRGB;
  friend bool operator==(const Rgba&, const Rgba&) = default;
};

// 0xRRGGBB as an opaque colour: each component n/255.
Rgba rgb24(std::uint32_t value, ColorSpace space = ColorSpace::sRGB);

enum class Appearance { light, dark, unmatched };
enum class ColorScheme { light, dark };
enum class Contrast { standard, increased };

enum class SystemColor {
  blue, green, orange, red, yellow, cyan, purple, indigo, teal, gray,
  black, white, clear, accent, primary, secondary
};

// What a token is resolved against. The standard colours of the platform
// (Linux has none of its own for these roles: the companion uses the values of
// the design's reference platform, `standardColor`).
struct ColorEnvironment {
  Appearance appearance = Appearance::light;
  // The accent colour and the current tint; none: the platform's, its blue
  // of the appearance (as the reference platform's default accent).
  std::optional<Rgba> accent = std::nullopt;
  friend bool operator==(const ColorEnvironment&, const ColorEnvironment&) = default;
};

Rgba standardColor(SystemColor color, Appearance appearance, const ColorEnvironment& environment);
// Foreground levels 1 (primary) to 4 (quaternary); the system fill style levels 1 to 4.
Rgba foregroundLevel(int level, Appearance appearance);
Rgba systemFill(int level, Appearance appearance);

struct PaletteColor;

namespace palette_kind {
struct Pair {
  std::uint32_t light = 0;
  std::uint32_t dark = 0;
  ColorSpace darkSpace = ColorSpace::sRGB;
};
struct Fixed {
  Rgba value;
};
struct System {
  SystemColor color = SystemColor::clear;
};
// `base` with its opacity multiplied by `factor` (the base keeps adapting).
struct Scaled {
  const PaletteColor* base = nullptr;
  double factor = 1;
};
// One token per appearance, each evaluated anew at every resolution.
struct Expressions {
  const PaletteColor* light = nullptr;
  const PaletteColor* dark = nullptr;
};
// A level of the current foreground style at an opacity (1 to 4).
struct Level {
  int level = 1;
  float opacity = 1;
};
// The system fill style at a level and opacity.
struct Fill {
  int level = 1;
  float opacity = 1;
};
struct Tint {};
}  // namespace palette_kind

struct PaletteColor {
  std::variant<palette_kind::Pair, palette_kind::Fixed, palette_kind::System, palette_kind::Scaled,
               palette_kind::Expressions, palette_kind::Level, palette_kind::Fill, palette_kind::Tint>
      kind;
};

// The colour of a token in an environment.
Rgba resolve(const PaletteColor& token, const ColorEnvironment& environment);

// A linear gradient from `start` to `end` (unit points: 0,0 top leading;
// 1,1 bottom trailing), stops evenly spread when built from a colour list.
struct UnitPoint {
  double x = 0;
  double y = 0;
  friend bool operator==(const UnitPoint&, const UnitPoint&) = default;
};
struct GradientStop {
  PaletteColor color;
  double location = 0;
};
struct LinearGradient {
  std::vector<GradientStop> stops;
  UnitPoint start;
  UnitPoint end{1, 1};
};

// The stored tokens and the four levels, by role (values in palette.cpp).
#define VARN_UI_PALETTE_TOKENS(X)                                                                         \
  /* surfaces and fills */                                                                                \
  X(contentCanvas) X(surfaceSecondary) X(surfaceTertiary) X(selectorPanelBackground)                      \
  X(approvalPanelBackground) X(draftSettingsRow) X(embeddedFill) X(mutedFill) X(selectionBackground)      \
  X(clear)                                                                                                \
  /* text and glyph ink */                                                                                \
  X(contentPrimary) X(contentSecondary) X(contentTertiary) X(inkSecondaryColor) X(ink) X(inkSecondary)    \
  X(inkTertiary) X(hairline) X(contentLink) X(webLink) X(onAccent) X(onActionPrimary) X(selectorPanelInk) \
  /* accents and actions */                                                                               \
  X(accent) X(ambientAccent) X(liveMark) X(primaryAction) X(actionPrimary) X(composerAction)              \
  X(composerToolbarGlyphDark) X(archiveActionFill) X(aiSpectrumStatic) X(disabledTrack) X(opacityMask)    \
  /* status */                                                                                            \
  X(success) X(waiting) X(failure) X(attentionBadge) X(attentionBadgeInk) X(beaconOn) X(beaconOff)        \
  /* borders and rules */                                                                                 \
  X(contentBorderDefault) X(turnProcessDivider)                                                           \
  /* home list and sidebar */                                                                             \
  X(homeScopeSelection) X(warmGrayHomeScopeSelection) X(homeScopeSecondary) X(homeScopeOnline)            \
  X(homeSectionChevron) X(unreadDotFill) X(sidebarCreateFill) X(sidebarCreateInk)                         \
  /* composer and queue */                                                                                \
  X(effortTrack) X(effortFilledDot) X(effortGaugeRemainder) X(queuedMixedPhotoFill)                       \
  X(queuedMixedPhotoBorder)                                                                               \
  /* approval sheet */                                                                                    \
  X(approvalRowBackground) X(approvalRowSeparator) X(approvalHeadingInk) X(approvalLinkInk)               \
  X(approvalRiskInk)                                                                                      \
  /* permission and question cards */                                                                     \
  X(permissionPrimaryFill) X(permissionPrimaryInk) X(permissionPreviewSurface) X(permissionDockSurface)   \
  X(permissionDockBorder) X(permissionActionBorder) X(choiceDockSurface) X(choiceDockWash)                \
  X(choiceDockBorder) X(questionOptionText) X(questionSecondaryText) X(questionPanelHeading)              \
  /* plan card, reader and sheet (planCardFill is a gradient, below) */                                   \
  X(planCardSurface) X(planCardBorder) X(planCardActionInk) X(planChipSurface) X(planReaderControl)       \
  X(planReaderControlInk) X(planReaderBorder) X(planSurface) X(planSheetPrimary) X(planSheetPlaceholder)  \
  /* tool output and reasoning */                                                                         \
  X(toolHeader) X(toolOutputBottom) X(toolOutputBorder) X(toolOutputCaption) X(reasoningDisclosure)       \
  /* diffs */                                                                                             \
  X(diffAddedInk) X(diffRemovedInk) X(fileChipAddedInk) X(fileChipRemovedInk) X(fileChipHalo)            \
  X(diffViewerFileHeaderFill) X(diffViewerPatchFill) X(diffViewerGutterFill) X(diffViewerGutterInk)       \
  X(diffViewerAddedFill) X(diffViewerAddedGutter) X(diffViewerRule) X(turnDiffHeader) X(turnDiffSurface)  \
  X(turnDiffRule)                                                                                         \
  /* code and Markdown */                                                                                 \
  X(codePlain) X(codeComment) X(codeString) X(codeKeyword) X(codeNumber) X(markdownCodeBackground)        \
  X(markdownCodeHeader) X(markdownCodeBorder) X(markdownTableRule) X(markdownTableHeaderRule)             \
  X(dataAlternateRow) X(dataHeaderBackground) X(inlineCodeSpanBackground) X(inlineCodeSpanForeground)     \
  X(blockquoteMarker)                                                                                     \
  /* user message bubbles */                                                                              \
  X(bubbleUserBackground) X(bubbleUserForeground) X(userBubbleFill) X(userBubbleInk)                      \
  /* icon tiles */                                                                                        \
  X(tileAccount) X(tileCloudSync) X(tilePush) X(tilePro) X(tileAppIcon) X(tileSkin) X(tileTheme)          \
  X(tileLanguage) X(tileDebug) X(tileConsole)                                                             \
  /* CRT-style keypad */                                                                                  \
  X(crtPhosphor) X(crtAmber) X(crtKeyFill) X(crtKeyFillRaised) X(crtKeyDivider) X(crtKeyInk)              \
  /* the marks a view draws in a host's text's stead (marked_text.h) */                                   \
  X(shownMark)

namespace palette {
#define VARN_UI_DECLARE_TOKEN(name) const PaletteColor& name();
VARN_UI_PALETTE_TOKENS(VARN_UI_DECLARE_TOKEN)
#undef VARN_UI_DECLARE_TOKEN

// The plan card's fill: stored, built once. The live activity spectrum: built
// anew on every call.
const LinearGradient& planCardFill();
LinearGradient aiSpectrum();

// Colours chosen by colour scheme (any scheme but dark takes the light branch).
PaletteColor conversationNavigationInk(ColorScheme scheme);
PaletteColor conversationNavigationMoreInk(ColorScheme scheme);
PaletteColor conversationNavigationContext(ColorScheme scheme);
PaletteColor subagentDetailInk(ColorScheme scheme);
PaletteColor subagentSummaryInk(ColorScheme scheme);
PaletteColor selectorChevron(ColorScheme scheme);
PaletteColor proSecondaryInk(ColorScheme scheme);
PaletteColor subagentCompletedName(ColorScheme scheme);
PaletteColor attentionDot(ColorScheme scheme);
PaletteColor sidebarUtilityWash(ColorScheme scheme);
PaletteColor attentionReadingBackground(ColorScheme scheme);
PaletteColor attentionReadingInk(ColorScheme scheme);
PaletteColor attentionCloseBackground(ColorScheme scheme);
PaletteColor attentionPageCurrent(ColorScheme scheme);
PaletteColor attentionPageOther(ColorScheme scheme);
PaletteColor guidePageBackground(ColorScheme scheme);
// Grey 130/255 only for the dark scheme with standard contrast.
PaletteColor sidebarDisclosureInk(ColorScheme scheme, Contrast contrast);
// The contrast decides here; the appearance still decides when drawn.
PaletteColor questionPencil(Contrast contrast);
PaletteColor questionDivider(Contrast contrast);
}  // namespace palette

// The composer's fixed colours (they do not change with the colour scheme).
namespace composer_colors {
const PaletteColor& focusedDarkFill();         // grey 15/255
const PaletteColor& fullscreenDarkFill();      // 0x1C1C1E
const LinearGradient& newThreadFocusedDarkFill();    // top to bottom: grey 25/255, grey 24/255
const LinearGradient& newThreadFocusedDarkStroke();  // white at 0.15, 0.095, 0.095, 0.145
}  // namespace composer_colors

// Background materials. Linux has none: a material's fill is the window
// background at an opacity (ultra-thin lets most of what lies behind show
// through); the surfaces over the scrolling content draw its ground.
enum class Material { ultraThin, regular };
namespace elevation {
inline constexpr Material floating = Material::ultraThin;
inline constexpr Material panel = Material::regular;
}  // namespace elevation
Rgba materialFill(Material material, Appearance appearance);
// The ground a material stands for over the scrolling content: its fill,
// at `opacity` of its own strength, laid over the content canvas and drawn
// opaque. The renderer blurs nothing, so nothing behind a floating surface
// may show through it; over the bare canvas it looks as the fill does.
Rgba materialGround(Material material, Appearance appearance, double opacity = 1);

struct NamedPaletteColor {
  std::string_view name;
  const PaletteColor& (*token)();
};
// Every stored token and level, in declaration order.
std::span<const NamedPaletteColor> paletteTable();

}  // namespace varn::ui
