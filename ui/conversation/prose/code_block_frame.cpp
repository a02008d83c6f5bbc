/*
 * Draws a code block card's ground, header strip and border in one scene graph node, with the
 * header's own title and glyph on top when the header leaves them to it. Setters store a value and
 * ask for an update; updatePaintNode then turns the current values into a list of rectangles, back
 * to front, and hands it to the node, which paints it later. In a window that does not paint on
 * the GUI thread, the item makes a child from `rectangles_` instead and draws nothing itself.
 */
#include "ui/conversation/prose/code_block_frame.h"

#include <QMatrix4x4>
#include <QPainter>
#include <QQuickWindow>

#include <algorithm>
#include <cmath>
#include <vector>

#include "ui/conversation/prose/code_block_header.h"
#include "ui/conversation/prose/markdown_block_row.h"
#include "ui/conversation/prose/painter_node.h"
#include "ui/conversation/prose/rectangle_painting.h"
#include "ui/conversation/prose/text_edit_painter.h"

namespace varn::ui::conversation {

namespace {

class FrameNode : public PainterNode {
 public:
  using PainterNode::PainterNode;

  // Painted in list order, so a later shape covers an earlier one.
  std::vector<RectangleLook> shapes;
  // Over the shapes, the header's title and glyph, drawn as the items of
  // `frame`'s parent they stand in.
  QPointer<CodeBlockHeader> header;
  // Both pointers are guarded: an item destroyed between the node's update and its painting reads
  // as null, and the header is then skipped.
  QPointer<QQuickItem> frame;

 protected:
  void paint(QPainter& painter) override {
    // Each at the transform its own item's node had: the frame's, moved
    // by as much as the node's matrix would move it.
    const auto movedBy = [this](QPointF by) {
      // A fresh copy for each shape, so that one shape's offset does not add to the next one's.
      QMatrix4x4 at = *matrix();
      at.translate(static_cast<float>(by.x()), static_cast<float>(by.y()));
      return at;
    };
    for (const RectangleLook& shape : shapes) {
      painter.setTransform(movedBy(shape.at).toTransform());
      paintRectangle(painter, shape);
    }
    if (header && frame) header->paint(painter, *matrix(), *frame);
  }
};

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

void CodeBlockFrame::setHeader(CodeBlockHeader* header) {
  if (header == header_) return;
  // Drops the old header's connection, or its changes would go on repainting this frame.
  if (header_) disconnect(header_, nullptr, this, nullptr);
  header_ = header;
  if (header_) connect(header_, &CodeBlockHeader::drawingChanged, this, &QQuickItem::update);
  Q_EMIT headerChanged();
  update();
}

void CodeBlockFrame::itemChange(ItemChange change, const ItemChangeData& data) {
  QQuickItem::itemChange(change, data);
  if (change == ItemSceneChange && data.window && !TextEditPainter::paintsOnGuiThread(*data.window)) makeRectangles();
}

void CodeBlockFrame::makeRectangles() {
  // The child is made at most once; the update after it lets updatePaintNode drop the node, so
  // that the card is not drawn twice.
  if (made_ || !rectangles_) return;
  made_ = makeChildItem(rectangles_, this, {});
  update();
}

QSGNode* CodeBlockFrame::updatePaintNode(QSGNode* old, UpdatePaintNodeData*) {
  if (made_ || !window() || !TextEditPainter::paintsOnGuiThread(*window())) {
    delete old;
    return nullptr;
  }
  std::vector<RectangleLook> shapes;
  const QSizeF size(width(), height());
  shapes.push_back(RectangleLook{{}, size, radius_, color_, 0, {}});
  if (headerHeight_ > 0) {
    // The strip: rounded, then squared off below by a plain rectangle as
    // tall as a corner.
    shapes.push_back(RectangleLook{{}, QSizeF(size.width(), headerHeight_), radius_, headerColor_, 0, {}});
    // No taller than the strip, so that it never starts above the item: a strip of 30 with radius
    // 8 gets a rectangle of 8 at y = 22.
    const double square = std::min(headerHeight_, radius_);
    shapes.push_back(RectangleLook{QPointF(0, headerHeight_ - square), QSizeF(size.width(), square), 0, headerColor_, 0, {}});
  }
  if (borderWidth_ > 0 && borderColor_.alpha() > 0) {
    // Its width on whole pixels, as a Rectangle's border is.
    const qreal ratio = window()->effectiveDevicePixelRatio();
    // A width of 1 at a ratio of 1.5 gives round(1.5) = 2 pixels, so about 1.33 points.
    const double pen = std::round(borderWidth_ * ratio) / ratio;
    shapes.push_back(RectangleLook{{}, size, radius_, Qt::transparent, pen, borderColor_});
  }
  shapes.erase(std::remove_if(shapes.begin(), shapes.end(), [](const RectangleLook& shape) { return !rectangleDraws(shape); }),
               shapes.end());
  // What the shapes cover: on whole points each, which may run a point
  // past the item's edge where it stands between pixels.
  QRectF bounds = QRectF(QRectF(QPointF(0, 0), size).toAlignedRect()).adjusted(-1, -1, 1, 1);
  // The header is painted here only while it is visible and shares this item's parent, since its
  // place is worked out relative to the frame through that parent.
  CodeBlockHeader* header = header_ && header_->drawnByGround() && header_->isVisible() &&
                                    header_->parentItem() == parentItem()
                                ? header_.data()
                                : nullptr;
  // Moved from the parent's coordinates into this item's, in which the node's bounds are held.
  if (header) bounds |= header->covered(*this).translated(-position());
  if (shapes.empty() && !header) {
    delete old;
    return nullptr;
  }
  // The cast holds because this function returns no other type of node.
  auto* node = static_cast<FrameNode*>(old);
  if (!node) node = new FrameNode(window());
  node->shapes = std::move(shapes);
  node->header = header;
  node->frame = this;
  node->bounds = bounds;
  // A reused node looks unchanged to the renderer until it is marked, so new shapes might not be
  // repainted.
  node->markDirty(QSGNode::DirtyMaterial);
  return node;
}

}  // namespace varn::ui::conversation
