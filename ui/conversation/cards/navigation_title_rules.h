#pragma once
// The conversation's navigation bar, as rules without Qt: the context line
// under the title (project and host, trimmed, joined by a middle dot) and
// the three dots of the more menu's label, drawn as 128-sided polygons of a
// fixed size around the frame's middle.

#include <optional>
#include <string>
#include <vector>

#include "ui/conversation/cards/card_layout_rules.h"
#include "ui/theme/theme_tokens.h"

namespace varn::ui::conversation::NavigationTitleRules {

// Project then host, each trimmed of white space and line breaks, the empty
// ones left out, each where it could reorder the other in an isolate of
// its own (TextIsolation::amidText), joined with " · "; empty when nothing
// is left.
std::string context(const std::optional<std::string>& projectName, const std::optional<std::string>& hostName);

// The more glyph in a rectangle: three dots of diameter 4.35 points whose
// centres lie 70/9 points apart on a line through the middle plus (2/3,
// 1/3) point, each a closed polygon of 128 vertices from angle 0.
std::vector<PathCommand> moreGlyphPath(double x, double y, double width, double height);
inline constexpr double kDotDiameter = tokens::control_conversation::moreDotSide;
inline constexpr double kDotSpacing = tokens::control_conversation::moreDotStride;
inline constexpr int kDotVertices = 128;

}  // namespace varn::ui::conversation::NavigationTitleRules
