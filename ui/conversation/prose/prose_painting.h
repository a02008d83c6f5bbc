#pragma once
// Settled agent prose as styled text: the hand-painted form of a paragraph
// or heading (path-like code spans with a dimmed directory, web links in
// their own colour and weight with a globe in front, annotation references
// with their own colour and a separating space), and the ordinary rendering
// of the same block that the painter declines for. Both carry each link's
// destination as an anchor; the views open it through the environment.

#include <QColor>
#include <QImage>

#include <optional>
#include <string_view>
#include <vector>

#include "markdown/paint_runs.h"
#include "ui/conversation/styled_text.h"
#include "ui/theme/typography.h"

namespace varn::ui {

class ThemeObject;

namespace prose {

struct ProsePainting {
  double bodyPointSize = 17;  // after the user's text size
  double bodyScale = 1;       // 1 for paragraphs; larger for headings
  std::optional<FontWeight> headingWeight;  // imposed on every run that is not strong
  std::optional<QColor> baseInk;            // the ink of ordinary prose; none: the primary colour
  bool processText = false;                 // the process theme's secondary text colour
  // The user bubble's theme: links underlined in the text's own ink, code
  // spans monospaced in it, nothing hand-painted.
  bool userBubble = false;
  double lineSpacing = 0;                   // points between lines
  // Text a user approves (a plan): every run draws its invisible format
  // characters as marks, as code always does, and the look-alike letters of
  // its words that mix scripts (code marks every look-alike).
  bool marksAll = false;
};

// A code span is drawn in a monospaced font this much smaller than the
// text around it.
inline constexpr double kCodeSpanScale = 16.0 / 17;
// The globe before a web link is drawn in the regular font this much
// smaller than the text around it.
inline constexpr double kGlobeScale = 0.75;
// Whether a run is (part of) a code span.
bool isCodeRun(markdown::PaintRun::Kind kind);

// The hand-painted text of one block's HTML, globes included; no value when
// nothing in it needs painting or the HTML is outside the painter's subset.
std::optional<StyledText> paintedBlock(std::string_view html, const ProsePainting& painting, const ThemeObject& theme);
// The same of the runs the painter read from it (paintedRuns), or of a
// stretch of them.
std::optional<StyledText> paintedText(const std::vector<markdown::PaintRun>& runs, const ProsePainting& painting,
                                      const ThemeObject& theme);

// The ordinary rendering of a block's runs in the prose theme.
StyledText ordinaryBlock(const std::vector<markdown::PaintRun>& runs, const ProsePainting& painting,
                         const ThemeObject& theme);

// The label of a paragraph, heading or table cell: painted when the painter
// paints it, else ordinary.
StyledText proseLabel(std::string_view html, const std::vector<markdown::PaintRun>& runs,
                      const ProsePainting& painting, const ThemeObject& theme);

// The globe in front of web links: 166 by 152 pixels, drawn once in white
// (a template the text colour fills); null when no image could be made.
const QImage& webLinkGlobe();

}  // namespace prose

}  // namespace varn::ui
