#pragma once
// The one vocabulary of the views' drawn glyphs: a path as commands in
// points, the y axis pointing down. Every glyph's rules give their paths in
// it (the cards', home's and the composer's glyphs, the outline pencil), and
// `painterPath` (glyph_painter_path.h) is the one place that turns a path
// into a QPainterPath. Plain values; thread-safe.

#include <vector>

namespace varn::ui {

struct PathCommand {
  enum class Kind { move, line, quad, curve, close, ellipse, roundedRect };
  Kind kind = Kind::move;
  // move and line: the point x1, y1; quad: end x1, y1, control x2, y2;
  // curve: end x1, y1, first control x2, y2, second control x3, y3;
  // ellipse: the rectangle x1, y1, width x2, height y2; roundedRect: the
  // same rectangle with corner radius x3; close: nothing.
  double x1 = 0, y1 = 0, x2 = 0, y2 = 0, x3 = 0, y3 = 0;
  friend bool operator==(const PathCommand&, const PathCommand&) = default;
};

using GlyphPath = std::vector<PathCommand>;

}  // namespace varn::ui
