/*
 * Holds the table that pairs each glyph name with a function for its path, one for its stroke
 * width and, where needed, a line join. Path functions receive the item's width and height, so
 * each entry decides whether it stretches with both or keeps to the smaller side.
 */
#include "ui/conversation/conversation_qml_glyphs.h"

#include <algorithm>

#include "ui/conversation/cards/card_layout_rules.h"
#include "ui/conversation/cards/navigation_title_rules.h"
#include "ui/conversation/cards/tool_call_rules.h"
#include "ui/conversation/composer/composer_rules.h"
#include "ui/conversation/home/reference_glyph.h"

namespace varn::ui::conversation {

namespace {

// The table takes stroke widths as functions of a size; these two ignore it, so the line keeps its
// width however large the glyph is drawn.
double fixedStroke15(double) { return 1.5; }
double fixedStroke18(double) { return 1.8; }

// The terminal's box is 17.2 / 19 of the icon's side, centred in it.
GlyphPath terminalPath(double width, double height) {
  // In an item 19 wide and 25 high the smaller side gives a box of 17.2, placed at x = (19 - 17.2)
  // / 2 = 0.9 and y = (25 - 17.2) / 2 = 3.9.
  const double box = TerminalGlyph::boxSide(std::min(width, height));
  return TerminalGlyph::path((width - box) / 2, (height - box) / 2, box);
}

// A null stroke function, as for moreDots, marks a glyph that is filled and not stroked. Only
// planSteps names a line join; the other entries take the default of DrawnGlyph.
const DrawnGlyph kConversationGlyphs[] = {
    {"questionBubble", [](double w, double h) { return questionBubblePath(std::min(w, h)); }, questionBubbleStroke},
    {"planSteps", [](double w, double h) { return planStepsPath(0, 0, w, h); }, fixedStroke18, Qt::MiterJoin},
    {"terminal", terminalPath, TerminalGlyph::strokeWidth},
    {"moreDots", [](double w, double h) { return NavigationTitleRules::moreGlyphPath(0, 0, w, h); }, nullptr},
    {"folderOpen",
     [](double w, double h) { return TolmReferenceGlyph::path(TolmReferenceGlyph::Kind::folderOpen, {0, 0, w, h}); },
     fixedStroke15},
    {"compose",
     [](double w, double h) { return TolmReferenceGlyph::path(TolmReferenceGlyph::Kind::compose, {0, 0, w, h}); },
     fixedStroke15},
    {"plan", [](double w, double h) { return ComposerPlanGlyph::path(ComposerLayout::Rect{0, 0, w, h}); },
     fixedStroke18},
};

}  // namespace

std::span<const DrawnGlyph> conversationGlyphs() { return kConversationGlyphs; }

}  // namespace varn::ui::conversation
