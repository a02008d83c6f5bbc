#pragma once
// Every text and glyph font of the views. Text-style fonts scale with the
// user's text size setting; fixed-size ones ("system N") never do.
//
// A `FontToken` describes a font; `pointSize(token, textScale)` gives its size
// for a text scale (1 at the default size). Linux has no per-style dynamic
// type: the text styles take the sizes of the design's reference desktop
// platform and all grow with one scale factor, the desktop's font size over
// its default, held at the largest scale the views allow
// (`maxTextScale`, the counterpart of the third accessibility text size).
// Values and pure functions; thread-safe.

#include <optional>
#include <span>
#include <string_view>

namespace varn::ui {

enum class TextStyle {
  largeTitle, title, title2, title3, headline, body, callout, subheadline, footnote, caption, caption2
};
enum class FontWeight { regular, medium, semibold, bold };
enum class FontDesign { standard, monospaced };

struct FontToken {
  std::optional<TextStyle> style;  // a text-style font when set
  double fixedSize = 0;            // the size of a fixed-size font
  std::optional<FontWeight> weight;  // none: the style's own weight
  FontDesign design = FontDesign::standard;
  bool monospacedDigits = false;
  friend bool operator==(const FontToken&, const FontToken&) = default;
};

// The size of a text style at the default text size.
double basePointSize(TextStyle style);
// The weight a text style has when none is applied.
FontWeight baseWeight(TextStyle style);
// The largest text scale views allow: the body size at the third
// accessibility size over the default body size (40 / 17).
inline constexpr double maxTextScale = 40.0 / 17;
// A text-style font's size grows with `textScale` (held at `maxTextScale`
// and at no less than 1/2); a fixed-size font keeps its size.
double pointSize(const FontToken& font, double textScale);
FontWeight weight(const FontToken& font);

constexpr FontToken textStyle(TextStyle style, std::optional<FontWeight> weight = std::nullopt,
                              FontDesign design = FontDesign::standard) {
  return FontToken{style, 0, weight, design, false};
}
constexpr FontToken systemFont(double size, std::optional<FontWeight> weight = std::nullopt,
                               FontDesign design = FontDesign::standard) {
  return FontToken{std::nullopt, size, weight, design, false};
}
// The font with the monospaced design / with monospaced digits.
FontToken mono(FontToken font);
FontToken metric(FontToken font);

namespace typography {
inline constexpr FontToken body = textStyle(TextStyle::body);
inline constexpr FontToken callout = textStyle(TextStyle::callout);
inline constexpr FontToken control = textStyle(TextStyle::subheadline);
inline constexpr FontToken metadata = textStyle(TextStyle::caption);
inline constexpr FontToken fine = textStyle(TextStyle::caption2);
inline constexpr FontToken heading = textStyle(TextStyle::headline);
inline constexpr FontToken title = textStyle(TextStyle::title3);
inline constexpr FontToken footnote = textStyle(TextStyle::footnote);
inline constexpr FontToken sidebarDestination = textStyle(TextStyle::title2);
inline constexpr FontToken conversationTitle = textStyle(TextStyle::subheadline, FontWeight::semibold);
inline constexpr FontToken conversationContext = textStyle(TextStyle::caption);
inline constexpr FontToken sectionLabel = textStyle(TextStyle::callout, FontWeight::semibold);
inline constexpr FontToken homeProjectsLabel = textStyle(TextStyle::body, FontWeight::semibold);
inline constexpr FontToken projectLabel = textStyle(TextStyle::callout, FontWeight::medium);
inline constexpr FontToken code = systemFont(13, FontWeight::regular, FontDesign::monospaced);
inline constexpr FontToken attentionCloseGlyph = systemFont(14, FontWeight::semibold);
inline constexpr FontToken commandCountProbe = systemFont(1);
inline constexpr FontToken layoutProbe = systemFont(11, std::nullopt, FontDesign::monospaced);
inline constexpr FontToken crtReadout = systemFont(12, std::nullopt, FontDesign::monospaced);
inline constexpr double calloutPointSize = 16;
inline constexpr double thinkingDisclosurePointSize = 10.5;
inline constexpr double mdCodeBlockScale = 0.85;
inline constexpr double mdInlineCodeScale = 16.0 / 17;
FontToken homeSearchIcon(double size);       // regular
FontToken homeSearchEntryIcon(double size);  // semibold
FontToken homeSearchCloseIcon(double size);  // medium

// Font tokens of the component families.
inline constexpr FontToken composerActionIcon = systemFont(16, FontWeight::semibold);
inline constexpr FontToken composerStopIcon = systemFont(12.5, FontWeight::bold);
inline constexpr FontToken composerDictationIcon = systemFont(18, FontWeight::medium);
inline constexpr FontToken composerPlanCloseGlyph = systemFont(9, FontWeight::semibold);
inline constexpr FontToken composerAddIcon = systemFont(20, FontWeight::regular);
inline constexpr FontToken composerFileChipCount = textStyle(TextStyle::caption2, std::nullopt, FontDesign::monospaced);
inline constexpr FontToken planCardHeaderLabel = metadata;
inline constexpr FontWeight planCardActionGlyphWeight = FontWeight::bold;
inline constexpr FontWeight planReaderGlyphWeight = FontWeight::semibold;
inline constexpr FontToken toolCardShellTitle = textStyle(TextStyle::callout, FontWeight::medium);
inline constexpr FontToken toolCardShellStatus = fine;
FontToken toolCardShellBody(double size);  // regular, monospaced
inline constexpr FontToken pageStatusTitle = body;
inline constexpr FontToken pageStatusHint = footnote;
inline constexpr FontToken provisioningTitle = textStyle(TextStyle::largeTitle, FontWeight::semibold);
inline constexpr FontToken provisioningArtworkFallback = systemFont(40, FontWeight::semibold);
inline constexpr FontToken provisioningCompletionIcon = systemFont(44);
inline constexpr FontToken mdCodeBlockBody = systemFont(12, FontWeight::regular, FontDesign::monospaced);
inline constexpr FontToken mdCodeBlockCopyGlyph = systemFont(14.75, FontWeight::semibold);
inline constexpr FontToken mdCodeBlockCopiedGlyph = systemFont(16, FontWeight::medium);
FontToken mdCodeBlockLanguage(double size);  // medium
FontToken mdListMarker(double size);         // default weight
inline constexpr FontToken mdContextFoldSummary = fine;
inline constexpr FontToken mdContextFoldContent = fine;
}  // namespace typography

// The derived and alias font tokens the views read by name: X(name, font),
// the font written inside namespace typography.
#define VARN_UI_FONT_TOKENS(X)                                                                            \
  X(body, body) X(callout, callout) X(control, control) X(metadata, metadata) X(fine, fine)               \
  X(fineDigits, metric(fine)) X(heading, heading) X(title, title) X(footnote, footnote)                   \
  X(sidebarDestination, sidebarDestination) X(conversationTitle, conversationTitle)                       \
  X(conversationContext, conversationContext) X(sectionLabel, sectionLabel)                               \
  X(homeProjectsLabel, homeProjectsLabel) X(projectLabel, projectLabel) X(code, code)                     \
  X(attentionCloseGlyph, attentionCloseGlyph) X(commandCountProbe, commandCountProbe)                     \
  X(layoutProbe, layoutProbe) X(crtReadout, crtReadout)                                                   \
  /* text styles the companion's panes name directly */                                                   \
  X(largeTitle, textStyle(TextStyle::largeTitle)) X(title2, textStyle(TextStyle::title2))                 \
  X(title3, textStyle(TextStyle::title3)) X(headline, textStyle(TextStyle::headline))                     \
  X(subheadline, textStyle(TextStyle::subheadline))                                                       \
  X(subheadlineSemibold, textStyle(TextStyle::subheadline, FontWeight::semibold))                         \
  X(calloutMedium, textStyle(TextStyle::callout, FontWeight::medium)) X(caption, textStyle(TextStyle::caption)) \
  X(caption2, textStyle(TextStyle::caption2))                                                             \
  X(captionSemibold, textStyle(TextStyle::caption, FontWeight::semibold))                                 \
  X(caption2Semibold, textStyle(TextStyle::caption2, FontWeight::semibold))

struct NamedFontToken {
  std::string_view name;
  FontToken font;
};
// VARN_UI_FONT_TOKENS by name, in its order.
std::span<const NamedFontToken> fontTable();

}  // namespace varn::ui
