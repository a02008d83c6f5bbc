/*
 * Stateless helpers that build the navigation bar's context line and the outline of its three-dot
 * glyph from their arguments and fixed tokens.
 */
#include "ui/conversation/cards/navigation_title_rules.h"

#include <cmath>
#include <numbers>

#include "support/text.h"
#include "ui/conversation/text_isolation.h"

namespace varn::ui::conversation::NavigationTitleRules {

std::string context(const std::optional<std::string>& projectName, const std::optional<std::string>& hostName) {
  std::string line;
  for (const auto* part : {&projectName, &hostName}) {
    if (!*part) continue;
    const std::string_view trimmed = support::trimWhitespaceAndNewlines(**part);
    if (trimmed.empty()) continue;
    // The separator goes in only once something precedes it, so a blank project with host "mac"
    // gives just the host, with no leading dot.
    if (!line.empty()) line += " \u00B7 ";
    line += TextIsolation::amidText(trimmed);
  }
  return line;
}

// Width and height only place the centre; the dots never scale.
std::vector<PathCommand> moreGlyphPath(double x, double y, double width, double height) {
  using K = PathCommand::Kind;
  const double cx = x + width / 2 + tokens::control_conversation::moreCenterX;
  const double cy = y + height / 2 + tokens::control_conversation::moreCenterY;
  const double radius = kDotDiameter / 2;
  std::vector<PathCommand> path;
  // Each dot takes 128 vertices and one close, so 3 * 129 = 387 commands.
  path.reserve(3 * (kDotVertices + 1));
  for (const double offset : {-kDotSpacing, 0.0, kDotSpacing}) {
    for (int k = 0; k < kDotVertices; ++k) {
      // k = 0 is the dot's rightmost point and k = 32 lies a quarter turn on, at cy + radius.
      const double angle = k * 2 * std::numbers::pi / kDotVertices;
      path.push_back({k == 0 ? K::move : K::line, cx + offset + radius * std::cos(angle), cy + radius * std::sin(angle)});
    }
    path.push_back({K::close});
  }
  return path;
}

}  // namespace varn::ui::conversation::NavigationTitleRules
