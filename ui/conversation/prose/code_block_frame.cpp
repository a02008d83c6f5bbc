#include "ui/conversation/prose/code_block_frame.h"

#include <QMarginsF>
#include <QMatrix4x4>
#include <QPainter>
#include <QPixmap>
#include <QQuickWindow>

#include <algorithm>
#include <cmath>
#include <map>
#include <tuple>
#include <vector>

#include "ui/conversation/prose/markdown_block_row.h"
#include "ui/conversation/prose/painter_node.h"
#include "ui/conversation/prose/text_edit_painter.h"

namespace varn::ui::conversation {

namespace {

// One Rectangle item's look: where it stands in the frame, its size, its
// corners, its fill and its border.
struct Shape {
  QPointF at;
  QSizeF size;
  double radius = 0;
  QColor color;
  double penWidth = 0;
  QColor penColor;
};

// A Rectangle of `size` whose corners are `radius` draws them no rounder
// than half its shorter side, on whole points.
int cornerRadius(const QRect& rect, double radius) {
  return static_cast<int>(std::floor(std::min(std::min(rect.width(), rect.height()) * 0.5, radius)));
}

// The image of a circle as wide as two corners, which a Rectangle under the
// software renderer cuts its four corners from: its border's colour, and
// within the border its fill (the fill replaces the border's pixels, so a
// transparent fill leaves the ring). Made once for every shape of a look.
const QPixmap& cornerImage(int radius, qreal ratio, const Shape& shape) {
  using Key = std::tuple<int, qreal, QRgb, double, QRgb>;
  static std::map<Key, QPixmap> made;
  const Key key{radius, ratio, shape.color.rgba(), shape.penWidth, shape.penColor.rgba()};
  if (const auto found = made.find(key); found != made.end()) return found->second;
  const auto width = static_cast<int>(std::lround(radius * 2 * ratio));
  QPixmap corners(width, width);
  corners.setDevicePixelRatio(ratio);
  corners.fill(Qt::transparent);
  if (radius > 0) {
    QPainter painter(&corners);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    if (shape.penWidth > 0) {
      painter.setPen(Qt::NoPen);
      painter.setBrush(shape.penColor);
      painter.drawRoundedRect(QRectF(0, 0, radius * 2, radius * 2), radius, radius);
    }
    if (radius > shape.penWidth) {
      painter.setPen(Qt::NoPen);
      painter.setBrush(QBrush(shape.color));
      const QMarginsF border(shape.penWidth, shape.penWidth, shape.penWidth, shape.penWidth);
      painter.drawRoundedRect(QRectF(0, 0, radius * 2, radius * 2).marginsRemoved(border), radius, radius);
    }
    painter.end();
  }
  return made.emplace(key, std::move(corners)).first->second;
}

// `shape` drawn as the software renderer draws a Rectangle: on whole
// points, its border in strips, its corners cut from the corner image, its
// fill in strips between them, none of it antialiased but the corners.
void paintShape(QPainter& painter, const Shape& shape) {
  const QRect rect = QRectF(QPointF(0, 0), shape.size).toAlignedRect();
  const int radius = cornerRadius(rect, shape.radius);
  const qreal ratio = painter.device()->devicePixelRatio();
  const QPixmap& corners = cornerImage(radius, ratio, shape);
  const QPainter::RenderHints hints = painter.renderHints();
  painter.setRenderHint(QPainter::Antialiasing, false);
  const double penWidth = shape.penWidth;
  if (penWidth > 0) {
    const double borderWidth = std::min(penWidth, rect.width() * 0.5);
    const double borderHeight = std::min(penWidth, rect.height() * 0.5);
    std::vector<QRectF> strips;
    if (borderWidth > radius) {
      strips.emplace_back(QPointF(rect.x() + radius, rect.y()),
                          QPointF(rect.x() + rect.width() - radius, rect.y() + radius));
      strips.emplace_back(QPointF(rect.x() + borderWidth, rect.y() + radius),
                          QPointF(rect.x() + rect.width() - borderWidth, rect.y() + borderHeight));
      strips.emplace_back(QPointF(rect.x() + radius, rect.y() + rect.height() - radius),
                          QPointF(rect.x() + rect.width() - radius, rect.y() + rect.height()));
      strips.emplace_back(QPointF(rect.x() + borderWidth, rect.y() + rect.height() - borderHeight),
                          QPointF(rect.x() + rect.width() - borderWidth, rect.y() + rect.height() - radius));
    } else {
      strips.emplace_back(QPointF(rect.x() + radius, rect.y()),
                          QPointF(rect.x() + rect.width() - radius, rect.y() + borderHeight));
      strips.emplace_back(QPointF(rect.x() + radius, rect.y() + rect.height() - borderHeight),
                          QPointF(rect.x() + rect.width() - radius, rect.y() + rect.height()));
    }
    strips.emplace_back(QPointF(rect.x(), rect.y() + radius),
                        QPointF(rect.x() + borderWidth, rect.y() + rect.height() - radius));
    strips.emplace_back(QPointF(rect.x() + rect.width() - borderWidth, rect.y() + radius),
                        QPointF(rect.x() + rect.width(), rect.y() + rect.height() - radius));
    for (const QRectF& strip : strips) {
      if (strip.isValid()) painter.fillRect(strip, shape.penColor);
    }
  }
  if (radius > 0) {
    if (radius * 2 >= rect.width() && radius * 2 >= rect.height()) {
      painter.drawPixmap(QRectF(rect), corners, QRectF(corners.rect()));
    } else {
      const auto scaled = static_cast<double>(std::lround(radius * ratio));
      const double left = rect.x();
      const double top = rect.y();
      const double right = rect.x() + rect.width();
      const double bottom = rect.y() + rect.height();
      painter.drawPixmap(QRectF(QPointF(left, top), QPointF(left + radius, top + radius)), corners,
                         QRectF(0, 0, scaled, scaled));
      painter.drawPixmap(QRectF(QPointF(right - radius, top), QPointF(right, top + radius)), corners,
                         QRectF(scaled, 0, scaled, scaled));
      painter.drawPixmap(QRectF(QPointF(left, bottom - radius), QPointF(left + radius, bottom)), corners,
                         QRectF(0, scaled, scaled, scaled));
      painter.drawPixmap(QRectF(QPointF(right - radius, bottom - radius), QPointF(right, bottom)), corners,
                         QRectF(scaled, scaled, scaled, scaled));
    }
  }
  QRectF inner = QRectF(rect).marginsRemoved(QMarginsF(penWidth, penWidth, penWidth, penWidth));
  if (inner.width() < 0) inner.setWidth(0);
  if (inner.height() < 0) inner.setHeight(0);
  const double innerRadius = std::max(0.0, radius - penWidth);
  if (shape.color.alpha() > 0) {
    if (innerRadius > 0) {
      painter.fillRect(QRectF(QPointF(inner.x() + innerRadius, inner.y()),
                              QPointF(inner.x() + inner.width() - innerRadius, inner.y() + inner.height())),
                       shape.color);
      painter.fillRect(QRectF(QPointF(inner.x(), inner.y() + innerRadius),
                              QPointF(inner.x() + innerRadius, inner.y() + inner.height() - innerRadius)),
                       shape.color);
      painter.fillRect(QRectF(QPointF(inner.x() + inner.width() - innerRadius, inner.y() + innerRadius),
                              QPointF(inner.x() + inner.width(), inner.y() + inner.height() - innerRadius)),
                       shape.color);
    } else {
      painter.fillRect(inner, shape.color);
    }
  }
  painter.setRenderHints(hints);
}

class FrameNode : public PainterNode {
 public:
  using PainterNode::PainterNode;

