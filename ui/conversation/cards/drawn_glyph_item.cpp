/*
 * Paints one of a few line glyphs, chosen by name, in a given colour and line width. The setters
 * store a value and emit changed, which the constructor ties to a repaint; paint then gets the
 * outline from the matching rules, converts it to a QPainterPath and strokes it, or fills it for
 * the dots. Two converters are needed because the outlines come in two command formats.
 */
#include "ui/conversation/cards/drawn_glyph_item.h"

#include <QPainter>
#include <QPainterPath>

#include "ui/conversation/cards/card_layout_rules.h"
#include "ui/conversation/cards/navigation_title_rules.h"
#include "ui/conversation/cards/tool_call_rules.h"
#include "ui/conversation/home/reference_glyph.h"

namespace varn::ui::conversation {

namespace {

// For move, line and curve the end point is in x1, y1, so a curve's control points in x2 to y3 go
// to cubicTo ahead of it. For ellipse and roundedRect, x1, y1 is the top left corner and x2, y2
// the width and height, with x3 as the radius of both corner axes.
QPainterPath painterPath(const std::vector<PathCommand>& commands) {
  QPainterPath path;
  for (const PathCommand& c : commands) {
    switch (c.kind) {
      case PathCommand::Kind::move:
        path.moveTo(c.x1, c.y1);
        break;
      case PathCommand::Kind::line:
        path.lineTo(c.x1, c.y1);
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
        path.addRoundedRect(QRectF(c.x1, c.y1, c.x2, c.y2), c.x3, c.x3);
        break;
    }
  }
  return path;
}

// The home headers' outlines, scaled into the whole rectangle.
QPainterPath referencePath(TolmReferenceGlyph::Kind kind, double width, double height) {
  QPainterPath path;
  for (const GlyphPathElement& e : TolmReferenceGlyph::path(kind, {0, 0, width, height})) {
    switch (e.kind) {
      case GlyphPathElement::Kind::moveTo:
        path.moveTo(e.to.x, e.to.y);
        break;
      case GlyphPathElement::Kind::lineTo:
        path.lineTo(e.to.x, e.to.y);
        break;
      case GlyphPathElement::Kind::cubicTo:
        path.cubicTo(e.c1.x, e.c1.y, e.c2.x, e.c2.y, e.to.x, e.to.y);
        break;
      case GlyphPathElement::Kind::close:
        path.closeSubpath();
        break;
    }
  }
  return path;
}

}  // namespace

DrawnGlyphItem::DrawnGlyphItem(QQuickItem* parent) : QQuickPaintedItem(parent) {
  setAntialiasing(true);
  // The setters need no update() of their own; a new property that affects drawing must emit
  // changed as well.
  connect(this, &DrawnGlyphItem::changed, this, [this] { update(); });
}

void DrawnGlyphItem::paint(QPainter* painter) {
  const bool folder = glyph_ == QLatin1String("folderOpen");
  if (folder || glyph_ == QLatin1String("compose")) {
    QPen pen(color_);
    // A width of zero or less means the glyph's own default, here 1.5; the other stroked glyphs
    // below treat it likewise.
    pen.setWidthF(lineWidth_ > 0 ? lineWidth_ : 1.5);
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    pen.setMiterLimit(10);
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setPen(pen);
    painter->setBrush(Qt::NoBrush);
    painter->drawPath(referencePath(
        folder ? TolmReferenceGlyph::Kind::folderOpen : TolmReferenceGlyph::Kind::compose, width(), height()));
    return;
  }
  const bool bubble = glyph_ == QLatin1String("questionBubble");
  const bool terminal = glyph_ == QLatin1String("terminal");
  // Filled without a pen, so the line width has no effect on this glyph.
  if (glyph_ == QLatin1String("moreDots")) {
    // Three filled dots of a fixed size, not scaled with the frame.
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setPen(Qt::NoPen);
    painter->setBrush(color_);
    painter->drawPath(painterPath(NavigationTitleRules::moreGlyphPath(0, 0, width(), height())));
    return;
  }
  // The shorter side sizes the terminal and the bubble, so they keep their proportions in an
  // oblong item.
  const double side = std::min(width(), height());
  std::vector<PathCommand> commands;
  double stroke = lineWidth_;
  if (terminal) {
    // The glyph's box is 17.2 / 19 of the icon's side, centred in it.
    const double box = TerminalGlyph::boxSide(side);
    // In an item 38 wide and 19 high the side is 19 and the box 17.2, which puts its corner at
    // 10.4, 0.9.
    commands = TerminalGlyph::path((width() - box) / 2, (height() - box) / 2, box);
    if (stroke <= 0) stroke = TerminalGlyph::strokeWidth(side);
  } else {
    // Any name not matched so far, the empty one included, draws the plan steps, stretched over
    // the full width and height.
    commands = bubble ? questionBubblePath(side) : planStepsPath(0, 0, width(), height());
    if (stroke <= 0) stroke = bubble ? questionBubbleStroke(side) : 1.8;
  }
  QPen pen(color_);
  pen.setWidthF(stroke);
  pen.setCapStyle(Qt::RoundCap);
  pen.setJoinStyle(bubble || terminal ? Qt::RoundJoin : Qt::MiterJoin);
  // Matters only for the mitred joins of the plan steps; round joins ignore it.
  pen.setMiterLimit(10);
  painter->setRenderHint(QPainter::Antialiasing);
  painter->setPen(pen);
  painter->setBrush(Qt::NoBrush);
  painter->drawPath(painterPath(commands));
}

// An equal value returns early, so a binding that sets the same name again causes neither a signal
// nor a repaint.
void DrawnGlyphItem::setGlyph(const QString& glyph) {
  if (glyph == glyph_) return;
  glyph_ = glyph;
  Q_EMIT changed();
}

void DrawnGlyphItem::setColor(const QColor& color) {
  if (color == color_) return;
  color_ = color;
  Q_EMIT changed();
}

void DrawnGlyphItem::setLineWidth(double width) {
  if (width == lineWidth_) return;
  lineWidth_ = width;
  Q_EMIT changed();
}

}  // namespace varn::ui::conversation
