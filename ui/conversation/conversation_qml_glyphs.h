#pragma once
// The conversation views' drawn glyphs, by the name a QML `DrawnGlyphItem`
// gives: the question heading's bubble, the plan card's steps, the tool
// cards' terminal and the navigation bar's more dots (cards/), the home
// headers' open folder and compose mark (home/), the composer's plan pill
// (composer/). The module hands the table to the item as it registers its
// types; a test holds the QML's names to it.

#include <span>

#include "ui/conversation/drawn_glyph_item.h"

namespace varn::ui::conversation {

// "questionBubble", "planSteps", "terminal" (the shell calls' prompt in a
// rounded square), "moreDots" (three filled dots, of a fixed size),
// "folderOpen" and "compose" (stretched to the item's rectangle), "plan"
// (the plan pill's list, scaled by the smaller side).
std::span<const DrawnGlyph> conversationGlyphs();

}  // namespace varn::ui::conversation
