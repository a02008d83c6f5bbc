/*
 * Replays a glyph's commands in order onto a fresh QPainterPath; an empty list gives an empty
 * path.
 */
#include "ui/theme/glyph_painter_path.h"

#include <QRectF>

namespace varn::ui {

QPainterPath painterPath(const GlyphPath& commands) {
  QPainterPath path;
  for (const PathCommand& c : commands) {
    switch (c.kind) {
      case PathCommand::Kind::move:
        path.moveTo(c.x1, c.y1);
        break;
      case PathCommand::Kind::line:
        path.lineTo(c.x1, c.y1);
        break;
      case PathCommand::Kind::quad:
        // Commands hold the end point first, but Qt takes it last, after the controls; the cubic
        // case reorders in the same way.
        path.quadTo(c.x2, c.y2, c.x1, c.y1);
        break;
      case PathCommand::Kind::curve:
        path.cubicTo(c.x2, c.y2, c.x3, c.y3, c.x1, c.y1);
        break;
      case PathCommand::Kind::close:
        path.closeSubpath();
        break;
      case PathCommand::Kind::ellipse:
        path.addEllipse(QRectF(c.x1, c.y1, c.x2, c.y2));
        break;
      case PathCommand::Kind::roundedRect:
        // One radius serves both axes, as a length and not a percentage.
        path.addRoundedRect(QRectF(c.x1, c.y1, c.x2, c.y2), c.x3, c.x3);
        break;
    }
  }
  return path;
}

}  // namespace varn::ui
