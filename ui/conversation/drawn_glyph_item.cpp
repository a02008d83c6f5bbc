#include "ui/conversation/drawn_glyph_item.h"

#include <QPainter>

#include <algorithm>
#include <string_view>
#include <vector>

#include "ui/conversation/cards/card_layout_rules.h"
#include "ui/conversation/cards/navigation_title_rules.h"
#include "ui/conversation/cards/tool_call_rules.h"
#include "ui/conversation/composer/composer_rules.h"
#include "ui/conversation/home/reference_glyph.h"
#include "ui/theme/glyph_painter_path.h"

namespace varn::ui::conversation {

namespace {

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
};

const NamedGlyph* namedGlyph(const QString& name) {
  for (const NamedGlyph& glyph : kGlyphs) {
    if (name == QLatin1String(glyph.name.data(), static_cast<qsizetype>(glyph.name.size()))) return &glyph;
  }
  return nullptr;
}

}  // namespace

std::vector<std::string_view> DrawnGlyphItem::glyphNames() {
  std::vector<std::string_view> names;
  for (const NamedGlyph& glyph : kGlyphs) names.push_back(glyph.name);
  return names;
}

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
