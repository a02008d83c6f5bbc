#include "ui/conversation/drawn_glyph_item.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <string_view>
#include <vector>

#include "ui/conversation/cards/card_layout_rules.h"
#include "ui/conversation/cards/navigation_title_rules.h"
#include "ui/conversation/cards/tool_call_rules.h"
#include "ui/conversation/composer/composer_rules.h"
#include "ui/conversation/home/reference_glyph.h"

namespace varn::ui::conversation {

namespace {

// The paths of the three areas' rules as one painter path each.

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

QPainterPath painterPath(const std::vector<GlyphPathElement>& elements) {
  QPainterPath path;
  for (const GlyphPathElement& e : elements) {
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

QPainterPath painterPath(const std::vector<ComposerPlusMenu::GlyphCommand>& commands) {
  using Kind = ComposerPlusMenu::GlyphCommand::Kind;
  QPainterPath path;
  for (const auto& c : commands) {
    switch (c.kind) {
      case Kind::move:
        path.moveTo(c.x, c.y);
        break;
      case Kind::line:
        path.lineTo(c.x, c.y);
        break;
      case Kind::quad:
        path.quadTo(c.cx, c.cy, c.x, c.y);
        break;
      case Kind::close:
        path.closeSubpath();
        break;
      case Kind::ellipse:
        path.addEllipse(QRectF(c.x, c.y, c.cx, c.cy));
        break;
    }
  }
  return path;
}

// A named glyph: its path in an item of `width` by `height`, and how it is
// drawn: stroked (with its own stroke width for the item's smaller side,
// when the item sets none) or filled.
struct NamedGlyph {
  std::string_view name;
  QPainterPath (*path)(double width, double height);
  double (*stroke)(double side);  // none: filled
  Qt::PenJoinStyle join = Qt::RoundJoin;
};

double fixedStroke15(double) { return 1.5; }
double fixedStroke18(double) { return 1.8; }

// The terminal's box is 17.2 / 19 of the icon's side, centred in it.
QPainterPath terminalPath(double width, double height) {
  const double box = TerminalGlyph::boxSide(std::min(width, height));
  return painterPath(TerminalGlyph::path((width - box) / 2, (height - box) / 2, box));
}

const NamedGlyph kGlyphs[] = {
    {"questionBubble", [](double w, double h) { return painterPath(questionBubblePath(std::min(w, h))); },
     questionBubbleStroke},
    {"planSteps", [](double w, double h) { return painterPath(planStepsPath(0, 0, w, h)); }, fixedStroke18,
     Qt::MiterJoin},
    {"terminal", terminalPath, TerminalGlyph::strokeWidth},
    {"moreDots", [](double w, double h) { return painterPath(NavigationTitleRules::moreGlyphPath(0, 0, w, h)); },
     nullptr},
    {"folderOpen",
     [](double w, double h) {
       return painterPath(TolmReferenceGlyph::path(TolmReferenceGlyph::Kind::folderOpen, {0, 0, w, h}));
     },
     fixedStroke15},
    {"compose",
     [](double w, double h) {
       return painterPath(TolmReferenceGlyph::path(TolmReferenceGlyph::Kind::compose, {0, 0, w, h}));
     },
     fixedStroke15},
    {"plan", [](double w, double h) { return painterPath(ComposerPlanGlyph::path(ComposerLayout::Rect{0, 0, w, h})); },
     fixedStroke18},
    {"camera", [](double w, double h) { return painterPath(ComposerPlusMenu::cameraGlyphPath(w, h)); },
     fixedStroke18},
};

const NamedGlyph* namedGlyph(const QString& name) {
  for (const NamedGlyph& glyph : kGlyphs) {
    if (name == QLatin1String(glyph.name.data(), static_cast<qsizetype>(glyph.name.size()))) return &glyph;
  }
  return nullptr;
}

}  // namespace

DrawnGlyphItem::DrawnGlyphItem(QQuickItem* parent) : QQuickPaintedItem(parent) {
  setAntialiasing(true);
  connect(this, &DrawnGlyphItem::changed, this, [this] { update(); });
}

void DrawnGlyphItem::paint(QPainter* painter) {
  const NamedGlyph* glyph = namedGlyph(glyph_);
  if (!glyph) return;
  painter->setRenderHint(QPainter::Antialiasing);
  if (glyph->stroke) {
    QPen pen(color_);
    pen.setWidthF(lineWidth_ > 0 ? lineWidth_ : glyph->stroke(std::min(width(), height())));
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(glyph->join);
    pen.setMiterLimit(10);
    painter->setPen(pen);
    painter->setBrush(Qt::NoBrush);
  } else {
    painter->setPen(Qt::NoPen);
    painter->setBrush(color_);
  }
  painter->drawPath(glyph->path(width(), height()));
}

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
