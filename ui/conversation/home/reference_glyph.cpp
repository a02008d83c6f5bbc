/*
 * Keeps each glyph as a path in its own design coordinates and maps a copy of it into the
 * rectangle asked for, point by point. The two designs are built once, on first use, and shared by
 * later calls. The dot's opacity is worked out apart from them, from its arguments alone.
 */
#include "ui/conversation/home/reference_glyph.h"

#include <algorithm>

namespace varn::ui::conversation {

namespace {

using K = PathCommand::Kind;

PathCommand move(double x, double y) { return {K::move, x, y}; }
PathCommand line(double x, double y) { return {K::line, x, y}; }
// Takes the end point first and the two control points after it; QPainterPath::cubicTo wants the
// end point last.
PathCommand curve(double x, double y, double c1x, double c1y, double c2x, double c2y) {
  return {K::curve, x, y, c1x, c1y, c2x, c2y};
}
PathCommand closePath() { return {K::close}; }

const GlyphPath& composeDesign() {
  static const GlyphPath design = {
      // The page.
      move(19, 3), line(10, 3), curve(2, 11, 4, 3, 2, 5), line(2, 35), curve(10, 43, 2, 41, 4, 43), line(35, 43),
      curve(43, 35, 41, 43, 43, 41), line(43, 27),
      // The pencil.
      move(16.8, 21.8), line(34, 4.6), curve(42, 4.4, 37, 1.6, 39, 1.4), curve(41.5, 12.5, 45, 7.4, 44, 10),
      line(23.5, 30.5), line(15, 32), closePath()};
  return design;
}

const GlyphPath& folderDesign() {
  static const GlyphPath design = {
      // The back of the folder.
      move(5, 43), line(2.5, 11), curve(10, 2.5, 2.2, 6, 5, 2.5), line(20, 2.5), curve(27, 8, 23, 2.5, 24.5, 3.5),
      line(46, 8), curve(52, 13, 50, 8, 51.5, 9.5), line(53, 20),
      // The front flap.
      move(6, 42), line(14, 26), curve(21, 21, 16, 22, 17, 21), line(55, 21), curve(58, 26, 59, 21, 60, 22),
      line(50, 42), curve(44, 45, 49, 44, 47, 45), line(10, 45), curve(6, 42, 7, 45, 6, 44), closePath()};
  return design;
}

}  // namespace

GlyphPath TolmReferenceGlyph::path(Kind kind, GlyphRect rect) {
  const bool compose = kind == Kind::compose;
  const double side = compose ? 50 : 66;
  // Moves the drawing down within its box: the folder's points span y 2.5 to 45, so 9 leaves 11.5
  // units above and 12 below in the 66 unit box.
  const double dy = compose ? 2 : 9;
  const auto place = [&](double& x, double& y) {
    x = (x + 2) * rect.width / side + rect.x;
    y = (y + dy) * rect.height / side + rect.y;
  };
  GlyphPath out = compose ? composeDesign() : folderDesign();
  for (PathCommand& command : out) {
    if (command.kind == K::close) continue;
    place(command.x1, command.y1);
    if (command.kind == K::curve) {
      place(command.x2, command.y2);
      place(command.x3, command.y3);
    }
  }
  return out;
}

double LiveBreathingDotRules::opacity(bool reduceMotion, std::optional<double> capturePhase, bool breathing) {
  if (reduceMotion) return 1.0;
  // Reduced motion has already won over a capture here. A phase of 0.5 gives 0.4 + 0.6 * 0.5 =
  // 0.7.
  if (capturePhase) return kLowOpacity + (1.0 - kLowOpacity) * std::clamp(*capturePhase, 0.0, 1.0);
  return breathing ? 1.0 : kLowOpacity;
}

}  // namespace varn::ui::conversation