  std::vector<Shape> shapes;

 protected:
  void paint(QPainter& painter) override {
    for (const Shape& shape : shapes) {
      // Each at the transform its own item's node had: the frame's, moved
      // by as much as the node's matrix would move it.
      QMatrix4x4 at = *matrix();
      at.translate(static_cast<float>(shape.at.x()), static_cast<float>(shape.at.y()));
      painter.setTransform(at.toTransform());
      paintShape(painter, shape);
    }
  }
};

// What a Rectangle draws at all: a fill or a border that shows.
bool draws(const Shape& shape) {
  if (shape.size.width() <= 0 || shape.size.height() <= 0) return false;
  return shape.color.alpha() > 0 || (shape.penWidth > 0 && shape.penColor.alpha() > 0);
}

}  // namespace

CodeBlockFrame::CodeBlockFrame(QQuickItem* parent) : QQuickItem(parent) { setFlag(ItemHasContents, true); }

CodeBlockFrame::~CodeBlockFrame() = default;

void CodeBlockFrame::changed() {
  Q_EMIT shapeChanged();
  update();
}

void CodeBlockFrame::setRadius(double radius) {
  if (radius == radius_) return;
  radius_ = radius;
  changed();
}

void CodeBlockFrame::setColor(const QColor& color) {
  if (color == color_) return;
  color_ = color;
  changed();
}

void CodeBlockFrame::setHeaderHeight(double height) {
  if (height == headerHeight_) return;
  headerHeight_ = height;
  changed();
}

void CodeBlockFrame::setHeaderColor(const QColor& color) {
  if (color == headerColor_) return;
  headerColor_ = color;
  changed();
}

void CodeBlockFrame::setBorderWidth(double width) {
  if (width == borderWidth_) return;
  borderWidth_ = width;
  changed();
}

void CodeBlockFrame::setBorderColor(const QColor& color) {
  if (color == borderColor_) return;
  borderColor_ = color;
  changed();
}

void CodeBlockFrame::itemChange(ItemChange change, const ItemChangeData& data) {
  QQuickItem::itemChange(change, data);
  if (change == ItemSceneChange && data.window && !TextEditPainter::paintsOnGuiThread(*data.window)) makeRectangles();
}

void CodeBlockFrame::makeRectangles() {
  if (made_ || !rectangles_) return;
  made_ = makeChildItem(rectangles_, this, {});
  update();
}

QSGNode* CodeBlockFrame::updatePaintNode(QSGNode* old, UpdatePaintNodeData*) {
  if (made_ || !window() || !TextEditPainter::paintsOnGuiThread(*window())) {
    delete old;
    return nullptr;
  }
  std::vector<Shape> shapes;
  const QSizeF size(width(), height());
  shapes.push_back(Shape{{}, size, radius_, color_, 0, {}});
  if (headerHeight_ > 0) {
    // The strip: rounded, then squared off below by a plain rectangle as
    // tall as a corner.
    shapes.push_back(Shape{{}, QSizeF(size.width(), headerHeight_), radius_, headerColor_, 0, {}});
    const double square = std::min(headerHeight_, radius_);
    shapes.push_back(Shape{QPointF(0, headerHeight_ - square), QSizeF(size.width(), square), 0, headerColor_, 0, {}});
  }
  if (borderWidth_ > 0 && borderColor_.alpha() > 0) {
    // Its width on whole pixels, as a Rectangle's border is.
    const qreal ratio = window()->effectiveDevicePixelRatio();
    const double pen = std::round(borderWidth_ * ratio) / ratio;
    shapes.push_back(Shape{{}, size, radius_, Qt::transparent, pen, borderColor_});
  }
  shapes.erase(std::remove_if(shapes.begin(), shapes.end(), [](const Shape& shape) { return !draws(shape); }),
               shapes.end());
  if (shapes.empty()) {
    delete old;
    return nullptr;
  }
  auto* node = static_cast<FrameNode*>(old);
  if (!node) node = new FrameNode(window());
  node->shapes = std::move(shapes);
  // What the shapes cover: on whole points each, which may run a point
  // past the item's edge where it stands between pixels.
  node->bounds = QRectF(QRectF(QPointF(0, 0), size).toAlignedRect()).adjusted(-1, -1, 1, 1);
  node->markDirty(QSGNode::DirtyMaterial);
  return node;
}

}  // namespace varn::ui::conversation
